/*
 * Exercises the HTTP client end to end against local peers: a scripted HTTP server, raw TCP peers
 * that stall or stay silent, an nginx with TLS, and an address where connecting hangs. Many tests
 * go through fetch or exchange, which send a request, read its body and block the test thread
 * until both are done; tests that must act between those steps write their own coroutine. An
 * error's kind says what went wrong, and while_reading_body whether the response had already
 * begun. The cancellation tests judge the client by when its peer sees the connection close.
 */
#include "net/http_client.hpp"

#include <cstdlib>
#include <future>

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/http_server.hpp"
#include "kit/nginx_server.hpp"
#include "kit/scoped_env.hpp"

namespace nerim::net {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using testing::HasSubstr;
using testkit::BlackHole;
using testkit::Clock;
using testkit::HttpServer;
using testkit::Reply;
using testkit::ScopedEnv;
using testkit::TcpConnection;
using testkit::TcpPeer;

// What a test looks at after a whole exchange; the error says at which step it failed.
struct Fetched {
    int status = 0;
    std::string body;
    Headers headers;
    std::string final_url;
};

// Runs one request to the end of its body. The coroutine uses client and request by reference,
// which is sound only because block_on waits for it; a version that returned early would leave
// both dangling.
std::expected<Fetched, HttpError> exchange(HttpClient& client, HttpRequest request) {
    return runtime().block_on([&]() -> Task<std::expected<Fetched, HttpError>> {
        auto response = co_await client.send(std::move(request));
        if (!response) co_return std::unexpected(response.error());
        Fetched fetched{response->status(), {}, response->headers(), response->final_url()};
        auto body = co_await response->body();
        if (!body) co_return std::unexpected(body.error());
        fetched.body = std::move(*body);
        co_return fetched;
    }());
}

std::expected<Fetched, HttpError> fetch(HttpClient& client, std::string url) {
    return exchange(client, HttpRequest{.url = std::move(url)});
}

// The timer lives in the coroutine's frame and runs on the awaiting task's executor. When it loses
// against another operation under ||, its wait is cancelled with it.
Task<void> sleep_for(std::chrono::milliseconds time) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, time);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST(HttpClient, GetsStatusHeadersBodyAndUrlOfTheAnswer) {
    HttpServer server;
    server.reply("/hello", {.status = 201, .body = "hi there", .headers = {{"X-Peer", "kit"}}});
    HttpClient client;
    // The route is registered without a query, yet the final URL has to keep "?q=1" exactly as it
    // was asked for.
    auto got = fetch(client, server.url("/hello?q=1"));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->status, 201);
    EXPECT_EQ(got->body, "hi there");
    // The server sent "X-Peer", so the lookup has to ignore case.
    EXPECT_EQ(find_header(got->headers, "x-peer"), "kit");
    EXPECT_EQ(got->final_url, server.url("/hello?q=1"));
}

