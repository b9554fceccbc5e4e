/*
 * Runs the peers on threads inside the test process, each on a loopback port that is read back
 * after binding. HttpServer passes a request through one catch-all handler that logs it, looks up
 * a handler under the mutex and answers outside it. TcpPeer has one accepting thread and a worker
 * per connection; the workers report closes through a callback into state that the test reads or
 * waits on. BlackHole needs no thread, as it only keeps its listen queue occupied. Teardown order
 * matters: blocked threads have to be woken by shutting sockets down before they can be joined.
 */
#include "kit/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>

#include <fmt/format.h>
#include <httplib.h>

namespace nerim::testkit {
namespace {

std::string loopback_url(int port, std::string_view path_and_query, std::string_view address = "127.0.0.1") {
    return fmt::format("http://{}:{}{}", address, port, path_and_query);
}

// A TCP socket listening on a loopback address (127.0.0.1 unless given) at a free port.
int listen_on_loopback(int backlog, int& port, const std::string& bind_address = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (::inet_pton(AF_INET, bind_address.c_str(), &address.sin_addr) != 1 ||
        (ntohl(address.sin_addr.s_addr) >> 24) != 127) {
        ::close(fd);
        throw std::runtime_error("test peers listen on loopback addresses only");
    }
    socklen_t length = sizeof address;
    // The port in the address is still zero, which lets the kernel pick a free one; getsockname
    // then writes the chosen port back into the same structure.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on loopback");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Shuts down every connection this process accepted on the port. The clients of a test share
// the program's connection pool, which keeps a connection open after its test; the server's
// workers would wait out their keep-alive time on it before the server could stop.
void shut_down_connections_on(int port) {
    // Goes through the process's own descriptors, since the accepted sockets belong to httplib.
    // Files fail getsockname, the listening socket fails getpeername, and a client's end has the
    // port as its peer's rather than its own, so these are skipped. The sockets are shut down but
    // not closed, because their owner still closes them.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in local{}, peer{};
        socklen_t local_length = sizeof local, peer_length = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 || local.sin_family != AF_INET ||
            ntohs(local.sin_port) != port || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0)
            continue;
        ::shutdown(fd, SHUT_RDWR);
    }
}

LoggedRequest logged(const httplib::Request& request) {
    LoggedRequest entry{request.method, request.path,        request.target, {},
                        request.body,   request.remote_port, Clock::now()};
    // A header sent twice becomes two entries, so repeated values stay visible to the test.
    for (const auto& [name, value] : request.headers) entry.headers.push_back({name, value});
    return entry;
}

// Runs on a server thread, so the delay holds up that worker alone. A chunked reply is decided
// first, which means cut_after has no effect on it.
void answer(const Reply& reply, httplib::Response& response) {
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    if (reply.chunked) {
        response.set_chunked_content_provider(reply.content_type.c_str(),
                                              [body = reply.body](std::size_t offset, httplib::DataSink& sink) {
                                                  // The first call, at offset 0, sends the whole body;
                                                  // the next finds the offset at the end and finishes
                                                  // the stream. An empty body finishes on the first
                                                  // call.
                                                  if (offset < body.size())
                                                      sink.write(body.data() + offset, body.size() - offset);
                                                  else sink.done();
                                                  return true;
                                              });
        return;
    }
    if (!reply.cut_after) {
        response.set_content(reply.body, reply.content_type.c_str());
        return;
    }
    // With a body of 1000 bytes and cut_after 10, the announced length is 1000 but only 10 bytes
    // are kept to send. A cut beyond the end keeps the whole body, since substr clamps the count.
    const std::string sent = reply.body.substr(0, *reply.cut_after);
    response.set_content_provider(reply.body.size(), reply.content_type.c_str(),
                                  [sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset < sent.size()) sink.write(sent.data() + offset, sent.size() - offset);
                                      return false;  // the rest never comes: httplib drops the connection
                                  });
}

}  // namespace

// State shared by the test's thread, which registers handlers and reads the log, and the server's
// workers. The mutex guards both maps and the log. The serving lambda holds its own shared pointer
// to it.
struct HttpServer::Handlers {
    mutable std::mutex mutex;
    std::map<std::string, std::function<Reply(const LoggedRequest&)>, std::less<>> by_path;
    std::map<std::string, std::function<Reply(const LoggedRequest&)>, std::less<>> by_prefix;
    std::vector<LoggedRequest> log;
};

