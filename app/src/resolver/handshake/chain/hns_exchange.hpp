// Direct, non-recursive DNS questions to a Handshake name's own nameservers: UDP first, TCP when
// the answer is truncated, each exchange under a deadline, and only replies to the very question
// asked (ID, QR flag and question section, RFC 5452 section 3) are taken.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "net/bytes.hpp"
#include "net/runtime.hpp"
#include "resolver/dns/dns_wire.hpp"
#include "resolver/resolver.hpp"

namespace nerim::resolver::hns_chain {

inline constexpr std::string_view LOG_TARGET = "nerim::resolver::hns_chain";

struct ExchangeSettings {
    std::uint16_t port = 53;
    // For the whole UDP exchange, and anew for the TCP exchange that follows a truncated answer.
    std::chrono::milliseconds deadline = std::chrono::seconds(2);
};

// How many more servers a walk (with every walk nested in it) may ask.
struct ExchangeBudget {
    std::size_t left = 0;
    bool exhausted = false;
};

// At most this many servers of a list are asked, one after another.
inline constexpr std::size_t MAX_SERVERS_PER_QUESTION = 3;
inline constexpr std::size_t UDP_BUFFER_BYTES = 4096;

struct DnsQuestion {
    std::uint16_t id = 0;
    net::Bytes message;
};

// The question of build_dns_query with a fresh unpredictable ID and recursion-desired cleared.
DnsQuestion dns_query_with_random_id(std::string_view name, std::uint16_t qtype);

// True when `reply` answers `question`: same ID, QR set, one question equal to ours (the name
// without regard to ASCII case, type and class exactly).
bool reply_matches(net::ByteView question, net::ByteView reply);

// Asks the first three servers in turn; the first parsable reply answers, whatever its rcode.
// Each server asked takes one from `budget` when one is given; an empty budget stops the
// question with "HNS chain: walk budget exhausted for {}".
net::Task<std::expected<dns_wire::DnsMessage, ResolverError>> query_nameservers(
    std::vector<boost::asio::ip::address> servers, std::string name, std::uint16_t qtype,
    ExchangeSettings settings = {}, ExchangeBudget* budget = nullptr);

// The failure text of a walk that ran out of time or exchanges.
std::string budget_exhausted_text(std::string_view name);

}  // namespace nerim::resolver::hns_chain