TEST(HttpClient, StatusDisplayUsesTheStandardPhraseOrSaysUnknown) {
    // The codes 299 and 599 lie in valid classes but have no registered phrase: the fallback goes
    // by the exact code and not by its class. Zero, which is no HTTP status, must not fail either.
    const std::pair<int, const char*> cases[] = {
        {200, "200 OK"},
        {404, "404 Not Found"},
        {500, "500 Internal Server Error"},
        {308, "308 Permanent Redirect"},
        {299, "299 <unknown status code>"},
        {599, "599 <unknown status code>"},
        {0, "0 <unknown status code>"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(status_display(code), text);
}

TEST(HttpClient, SpeaksHttp2OverVerifiedTls) {
    if (!testkit::NginxServer::available()) GTEST_SKIP() << "nginx or openssl is missing";
    testkit::NginxServer nginx({{"/hello.txt", "hello over tls"}}, "location = /moved { return 301 /hello.txt; }");

    HttpClient trusting({.ca_file = nginx.ca_file()});
    auto got = fetch(trusting, nginx.url("/moved"));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->body, "hello over tls");
    EXPECT_EQ(got->final_url, nginx.url("/hello.txt"));
    // The log line is the proof of HTTP/2: the client's result looks the same over either protocol
    // version.
    EXPECT_TRUE(nginx.logged("HTTP/2.0 GET /hello.txt 200")) << nginx.access_log();

    // Without a ca_file the test server's own authority is unknown to the client. The failure
    // counts as Connect because the TLS handshake ends before any request is sent.
    HttpClient system_store;
    auto refused = fetch(system_store, nginx.url("/hello.txt"));
    ASSERT_FALSE(refused) << "a certificate no one vouches for was accepted";
    EXPECT_EQ(refused.error().kind, HttpErrorKind::Connect) << refused.error().message;
}

TEST(HttpClient, AnErrorStatusIsAResponseAndErrorForStatusNamesIt) {
    HttpServer server;
    server.reply("/missing", {.status = 404, .body = "nope"});
    server.reply("/broken", {.status = 503});
    server.reply("/unchanged", {.status = 304});
    HttpClient client;
    // The checks in this coroutine are EXPECT_*, because ASSERT_* leaves a function with a plain
    // return, which a coroutine may not contain. A failed check therefore does not stop the lines
    // after it.
    runtime().block_on([&]() -> Task<void> {
        auto missing = co_await client.get(server.url("/missing"));
        EXPECT_TRUE(missing.has_value());
        EXPECT_FALSE(missing->is_success());
        EXPECT_EQ(missing->status_text(), "404 Not Found");
        auto error = missing->error_for_status();
        EXPECT_TRUE(error && error->kind == HttpErrorKind::Status);
        EXPECT_THAT(error->message, HasSubstr("404 Not Found"));
        EXPECT_THAT(error->message, HasSubstr(server.url("/missing")));

        auto broken = co_await client.get(server.url("/broken"));
        EXPECT_THAT(broken->error_for_status()->message, HasSubstr("server error (503 Service Unavailable)"));
        auto unchanged = co_await client.get(server.url("/unchanged"));
        // A 304 is not a success, but it is no client or server error either, so error_for_status
        // has nothing to report. Callers cannot treat it as the opposite of is_success.
        EXPECT_FALSE(unchanged->error_for_status());
    }());
}

// /hop/3 -> /hop/2 -> /hop/1 -> /final, each redirect with a header of its own.
void serve_redirect_chain(HttpServer& server) {
    for (int hop = 1; hop <= 3; ++hop) {
        const std::string next = hop == 1 ? "/final" : fmt::format("/hop/{}", hop - 1);
        server.reply(fmt::format("/hop/{}", hop),
                     {.status = 302, .body = "moved", .headers = {{"Location", next}, {"X-Redirect", "yes"}}});
    }
    server.reply("/final", {.body = "arrived", .headers = {{"X-Final", "yes"}}});
}

TEST(HttpClient, FollowsRedirectsUpToTheLimitAndReportsTheFinalAnswer) {
    HttpServer server;
    serve_redirect_chain(server);

    // The chain from /hop/3 takes exactly three redirects, so this shows that the limit itself is
    // still allowed.
    HttpClient follows({.max_redirects = 3});
    auto got = fetch(follows, server.url("/hop/3"));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, "arrived");
    EXPECT_EQ(got->final_url, server.url("/final"));
    EXPECT_EQ(find_header(got->headers, "x-final"), "yes");
    EXPECT_EQ(find_header(got->headers, "x-redirect"), std::nullopt) << "a redirect's headers leaked";

    // Two redirects lead as far as /hop/1, whose own redirect would be the third. That is an
    // error, and not the last 302 handed back as an answer.
    HttpClient too_few({.max_redirects = 2});
    auto refused = fetch(too_few, server.url("/hop/3"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpErrorKind::Redirect);
    EXPECT_FALSE(refused.error().while_reading_body);

    // Zero is a special case: it turns following off and returns the redirect itself as a normal
    // response, with its Location left as the server wrote it.
    HttpClient none({.max_redirects = 0});
    auto as_is = fetch(none, server.url("/hop/3"));
    ASSERT_TRUE(as_is) << as_is.error().message;
    EXPECT_EQ(as_is->status, 302);
    EXPECT_EQ(find_header(as_is->headers, "location"), "/hop/2");
    EXPECT_EQ(as_is->final_url, server.url("/hop/3"));
    // The single hit belongs to the first client; the other two stopped earlier in the chain.
    EXPECT_EQ(server.hits("/final"), 1u);
}

TEST(HttpClient, SpeaksOnlyHttpAndHttpsEvenWhenRedirected) {
    HttpServer server;
    server.reply("/to-file", {.status = 302, .headers = {{"Location", "file:///etc/passwd"}}});
    server.reply("/to-gopher", {.status = 301, .headers = {{"Location", "gopher://127.0.0.1:70/"}}});
    HttpClient client;
    // The same forbidden scheme gives two kinds of error. Asked for directly it is InvalidRequest,
    // since the caller's URL is at fault; reached through a Location it is Redirect, since the
    // server sent the client there.
    const std::pair<std::string, HttpErrorKind> cases[] = {
        {"file:///etc/passwd", HttpErrorKind::InvalidRequest},
        {"gopher://127.0.0.1:70/", HttpErrorKind::InvalidRequest},
        {"ftp://127.0.0.1/", HttpErrorKind::InvalidRequest},
        {"not a url", HttpErrorKind::InvalidRequest},
        {server.url("/to-file"), HttpErrorKind::Redirect},
        {server.url("/to-gopher"), HttpErrorKind::Redirect},
    };
    for (const auto& [url, kind] : cases) {
        auto got = fetch(client, url);
        ASSERT_FALSE(got) << url << " was fetched: " << got->body.substr(0, 40);
        EXPECT_EQ(got.error().kind, kind) << url << ": " << got.error().message;
        EXPECT_FALSE(got.error().while_reading_body);
    }
}

TEST(HttpClient, HttpsOnlyRedirectsFollowHttpsAndRefuseHttp) {
    if (!testkit::NginxServer::available()) GTEST_SKIP() << "nginx or openssl is missing";
    HttpServer plain;
    plain.reply("/page", {.body = "over plain http"});
    // The doubled braces are fmt's escape for the literal braces of the nginx configuration; the
    // one remaining {} takes the plain server's URL.
    testkit::NginxServer nginx({{"/hello.txt", "hello"}},
                               fmt::format("location = /to-https {{ return 302 /hello.txt; }}\n"
                                           "location = /to-http {{ return 302 {}; }}",
                                           plain.url("/page")));
    HttpClient client({.https_only_redirects = true, .ca_file = nginx.ca_file()});

    auto followed = fetch(client, nginx.url("/to-https"));
    ASSERT_TRUE(followed) << followed.error().message;
    EXPECT_EQ(followed->body, "hello");

    auto refused = fetch(client, nginx.url("/to-http"));
    ASSERT_FALSE(refused) << "followed a redirect to http: " << refused->body;
    EXPECT_EQ(refused.error().kind, HttpErrorKind::Redirect) << refused.error().message;
    // The redirect has to be refused before the plain server is contacted, so an error after the
    // fetch would not be enough.
    EXPECT_EQ(plain.hits("/page"), 0u);
}

TEST(HttpClient, ConnectLimitEndsAConnectThatHangs) {
    BlackHole hole;
    HttpClient client({.connect_timeout = 200ms});
    const auto start = Clock::now();
    auto got = fetch(client, hole.url("/"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, HttpErrorKind::Timeout) << got.error().message;
    EXPECT_FALSE(got.error().while_reading_body);
    // The lower bound shows that the limit, and not an immediate refusal, ended the attempt; it
    // leaves 10 ms for timer rounding. The upper bound is generous for slow machines.
    EXPECT_GE(since(start), 190ms);
    EXPECT_LT(since(start), 1500ms);
}

TEST(HttpClient, TotalLimitCoversWaitingForTheAnswerAndReadingTheBody) {
    // Headers and the first bytes of the body, then silence.
    TcpPeer stalls([](TcpConnection& connection) {
        connection.read_head();
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst bytes");
        // The peer holds the connection open for far longer than the client's 300 ms, so the
        // client's limit is what ends the exchange. Returning here at once could turn the expected
        // timeout into a broken transfer.
        connection.wait_closed(10s);
    });
    TcpPeer silent(TcpPeer::silent());
    HttpClient client({.total_timeout = 300ms});

    const auto start = Clock::now();
    auto before_status = fetch(client, silent.url("/"));
    ASSERT_FALSE(before_status);
    EXPECT_EQ(before_status.error().kind, HttpErrorKind::Timeout);
    EXPECT_FALSE(before_status.error().while_reading_body);
    EXPECT_LT(since(start), 1500ms);

    // The same client is used again, and the limit starts anew for each request. Otherwise the 300
    // ms spent on the silent peer would leave this one no time to receive its status.
    auto in_body = fetch(client, stalls.url("/"));
    ASSERT_FALSE(in_body);
    EXPECT_EQ(in_body.error().kind, HttpErrorKind::Timeout);
    EXPECT_TRUE(in_body.error().while_reading_body);
    // The status stays available in an error that comes after the headers.
    EXPECT_EQ(in_body.error().status, 200);
}

TEST(HttpClient, TellsAFailedRequestFromABodyThatBreaksOff) {
    HttpServer server;
    // The body is 5000 bytes long but the connection ends after 100, so the status arrives intact
    // and the failure shows up while the body is read.
    server.reply("/cut", {.body = std::string(5000, 'x'), .cut_after = 100});
    int closed_port = 0;
    {
        // Starting a server and letting it go out of scope yields a port on which nothing listens
        // any more, so the connect is refused instead of timing out.
        HttpServer gone;
        closed_port = gone.port();
    }
    HttpClient client;

    auto refused = fetch(client, fmt::format("http://127.0.0.1:{}/", closed_port));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpErrorKind::Connect);
    EXPECT_FALSE(refused.error().while_reading_body);
    EXPECT_THAT(refused.error().message, HasSubstr("error sending request"));

    runtime().block_on([&]() -> Task<void> {
        // Sending and reading are separate steps here, to show that get succeeds as soon as the
        // headers are in and that the broken transfer is reported by body alone.
        auto response = co_await client.get(server.url("/cut"));
        EXPECT_TRUE(response.has_value()) << "the status had arrived";
        EXPECT_EQ(response->status(), 200);
        auto body = co_await response->body();
        EXPECT_FALSE(body.has_value());
        EXPECT_TRUE(body.error().while_reading_body);
        EXPECT_EQ(body.error().kind, HttpErrorKind::Transport);
        EXPECT_THAT(body.error().message, HasSubstr("error reading response body"));
    }());
}

TEST(HttpClient, BodyCapRefusesOnlyWhatIsLarger) {
    HttpServer server;
    server.reply("/kib", {.body = std::string(1024, 'k')});
    HttpClient client;
    // The cap is inclusive: 1024 bytes pass a cap of 1024, and the same body fails one of 1023.
    auto exact = exchange(client, {.url = server.url("/kib"), .max_body_bytes = 1024});
    ASSERT_TRUE(exact) << exact.error().message;
    EXPECT_EQ(exact->body.size(), 1024u);

    auto over = exchange(client, {.url = server.url("/kib"), .max_body_bytes = 1023});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, HttpErrorKind::TooLarge);
    EXPECT_TRUE(over.error().while_reading_body);
    EXPECT_THAT(over.error().message, HasSubstr("larger than the limit of 1023 bytes"));

    // curl hands a body over in pieces of at most 16 KiB: the cap holds for their running total,
    // whether the length was announced or not.
    server.reply("/pieces", {.body = std::string(64 * 1024, 'p')});
    server.reply("/chunks", {.body = std::string(64 * 1024, 'c'), .chunked = true});
    for (const char* path : {"/pieces", "/chunks"}) {
        // Pieces of at most 16384 bytes each fit under 20000, so a check of single pieces would
        // let the whole 65536 bytes through. Two full pieces already make 32768, which the running
        // total catches.
        auto over_in_pieces = exchange(client, {.url = server.url(path), .max_body_bytes = 20000});
        ASSERT_FALSE(over_in_pieces) << path;
        EXPECT_EQ(over_in_pieces.error().kind, HttpErrorKind::TooLarge) << path;
    }

    // The client's cap applies when the request names none. A request may also raise it: 2000
    // replaces 1000 and lets the 1024 bytes pass.
    HttpClient small({.max_body_bytes = 1000});
    auto over_client_limit = fetch(small, server.url("/kib"));
    ASSERT_FALSE(over_client_limit);
    EXPECT_EQ(over_client_limit.error().kind, HttpErrorKind::TooLarge);
    EXPECT_TRUE(exchange(small, {.url = server.url("/kib"), .max_body_bytes = 2000})) << "the request's own cap wins";
}

