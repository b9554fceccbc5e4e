#include "content/gateway.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <future>
#include <iterator>
#include <map>
#include <ranges>
#include <set>
#include <system_error>
#include <tuple>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "ascii/ascii.hpp"
#include "content/request_path.hpp"
#include "content/unicode_text.hpp"
#include "log/log.hpp"
#include "net/cid.hpp"

namespace nerim::content::gateway {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::string_view LOG_TARGET = "nerim::content::gateway";
constexpr std::string_view HTML_TYPE = "text/html; charset=utf-8";
constexpr std::string_view HOST_SUFFIX = ".ipfs.localhost";
constexpr std::uint32_t HEADER_LIMIT = 16 * 1024;
constexpr std::size_t MAX_HEADER_FIELDS = 100;
constexpr auto ACCEPT_RETRY_DELAY = std::chrono::milliseconds(100);

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The one place that turns outside CID text into the form the cache keys and URLs use.
std::optional<std::string> to_v1(std::string_view cid) { return net::cid_to_v1(cid); }

// ---- answers --------------------------------------------------------------------------

struct Reply {
    http::status status = http::status::ok;
    std::vector<std::pair<http::field, std::string>> headers;
    std::shared_ptr<const std::string> content;  // shared with the cache, never copied
    std::size_t offset = 0;
    std::size_t length = 0;
    std::string page;  // the body of an error page
};

std::string escape_html_text(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (const char c : message) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

Reply error_page_reply(http::status status, std::string_view message) {
    Reply reply;
    reply.status = status;
    reply.headers.emplace_back(http::field::content_type, HTML_TYPE);
    reply.page = fmt::format(
        "<!doctype html><meta charset=\"utf-8\"><title>NERIM \u2014 content unavailable</title>"
        "<body style=\"font-family:system-ui,sans-serif;background:#1a1a1a;color:#e8e8e8;margin:0;"
        "padding:3rem;line-height:1.5\"><h1 style=\"font-weight:600\">Content unavailable</h1>"
        "<p style=\"color:#9aa0a6\">{}</p></body>",
        escape_html_text(message));
    reply.length = reply.page.size();
    return reply;
}

// ---- single byte ranges ---------------------------------------------------------------

struct Slice {
    http::status status = http::status::ok;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Anything the gateway does not serve as one range (lists, other units, malformed numbers)
// falls back to the whole body, as a Range header may always be ignored.
Slice plan_slice(std::uint64_t size, std::optional<std::string_view> range) {
    const Slice whole{http::status::ok, 0, size == 0 ? 0 : size - 1};
    const Slice unsatisfiable{http::status::range_not_satisfiable};
    if (!range) return whole;
    auto spec = trim_unicode_space(*range);
    if (!spec.starts_with("bytes=")) return whole;
    spec = trim_unicode_space(spec.substr(6));
    const auto dash = spec.find('-');
    if (spec.find(',') != std::string_view::npos || dash == std::string_view::npos) return whole;
    if (size == 0) return unsatisfiable;
    const auto a = spec.substr(0, dash);
    const auto b = spec.substr(dash + 1);
    std::uint64_t first = 0;
    std::uint64_t last = size - 1;
    if (a.empty()) {
        const auto suffix = parse_number(b);
        if (!suffix) return whole;
        if (*suffix == 0) return unsatisfiable;
        first = *suffix >= size ? 0 : size - *suffix;
    } else {
        const auto start = parse_number(a);
        if (!start) return whole;
        first = *start;
        if (!b.empty()) {
            const auto end = parse_number(b);
            if (!end) return whole;
            last = std::min(*end, size - 1);
        }
    }
    if (first > size - 1 || last < first) return unsatisfiable;
    return {http::status::partial_content, first, last};
}

Reply content_reply(const CachedContent& content, std::optional<std::string_view> range) {
    const auto size = content.body->size();
    const auto slice = plan_slice(size, range);
    Reply reply;
    reply.status = slice.status;
    if (slice.status == http::status::range_not_satisfiable) {
        reply.headers.emplace_back(http::field::content_range, fmt::format("bytes */{}", size));
        return reply;
    }
    reply.headers.emplace_back(http::field::content_type, content.content_type);
    reply.headers.emplace_back(http::field::accept_ranges, "bytes");
    reply.content = content.body;
    if (slice.status == http::status::partial_content) {
        reply.headers.emplace_back(http::field::content_range,
                                   fmt::format("bytes {}-{}/{}", slice.first, slice.last, size));
        reply.offset = slice.first;
        reply.length = slice.last - slice.first + 1;
    } else {
        reply.length = size;
    }
    return reply;
}

// ---- what a request asks for ----------------------------------------------------------

// The gateway answers only its own names, "<cid>.ipfs.localhost[:port]" in any case: a page
// that rebinds some other name to 127.0.0.1 must not read cached content or drive fetches.
std::optional<std::string> cid_of_host(std::string_view host) {
    if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        const auto port = parse_number(host.substr(colon + 1));
        if (!port || *port < 1 || *port > 65535 || host[colon + 1] == '+') return std::nullopt;
        host = host.substr(0, colon);
    }
    if (host.size() <= HOST_SUFFIX.size()) return std::nullopt;
    const auto suffix = host.substr(host.size() - HOST_SUFFIX.size());
    const auto same_letters = ascii::equal_ignoring_case(suffix, HOST_SUFFIX);
    const auto label = host.substr(0, host.size() - HOST_SUFFIX.size());
    if (!same_letters ||
        !std::ranges::all_of(label, [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    return to_v1(label);
}

// Only visible ASCII: a target with control bytes could forge lines in the log.
bool is_clean_target(std::string_view target) {
    return !target.empty() && std::ranges::all_of(target, [](char c) { return c > 0x20 && c < 0x7f; });
}

// The path is the target before any query or fragment, exactly as sent.
std::string path_of_target(std::string_view target) {
    const auto path = target.substr(0, target.find_first_of("?#"));
    return path.empty() ? std::string("/") : std::string(path);
}

// Only a path of this CID's own tree: the origin form, with no segment that climbs out of it
// once decoded. Any other form (absolute, asterisk) would be glued after the CID upstream.
bool is_own_path(std::string_view target) { return target.starts_with('/') && is_plain_path(target); }

}  // namespace

// ---- the cache ------------------------------------------------------------------------

namespace {
std::size_t entry_cost(const std::string& key, const CachedContent& content) {
    return key.size() + content.content_type.size() + (content.body ? content.body->size() : 0);
}
}  // namespace

GatewayCache::GatewayCache(std::size_t budget_bytes) : budget_(budget_bytes) {}

std::optional<CachedContent> GatewayCache::find(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    recency_.splice(recency_.begin(), recency_, it->second);
    return it->second->second;
}

void GatewayCache::insert(std::string key, CachedContent content) {
    const auto cost = entry_cost(key, content);
    std::lock_guard lock(mutex_);
    if (const auto it = index_.find(key); it != index_.end()) {
        used_ -= entry_cost(it->second->first, it->second->second);
        recency_.erase(it->second);
        index_.erase(it);
    }
    if (cost > budget_) return;  // would push out everything else and still not fit
    evict_down_to(budget_ - cost);
    recency_.emplace_front(std::move(key), std::move(content));
    index_.emplace(recency_.front().first, recency_.begin());
    used_ += cost;
}

std::size_t GatewayCache::bytes_used() const {
    std::lock_guard lock(mutex_);
    return used_;
}

void GatewayCache::evict_down_to(std::size_t budget) {
    while (used_ > budget && !recency_.empty()) {
        const auto& oldest = recency_.back();
        used_ -= entry_cost(oldest.first, oldest.second);
        index_.erase(oldest.first);
        recency_.pop_back();
    }
}

GatewayCache& gateway_cache() {
    static GatewayCache cache;
    return cache;
}

std::string cache_key(std::string_view cid, std::string_view path) { return fmt::format("{}|{}", cid, path); }

// ---- the server -----------------------------------------------------------------------

// One cache-miss fetch running on the runtime. Starting it, cancelling it and its completion all
// happen on the runtime's I/O thread, so the cancellation signal is never touched from two
// threads at once.
struct FetchJob {
    asio::cancellation_signal cancel;
    bool cancelled = false;  // on the I/O thread: set before the fetch may have started
};

using MissOutcome = std::expected<CachedContent, FetchError>;

// A miss being fetched: every request that misses on its key while it runs waits for this one
// fetch instead of starting another.
struct Miss {
    struct Waiter {
        asio::any_completion_handler<void(MissOutcome)> resume;
        asio::any_io_executor executor;  // the waiting connection's
    };
    std::string cid;
    std::string path;
    std::string key;
    std::vector<Waiter> waiters;  // under the gateway's fetch_mutex
};

// The fetch slots of the misses. One CID's misses may hold all of them but one, so a CID whose
// upstream never answers leaves a slot to every other CID. Used only on the first worker's
// context, where every miss is driven from: no lock.
class FetchSlots {
public:
    FetchSlots(asio::any_io_executor executor, unsigned slots)
        : executor_(std::move(executor)), free_(slots), per_cid_(std::max(1u, slots - 1)) {}

    net::Task<void> acquire(std::string cid) {
        if (may_take(cid)) {
            take(cid);
            co_return;
        }
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [this, cid](auto resume) {
                waiting_.push_back({cid, std::move(resume)});
            },
            asio::use_awaitable);
    }

    // Hands the slot to the first waiting miss that may take it, whatever waits before it.
    void release(const std::string& cid) {
        if (stopped_) return;
        ++free_;
        if (--held_[cid] == 0) held_.erase(cid);
        const auto next = std::ranges::find_if(waiting_, [&](const Waiting& w) { return may_take(w.cid); });
        if (next == waiting_.end()) return;
        take(next->cid);
        auto resume = std::move(next->resume);
        waiting_.erase(next);
        asio::post(executor_, std::move(resume));
    }

    // The gateway stops: the waiting misses are dropped, and slots let go of later change nothing.
    void stop() {
        stopped_ = true;
        waiting_.clear();
    }

private:
    struct Waiting {
        std::string cid;
        asio::any_completion_handler<void()> resume;
    };

    bool may_take(const std::string& cid) const {
        const auto held = held_.find(cid);
        return free_ > 0 && (held == held_.end() || held->second < per_cid_);
    }
    void take(const std::string& cid) {
        --free_;
        ++held_[cid];
    }

    asio::any_io_executor executor_;
    unsigned free_;
    unsigned per_cid_;
    std::map<std::string, unsigned> held_;
    std::deque<Waiting> waiting_;
    bool stopped_ = false;
};

struct Gateway::State {
    using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

    explicit State(GatewayOptions o) : options(std::move(o)) {}

    GatewayOptions options;
    // One context per worker thread, so a connection's handlers never run on two threads.
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::vector<WorkGuard> work;
    std::vector<std::thread> threads;
    std::optional<tcp::acceptor> acceptor;
    std::optional<FetchSlots> fetch_slots;  // on the first context
    std::atomic<std::size_t> next_context{0};
    std::uint16_t port = 0;

    std::mutex fetch_mutex;
    // The misses being fetched, by key.
    std::map<std::string, std::shared_ptr<Miss>> misses;
    // The fetches on the runtime whose completion has yet to be handed back to a worker.
    std::condition_variable fetches_done;
    std::set<std::shared_ptr<FetchJob>> fetches;
    bool stopping = false;

    asio::io_context& next_worker_context() {
        return *contexts[next_context.fetch_add(1, std::memory_order_relaxed) % contexts.size()];
    }
};

namespace {

using State = Gateway::State;
using Request = http::request<http::empty_body>;
using FetchDone = asio::any_completion_handler<void(ipfs::FetchResult)>;

const FetchError SHUTTING_DOWN{FetchError::Kind::NoSource, "the gateway is shutting down"};

net::Task<ipfs::FetchResult> guarded(net::Task<ipfs::FetchResult> fetch) {
    try {
        co_return co_await std::move(fetch);
    } catch (const std::exception& e) {
        co_return std::unexpected(FetchError{FetchError::Kind::BadAnswer, e.what()});
    } catch (...) {
        co_return std::unexpected(FetchError{FetchError::Kind::BadAnswer, "the fetch failed"});
    }
}

// The runtime's side of a fetch. Its completion hands the result to the miss waiting for it (on
// the first worker context) and only then lets the gateway know it is over; past that point
// nothing of it refers to the gateway's contexts, which may then go.
void start_fetch(State& state, std::shared_ptr<FetchJob> job, std::string cid, std::string path,
                 asio::any_io_executor resume_on, FetchDone done) {
    auto finish = [&state, job, resume_on](FetchDone done, ipfs::FetchResult result) {
        asio::post(resume_on, [done = std::move(done), result = std::move(result)]() mutable {
            std::move(done)(std::move(result));
        });
        std::lock_guard lock(state.fetch_mutex);
        state.fetches.erase(job);
        state.fetches_done.notify_all();  // under the lock: the waiter may free the state once woken
    };
    if (job->cancelled) return finish(std::move(done), std::unexpected(SHUTTING_DOWN));
    auto fetch = state.options.fetch(std::move(cid), std::move(path));
    asio::co_spawn(net::runtime().executor(), guarded(std::move(fetch)),
                   asio::bind_cancellation_slot(
                       job->cancel.slot(),
                       [finish, done = std::move(done)](std::exception_ptr failed, ipfs::FetchResult result) mutable {
                           if (failed) result = std::unexpected(SHUTTING_DOWN);
                           finish(std::move(done), std::move(result));
                       }));
}

// Not a coroutine itself: the initiation is kept by the awaitable it returns.
net::Task<ipfs::FetchResult> fetched_on_runtime(State& state, std::shared_ptr<FetchJob> job, std::string cid,
                                                std::string path) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(ipfs::FetchResult)>(
        [&state, job = std::move(job), cid = std::move(cid), path = std::move(path)](auto handler) mutable {
            asio::any_io_executor resume_on = asio::get_associated_executor(handler);
            asio::post(net::runtime().executor(), [&state, job, cid = std::move(cid), path = std::move(path), resume_on,
                                                   done = FetchDone(std::move(handler))]() mutable {
                start_fetch(state, job, std::move(cid), std::move(path), resume_on, std::move(done));
            });
        },
        asio::use_awaitable);
}

net::Task<ipfs::FetchResult> run_fetch(State& state, std::string cid, std::string path) {
    auto job = std::make_shared<FetchJob>();
    {
        std::lock_guard lock(state.fetch_mutex);
        if (state.stopping) co_return std::unexpected(SHUTTING_DOWN);
        state.fetches.insert(job);
    }
    auto fetched = fetched_on_runtime(state, std::move(job), std::move(cid), std::move(path));
    co_return co_await std::move(fetched);
}

// Hands the outcome of a miss's fetch to every request waiting for it.
void hand_out(State& state, Miss& miss, const MissOutcome& outcome) {
    std::vector<Miss::Waiter> waiters;
    {
        std::lock_guard lock(state.fetch_mutex);
        if (const auto it = state.misses.find(miss.key); it != state.misses.end() && it->second.get() == &miss)
            state.misses.erase(it);
        waiters = std::move(miss.waiters);
    }
    for (auto& waiter : waiters) {
        asio::post(waiter.executor,
                   [resume = std::move(waiter.resume), outcome]() mutable { std::move(resume)(std::move(outcome)); });
    }
}

// The fetch of a miss, driven on the first context: it waits for a slot its CID may take, and
// what it fetched goes into the cache once, for every request waiting for it.
net::Task<void> drive(State& state, std::shared_ptr<Miss> miss) {
    co_await state.fetch_slots->acquire(miss->cid);
    struct SlotHeld {
        FetchSlots& slots;
        const std::string& cid;
        ~SlotHeld() { slots.release(cid); }
    } held{*state.fetch_slots, miss->cid};
    auto fetched = co_await run_fetch(state, miss->cid, miss->path);
    if (!fetched) {
        hand_out(state, *miss, std::unexpected(std::move(fetched.error())));
        co_return;
    }
    CachedContent content{std::move(fetched->content_type),
                          std::make_shared<const std::string>(std::move(fetched->bytes))};
    state.options.cache->insert(miss->key, content);
    hand_out(state, *miss, content);
}

// What a cache miss gets: the outcome of the fetch of its key, started by the first request that
// missed on it. Connections that are merely open, or waiting for a fetch, hold no fetch slot.
net::Task<MissOutcome> fetch_miss(State& state, std::string cid, std::string path) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(MissOutcome)>(
        [&state, cid = std::move(cid), path = std::move(path)](auto handler) mutable {
            asio::any_io_executor executor = asio::get_associated_executor(handler);
            auto key = cache_key(cid, path);
            std::shared_ptr<Miss> started;
            {
                std::lock_guard lock(state.fetch_mutex);
                if (state.stopping) {
                    asio::post(executor, [resume = std::move(handler)]() mutable {
                        std::move(resume)(std::unexpected(SHUTTING_DOWN));
                    });
                    return;
                }
                auto& miss = state.misses[key];
                if (!miss) started = miss = std::make_shared<Miss>(Miss{std::move(cid), std::move(path), key, {}});
                miss->waiters.push_back({std::move(handler), std::move(executor)});
            }
            if (!started) return;
            asio::co_spawn(*state.contexts.front(), drive(state, started), [&state, started](std::exception_ptr e) {
                if (e)
                    hand_out(state, *started,
                             std::unexpected(FetchError{FetchError::Kind::BadAnswer, "the fetch failed"}));
            });
        },
        asio::use_awaitable);
}

Reply method_not_allowed() {
    auto reply = error_page_reply(http::status::method_not_allowed, "only GET and HEAD are served");
    reply.headers.emplace_back(http::field::allow, "GET, HEAD");
    return reply;
}

net::Task<Reply> answer(State& state, const Request& request) {
    if (!is_clean_target(request.target())) co_return error_page_reply(http::status::bad_request, "bad request target");
    if (std::distance(request.begin(), request.end()) > static_cast<std::ptrdiff_t>(MAX_HEADER_FIELDS))
        co_return error_page_reply(http::status::request_header_fields_too_large, "too many header fields");
    if (request.method() != http::verb::get && request.method() != http::verb::head) co_return method_not_allowed();
    if (!is_own_path(request.target())) co_return error_page_reply(http::status::bad_request, "bad request target");
    // Two Host fields could name two origins; which one counts would be anyone's guess.
    const auto host = request.find(http::field::host);
    const auto cid =
        host == request.end() || request.count(http::field::host) > 1 ? std::nullopt : cid_of_host(host->value());
    if (!cid) co_return error_page_reply(http::status::bad_request, "no CID in Host");
    const auto path = path_of_target(request.target());
    std::optional<std::string_view> range;
    if (const auto it = request.find(http::field::range); it != request.end()) range = it->value();

    const auto key = cache_key(*cid, path);
    auto content = state.options.cache->find(key);
    if (!content) {
        auto fetched = co_await fetch_miss(state, *cid, path);
        if (!fetched) {
            log::warn(LOG_TARGET, "IPFS loopback gateway: fetch {}{} failed: {}", *cid, path, fetched.error().message);
            co_return error_page_reply(http::status::bad_gateway, "IPFS fetch failed: " + fetched.error().message);
        }
        content = std::move(*fetched);
    }
    co_return content_reply(*content, range);
}

template <class Body>
void fill_head(http::response<Body>& response, const Reply& reply, bool keep_alive) {
    for (const auto& [name, value] : reply.headers) response.insert(name, value);
    response.content_length(reply.length);
    response.keep_alive(keep_alive);
}

net::Task<error_code> send(beast::tcp_stream& stream, const Reply& reply, unsigned version, bool head_only,
                           bool keep_alive) {
    if (head_only || reply.length == 0) {
        http::response<http::empty_body> response{reply.status, version};
        fill_head(response, reply, keep_alive);
        http::response_serializer<http::empty_body> serializer{response};
        auto [ec, n] = co_await http::async_write_header(stream, serializer, use_tuple);
        co_return ec;
    }
    http::response<http::span_body<const char>> response{reply.status, version};
    fill_head(response, reply, keep_alive);
    const char* bytes = reply.content ? reply.content->data() : reply.page.data();
    response.body() = {bytes + reply.offset, reply.length};
    auto [ec, n] = co_await http::async_write(stream, response, use_tuple);
    co_return ec;
}

Reply reply_to_unreadable_head(const error_code& ec) {
    if (ec == http::error::header_limit)
        return error_page_reply(http::status::request_header_fields_too_large, "request header too large");
    return error_page_reply(http::status::bad_request, "bad request");
}

bool is_parse_error(const error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_target).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

net::Task<void> serve_connection(State& state, tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
        if (buffer.size() == 0) {
            stream.expires_after(state.options.idle_timeout);
            auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), use_tuple);
            if (ec) co_return;
            buffer.commit(n);
        }
        http::request_parser<http::empty_body> parser;
        parser.header_limit(HEADER_LIMIT);
        stream.expires_after(state.options.head_timeout);
        auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
        if (ec) {
            if (is_parse_error(ec)) {
                stream.expires_after(state.options.write_timeout);
                co_await send(stream, reply_to_unreadable_head(ec), 11, false, false);
            }
            co_return;
        }
        const auto& request = parser.get();
        const auto reply = co_await answer(state, request);
        // A request body is never read, so the connection cannot carry another request.
        const bool keep_alive = request.keep_alive() && parser.is_done();
        stream.expires_after(state.options.write_timeout);
        if (const auto sent =
                co_await send(stream, reply, request.version(), request.method() == http::verb::head, keep_alive)) {
            log::debug(LOG_TARGET, "IPFS loopback gateway: respond error: {}", sent.message());
            co_return;
        }
        if (!keep_alive) {
            error_code ignored;
            stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
        }
    }
}

