// A time limit for a task's asynchronous operations, cheaper than racing a timer against them:
// one timer whose expiry cancels the operations bound to it. It also passes the task's own
// cancellation on, so a cancelled task stops at once. Used on one thread, as every task is (the
// timer's handler and the task must not run at the same time).
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nerim::resolver::hns_chain {

class Deadline {
public:
    Deadline(boost::asio::any_io_executor executor, boost::asio::cancellation_state task,
             std::chrono::milliseconds time)
        : state_(std::make_shared<State>(std::move(executor))), task_(task) {
        state_->timer.expires_after(time);
        state_->timer.async_wait([state = state_](boost::system::error_code ec) {
            if (ec) return;
            state->expired = true;
            state->signal.emit(boost::asio::cancellation_type::terminal);
        });
        if (task_.slot().is_connected())
            task_.slot().assign([state = state_](boost::asio::cancellation_type type) { state->signal.emit(type); });
    }
    ~Deadline() {
        state_->timer.cancel();
        if (task_.slot().is_connected()) task_.slot().clear();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    bool expired() const { return state_->expired; }

    boost::asio::cancellation_slot slot() { return state_->signal.slot(); }

    // The completion token of an operation under this deadline; its error lands in `ec`.
    auto token(boost::system::error_code& ec) {
        return boost::asio::bind_cancellation_slot(slot(), boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }

private:
    struct State {
        explicit State(boost::asio::any_io_executor executor) : timer(std::move(executor)) {}
        boost::asio::steady_timer timer;
        boost::asio::cancellation_signal signal;
        bool expired = false;
    };

    std::shared_ptr<State> state_;
    boost::asio::cancellation_state task_;
};

}  // namespace nerim::resolver::hns_chain
