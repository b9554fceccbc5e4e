/*
 * Picks one loopback port, then gives each added server its own numbered directory with zone
 * files, a configuration and logs, and runs nsd on it. Servers are only recorded by add_server();
 * start() launches them all and then probes each over UDP until it replies. Since the servers
 * share the port, they are told apart by address alone. The destructor stops the processes before
 * it removes their directory.
 */
#include "kit/nsd_tree.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "kit/dns_message.hpp"
#include "kit/temp_dir.hpp"

extern char** environ;

namespace nerim::testkit {
namespace {

constexpr const char* NSD_BINARY = "/usr/sbin/nsd";

// A port free for both UDP and TCP on 127.0.0.1 (and, in practice, on the rest of 127/8).
int free_dns_port() {
    // The first bind asks for port 0, so the kernel chooses a TCP port, and the UDP bind then
    // tries that same number while the TCP socket still holds it. If TCP gets 40001 but UDP 40001
    // is taken, both sockets close and the next round starts over with a new choice.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length);
        const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const bool udp_free = ::bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(udp);
        ::close(tcp);
        if (udp_free) return ntohs(address.sin_port);
    }
    throw std::runtime_error("no free port for DNS");
}

// True once the server answers a question about `zone` over UDP.
bool answers(const std::string& address, int port, const std::string& zone) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    // A DNS header of 12 bytes: the ID 0x1234, no flags, and a count of one question. The name,
    // type and class follow it.
    net::Bytes query{0x12, 0x34, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    const net::Bytes name = wire_name(zone);
    query.insert(query.end(), name.begin(), name.end());
    query.insert(query.end(), {0, 6, 0, 1});  // SOA, IN
    ::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd probe{fd, POLLIN, 0};
    // A reply of header size is enough, whatever its status, so a REFUSED also proves that the
    // server is up. The query's buffer is reused for the reply; it is longer than 12 bytes, so the
    // length test can be met.
    const bool answered = ::poll(&probe, 1, 100) == 1 && ::recv(fd, query.data(), query.size(), 0) >= 12;
    ::close(fd);
    return answered;
}

}  // namespace

NsdTree::NsdTree() : port_(free_dns_port()) {
    // The temporary directory goes away when this constructor returns. The "-nsd" suffix names a
    // sibling path beside it, which therefore survives.
    TempDir dir;  // only for its unique name; the tree removes its own directory
    dir_ = dir.path().string() + "-nsd";
    std::filesystem::create_directories(dir_);
}

NsdTree::~NsdTree() {
    for (auto& server : servers_) {
        // A server that was never launched still has pid -1, and kill() with -1 would signal every
        // process the user may signal.
        if (server.pid <= 0) continue;
        ::kill(server.pid, SIGTERM);
        ::waitpid(server.pid, nullptr, 0);
    }
    // By now each launched nsd has been waited for, so none still writes here. The error code
    // keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

bool NsdTree::available() { return ::access(NSD_BINARY, X_OK) == 0; }

void NsdTree::add_server(std::string address, std::map<std::string, std::string> zones) {
    servers_.push_back({std::move(address), std::move(zones)});
}

void NsdTree::start() {
    // All servers are launched before the first probe, so their start-up times overlap instead of
    // adding up.
    for (std::size_t i = 0; i < servers_.size(); ++i) launch(servers_[i], i);
    for (const auto& server : servers_) {
        // A server without zones is asked about the root; its reply counts even if it is a
        // refusal.
        const std::string probe_zone = server.zones.empty() ? "." : server.zones.begin()->first;
        bool up = false;
        // Each probe waits up to 100 ms for a reply, so a silent server is given about ten seconds
        // before the exception.
        for (int i = 0; i < 100 && !up; ++i) up = answers(server.address, port_, probe_zone);
        if (!up) throw std::runtime_error("nsd at " + server.address + " did not start; see " + dir_.string());
    }
}

void NsdTree::launch(Server& server, std::size_t index) {
    const auto dir = dir_ / std::to_string(index);
    std::filesystem::create_directories(dir);
    const std::string d = dir.string();
    // Every path lies in this server's own directory, so servers running side by side do not share
    // state, pid or log files. The zero rate limits keep nsd from holding back replies when a test
    // repeats its questions.
    std::string config = fmt::format(R"(server:
  ip-address: {1}@{2}
  port: {2}
  do-ip6: no
  username: ""
  chroot: ""
  zonesdir: "{0}"
  database: ""
  zonelistfile: "{0}/zone.list"
  xfrdfile: "{0}/xfrd.state"
  xfrdir: "{0}"
  pidfile: "{0}/nsd.pid"
  logfile: "{0}/nsd.log"
  server-count: 1
  verbosity: 1
  hide-version: yes
  rrl-ratelimit: 0
  rrl-whitelist-ratelimit: 0
remote-control:
  control-enable: no
)",
                                     d, server.address, port_);
    // The origin "walk" becomes the file walk.zone, which opens with "$ORIGIN walk." The dot is
    // added here, so an origin passed with its own dot would end in two.
    for (const auto& [origin, text] : server.zones) {
        const std::string file = origin + ".zone";
        // The unnamed stream closes at the end of the statement, so the file is complete before
        // nsd reads it. The same holds for nsd.conf below.
        std::ofstream(dir / file) << "$ORIGIN " << origin << ".\n$TTL 300\n" << text;
        config += fmt::format("zone:\n  name: \"{}\"\n  zonefile: \"{}/{}\"\n", origin, d, file);
    }
    std::ofstream(dir / "nsd.conf") << config;

    // With -d nsd stays in the foreground, so the pid from the spawn is the server itself and the
    // destructor can signal and wait for it.
    std::vector<std::string> argv{NSD_BINARY, "-d", "-c", d + "/nsd.conf"};
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = d + "/output.log";
    // Standard output must be opened on the log first, because the next action copies descriptor 1
    // to 2 to send errors to the same file.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // posix_spawn returns the error number itself, so any non-zero value is a failure.
    const int failed = posix_spawn(&server.pid, NSD_BINARY, &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start nsd");
}

}  // namespace nerim::testkit
