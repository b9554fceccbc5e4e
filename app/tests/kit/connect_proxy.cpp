/*
 * Accepts clients on loopback, reads each one's CONNECT head, connects to the one configured port
 * and copies bytes both ways until both ends are done. The accept thread starts a worker thread
 * per client, and they share the asked targets and the set of open sockets under the mutex. A
 * worker releases its sockets itself, while the destructor only shuts them down to wake blocked
 * calls. Destruction therefore ends the accept thread first, then the tunnels, then joins the
 * workers.
 */
#include "kit/connect_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

namespace nerim::testkit {
namespace {

// Once this many bytes are in, reading stops and the client is dropped without an answer.
constexpr std::size_t MAX_HEAD_BYTES = 8192;

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// One send may take only part of the bytes, so the rest is offered again until nothing is left.
// MSG_NOSIGNAL turns a closed peer into a false result, where SIGPIPE would by default end the
// process.
bool send_all(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// The request head up to its blank line, and whatever the client sent after it; an empty head
// when the client closed first or sent no head within the size limit.
std::pair<std::string, std::string> read_head(int socket) {
    std::string received;
    std::array<char, 4096> buffer;
    while (received.size() < MAX_HEAD_BYTES) {
        // All received text is searched each time, because the blank line may be split between two
        // reads.
        const auto end = received.find("\r\n\r\n");
        if (end != std::string::npos) return {received.substr(0, end + 4), received.substr(end + 4)};
        const auto got = ::recv(socket, buffer.data(), buffer.size(), 0);
        if (got <= 0) break;
        received.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return {};
}

struct RequestLine {
    std::string method;
    std::string target;
};

// In "CONNECT shop.com:443 HTTP/1.1" the spaces are at 7 and 20, so the target is the 12
// characters from 8 on. Without a second space the count is huge and substr takes the rest of the
// line.
RequestLine request_line(std::string_view head) {
    const auto line = head.substr(0, head.find("\r\n"));
    const auto first_space = line.find(' ');
    if (first_space == std::string_view::npos) return {};
    const auto second_space = line.find(' ', first_space + 1);
    return {std::string(line.substr(0, first_space)),
            std::string(line.substr(first_space + 1, second_space - first_space - 1))};
}

// The last colon is the one that counts, so "[::1]:443" passes in spite of the colons in its
// address. A target without a port is refused.
bool names_https_port(std::string_view target) {
    const auto colon = target.rfind(':');
    return colon != std::string_view::npos && target.substr(colon + 1) == "443";
}

std::string refusal(std::string_view status) {
    return fmt::format("HTTP/1.1 {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status);
}

}  // namespace

ConnectProxy::ConnectProxy(int target_port) : target_port_(target_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Port 0 lets the system choose; getsockname then writes the chosen port back into address.
    auto address = loopback(0);
    socklen_t length = sizeof address;
    // A constructor that throws gets no destructor call, so the listener is closed by hand on
    // failure.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 128) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener_);
        throw std::runtime_error("ConnectProxy cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
    // The flag must be set before the shutdown: accept_loop tries again after a failed accept, and
    // only the flag ends it.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    // Once the acceptor has ended, no worker can be added, so workers_ can be walked below without
    // the lock.
    acceptor_.join();
    ::close(listener_);
    {
        // The sockets are shut down but not closed, since their workers still use them and close
        // them in release. The lock ends before the joins because release needs it.
        std::lock_guard lock(mutex_);
        for (int socket : open_sockets_) ::shutdown(socket, SHUT_RDWR);
    }
    for (auto& worker : workers_) worker.thread.join();
}

std::string ConnectProxy::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::vector<std::string> ConnectProxy::targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
}

void ConnectProxy::accept_loop() {
    while (!stopping_) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // track takes the mutex itself, so it has to run before the lock below; one thread cannot
        // lock a std::mutex twice.
        track(client);
        std::lock_guard lock(mutex_);
        // Finished tunnels are joined as new ones come, so a long benchmark keeps few threads.
        workers_.remove_if([](Worker& worker) {
            // The flag is set after serve has returned, when the worker no longer needs the mutex
            // held here, so this join cannot deadlock.
            if (!*worker.done) return false;
            worker.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back({std::thread([this, client, done] {
                                serve(client);
                                *done = true;
                            }),
                            done});
    }
}

void ConnectProxy::serve(int client) {
    const auto [head, early_bytes] = read_head(client);
    const auto line = request_line(head);
    // An empty head gives an empty method, so a client that left early also ends here, without an
    // answer.
    if (line.method != "CONNECT") {
        if (!head.empty()) send_all(client, refusal("405 Method Not Allowed"));
        release(client);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        targets_.push_back(line.target);
    }
    if (!names_https_port(line.target)) {
        send_all(client, refusal("403 Forbidden"));
        release(client);
        return;
    }
    const int upstream = open_upstream();
    if (upstream < 0) {
        send_all(client, refusal("502 Bad Gateway"));
        release(client);
        return;
    }
    // Bytes the client sent right behind its head are already out of the socket, so they must go
    // upstream before relay, which sees only what arrives later.
    if (send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n") && send_all(upstream, early_bytes))
        relay(client, upstream);
    release(upstream);
    release(client);
}

int ConnectProxy::open_upstream() {
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto address = loopback(target_port_);
    if (::connect(upstream, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(upstream);
        return -1;
    }
    const int on = 1;
    ::setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    track(upstream);
    return upstream;
}

// Copies bytes both ways until both sides have closed; one side's end is passed on as a
// half-close, so a TLS close_notify exchange still completes.
void ConnectProxy::relay(int client, int upstream) {
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::array<pollfd, 2> ends{pollfd{client, POLLIN, 0}, pollfd{upstream, POLLIN, 0}};
    std::array<bool, 2> open{true, true};
    std::array<char, 65536> buffer;
    while (open[0] || open[1]) {
        for (std::size_t i = 0; i < 2; ++i) ends[i].events = open[i] ? POLLIN : 0;
        if (::poll(ends.data(), ends.size(), -1) < 0) return;
        for (std::size_t i = 0; i < 2; ++i) {
            // A hang-up may be reported while data is still unread, so it leads to a recv too;
            // only a result of 0 or an error ends that direction.
            if (!open[i] || !(ends[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const int other = ends[1 - i].fd;
            const auto got = ::recv(ends[i].fd, buffer.data(), buffer.size(), 0);
            if (got <= 0) {
                open[i] = false;
                ::shutdown(other, SHUT_WR);
            } else if (!send_all(other, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
                return;
            }
        }
    }
}

// The destructor shuts down every socket still open, which ends each tunnel's wait.
void ConnectProxy::track(int socket) {
    std::lock_guard lock(mutex_);
    open_sockets_.insert(socket);
    // A socket added after the destructor has walked the set would leave its worker waiting for
    // ever. stopping_ is set before that walk, so such a socket is shut down here.
    if (stopping_) ::shutdown(socket, SHUT_RDWR);
}

void ConnectProxy::release(int socket) {
    // Erasing and closing share one lock: the system may reuse a closed number at once, and a
    // stale entry would then stand for another socket.
    std::lock_guard lock(mutex_);
    open_sockets_.erase(socket);
    ::close(socket);
}

}  // namespace nerim::testkit
