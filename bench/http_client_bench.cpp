// Loopback figures for the HTTP client:
//  (a) 2,000 sequential keep-alive GETs of 1 KiB through our client against a plain blocking
//      curl easy-handle loop on the same server (ratio of wall times), the awaiting coroutine on
//      the process-wide runtime's I/O thread as the program runs it (the figure), and for
//      information on an io_context of another thread (each step then made on the I/O thread);
//  (b) a race of four peers answering after 200, 400 and 800 ms and never: how late the
//      winner arrives, and how soon the losers see their connections closed.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "kit/http_server.hpp"
#include "net/http_client.hpp"
#include "net/race.hpp"

namespace {

using namespace std::chrono_literals;
using nerim::net::HttpClient;
using nerim::net::Task;
using nerim::testkit::Clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int REQUESTS = 2000;
constexpr int ROUNDS = 5;

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

Millis curl_easy_loop(const std::string& url) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    const auto start = Clock::now();
    for (int i = 0; i < REQUESTS; ++i) {
        if (curl_easy_perform(easy) != CURLE_OK) std::fprintf(stderr, "curl easy request failed\n");
    }
    const Millis took = Clock::now() - start;
    curl_easy_cleanup(easy);
    return took;
}

Task<Millis> client_loop(HttpClient& client, std::string url) {
    const auto start = Clock::now();
    for (int i = 0; i < REQUESTS; ++i) {
        auto response = co_await client.get(url);
        if (!response || !(co_await response->body())) std::fprintf(stderr, "client request failed\n");
    }
    co_return Millis(Clock::now() - start);
}

// The awaiting loop on a thread of its own: each request and body read hops to the I/O thread.
Millis own_thread_loop(const std::string& url) {
    boost::asio::io_context io(1);
    HttpClient client({}, io.get_executor());
    auto took = boost::asio::co_spawn(io, client_loop(client, url), boost::asio::use_future);
    io.run();
    return took.get();
}

// The awaiting loop on the runtime's I/O thread, as the program runs it.
Millis runtime_loop(const std::string& url) {
    HttpClient client;
    return nerim::net::runtime().block_on(client_loop(client, url));
}

Millis median(std::vector<Millis> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

double sequential_gets() {
    nerim::testkit::HttpServer server(8);
    server.reply("/1k", {.body = std::string(1024, 'x')});
    const std::string url = server.url("/1k");
    std::vector<Millis> own, io, reference;
    for (int round = 0; round < ROUNDS; ++round) {
        own.push_back(own_thread_loop(url));
        io.push_back(runtime_loop(url));
        reference.push_back(curl_easy_loop(url));
    }
    const Millis own_time = median(own), io_time = median(io), curl_time = median(reference);
    fmt::print("sequential keep-alive GETs of 1 KiB, {} requests, medians of {} rounds:\n", REQUESTS, ROUNDS);
    fmt::print("  curl easy loop                 {:8.1f} ms\n", curl_time.count());
    fmt::print("  awaited on another thread      {:8.1f} ms  ratio {:.2f}\n", own_time.count(), own_time / curl_time);
    fmt::print("  awaited on the I/O thread      {:8.1f} ms  ratio {:.2f} (the path the program takes)\n",
               io_time.count(), io_time / curl_time);
    return io_time / curl_time;
}

void race_of_four() {
    using Outcome = std::expected<std::string, std::string>;
    auto ok = [](std::string body) {
        return fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", body.size(), body);
    };
    std::vector<Millis> late, closes;
    for (int round = 0; round < ROUNDS; ++round) {
        nerim::testkit::TcpPeer first(nerim::testkit::TcpPeer::answer_after(200ms, ok("200")));
        nerim::testkit::TcpPeer second(nerim::testkit::TcpPeer::answer_after(400ms, ok("400")));
        nerim::testkit::TcpPeer third(nerim::testkit::TcpPeer::answer_after(800ms, ok("800")));
        nerim::testkit::TcpPeer hole(nerim::testkit::TcpPeer::silent());
        HttpClient client;
        auto fetch = [&](std::string url) -> Task<Outcome> {
            auto response = co_await client.get(url);
            if (!response) co_return std::unexpected(response.error().message);
            auto body = co_await response->body();
            if (!body) co_return std::unexpected(body.error().message);
            co_return *body;
        };
        std::vector<Task<Outcome>> tasks;
        for (const auto* peer : {&first, &second, &third, &hole}) tasks.push_back(fetch(peer->url("/")));
        const auto start = Clock::now();
        auto winner = nerim::net::runtime().block_on(nerim::net::race(std::move(tasks), std::string("all failed")));
        const auto won_at = Clock::now();
        if (!winner || *winner != "200") std::fprintf(stderr, "the wrong peer won\n");
        Clock::time_point last_close = won_at;
        for (const auto* peer : {&second, &third, &hole}) {
            if (!peer->wait_for_closes(1, 2s)) std::fprintf(stderr, "a loser's connection stayed open\n");
            for (auto at : peer->closed_at()) last_close = std::max(last_close, at);
        }
        late.push_back(Millis(won_at - start) - 200ms);
        closes.push_back(Millis(last_close - won_at));
    }
    fmt::print("race of 4 peers (answering after 200, 400, 800 ms, and never), medians of {} rounds:\n", ROUNDS);
    fmt::print("  winner arrives {:.2f} ms after 200 ms (target < 10; the peer's own timing included)\n",
               median(late).count());
    fmt::print("  every loser's connection closed {:.2f} ms after the winner (target < 20)\n", median(closes).count());
}

}  // namespace

int main() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const double ratio = sequential_gets();
    race_of_four();
    fmt::print("http_client: {:.2f} (target <= 1.1)\n", ratio);
}
