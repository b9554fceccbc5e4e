// Loopback figure for the Handshake referral walk: 1,000 TXT names under sub.walk resolved by
// chain_resolve one after another over a tree of real nsd servers (explorer cache warm), against
// a blocking-socket loop making the exchanges "dig +trace" makes below the root: the TLD server,
// its referral, then the site server, with a fresh UDP socket per exchange and the same codec.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "kit/hns_tree.hpp"
#include "resolver/handshake/chain/hns_chain.hpp"

namespace {

using namespace nerim::resolver;
using Millis = std::chrono::duration<double, std::milli>;
using Clock = std::chrono::steady_clock;

constexpr int NAMES = 1000;

std::string name_of(int i) { return fmt::format("n{}.sub.walk", i); }

// One exchange on a fresh socket; none when it fails.
std::optional<dns_wire::DnsMessage> exchange(const std::string& server, int port, const std::string& name) {
    const auto question = hns_chain::dns_query_with_random_id(name, dns_wire::TYPE_TXT);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, server.c_str(), &to.sin_addr);
    ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::send(fd, question.message.data(), question.message.size(), 0);
    std::array<std::uint8_t, 4096> buffer;
    pollfd probe{fd, POLLIN, 0};
    std::optional<dns_wire::DnsMessage> reply;
    while (::poll(&probe, 1, 2000) == 1) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got < 0) break;
        if (!hns_chain::reply_matches(question.message, {buffer.data(), static_cast<std::size_t>(got)})) continue;
        if (auto parsed = dns_wire::parse_dns_response({buffer.data(), static_cast<std::size_t>(got)})) reply = *parsed;
        break;
    }
    ::close(fd);
    return reply;
}

// The TLD server's referral, then the server its glue names.
Millis reference_loop(int port, std::uint64_t& exchanges) {
    const auto start = Clock::now();
    for (int i = 0; i < NAMES; ++i) {
        auto referral = exchange("127.0.1.1", port, name_of(i));
        ++exchanges;
        if (!referral || referral->additional.empty()) {
            std::fprintf(stderr, "reference: no referral for %s\n", name_of(i).c_str());
            continue;
        }
        auto answer = exchange(referral->additional.front().data, port, name_of(i));
        ++exchanges;
        if (!answer || answer->answers.empty())
            std::fprintf(stderr, "reference: no answer for %s\n", name_of(i).c_str());
    }
    return Clock::now() - start;
}

// One task resolving the names one after another, as the reference's one thread does.
nerim::net::Task<void> walk_names(std::shared_ptr<hns_chain::ChainShared> chain) {
    for (int i = 0; i < NAMES; ++i) {
        auto reply = co_await hns_chain::chain_resolve(chain, name_of(i), dns_wire::TYPE_TXT);
        if (!reply || reply->answers.empty()) std::fprintf(stderr, "walk: no answer for %s\n", name_of(i).c_str());
    }
}

Millis walk_loop(const std::shared_ptr<hns_chain::ChainShared>& chain) {
    const auto start = Clock::now();
    nerim::net::runtime().block_on(walk_names(chain));
    return Clock::now() - start;
}

}  // namespace

int main() {
    if (!nerim::testkit::NsdTree::available()) {
        std::fprintf(stderr, "nsd is not installed\n");
        return 1;
    }
    nerim::testkit::HnsTree tree;
    auto chain = std::make_shared<hns_chain::ChainShared>(
        nerim::net::HttpClient({.connect_timeout = std::chrono::seconds(3), .total_timeout = std::chrono::seconds(4)}),
        hns_chain::ChainSettings{.explorer_url = tree.explorer.name_url(),
                                 .public_doh_endpoint = tree.public_doh.endpoint(),
                                 .exchange = {.port = static_cast<std::uint16_t>(tree.port())}});
    // Warm: the explorer cache holds "walk", and both sides have met the servers once.
    nerim::net::runtime().block_on(hns_chain::chain_resolve(chain, "warm.sub.walk", dns_wire::TYPE_TXT));
    std::uint64_t reference_exchanges = 0;
    reference_loop(tree.port(), reference_exchanges);
    reference_exchanges = 0;
    const auto warm_count = chain->exchange_count();

    const Millis ours = walk_loop(chain);
    const Millis reference = reference_loop(tree.port(), reference_exchanges);
    const double ours_per_name = static_cast<double>(chain->exchange_count() - warm_count) / NAMES;
    const double reference_per_name = static_cast<double>(reference_exchanges) / NAMES;

    std::printf("exchanges per name: walk %.2f, reference %.2f%s\n", ours_per_name, reference_per_name,
                ours_per_name == reference_per_name ? "" : " (NOT EQUAL)");
    std::printf("walk:      %8.1f ms for %d names (%.3f ms each)\n", ours.count(), NAMES, ours.count() / NAMES);
    std::printf("reference: %8.1f ms for %d names (%.3f ms each)\n", reference.count(), NAMES,
                reference.count() / NAMES);
    std::printf("hns_walk: %.2f (target <= 1.3)\n", ours.count() / reference.count());
    return 0;
}
