// A loopback HTTP proxy that only tunnels, for clients that must reach "https://<name>/" where
// <name> is a test name no resolver knows: the client sends "CONNECT <name>:443" and the proxy
// joins the connection to one loopback port (an NginxServer whose certificate carries <name>).
//
//   nerim::testkit::NginxServer nginx(files, "", {"shop.com"});
//   nerim::testkit::ConnectProxy proxy(nginx.port());
//   HttpClient client({.proxy = proxy.url(), .ca_file = nginx.ca_file()});
//   ... client.get("https://shop.com/") ...
//   EXPECT_EQ(proxy.targets(), std::vector<std::string>{"shop.com:443"});
//
// Only CONNECT to port 443 is tunnelled; a CONNECT to any other port is answered 403 and any
// other method 405, so nothing can be sent anywhere but the configured port. Listens on
// 127.0.0.1 at a port the system picks; stops (closing open tunnels) when it goes out of scope.
#pragma once

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace nerim::testkit {

class ConnectProxy {
public:
    // Tunnels every CONNECT <host>:443 to 127.0.0.1:<target_port>.
    explicit ConnectProxy(int target_port);
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>", for a client's proxy setting.
    std::string url() const;
    // Every CONNECT target asked for ("<host>:<port>" as the client wrote it), tunnelled or refused, in order.
    std::vector<std::string> targets() const;

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void accept_loop();
    void serve(int client);
    int open_upstream();
    void relay(int client, int upstream);
    void track(int socket);
    void release(int socket);

    int target_port_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
    std::set<int> open_sockets_;
    std::list<Worker> workers_;
    std::thread acceptor_;
};

}  // namespace nerim::testkit