// A body announced past the cap is refused at its first piece: nothing of it is kept while the
// rest is waited for.
TEST(HttpClient, ABodyAnnouncedPastTheCapIsRefusedAtItsFirstPiece) {
    TcpPeer peer(
        TcpPeer::answer_after(0ms, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(10, 'x')));
    // The peer announces a million bytes and sends ten, so waiting for the cap to be exceeded by
    // received bytes would last until the 30 s limit. Failing within 10 s with TooLarge shows that
    // the announced length was enough.
    HttpClient client({.total_timeout = 30s});
    const auto began = std::chrono::steady_clock::now();
    auto over = exchange(client, {.url = peer.url("/"), .max_body_bytes = 1000});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, HttpErrorKind::TooLarge);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
}

TEST(HttpClient, SendsOnlyTheHeadersItIsGiven) {
    HttpServer server;
    server.reply("/echo", {.body = "ok"});
    HttpClient plain;
    // Accept is set here as a default and again in the JSON post below, to show which one wins;
    // X-Default is never overridden and must come through.
    HttpClient branded({.user_agent = "Plexaro/0.1", .default_headers = {{"X-Default", "d"}, {"Accept", "*/*"}}});

    ASSERT_TRUE(fetch(plain, server.url("/echo")));
    ASSERT_TRUE(runtime().block_on(plain.post(server.url("/echo"), "")));
    ASSERT_TRUE(
        runtime().block_on(branded.post_json(server.url("/echo"), R"({"id":1})", {{"Accept", "application/json"}})));
    ASSERT_TRUE(exchange(branded, {.url = server.url("/echo"), .headers = {{"X-Extra", "e"}}}));

    // Each request was finished before the next began, so the log order is fixed: 0 is the plain
    // GET, 1 the empty POST, 2 the JSON POST and 3 the GET with the extra header.
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].header("user-agent"), std::nullopt);
    EXPECT_EQ(log[1].method, "POST");
    EXPECT_EQ(log[1].header("content-type"), std::nullopt) << "an empty POST got a content type";
    EXPECT_EQ(log[1].header("content-length"), "0");
    EXPECT_EQ(log[2].header("user-agent"), "Plexaro/0.1");
    EXPECT_EQ(log[2].header("content-type"), "application/json");
    EXPECT_EQ(log[2].header("accept"), "application/json") << "the request's header replaces the default";
    EXPECT_EQ(log[2].body, R"({"id":1})");
    EXPECT_EQ(log[3].header("x-default"), "d");
    EXPECT_EQ(log[3].header("x-extra"), "e");
    EXPECT_EQ(log[3].header("expect"), std::nullopt);
}