HttpServer::HttpServer(int threads)
    : server_(std::make_unique<httplib::Server>()), handlers_(std::make_shared<Handlers>()) {
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
    server_->set_tcp_nodelay(true);  // headers and body go out in separate writes
    // The limit is set high so that a client's connection is not closed for its number of
    // requests, which would disturb counts of connections.
    server_->set_keep_alive_max_count(1'000'000);
    // In seconds: an idle connection gives its worker back after this time.
    server_->set_keep_alive_timeout(2);
    auto serve = [handlers = handlers_](const httplib::Request& request, httplib::Response& response) {
        LoggedRequest entry = logged(request);
        std::function<Reply(const LoggedRequest&)> handler;
        {
            // The request is logged before it is answered, so hits() already counts a request that
            // is still being delayed, and one that ends in a 404. The lock covers only the log and
            // the lookup; the handler is copied out and called after release, so it may take its
            // time or call requests() without a deadlock.
            std::lock_guard lock(handlers->mutex);
            handlers->log.push_back(entry);
            if (auto found = handlers->by_path.find(request.path); found != handlers->by_path.end())
                handler = found->second;
            // An exact path wins over a prefix. Among prefixes the first match in the map's sorted
            // order wins, which is the shortest: with "/a" and "/a/b" registered, "/a/b/c" goes to
            // "/a".
            for (const auto& [prefix, by_prefix] : handlers->by_prefix)
                if (!handler && request.path.starts_with(prefix)) handler = by_prefix;
        }
        answer(handler ? handler(entry) : Reply{.status = 404, .body = "not found"}, response);
    };
    server_->Get(".*", serve);
    server_->Post(".*", serve);
    // Binding happens before the thread starts, so the port is known and a failure can be thrown
    // to the caller.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind the test server");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpServer::~HttpServer() {
    // Stopping first ends the accepting of new connections, then the shutdown wakes workers
    // waiting on kept-open ones, and only then can the join finish promptly.
    server_->stop();
    shut_down_connections_on(port_);
    thread_.join();
}

std::string HttpServer::origin() const { return loopback_url(port_, ""); }
std::string HttpServer::url(std::string_view path_and_query) const { return loopback_url(port_, path_and_query); }

void HttpServer::reply(std::string path, Reply reply) {
    handle(std::move(path), [reply = std::move(reply)](const LoggedRequest&) { return reply; });
}

void HttpServer::handle(std::string path, std::function<Reply(const LoggedRequest&)> handler) {
    std::lock_guard lock(handlers_->mutex);
    // Registering the same path again replaces its handler, so a test can change the answer
    // between requests.
    handlers_->by_path[std::move(path)] = std::move(handler);
}

void HttpServer::handle_prefix(std::string prefix, std::function<Reply(const LoggedRequest&)> handler) {
    std::lock_guard lock(handlers_->mutex);
    handlers_->by_prefix[std::move(prefix)] = std::move(handler);
}

std::vector<LoggedRequest> HttpServer::requests() const {
    std::lock_guard lock(handlers_->mutex);
    return handlers_->log;
}

std::size_t HttpServer::hits(std::string_view path) const {
    std::lock_guard lock(handlers_->mutex);
    return static_cast<std::size_t>(std::ranges::count(handlers_->log, path, &LoggedRequest::path));
}

std::size_t HttpServer::connections() const {
    std::lock_guard lock(handlers_->mutex);
    // Requests on one kept-open connection share a client port: ports 40001, 40001 and 40002 count
    // as two connections.
    std::set<int> ports;
    for (const auto& request : handlers_->log) ports.insert(request.client_port);
    return ports.size();
}

// --- TcpConnection ------------------------------------------------------------------------

