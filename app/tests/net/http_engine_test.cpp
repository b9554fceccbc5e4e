// Every client of the process shares one network engine: what its pool shares, what it keeps
// apart, how far it grows, and where completions resume.
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kit/http_server.hpp"
#include "kit/nginx_server.hpp"
#include "net/http_client.hpp"
#include "net/http_engine.hpp"

namespace nerim::net {
namespace {

using namespace std::chrono_literals;
using testkit::HttpServer;
using testkit::TcpConnection;
using testkit::TcpPeer;

std::expected<std::string, HttpError> body_of(HttpClient client, std::string url) {
    return runtime().block_on([&]() -> Task<std::expected<std::string, HttpError>> {
        auto response = co_await client.get(std::move(url));
        if (!response) co_return std::unexpected(response.error());
        co_return co_await response->body();
    }());
}

// The connection numbers nginx logged for the requests of a path, in order.
std::vector<std::string> connections_of(const testkit::NginxServer& nginx, const std::string& path,
                                        std::size_t expected) {
    const std::string request = fmt::format("GET {} 200 conn=", path);
    std::vector<std::string> numbers;
    for (int tries = 0; tries < 100 && numbers.size() < expected; ++tries) {
        if (tries > 0) std::this_thread::sleep_for(20ms);
        numbers.clear();
        std::istringstream log(nginx.access_log());
        for (std::string line; std::getline(log, line);) {
            if (auto at = line.find(request); at != std::string::npos)
                numbers.push_back(line.substr(at + request.size()));
        }
    }
    return numbers;
}

TEST(HttpEngine, ClientsBuiltForEachRequestShareOnePooledConnection) {
    HttpServer server;
    server.reply("/a", {.body = "a"});
    // Time limits, caps, redirects and headers are the request's own: none of them keeps a
    // connection from being reused.
    const HttpClientOptions settings[] = {
        {},
        {.connect_timeout = 3s, .total_timeout = 7s},
        {.user_agent = "Plexaro/0.1", .default_headers = {{"X-One", "1"}}},
        {.max_redirects = 0, .max_body_bytes = 10},
    };
    for (const auto& options : settings) {
        const auto got = body_of(HttpClient(options), server.url("/a"));
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(*got, "a");
    }
    EXPECT_EQ(server.connections(), 1u);
}

// Easy handles are reused from one request to the next: nothing of a request may show in the
// one after it (method, body, headers, User-Agent, redirects, time limit).
TEST(HttpEngine, ARequestCarriesNothingOfTheRequestsBeforeIt) {
    HttpServer server;
    server.reply("/a", {.body = "a"});
    server.reply("/slow", {.body = "late", .delay = 1500ms});
    server.reply("/moved", {.status = 302, .headers = {{"Location", "/a"}}});

    const HttpClientOptions busy{
        .total_timeout = 1s, .user_agent = "Plexaro/0.1", .default_headers = {{"X-One", "1"}}, .max_redirects = 5};
    // Tasks are named before they are awaited (GCC 12 mishandles temporaries in co_await).
    runtime().block_on([&]() -> Task<void> {
        HttpClient busy_client(busy);
        auto post = busy_client.post(server.url("/a"), "field=1", Headers{{"X-Two", "2"}});
        auto posted = co_await std::move(post);
        EXPECT_TRUE(posted);
        auto follow = busy_client.get(server.url("/moved"));
        auto followed = co_await std::move(follow);
        EXPECT_TRUE(followed && followed->status() == 200);
        auto wait_long = busy_client.get(server.url("/slow"));
        auto late = co_await std::move(wait_long);
        EXPECT_TRUE(!late && late.error().kind == HttpErrorKind::Timeout);

        HttpClient plain({.max_redirects = 0});
        for (int i = 0; i < 8; ++i) {
            auto get = plain.get(server.url("/a"));
            auto got = co_await std::move(get);
            EXPECT_TRUE(got && got->status() == 200);
        }
        auto get_moved = plain.get(server.url("/moved"));
        auto unfollowed = co_await std::move(get_moved);
        EXPECT_TRUE(unfollowed && unfollowed->status() == 302);
        auto get_slow = plain.get(server.url("/slow"));
        auto waited = co_await std::move(get_slow);
        EXPECT_TRUE(waited && waited->status() == 200);
    }());

    const auto requests = server.requests();
    ASSERT_GE(requests.size(), 12u);
    for (std::size_t i = 4; i < requests.size(); ++i) {
        const auto& request = requests[i];
        SCOPED_TRACE(fmt::format("request {} {} {}", i, request.method, request.target));
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.body, "");
        EXPECT_FALSE(request.header("x-one") || request.header("x-two") || request.header("content-type"));
        EXPECT_NE(request.header("user-agent").value_or(""), "Plexaro/0.1");
    }
}

TEST(HttpEngine, OnlyClientsWithTheSameTrustShareATlsConnection) {
    if (!testkit::NginxServer::available()) GTEST_SKIP() << "nginx or openssl is missing";
    testkit::NginxServer nginx({{"/hello.txt", "hello"}}, "");

    ASSERT_TRUE(body_of(HttpClient({.ca_file = nginx.ca_file()}), nginx.url("/hello.txt")));
    ASSERT_TRUE(
        body_of(HttpClient({.user_agent = "Plexaro/0.1", .ca_file = nginx.ca_file()}), nginx.url("/hello.txt")));
    // The verified connection is there, but a client trusting only the system's store gets
    // none of it: its own handshake fails.
    const auto untrusting = body_of(HttpClient(), nginx.url("/hello.txt"));
    ASSERT_FALSE(untrusting) << "a connection verified under another trust was reused";
    EXPECT_EQ(untrusting.error().kind, HttpErrorKind::Connect) << untrusting.error().message;
    ASSERT_TRUE(body_of(HttpClient({.ca_file = nginx.ca_file()}), nginx.url("/hello.txt")));

    const auto connections = connections_of(nginx, "/hello.txt", 3);
    ASSERT_EQ(connections.size(), 3u) << nginx.access_log();
    EXPECT_EQ(std::set(connections.begin(), connections.end()).size(), 1u) << nginx.access_log();
}

TEST(HttpEngine, ThePoolOfIdleConnectionsIsBounded) {
    // No answer goes out before every request of the burst has arrived, so each needs a
    // connection of its own (none can be reused for a later one, however slowly they start).
    constexpr int burst = 40;
    std::mutex mutex;
    std::condition_variable all_arrived;
    int arrived = 0;
    TcpPeer peer([&](TcpConnection& connection) {
        if (connection.read_head().empty()) return;
        {
            std::unique_lock lock(mutex);
            ++arrived;
            all_arrived.notify_all();
            all_arrived.wait_for(lock, 30s, [&] { return arrived == burst; });
        }
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        connection.wait_closed(30s);
    });
    auto one = [&]() -> Task<std::string> {
        auto response = co_await HttpClient().get(peer.url("/"));
        if (!response) co_return response.error().message;
        auto body = co_await response->body();
        co_return body ? *body : body.error().message;
    };
    std::vector<std::future<std::string>> requests;
    for (int i = 0; i < burst; ++i)
        requests.push_back(boost::asio::co_spawn(runtime().executor(), one(), boost::asio::use_future));
    for (auto& request : requests) EXPECT_EQ(request.get(), "ok");
    EXPECT_EQ(peer.connections(), static_cast<std::size_t>(burst));
    // What the pool may keep once all of them are idle; the rest are closed.
    EXPECT_TRUE(peer.wait_for_closes(burst - 32, 5s)) << peer.closed_at().size() << " closed";
}

TEST(HttpEngine, AnIdleConnectionIsClosedOnceTheIdleLimitHasPassed) {
    // Answers on one connection for as long as the client keeps it.
    TcpPeer peer([](TcpConnection& connection) {
        while (!connection.read_head(30s).empty()) connection.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    struct ShortLimit {
        ShortLimit() { http_detail::set_idle_connection_limit(1s); }
        ~ShortLimit() { http_detail::set_idle_connection_limit(http_detail::IDLE_CONNECTION_LIMIT); }
    } short_limit;

    ASSERT_TRUE(body_of(HttpClient(), peer.url("/")));
    ASSERT_TRUE(body_of(HttpClient(), peer.url("/")));
    const auto idle_from = testkit::Clock::now();
    EXPECT_EQ(peer.connections(), 1u) << "a connection idle for less than the limit is reused";
    ASSERT_TRUE(peer.wait_for_closes(1, 20s)) << "the idle connection was never closed";
    EXPECT_GE(peer.closed_at().front() - idle_from, 900ms) << "closed before the idle limit had passed";
}

TEST(HttpEngine, ACompletionResumesOnTheAwaitingCoroutinesOwnExecutor) {
    HttpServer server;
    server.reply("/a", {.body = std::string(200'000, 'a')});
    auto fetch_and_check = [&](auto executor) -> Task<bool> {
        auto response = co_await HttpClient().get(server.url("/a"));
        const bool after_headers = executor.running_in_this_thread();
        if (!response) co_return false;
        auto body = co_await response->body();
        co_return body&& after_headers&& executor.running_in_this_thread();
    };

    boost::asio::io_context own(1);
    auto on_own = boost::asio::co_spawn(own, fetch_and_check(own.get_executor()), boost::asio::use_future);
    own.run();
    EXPECT_TRUE(on_own.get()) << "a coroutine of its own io_context";

    auto strand = boost::asio::make_strand(runtime().executor());
    EXPECT_TRUE(boost::asio::co_spawn(strand, fetch_and_check(strand), boost::asio::use_future).get())
        << "a coroutine on a strand of the runtime";
}

// Holds a response whose body is still arriving while it sleeps: a task the runtime tears down
// when the process ends.
Task<void> hold_a_response_past_the_end(std::string url, std::promise<void>& holding) {
    auto response = co_await HttpClient().get(std::move(url));
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 1h);
    holding.set_value();
    co_await timer.async_wait(boost::asio::use_awaitable);
}

Task<void> wait_for_an_answer(std::string url) { co_await HttpClient().get(std::move(url)); }

// At the process's end the runtime's loop stops and its pending tasks are torn down; one that
// drops a response then must touch nothing that is already gone (the sanitizers watch the exit).
TEST(HttpEngine, AProcessEndsCleanlyWithRequestsInFlight) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TcpPeer silent(TcpPeer::silent());
    TcpPeer stalls([](TcpConnection& connection) {
        connection.read_head();
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst bytes");
        connection.wait_closed(30s);
    });
    EXPECT_EXIT(
        {
            std::promise<void> holding;
            runtime().spawn(wait_for_an_answer(silent.url("/")));
            runtime().spawn(hold_a_response_past_the_end(stalls.url("/"), holding));
            holding.get_future().wait();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace nerim::net