TEST(HttpClient, RefusesAHeaderThatWouldSmuggleAnotherLine) {
    HttpServer server;
    HttpClient client;
    // Sent as it stands, the CR LF inside the value would end X-Session and make "X-Evil: 1" a
    // header of its own. The request is refused as a whole, and the server log stays empty.
    auto got = exchange(client, {.url = server.url("/"), .headers = {{"X-Session", "abc\r\nX-Evil: 1"}}});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, HttpErrorKind::InvalidRequest);
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST(HttpClient, ReusesItsConnection) {
    HttpServer server;
    server.reply("/a", {.body = "a"});
    HttpClient client;
    // Each fetch reads its body to the end, which leaves the connection free for the next request;
    // a response dropped unread closes it instead.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(fetch(client, server.url("/a")));
    EXPECT_EQ(server.connections(), 1u);
}

TEST(HttpClient, ManyRequestsAtOnceShareTheClient) {
    HttpServer server;
    server.handle("/n", [](const testkit::LoggedRequest& request) { return Reply{.body = request.target}; });
    HttpClient client;
    // The tasks use the client and the server through this lambda's captures, so it has to stay
    // alive until the futures below have been collected. Failures come back as text, which then
    // shows up in the comparison.
    auto one = [&](int i) -> Task<std::string> {
        auto response = co_await client.get(server.url(fmt::format("/n?i={}", i)));
        if (!response) co_return response.error().message;
        co_return (co_await response->body()).value_or("body failed");
    };
    std::vector<std::future<std::string>> pending;
    for (int i = 0; i < 20; ++i) {
        pending.push_back(boost::asio::co_spawn(runtime().executor(), one(i), boost::asio::use_future));
    }
    std::vector<std::string> results;
    // Waiting in order of starting keeps result i next to request i, whichever finishes first. The
    // echoed target then reveals an answer that was delivered to the wrong request.
    for (auto& p : pending) results.push_back(p.get());
    for (int i = 0; i < 20; ++i) EXPECT_EQ(results[i], fmt::format("/n?i={}", i));
}

