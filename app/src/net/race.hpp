// The one race helper: run tasks at once, take their outcomes in the order they finish, the
// first success wins and the others are cancelled; each failure replaces the last error.
//
//     std::vector<Task<std::expected<Page, std::string>>> tries;
//     for (const auto& gateway : gateways) tries.push_back(try_gateway(client, gateway, name));
//     auto page = co_await race(std::move(tries), std::string("all IPNS gateways failed"));
//
// A task that ends with an exception (or is cancelled) leaves no error; when every task has
// failed, the last error is reported, or `when_no_error` if none left one. The race returns as
// soon as a task succeeds; the others are cancelled then and end on their own (a cancelled
// HTTP transfer closes its connection at once). Cancelling the awaiting coroutine cancels every
// task still running.
#pragma once

#include <cstddef>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/runtime.hpp"

namespace nerim::net {

namespace race_detail {

// An entrant's outcome as its task hands it over. Asio's hand-over needs a default value, which
// std::expected<T, E> lacks when T does; empty means the task ended by an exception or was
// cancelled.
template <class T, class E>
using Boxed = std::unique_ptr<std::expected<T, E>>;

template <class T, class E>
struct RaceEntrant {
    boost::asio::cancellation_signal cancel;
    Boxed<T, E> outcome;
    bool running = true;
};

template <class T, class E>
struct RaceField {
    std::vector<RaceEntrant<T, E>> entrants;

    explicit RaceField(std::size_t size) : entrants(size) {}

    void cancel_running() {
        for (auto& entrant : entrants) {
            if (entrant.running) entrant.cancel.emit(boost::asio::cancellation_type::terminal);
        }
    }
};

template <class T, class E>
Task<Boxed<T, E>> guarded(Task<std::expected<T, E>> task) {
    try {
        co_return std::make_unique<std::expected<T, E>>(co_await std::move(task));
    } catch (...) {
        co_return nullptr;
    }
}

// The entrants run on the awaiting task's executor, one thread (see runtime.hpp): emitting
// cancellation never races a completion.
template <class T, class E>
Task<std::expected<T, E>> run(std::vector<Task<std::expected<T, E>>> tasks, E when_no_error) {
    using Finished = boost::asio::experimental::channel<void(boost::system::error_code, std::size_t)>;
    auto executor = co_await boost::asio::this_coro::executor;
    auto field = std::make_shared<RaceField<T, E>>(tasks.size());
    auto finished = std::make_shared<Finished>(executor, tasks.size());

    for (std::size_t i = 0; i < tasks.size(); ++i) {
        boost::asio::co_spawn(
            executor, guarded<T, E>(std::move(tasks[i])),
            boost::asio::bind_cancellation_slot(field->entrants[i].cancel.slot(),
                                                [field, finished, i](std::exception_ptr, Boxed<T, E> outcome) {
                                                    field->entrants[i].outcome = std::move(outcome);
                                                    field->entrants[i].running = false;
                                                    finished->try_send(boost::system::error_code{}, i);
                                                }));
    }

    // Leaving early (a winner, or our own cancellation) cancels the rest and lets them end.
    struct CancelRest {
        std::shared_ptr<RaceField<T, E>> field;
        ~CancelRest() { field->cancel_running(); }
    } cancel_rest{field};

    std::optional<E> last_error;
    for (std::size_t left = tasks.size(); left > 0; --left) {
        const std::size_t i = co_await finished->async_receive(boost::asio::use_awaitable);
        auto& outcome = field->entrants[i].outcome;
        if (!outcome) continue;
        if (outcome->has_value()) co_return std::move(*outcome);  // cancel_rest stops the others
        last_error = std::move(outcome->error());
    }
    co_return std::unexpected(last_error ? std::move(*last_error) : std::move(when_no_error));
}

}  // namespace race_detail

template <class T, class E>
Task<std::expected<T, E>> race(std::vector<Task<std::expected<T, E>>> tasks, E when_no_error) {
    return race_detail::run<T, E>(std::move(tasks), std::move(when_no_error));
}

}  // namespace nerim::net