// An accept error (too many open files, say) is logged and retried after a pause: the
// gateway must outlive a burst of descriptor pressure.
net::Task<void> accept_loop(State& state) {
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (;;) {
        error_code ec;
        try {
            auto& context = state.next_worker_context();
            tcp::socket socket(context);
            std::tie(ec) = co_await state.acceptor->async_accept(socket, use_tuple);
            if (!ec) asio::co_spawn(context, serve_connection(state, std::move(socket)), asio::detached);
        } catch (const boost::system::system_error& e) {
            ec = e.code();
        }
        if (ec == asio::error::operation_aborted) co_return;
        if (!ec) continue;
        log::warn(LOG_TARGET, "IPFS loopback gateway: recv error: {}", ec.message());
        pause.expires_after(ACCEPT_RETRY_DELAY);
        co_await pause.async_wait(use_tuple);
    }
}

void run_worker(asio::io_context& context) {
    for (;;) {
        try {
            context.run();
            return;
        } catch (const std::exception& e) {
            log::warn(LOG_TARGET, "IPFS loopback gateway: worker error: {}", e.what());
        }
    }
}

std::expected<void, std::string> start_workers(State& state) {
    std::string last_failure;
    for (unsigned i = 0; i < state.options.workers; ++i) {
        auto context = std::make_unique<asio::io_context>(1);
        auto guard = asio::make_work_guard(*context);
        // Opens the context's own descriptors (epoll, eventfd) now rather than on its first
        // connection, when descriptors may have run out.
        tcp::socket warm_up(*context);
        try {
            state.threads.push_back(state.options.start_thread([c = context.get()] { run_worker(*c); }));
        } catch (const std::system_error& e) {
            last_failure = e.what();
            log::warn(LOG_TARGET, "IPFS loopback gateway: worker thread could not start: {}", last_failure);
            continue;
        }
        state.work.push_back(std::move(guard));
        state.contexts.push_back(std::move(context));
    }
    if (state.contexts.empty()) return std::unexpected("no worker thread could be started: " + last_failure);
    return {};
}