TEST(HttpClient, CancellingTheWaitClosesTheConnectionAtOnce) {
    TcpPeer silent(TcpPeer::silent());
    HttpClient client;
    Clock::time_point cancelled_at;
    auto winner = runtime().block_on([&]() -> Task<int> {
        // The || operator starts both, cancels the loser and waits for it to finish before it
        // resumes here. The index tells the winner: 0 for the request, 1 for the timer.
        auto outcome = co_await (client.get(silent.url("/")) || sleep_for(100ms));
        cancelled_at = Clock::now();
        co_return static_cast<int>(outcome.index());
    }());
    EXPECT_EQ(winner, 1) << "the timer should have won";
    // Must be an ASSERT, and must come first: closed_at().front() below needs at least one
    // recorded close.
    ASSERT_TRUE(silent.wait_for_closes(1, 2s)) << "the peer never saw the connection close";
    // The peer would otherwise wait for the total limit; on an idle machine this takes ~1 ms.
    EXPECT_LT(silent.closed_at().front() - cancelled_at, 500ms);
}

TEST(HttpClient, CancellingOrDroppingABodyReadClosesTheConnection) {
    TcpPeer stalls([](TcpConnection& connection) {
        connection.read_head();
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst bytes");
        connection.wait_closed(10s);
    });
    HttpClient client;
    runtime().block_on([&]() -> Task<void> {
        auto response = co_await client.get(stalls.url("/"));
        EXPECT_TRUE(response.has_value());
        // The headers have arrived and part of the body too, so this cancels a read in progress,
        // where the test above cancels the wait for a status.
        auto outcome = co_await (response->body() || sleep_for(100ms));
        EXPECT_EQ(outcome.index(), 1u);
    }());
    EXPECT_TRUE(stalls.wait_for_closes(1, 1s));

    runtime().block_on([&]() -> Task<void> {
        auto response = co_await client.get(stalls.url("/"));
        EXPECT_TRUE(response.has_value());
    }());  // the response goes out of scope unread
    // The peer counts closes over its whole life: one from the cancelled read above and a second
    // from this dropped response.
    EXPECT_TRUE(stalls.wait_for_closes(2, 1s));
}

