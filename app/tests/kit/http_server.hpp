// Loopback HTTP peers for tests. Every peer listens on 127.0.0.1 at a port the system picks and
// stops when it goes out of scope.
//
//   HttpServer   a real HTTP/1.1 server (cpp-httplib) with programmable answers per path, a
//                request log and hit counters. For DoH, JSON-RPC, gateways and other HTTP peers.
//   TcpPeer      a raw TCP peer that runs a script per connection: for answers no well-behaved
//                server gives, and for watching when the client closes its connection.
//   BlackHole    an address where connecting never completes (the listen queue is kept full).
//
//   nerim::testkit::HttpServer server;
//   server.reply("/dns-query", {.status = 200, .body = wire, .content_type = "application/dns-message"});
//   server.reply("/slow", {.body = "late", .delay = 300ms});
//   server.reply("/broken", {.body = std::string(1000, 'x'), .cut_after = 10});   // headers, 10 bytes, close
//   server.handle("/rpc", [](const LoggedRequest& r) { return Reply{.body = answer_for(r.body)}; });
//   ... client.get(server.url("/dns-query?dns=AAAB")) ...
//   EXPECT_EQ(server.hits("/dns-query"), 1);
//   EXPECT_EQ(server.requests().front().header("accept"), "application/dns-message");
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/http_client.hpp"

namespace httplib {
class Server;
}

namespace nerim::testkit {

using Clock = std::chrono::steady_clock;

// What the server answers on a path.
struct Reply {
    int status = 200;
    std::string body = {};
    std::string content_type = "text/plain";
    net::Headers headers = {};
    // Waits this long before answering.
    std::chrono::milliseconds delay{0};
    // Announces the whole body's length, sends only this many bytes of it, then closes the
    // connection: a failure while the client reads the body.
    std::optional<std::size_t> cut_after = {};
    // Sends the body in chunks, without announcing its length.
    bool chunked = false;
};

struct LoggedRequest {
    std::string method;
    std::string path;    // without the query
    std::string target;  // path and query as sent
    net::Headers headers;
    std::string body;
    int client_port = 0;  // tells the client's connections apart
    Clock::time_point at;
    std::optional<std::string_view> header(std::string_view name) const { return net::find_header(headers, name); }
};

class HttpServer {
public:
    // threads: the worker pool; keep-alive clients hold a worker each while connected.
    explicit HttpServer(int threads = 32);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string origin() const;
    // origin() followed by the path (and query) as given.
    std::string url(std::string_view path_and_query) const;

    // GET and POST on this exact path (the query is ignored) get this reply; other paths 404.
    void reply(std::string path, Reply reply);
    // The reply is computed per request (called on a server thread).
    void handle(std::string path, std::function<Reply(const LoggedRequest&)> handler);
    // Answers every path that starts with `prefix` and has no handler of its own.
    void handle_prefix(std::string prefix, std::function<Reply(const LoggedRequest&)> handler);

    std::vector<LoggedRequest> requests() const;
    std::size_t hits(std::string_view path) const;
    // How many client connections the logged requests came over.
    std::size_t connections() const;

    // The underlying server, for what the programmable replies do not cover (call before use).
    httplib::Server& raw() { return *server_; }

private:
    struct Handlers;

    std::unique_ptr<httplib::Server> server_;
    std::shared_ptr<Handlers> handlers_;
    int port_ = 0;
    std::thread thread_;
};

// One accepted connection of a TcpPeer, driven by its script on a thread of its own.
class TcpConnection {
public:
    TcpConnection(int socket, std::function<void()> on_client_closed)
        : socket_(socket), on_client_closed_(std::move(on_client_closed)) {}
    // Reads up to and including the blank line that ends a request head; "" if the client closed first.
    std::string read_head(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads exactly `count` bytes (for binary protocols); "" if they did not all arrive in time.
    std::string read_exactly(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // False once the client has gone.
    bool send(std::string_view bytes);
    // Waits until the client closes its side; true if it did within the time.
    bool wait_closed(std::chrono::milliseconds timeout);
    int socket() const { return socket_; }

private:
    bool read_some(std::chrono::milliseconds timeout);
    void client_closed();

    int socket_;
    std::function<void()> on_client_closed_;
    bool client_closed_ = false;
    std::string buffered_;
};

class TcpPeer {
public:
    using Script = std::function<void(TcpConnection&)>;

    // `address`: another loopback address (127.0.0.2, ...) to listen on.
    explicit TcpPeer(Script script, std::string address = "127.0.0.1");
    ~TcpPeer();
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    // Reads the request and never answers; notes when the client hangs up.
    static Script silent();
    // Reads the request, waits (noticing a hang-up), then sends the raw bytes.
    static Script answer_after(std::chrono::milliseconds delay, std::string raw_response);

    int port() const { return port_; }
    std::string origin() const;
    std::string url(std::string_view path_and_query) const;

    std::size_t connections() const;
    // When the peer saw each client close its connection, in order of closing.
    std::vector<Clock::time_point> closed_at() const;
    // Waits until `count` connections have been closed by the client.
    bool wait_for_closes(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    void accept_loop();
    void note_closed();

    Script script_;
    std::string address_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::size_t connections_ = 0;
    std::vector<Clock::time_point> closed_at_;
    std::vector<int> sockets_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// An address where a TCP connect stays pending until the client gives up.
class BlackHole {
public:
    BlackHole();
    ~BlackHole();
    BlackHole(const BlackHole&) = delete;
    BlackHole& operator=(const BlackHole&) = delete;

    int port() const { return port_; }
    std::string origin() const;
    std::string url(std::string_view path_and_query) const;

private:
    int listener_ = -1;
    std::vector<int> fillers_;
    int port_ = 0;
};

}  // namespace nerim::testkit