bool TcpConnection::read_some(std::chrono::milliseconds timeout) {
    if (client_closed_) return false;
    pollfd probe{socket_, POLLIN, 0};
    // A timeout or a poll error returns false without marking the client as closed, so false alone
    // does not mean that the client has gone.
    if (::poll(&probe, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char chunk[4096];
    const ssize_t got = ::recv(socket_, chunk, sizeof chunk, 0);
    // Zero is an orderly close and a negative result an error such as a reset; both count as the
    // client closing. The shutdown in ~TcpPeer also ends a waiting read here.
    if (got <= 0) {
        client_closed();
        return false;
    }
    buffered_.append(chunk, static_cast<std::size_t>(got));
    return true;
}

void TcpConnection::client_closed() {
    // Reports a close at most once per connection, so closed_at() does not get two entries for the
    // same client.
    if (client_closed_) return;
    client_closed_ = true;
    on_client_closed_();
}

std::string TcpConnection::read_head(std::chrono::milliseconds timeout) {
    // A fixed deadline, with the remaining time recomputed each round, keeps a client that
    // trickles bytes from extending the wait.
    const auto deadline = Clock::now() + timeout;
    while (buffered_.find("\r\n\r\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !read_some(left)) return "";
    }
    // The 4 takes in the blank line's own bytes. Whatever follows stays buffered: after "GET /
    // HTTP/1.1\r\n\r\nabc" the head is 18 bytes, and "abc" is left for read_exactly.
    const auto end = buffered_.find("\r\n\r\n") + 4;
    std::string head = buffered_.substr(0, end);
    buffered_.erase(0, end);
    return head;
}

std::string TcpConnection::read_exactly(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (buffered_.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // On failure the bytes that did arrive stay in the buffer for a later read.
        if (left.count() <= 0 || !read_some(left)) return "";
    }
    std::string bytes = buffered_.substr(0, count);
    buffered_.erase(0, count);
    return bytes;
}

bool TcpConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
        // to a closed connection into an error return instead of a SIGPIPE that would end the test
        // program.
        const ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool TcpConnection::wait_closed(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!client_closed_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        // A close is only noticed by reading, so incoming data is read and thrown away until the
        // end of the stream shows up. This also discards bytes buffered earlier, so read what is
        // needed before waiting.
        read_some(left);
        buffered_.clear();
    }
    return true;
}

// --- TcpPeer ------------------------------------------------------------------------------

TcpPeer::TcpPeer(Script script, std::string address) : script_(std::move(script)), address_(std::move(address)) {
    listener_ = listen_on_loopback(64, port_, address_);
    acceptor_ = std::thread([this] { accept_loop(); });
}

TcpPeer::~TcpPeer() {
    // Set before the listener is shut down, so that the accept this wakes finds the flag and
    // leaves its loop. After the join no thread adds sockets or workers any more.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    {
        std::lock_guard lock(mutex_);
        for (int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
    }
    // Joined without holding the mutex, because a worker that notices the close takes it in
    // note_closed(). The sockets are closed only after the joins, so no script is left using a
    // descriptor number that could be reused.
    for (auto& worker : workers_) worker.join();
    for (int socket : sockets_) ::close(socket);
}

void TcpPeer::accept_loop() {
    while (!stopping_) {
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            if (stopping_) return;
            continue;
        }
        // The count, the socket and its worker are added under one lock. A script that sees a
        // close at once waits in note_closed() until this is done.
        std::lock_guard lock(mutex_);
        ++connections_;
        sockets_.push_back(socket);
        workers_.emplace_back([this, socket] {
            // The connection object does not own the socket. When a script returns, the socket
            // stays open until the TcpPeer is destroyed, so the client sees no close from the
            // script ending.
            TcpConnection connection(socket, [this] { note_closed(); });
            script_(connection);
        });
        changed_.notify_all();
    }
}

void TcpPeer::note_closed() {
    std::lock_guard lock(mutex_);
    closed_at_.push_back(Clock::now());
    changed_.notify_all();
}

TcpPeer::Script TcpPeer::silent() {
    return [](TcpConnection& connection) {
        connection.read_head();
        connection.wait_closed(std::chrono::seconds(30));
    };
}

TcpPeer::Script TcpPeer::answer_after(std::chrono::milliseconds delay, std::string raw_response) {
    return [delay, raw_response](TcpConnection& connection) {
        if (connection.read_head().empty()) return;
        // Serves as the delay and as the watch for a hang-up: it returns true as soon as the
        // client leaves, and false when the time is up and the answer is due.
        if (connection.wait_closed(delay)) return;
        connection.send(raw_response);
        // Keeps reading after the answer so that the client's close is still recorded.
        connection.wait_closed(std::chrono::seconds(30));
    };
}

std::string TcpPeer::origin() const { return loopback_url(port_, "", address_); }
std::string TcpPeer::url(std::string_view path_and_query) const {
    return loopback_url(port_, path_and_query, address_);
}

std::size_t TcpPeer::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

std::vector<Clock::time_point> TcpPeer::closed_at() const {
    std::lock_guard lock(mutex_);
    return closed_at_;
}

bool TcpPeer::wait_for_closes(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The condition is checked before waiting, so closes that happened earlier count too.
    return changed_.wait_for(lock, timeout, [&] { return closed_at_.size() >= count; });
}

// --- BlackHole ----------------------------------------------------------------------------

BlackHole::BlackHole() {
    // With a backlog of 0 the kernel queues one connection; once that one waits, unaccepted,
    // every further SYN is dropped and the client's connect hangs.
    listener_ = listen_on_loopback(0, port_);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    // The fillers take the place in the queue. They are non-blocking because a connect that finds
    // the queue full would otherwise hang here as well, and they stay open for the life of the
    // object.
    for (int i = 0; i < 2; ++i) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers_.push_back(filler);
    }
    // Non-blocking connects return before the handshake is done; this gives the kernel time to
    // fill the queue before a test connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

BlackHole::~BlackHole() {
    for (int filler : fillers_) ::close(filler);
    ::close(listener_);
}

std::string BlackHole::origin() const { return loopback_url(port_, ""); }
std::string BlackHole::url(std::string_view path_and_query) const { return loopback_url(port_, path_and_query); }

}  // namespace nerim::testkit