// A task on another thread has each step of its request made on the I/O thread: its cancellation
// and its dropped response must travel there and still close the connection at once.
TEST(HttpClient, ATaskOnAnotherThreadCancelsOrDropsItsRequestAtOnce) {
    TcpPeer silent(TcpPeer::silent());
    TcpPeer stalls([](TcpConnection& connection) {
        connection.read_head();
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst bytes");
        connection.wait_closed(10s);
    });
    HttpClient client;
    Clock::time_point cancelled_at, dropped_at;
    auto elsewhere_task = [&]() -> Task<void> {
        // The task is created here but awaited on the next line, so it must be moved into the ||
        // expression.
        auto get = client.get(silent.url("/"));
        auto outcome = co_await (std::move(get) || sleep_for(100ms));
        cancelled_at = Clock::now();
        EXPECT_EQ(outcome.index(), 1u) << "the timer should have won";
        {
            // The inner scope ends the response's life before dropped_at is taken; without it the
            // response would last beyond the measurement.
            auto response = co_await client.get(stalls.url("/"));
            EXPECT_TRUE(response.has_value());
        }  // dropped unread
        dropped_at = Clock::now();
    };
    // This context runs on the test's own thread, while the client does its work on the runtime's.
    // The task has to be spawned before run is called, because run returns at once when there is
    // nothing to do.
    boost::asio::io_context elsewhere(1);
    auto done = boost::asio::co_spawn(elsewhere, elsewhere_task(), boost::asio::use_future);
    elsewhere.run();
    // The task has finished by now; get is called for its side effect of rethrowing an exception
    // that escaped from it.
    done.get();

    ASSERT_TRUE(silent.wait_for_closes(1, 2s)) << "the cancelled request's connection stayed open";
    ASSERT_TRUE(stalls.wait_for_closes(1, 2s)) << "the dropped response's connection stayed open";
    // The peers would otherwise wait for the total limit; on an idle machine this takes ~1 ms.
    EXPECT_LT(silent.closed_at().front() - cancelled_at, 500ms);
    EXPECT_LT(stalls.closed_at().front() - dropped_at, 500ms);
}

