// The Freename contract fallback: the registry contract asked on every chain at once, the first
// usable answer taken, the rest cancelled, all within one budget.
#include "net/url.hpp"
#include "resolver/freename/freename.hpp"

#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "log/log.hpp"
#include "net/keccak.hpp"
#include "resolver/contract_calls.hpp"

namespace nerim::resolver::freename {
namespace {

namespace asio = boost::asio;

constexpr std::string_view ONCHAIN_LOG = "nerim::resolver::freename";
constexpr std::uint64_t ONCHAIN_TTL = 300;

ResolverError onchain_failed(std::string text) { return ResolverError::resolution_failed(std::move(text)); }

// The chain tasks of one lookup. They run on the runtime's I/O thread, apart from the lookup
// (which may be a task elsewhere), so a task finishes even while the lookup is busy; their
// cancellation is emitted on that thread. A finished task leaves its records under the mutex and
// says so on `finished`, where the end of the budget is announced too. Everything here lives on
// the runtime, so the last holder may let go on any thread, after the lookup has returned.
struct ChainTasks : std::enable_shared_from_this<ChainTasks> {
    using Finished = asio::experimental::concurrent_channel<void(boost::system::error_code, std::size_t)>;
    static constexpr std::size_t BUDGET_SPENT = std::numeric_limits<std::size_t>::max();

    struct Entrant {
        asio::cancellation_signal cancel;
        bool running = true;  // on the I/O thread only
    };

    explicit ChainTasks(std::size_t count)
        : finished(net::runtime().executor(), count + 1),
          io(net::runtime().executor()),
          entrants(count),
          outcomes(count) {}

    void spawn(std::size_t i, net::Task<ChainRecords> task) {
        // On the I/O thread, like the cancellation.
        auto report = [self = shared_from_this(), i](std::exception_ptr error, ChainRecords records) {
            self->entrants[i].running = false;
            if (!error) {
                std::lock_guard lock(self->mutex);
                self->outcomes[i] = std::move(records);
            }
            self->finished.try_send(boost::system::error_code{}, i);
        };
        asio::co_spawn(io, std::move(task), asio::bind_cancellation_slot(entrants[i].cancel.slot(), std::move(report)));
    }

    // Stops every task still running; each closes its transfer at once and then reports.
    void cancel_running() {
        asio::post(io, [self = shared_from_this()] {
            for (Entrant& entrant : self->entrants)
                if (entrant.running) entrant.cancel.emit(asio::cancellation_type::terminal);
        });
    }

    // What task `i` found; none when it ended by an exception or a cancellation.
    std::optional<ChainRecords> take(std::size_t i) {
        std::lock_guard lock(mutex);
        return std::exchange(outcomes[i], std::nullopt);
    }

