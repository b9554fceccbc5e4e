/*
 * Exercises race, which runs several tasks and returns the first success, or an error once none is
 * left to succeed. Timed entrants with scripted outcomes give the order of completion, and a
 * shared counter records how many were cut short. Since losers finish after the race has returned,
 * the tests wait for that counter to settle before judging it. The last test repeats the scheme
 * with HTTP transfers and looks at the closing of their connections from the server's side.
 */
#include "net/race.hpp"

#include <atomic>
#include <string>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kit/http_server.hpp"
#include "net/http_client.hpp"

namespace nerim::net {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using testkit::Clock;
using Outcome = std::expected<std::string, std::string>;

// After `delay`, succeeds with "ok:<name>" or fails with "<name>"; counts its cancellation.
struct Entry {
    int delay_ms;
    bool succeeds;
    std::string name;
};

// The entry is taken by value so that the coroutine owns it even when the caller passed a
// temporary. The counter is a reference and must outlive the task, which can still be unwinding
// after the race has returned.
Task<Outcome> run_entry(Entry entry, std::atomic<int>& cancelled) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                    std::chrono::milliseconds(entry.delay_ms));
    try {
        co_await timer.async_wait(boost::asio::use_awaitable);
    } catch (const boost::system::system_error&) {
        // A cancelled wait surfaces as a system_error. It is counted and then rethrown, so the
        // coroutine ends as cancelled and does not go on to report its scripted outcome.
        ++cancelled;
        throw;
    }
    if (entry.succeeds) co_return "ok:" + entry.name;
    co_return std::unexpected(entry.name);
}

// Fails by exception, where run_entry fails by returning an error; race has to cope with both.
Task<Outcome> throws_after(int delay_ms) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(delay_ms));
    co_await timer.async_wait(boost::asio::use_awaitable);
    throw std::runtime_error("broken task");
}

// Cancelled entrants end on their own, soon after the race has returned.
bool settles_at(const std::atomic<int>& counter, int expected) {
    // Polls for up to two seconds, then waits 10 ms more and compares again, so that a
    // cancellation too many is caught as well as one too few.
    const auto deadline = Clock::now() + 2s;
    while (counter != expected && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(10ms);
    return counter == expected;
}

Outcome race_entries(const std::vector<Entry>& entries, std::atomic<int>& cancelled) {
    std::vector<Task<Outcome>> tasks;
    for (const auto& entry : entries) tasks.push_back(run_entry(entry, cancelled));
    // The last argument is the summary, the error reported when no entrant has left one of its
    // own.
    return runtime().block_on(race(std::move(tasks), std::string("all failed")));
}

TEST(Race, TakesOutcomesInCompletionOrder) {
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        Outcome expected;
        int cancelled;
    };
    // In the first case b fails at 10 ms and a at 60 ms, c wins at 80 ms, and only d is still
    // waiting, hence one cancellation. In the third, x fails last, at 50 ms, so its error is the
    // one kept, although it stands first in the list; by then nobody is left to cancel.
    const Case cases[] = {
        {"the first success wins over earlier failures and slower successes",
         {{60, false, "a"}, {10, false, "b"}, {80, true, "c"}, {3000, true, "d"}},
         "ok:c",
         1},
        {"a failure after the winner is never seen", {{40, true, "fast"}, {3000, false, "slow"}}, "ok:fast", 1},
        {"when all fail the one that failed last is reported",
         {{50, false, "x"}, {10, false, "y"}, {30, false, "z"}},
         std::unexpected("x"),
         0},
        {"nothing to race reports the summary", {}, std::unexpected("all failed"), 0},
    };
    for (const auto& c : cases) {
        std::atomic<int> cancelled = 0;
        const auto start = Clock::now();
        EXPECT_EQ(race_entries(c.entries, cancelled), c.expected) << c.what;
        // The bound lies well above the slowest expected finish, 80 ms, and well below the 3000 ms
        // of the losers, so waiting for one of them would show.
        EXPECT_LT(Clock::now() - start, 1500ms) << c.what << ": the race waited for a loser";
        EXPECT_TRUE(settles_at(cancelled, c.cancelled)) << c.what << ": " << cancelled << " cancelled";
    }
}

