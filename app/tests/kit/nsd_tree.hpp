// A tree of real authoritative DNS servers on loopback: one Debian nsd per 127.0.x.y address,
// all at one free port, each serving the zones it is given. Delegations between them are
// written in the zone files, as on the real DNS.
//
//   if (!nerim::testkit::NsdTree::available()) GTEST_SKIP() << "nsd is not installed";
//   nerim::testkit::NsdTree tree;
//   tree.add_server("127.0.1.1", {{"walk", "@ SOA ns1.walk. h.walk. 1 3600 600 86400 300\n"
//                                          "@ NS ns1.walk.\nns1 A 127.0.1.1\nsub NS ns.sub.walk.\n"
//                                          "ns.sub A 127.0.1.2\n"}});
//   tree.add_server("127.0.1.2", {{"sub.walk", "..."}});
//   tree.start();
//   ... query_nameservers({address("127.0.1.1")}, "x.sub.walk", 16, {.port = tree.port()}) ...
//
// Zone texts are zone-file lines relative to their origin ($ORIGIN and $TTL 300 are added).
// A server given a zone list without the queried zone answers REFUSED, as a lame server does.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>
#include <sys/types.h>

namespace nerim::testkit {

class NsdTree {
public:
    NsdTree();
    ~NsdTree();
    NsdTree(const NsdTree&) = delete;
    NsdTree& operator=(const NsdTree&) = delete;

    static bool available();

    // origin (without the trailing dot) -> zone text.
    void add_server(std::string address, std::map<std::string, std::string> zones);
    // Starts every server added and waits until each answers.
    void start();

    int port() const { return port_; }

private:
    struct Server {
        std::string address;
        std::map<std::string, std::string> zones;
        pid_t pid = -1;
    };

    void launch(Server& server, std::size_t index);

    std::filesystem::path dir_;
    int port_ = 0;
    std::vector<Server> servers_;
};

}  // namespace nerim::testkit