std::expected<void, std::string> bind(State& state) {
    error_code ec;
    const tcp::endpoint endpoint{asio::ip::make_address_v4("127.0.0.1"), 0};
    auto& acceptor = state.acceptor.emplace(*state.contexts.front());
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected("bind failed: " + ec.message());
    state.port = acceptor.local_endpoint(ec).port();
    return {};
}

void stop_workers(State& state) {
    for (auto& guard : state.work) guard.reset();
    for (auto& context : state.contexts) context->stop();
    for (auto& thread : state.threads)
        if (thread.joinable()) thread.join();
}

}  // namespace

std::expected<std::unique_ptr<Gateway>, std::string> Gateway::start(GatewayOptions options) {
    if (!options.cache) options.cache = &gateway_cache();
    auto state = std::make_shared<State>(std::move(options));
    if (auto started = start_workers(*state); !started) return std::unexpected(started.error());
    if (auto bound = bind(*state); !bound) {
        stop_workers(*state);
        state->acceptor.reset();
        return std::unexpected(bound.error());
    }
    state->fetch_slots.emplace(state->contexts.front()->get_executor(), state->options.workers);
    asio::co_spawn(*state->contexts.front(), accept_loop(*state), asio::detached);
    return std::unique_ptr<Gateway>(new Gateway(std::move(state)));
}