TEST(Race, TasksThatThrowLeaveNoErrorBehind) {
    std::vector<Task<Outcome>> only_throwing;
    only_throwing.push_back(throws_after(5));
    only_throwing.push_back(throws_after(10));
    EXPECT_EQ(runtime().block_on(race(std::move(only_throwing), std::string("all IPNS gateways failed"))),
              std::unexpected("all IPNS gateways failed"));

    std::atomic<int> cancelled = 0;
    std::vector<Task<Outcome>> mixed;
    mixed.push_back(run_entry({5, false, "gateway says 404"}, cancelled));
    mixed.push_back(throws_after(30));
    // The exception arrives at 30 ms, after the ordinary failure at 5 ms, yet it neither replaces
    // that error nor brings in the summary.
    EXPECT_EQ(runtime().block_on(race(std::move(mixed), std::string("summary"))), std::unexpected("gateway says 404"));
}

TEST(Race, CarriesResultsThatHaveNoDefaultValue) {
    struct Page {
        // Declaring this constructor removes the default one, so the test compiles only if race
        // can store a result without first creating an empty one.
        explicit Page(std::string b) : body(std::move(b)) {}
        std::string body;
    };
    auto page = [](std::string body) -> Task<std::expected<Page, std::string>> { co_return Page(std::move(body)); };
    std::vector<Task<std::expected<Page, std::string>>> tasks;
    tasks.push_back(page("only"));
    auto won = runtime().block_on(race(std::move(tasks), std::string("none")));
    ASSERT_TRUE(won);
    EXPECT_EQ(won->body, "only");
}

TEST(Race, CancellingTheRaceCancelsEveryEntrant) {
    std::atomic<int> cancelled = 0;
    auto outcome = runtime().block_on([&]() -> Task<std::size_t> {
        std::vector<Task<Outcome>> tasks;
        for (int i = 0; i < 3; ++i) tasks.push_back(run_entry({1000, true, "late"}, cancelled));
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 30ms);
        // The operator finishes with whichever side completes first and cancels the other. The
        // timer fires at 30 ms against entrants of 1000 ms, so the result holds index 1, and the
        // cancellation has to travel through race to its three tasks.
        auto which =
            co_await (race(std::move(tasks), std::string("none")) || timer.async_wait(boost::asio::use_awaitable));
        co_return which.index();
    }());
    EXPECT_EQ(outcome, 1u);
    EXPECT_TRUE(settles_at(cancelled, 3)) << cancelled << " cancelled";
}

// The shape of a gateway race: the fastest good answer wins and the slower peers see their
// connections closed right away.
TEST(Race, LosingTransfersCloseTheirConnections) {
    auto ok = [](std::string body) {
        return fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", body.size(), body);
    };
    testkit::TcpPeer fast(testkit::TcpPeer::answer_after(50ms, ok("fast")));
    testkit::TcpPeer slow(testkit::TcpPeer::answer_after(5s, ok("slow")));
    testkit::TcpPeer slower(testkit::TcpPeer::answer_after(6s, ok("slower")));
    testkit::BlackHole hole;
    HttpClient client;

    // The URL is taken by value because the list the loop below walks over is a temporary, gone
    // before the race runs. Awaiting the body too means that an entrant wins only with a complete
    // transfer, not with its headers.
    auto fetch = [&](std::string url) -> Task<Outcome> {
        auto response = co_await client.get(url);
        if (!response) co_return std::unexpected(response.error().message);
        auto body = co_await response->body();
        if (!body) co_return std::unexpected(body.error().message);
        co_return *body;
    };
    std::vector<Task<Outcome>> tasks;
    for (const auto& url : {hole.url("/"), slower.url("/"), fast.url("/"), slow.url("/")}) tasks.push_back(fetch(url));
    const auto start = Clock::now();
    EXPECT_EQ(runtime().block_on(race(std::move(tasks), std::string("none"))), "fast");
    const auto won_at = Clock::now();
    EXPECT_LT(won_at - start, 2s);
    // Well before they would answer; on an idle machine within a few milliseconds.
    ASSERT_TRUE(slow.wait_for_closes(1, 2s));
    // Besides giving the closes time to arrive, these waits guarantee that closed_at is not empty
    // when front is called.
    ASSERT_TRUE(slower.wait_for_closes(1, 2s));
    // The slow peers would answer only after 5 and 6 seconds, so a close this early comes from
    // cancellation. One noted before won_at gives a negative difference and passes too.
    EXPECT_LT(slow.closed_at().front() - won_at, 500ms);
    EXPECT_LT(slower.closed_at().front() - won_at, 500ms);
}

}  // namespace
}  // namespace nerim::net
