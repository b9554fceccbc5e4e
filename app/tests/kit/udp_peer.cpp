/*
 * Binds a UDP socket in the constructor and answers it from a background thread until the
 * destructor stops it. Each datagram is stored first, then handed to the script, and the script's
 * datagrams go back to the sender in order. The script runs on that thread, so whatever it shares
 * with the test needs its own synchronisation; queries() copies the stored list under the mutex.
 */
#include "kit/udp_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

namespace nerim::testkit {

UdpPeer::UdpPeer(Script script, std::string address, int port)
    : script_(std::move(script)), address_(std::move(address)) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, address_.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address_.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof *v6;
    } else {
        throw std::invalid_argument("not an IP address: " + address_);
    }
    socket_ = ::socket(storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // getsockname writes the bound address back into `storage`, which is how the port chosen for
    // port 0 becomes known.
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        if (socket_ >= 0) ::close(socket_);
        throw std::runtime_error("cannot bind a UDP peer at " + address_);
    }
    port_ = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    // The thread starts last, once the socket and port are set, so the throws above never leave
    // one running.
    thread_ = std::thread([this] { serve(); });
}

UdpPeer::~UdpPeer() {
    // The loop sees the flag after at most one 50 ms poll, unless the script is still busy. The
    // socket closes after the join, so the thread never uses a closed descriptor.
    stopping_ = true;
    thread_.join();
    ::close(socket_);
}

std::vector<net::Bytes> UdpPeer::queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
}

void UdpPeer::serve() {
    // Larger than any UDP payload, so no datagram is cut short.
    std::array<std::uint8_t, 65'536> buffer;
    while (!stopping_) {
        pollfd probe{socket_, POLLIN, 0};
        if (::poll(&probe, 1, 50) <= 0) continue;
        sockaddr_storage from{};
        socklen_t from_length = sizeof from;
        const ssize_t got =
            ::recvfrom(socket_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
        if (got < 0) continue;
        // An empty datagram gives zero bytes and still counts: it is stored and passed to the
        // script as an empty query.
        const net::Bytes query(buffer.begin(), buffer.begin() + got);
        {
            // Storing comes before the reply, so a client that has its answer will find its query
            // in queries(). The lock ends before the script runs, so the script may call queries()
            // itself.
            std::lock_guard lock(mutex_);
            queries_.push_back(query);
        }
        for (const auto& datagram : script_(query))
            ::sendto(socket_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), from_length);
    }
}

}  // namespace nerim::testkit