    Finished finished;
    asio::any_io_executor io;
    std::vector<Entrant> entrants;
    std::mutex mutex;
    std::vector<std::optional<ChainRecords>> outcomes;
};

struct Winner {
    std::string chain;
    ContentTarget target;
};

// A finished task's answer judged: a usable target wins, anything else is logged and noted.
std::optional<Winner> judge(const std::string& name, std::optional<ChainRecords> outcome, ChainOutcomes& outcomes) {
    if (!outcome) return std::nullopt;
    if (!outcome->pairs) {
        log::debug(ONCHAIN_LOG, "Freename: {} query failed for {}: {}", outcome->chain, name,
                   outcome->pairs.error().display());
        outcomes.failed(outcome->pairs.error());
        return std::nullopt;
    }
    if (outcome->pairs->empty()) {
        log::debug(ONCHAIN_LOG, "Freename: no records on {} for {}", outcome->chain, name);
        return std::nullopt;
    }
    outcomes.found();
    auto content = freename_onchain_target(name, *outcome->pairs);
    if (!content) {
        log::debug(ONCHAIN_LOG, "Freename: {} has records on {} but none are web-renderable", name, outcome->chain);
        return std::nullopt;
    }
    return Winner{std::move(outcome->chain), std::move(*content)};
}

}  // namespace

std::expected<net::abi::Word, ResolverError> freename_token_id(std::string_view name) {
    const auto dot = name.find('.');
    if (dot == std::string_view::npos)
        return std::unexpected(ResolverError::not_found("Invalid domain format: " + std::string(name)));
    const net::Hash32 label_hash = net::keccak256(name.substr(0, dot));
    net::Bytes joined(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1, name.end());
    joined.insert(joined.end(), label_hash.begin(), label_hash.end());
    return net::keccak256(joined);
}

net::Task<ChainRecords> freename_lookup(FreenameChain chain, net::abi::Word token_id, net::HttpClient rpc_http) {
    auto fail = [&](std::string text) {
        return ChainRecords{chain.name, std::unexpected(onchain_failed(std::move(text)))};
    };
    if (auto fault = net::endpoint_url_error(chain.rpc_url))
        co_return fail(fmt::format("Invalid {} RPC URL: {}", chain.name, *fault));
    net::EthRpcClient rpc(chain.rpc_url, std::move(rpc_http));
    auto contract = net::Address::from_hex(FNS_CONTRACT);
    if (!contract)
        co_return fail(fmt::format("Invalid FNS contract address: not 0x and 40 hex digits: {}", FNS_CONTRACT));

    std::vector<std::string> keys = unstoppable::to_string_vec(RECORD_KEYS);
    auto values = co_await finish_get_many_records_call(
        start_eth_call(build_get_many_records_call(rpc, *contract, keys, token_id)));
    if (!values)
        co_return fail(fmt::format("FNS contract call failed on {}: {}", chain.name, values.error().display()));
    co_return ChainRecords{chain.name, unstoppable::pair_nonempty_values(keys, *values)};
}

net::Task<ResolveResult> freename_onchain_lookup(std::string name, std::vector<FreenameChain> chains,
                                                 net::HttpClient rpc_http, std::chrono::milliseconds budget) {
    log::info(ONCHAIN_LOG, "Freename on-chain fallback for: {}", name);
    auto token_id = freename_token_id(name);
    if (!token_id) co_return std::unexpected(token_id.error());
    const auto started = std::chrono::steady_clock::now();

    auto executor = co_await asio::this_coro::executor;
    auto tasks = std::make_shared<ChainTasks>(chains.size());
    for (std::size_t i = 0; i < chains.size(); ++i) tasks->spawn(i, freename_lookup(chains[i], *token_id, rpc_http));
    // However the lookup ends, its own cancellation included, no chain is asked any longer.
    struct StopRest {
        std::shared_ptr<ChainTasks> tasks;
        ~StopRest() { tasks->cancel_running(); }
    } stop_rest{tasks};

    asio::steady_timer timer(executor, budget);
    timer.async_wait([tasks](boost::system::error_code error) {
        if (!error) tasks->finished.try_send(boost::system::error_code{}, ChainTasks::BUDGET_SPENT);
    });

    std::size_t running = chains.size();
    bool budget_spent = false;
    std::optional<Winner> winner;
    ChainOutcomes outcomes;
    while (!winner && running > 0 && !budget_spent) {
        // Every task that has finished is taken before the budget is looked at.
        std::vector<std::size_t> finished;
        finished.push_back(co_await tasks->finished.async_receive(asio::use_awaitable));
        while (tasks->finished.try_receive([&](boost::system::error_code, std::size_t i) { finished.push_back(i); })) {
        }
        for (std::size_t i : finished) {
            if (i == ChainTasks::BUDGET_SPENT) {
                budget_spent = true;
                continue;
            }
            --running;
            if (!winner) winner = judge(name, tasks->take(i), outcomes);
        }
    }
    const bool timed_out = !winner && running > 0;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

    // The tasks still running end at once; wait for them, so that nothing outlives the lookup.
    timer.cancel();
    if (running > 0) tasks->cancel_running();
    while (running > 0)
        if (co_await tasks->finished.async_receive(asio::use_awaitable) != ChainTasks::BUDGET_SPENT) --running;

    if (winner) {
        log::info(ONCHAIN_LOG, "Freename on-chain resolved {} on {} → {} ({} ms)", name, winner->chain,
                  debug_text(winner->target), elapsed.count());
        co_return Resolution{ONCHAIN_TTL, std::move(winner->target), name, "freename"};
    }
    if (timed_out) {
        log::warn(ONCHAIN_LOG, "Freename on-chain fallback for {} hit the {} ms budget; giving up", name,
                  budget.count());
        co_return std::unexpected(onchain_failed("Freename on-chain lookup timed out for " + name));
    }
    co_return std::unexpected(outcomes.answer(
        "Freename", name, ResolverError::not_found("No on-chain records for Freename domain: " + name)));
}

}  // namespace nerim::resolver::freename