Gateway::Gateway(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Fetches still running on the runtime deliver into the workers' contexts, so they are
// cancelled and waited for before the contexts go (which is why a gateway is never destroyed on
// the runtime's I/O thread: it would wait there for fetches only that thread can end).
Gateway::~Gateway() {
    auto& state = *state_;
    std::promise<void> closed;
    asio::post(*state.contexts.front(), [&] {
        error_code ignored;
        state.acceptor->close(ignored);
        closed.set_value();
    });
    closed.get_future().wait();
    {
        std::unique_lock lock(state.fetch_mutex);
        state.stopping = true;
        for (const auto& job : state.fetches) {
            asio::post(net::runtime().executor(), [job] {
                job->cancelled = true;
                job->cancel.emit(asio::cancellation_type::terminal);
            });
        }
        state.fetches_done.wait(lock, [&] { return state.fetches.empty(); });
    }
    stop_workers(state);
    // What waits for a miss is dropped while every context is still there to drop it on; a fetch
    // still queued on a context holds no waiter any more and returns no slot.
    std::vector<Miss::Waiter> waiting;
    {
        std::lock_guard lock(state.fetch_mutex);
        for (const auto& miss : state.misses | std::views::values)
            std::ranges::move(std::exchange(miss->waiters, {}), std::back_inserter(waiting));
        state.misses.clear();
    }
    waiting.clear();
    state.fetch_slots->stop();
    state.acceptor.reset();
    state.contexts.clear();
}

std::uint16_t Gateway::port() const { return state_->port; }

unsigned Gateway::running_workers() const { return static_cast<unsigned>(state_->contexts.size()); }

// ---- the process's gateway ------------------------------------------------------------

namespace {
std::atomic<std::uint16_t> bound_port{0};
std::mutex start_mutex;
Gateway* process_gateway = nullptr;  // lives until the process ends
}  // namespace

void start_gateway(Fetch fetch) {
    std::lock_guard lock(start_mutex);
    if (bound_port.load() != 0) return;
    GatewayOptions options;
    options.fetch = fetch ? std::move(fetch) : [](std::string cid, std::string path) {
        return ipfs::fetch_ipfs(std::move(cid), std::move(path));
    };
    options.cache = &gateway_cache();
    auto gateway = Gateway::start(std::move(options));
    if (!gateway) {
        log::error(LOG_TARGET, "IPFS loopback gateway: {}", gateway.error());
        return;
    }
    process_gateway = gateway->release();
    bound_port = process_gateway->port();
    log::info(LOG_TARGET, "IPFS loopback gateway on 127.0.0.1:{} (host <cidv1>.ipfs.localhost:{})",
              process_gateway->port(), process_gateway->port());
}

std::optional<std::uint16_t> gateway_port() {
    const auto port = bound_port.load();
    if (port == 0) return std::nullopt;
    return port;
}

std::optional<std::string> gateway_url(std::string_view cid, std::string_view path) {
    const auto port = gateway_port();
    if (!port) return std::nullopt;
    const auto v1 = to_v1(cid);
    if (!v1) return std::nullopt;
    return fmt::format("http://{}.ipfs.localhost:{}{}", *v1, *port, path.empty() ? "/" : path);
}

void cache_gateway_content(std::string_view cid, std::string_view path, std::string content_type, std::string body) {
    const auto v1 = to_v1(cid);
    if (!v1) return;
    gateway_cache().insert(cache_key(*v1, path.empty() ? "/" : path),
                           {std::move(content_type), std::make_shared<const std::string>(std::move(body))});
}

}  // namespace nerim::content::gateway
