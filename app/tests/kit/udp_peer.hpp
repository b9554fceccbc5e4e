// A scripted DNS peer over UDP on a loopback address: for each datagram it receives, its script
// gives the datagrams to send back, in order (none: it stays silent). For answers no
// well-behaved server gives: forged IDs, short datagrams, replies to another question.
//
//   nerim::testkit::UdpPeer peer([](net::ByteView query) {
//       return std::vector<net::Bytes>{net::Bytes{0, 1}, reply_to(query, {.answers = {...}})};
//   });
//   ... query_nameservers({address("127.0.0.1")}, "x.walk", 16, {.port = peer.port()}) ...
//   EXPECT_EQ(peer.queries().size(), 1u);
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/bytes.hpp"

namespace nerim::testkit {

class UdpPeer {
public:
    using Script = std::function<std::vector<net::Bytes>(net::ByteView query)>;

    // Binds `address` (IPv4 or IPv6 text) at `port`, or at a free port when it is 0.
    explicit UdpPeer(Script script, std::string address = "127.0.0.1", int port = 0);
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    int port() const { return port_; }
    const std::string& address() const { return address_; }
    // Every datagram received, in order.
    std::vector<net::Bytes> queries() const;

private:
    void serve();

    Script script_;
    std::string address_;
    int socket_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<net::Bytes> queries_;
    std::thread thread_;
};

}  // namespace nerim::testkit