// Reads the body piece by piece until its end or a failure; the pieces and how it ended.
struct Pieces {
    std::vector<std::string> pieces;
    std::optional<HttpError> failure;
};

TEST(HttpClient, HandsOverABodyPieceByPieceAsItArrives) {
    // Three pieces with pauses, so that each arrives on its own; then the end of the body.
    TcpPeer paced([](TcpConnection& connection) {
        connection.read_head();
        connection.send("HTTP/1.1 200 OK\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n");
        for (const char* piece : {"one", "two", "three"}) {
            // Writes one chunk as its size in hex, a line break, the data and another line break:
            // "three" becomes "5", then "three".
            connection.send(fmt::format("{:x}\r\n{}\r\n", std::string_view(piece).size(), piece));
            // Serves as the pause that keeps the pieces apart and as the check for a client that
            // has gone. The last block of this test drops its response after "one", and this
            // return then ends the exchange.
            if (connection.wait_closed(150ms)) return;
        }
        connection.send("0\r\n\r\n");
        connection.wait_closed(10s);
    });
    HttpServer server;
    server.reply("/cut", {.body = std::string(5000, 'x'), .cut_after = 100});
    server.reply("/kib", {.body = std::string(1024, 'k')});
    HttpClient client;
    auto read_all = [&](HttpRequest request) {
        return runtime().block_on([&]() -> Task<Pieces> {
            Pieces read;
            auto response = co_await client.send(std::move(request));
            EXPECT_TRUE(response.has_value());
            while (true) {
                // There are three outcomes: an error, an empty optional at the end of the body, or
                // a piece that is never empty. The loop must test for the error first, because
                // looking at the optional inside a failed result is not allowed.
                auto piece = co_await response->read_some();
                if (!piece) read.failure = piece.error();
                if (!piece || !*piece) co_return read;
                EXPECT_FALSE((*piece)->empty());
                read.pieces.push_back(std::move(**piece));
            }
        }());
    };
    auto paced_read = read_all({.url = paced.url("/")});
    EXPECT_EQ(paced_read.pieces, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_FALSE(paced_read.failure);

    // What arrived before a failure comes first, then the failure.
    for (auto [path, cap, kind] : {std::tuple("/cut", std::size_t{1} << 20, HttpErrorKind::Transport),
                                   std::tuple("/kib", std::size_t{1000}, HttpErrorKind::TooLarge)}) {
        auto broken = read_all({.url = server.url(path), .max_body_bytes = cap});
        ASSERT_TRUE(broken.failure) << path;
        EXPECT_EQ(broken.failure->kind, kind) << path;
        std::size_t bytes = 0;
        for (const auto& piece : broken.pieces) bytes += piece.size();
        // The bound is 100 in both cases. For /cut that is all the server sent before breaking
        // off, well below the 1 MiB cap; for /kib it means that next to nothing of a body larger
        // than its cap of 1000 is handed out.
        EXPECT_LE(bytes, std::min<std::size_t>(cap, 100)) << path;
    }

    // Dropping the response after the first piece closes the connection.
    runtime().block_on([&]() -> Task<void> {
        auto response = co_await client.get(paced.url("/"));
        auto first = co_await response->read_some();
        EXPECT_EQ(first.value(), "one");
    }());
    // The first close came from the complete read at the start of this test, so the count has to
    // reach two for the dropped response to have closed its own.
    EXPECT_TRUE(paced.wait_for_closes(2, 1s));
}

TEST(HttpClient, LoopbackNeverGoesThroughTheEnvironmentsProxy) {
    // A proxy that never accepts makes a mistake visible: a request sent its way would hang until
    // the 500 ms connect limit and fail, and could not reach the server by accident.
    BlackHole proxy;
    HttpServer server;
    server.reply("/direct", {.body = "direct"});
    ScopedEnv http_proxy("http_proxy", proxy.origin());
    ScopedEnv all_proxy("ALL_PROXY", proxy.origin());
    // The client is built after both variables are set, so the test holds whether they are read at
    // construction or at the time of a request.
    HttpClient client({.connect_timeout = 500ms});
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        auto got = fetch(client, fmt::format("http://{}:{}/direct", host, server.port()));
        ASSERT_TRUE(got) << host << ": " << got.error().message;
        EXPECT_EQ(got->body, "direct");
    }
}

TEST(HttpClient, OtherHostsGoThroughTheEnvironmentsProxy) {
    TcpPeer proxy([](TcpConnection& connection) {
        const std::string head = connection.read_head();
        const std::string body = head.substr(0, head.find("\r\n"));
        connection.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", body.size(), body));
        connection.wait_closed(5s);
    });
    ScopedEnv http_proxy("http_proxy", proxy.origin());
    HttpClient client;
    // Names under .invalid are reserved and never resolve, so an answer can only have come through
    // the proxy. A proxy is sent the full URL in the request line, where a server would get just
    // "/page".
    auto got = fetch(client, "http://nerim-test.invalid/page");
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->body, "GET http://nerim-test.invalid/page HTTP/1.1");
}

}  // namespace
}  // namespace nerim::net
