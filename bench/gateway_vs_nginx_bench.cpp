// Serves three cached bodies (1 KiB, 64 KiB, 1 MiB) from a loopback gateway and writes the same
// bytes into a directory for nginx, so bench/gateway_vs_nginx can load both with wrk.
//
//   bench_gateway_vs_nginx <dir>   prints "gateway <port> <host>" and "nginx <free port>",
//                                  then serves until its standard input closes.
#include <fstream>
#include <iostream>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>

#include "content/gateway.hpp"
#include "net/cid.hpp"

namespace gateway = nerim::content::gateway;

namespace {

std::string body_of(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
    return body;
}

int free_loopback_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: bench_gateway_vs_nginx <dir>\n";
        return 2;
    }
    const std::string dir = argv[1];
    const auto cid = *nerim::net::cid_to_v1("QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG");
    gateway::GatewayCache cache;
    for (const auto& [name, size] : {std::pair{"1k", 1024u}, {"64k", 64u * 1024}, {"1m", 1024u * 1024}}) {
        auto body = body_of(size);
        std::ofstream(dir + "/" + name, std::ios::binary) << body;
        cache.insert(gateway::cache_key(cid, std::string("/") + name),
                     {"text/plain", std::make_shared<const std::string>(std::move(body))});
    }
    gateway::GatewayOptions options;
    options.cache = &cache;
    options.fetch = [](std::string, std::string) -> nerim::net::Task<nerim::content::ipfs::FetchResult> {
        co_return std::unexpected(nerim::content::FetchError{nerim::content::FetchError::Kind::NoSource,
                                                             "the benchmark serves cached content only"});
    };
    auto server = gateway::Gateway::start(std::move(options));
    if (!server) {
        std::cerr << server.error() << "\n";
        return 1;
    }
    std::cout << fmt::format("gateway {} {}.ipfs.localhost:{}\n", (*server)->port(), cid, (*server)->port())
              << fmt::format("nginx {}\n", free_loopback_port()) << std::flush;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}
