/*
 * Checks how a Runtime runs coroutines for blocking callers, moves work off its loop and shuts
 * down. Most tests build their own instance, enter it through block_on and compare what comes
 * back: a value, an exception or the ids of the threads the steps ran on.
 */
#include "net/runtime.hpp"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace nerim::net {
namespace {

using namespace std::chrono_literals;

// A result type without a default value: block_on must still hand it over.
struct Token {
    explicit Token(int v) : value(v) {}
    int value;
};

TEST(Runtime, BlockOnHandsBackResultsAndExceptions) {
    Runtime own(2);
    EXPECT_EQ(own.block_on([]() -> Task<Token> { co_return Token(7); }()).value, 7);
    EXPECT_NO_THROW(own.block_on([]() -> Task<void> { co_return; }()));
    EXPECT_THROW(own.block_on([]() -> Task<int> {
        throw std::runtime_error("task failed");
        // Never reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the plain call itself, before block_on had a task to run.
        co_return 0;
    }()),
                 std::runtime_error);
}

TEST(Runtime, BlockOnIsRefusedOnItsIoThread) {
    Runtime own(2);
    bool refused = own.block_on([&]() -> Task<bool> {
        try {
            // Blocking here would hold the very thread that runs the loop, so the call has to
            // throw instead of waiting.
            own.block_on([]() -> Task<void> { co_return; }());
        } catch (const std::logic_error&) {
            co_return true;
        }
        co_return false;
    }());
    EXPECT_TRUE(refused);
}

// Work too large for the loop goes to a worker; the task comes back to the loop with its result,
// or with its exception.
TEST(Runtime, OffloadedWorkRunsOnAWorkerAndTheTaskComesBackToTheLoop) {
    // With a single loop thread, coming back to the loop means coming back to the same thread id,
    // which is what the comparisons below rely on.
    Runtime own(1);
    struct Seen {
        std::thread::id loop, worker, back, small_input, large_input;
    };
    const auto here = [] { return std::this_thread::get_id(); };
    const auto seen = own.block_on([&]() -> Task<Seen> {
        Seen seen;
        seen.loop = here();
        auto offloaded = own.offload(here);
        seen.worker = co_await std::move(offloaded);
        seen.back = here();
        // The threshold itself still counts as small: this call runs in place, and one byte more
        // sends the work to the worker.
        auto small = own.offload_when_large(LARGE_INPUT_BYTES, here);
        seen.small_input = co_await std::move(small);
        auto large = own.offload_when_large(LARGE_INPUT_BYTES + 1, here);
        seen.large_input = co_await std::move(large);
        co_return seen;
    }());
    EXPECT_NE(seen.worker, seen.loop);
    EXPECT_EQ(seen.back, seen.loop);
    EXPECT_EQ(seen.small_input, seen.loop);
    EXPECT_EQ(seen.large_input, seen.worker);

    // Offloaded work can also be handed straight to block_on, with the same demands on results and
    // exceptions as a plain task.
    EXPECT_EQ(own.block_on(own.offload([] { return Token(7); })).value, 7);
    EXPECT_THROW(own.block_on(own.offload([]() -> int { throw std::runtime_error("work failed"); })),
                 std::runtime_error);
}

TEST(Runtime, ShutdownDoesNotWaitForPendingTimers) {
    auto own = std::make_unique<Runtime>(2);
    own->spawn([]() -> Task<void> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 1h);
        co_await timer.async_wait(boost::asio::use_awaitable);
    }());
    const auto start = std::chrono::steady_clock::now();
    // The timer has an hour left, so waiting for it would break the one-second bound. Destruction
    // falls within the measured time and must cope with a runtime already shut down.
    own->shutdown();
    own.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
}  // namespace nerim::net
