// The DNS wire format of RFC 1035: one-question queries and responses read into text records.
// Every failure is a plain text that the caller wraps in its own error kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nerim::resolver::dns_wire {

using Bytes = std::span<const std::uint8_t>;

// One resource record with its RDATA already in text form.
struct DnsRecord {
    std::string name;  // owner name, ASCII lower-cased, no trailing dot
    std::string data;
    std::uint32_t ttl = 0;
    std::uint16_t rtype = 0;

    bool operator==(const DnsRecord&) const = default;
};

struct DnsMessage {
    std::vector<DnsRecord> answers;
    std::vector<DnsRecord> authority;   // empty when that section could not be read
    std::vector<DnsRecord> additional;  // empty when that section could not be read
    bool truncated = false;
    std::uint8_t rcode = 0;
};

struct DnsName {
    std::string name;
    std::size_t next = 0;  // offset just after the name (after the first pointer followed)
};

inline constexpr std::uint16_t TYPE_A = 1;
inline constexpr std::uint16_t TYPE_NS = 2;
inline constexpr std::uint16_t TYPE_CNAME = 5;
inline constexpr std::uint16_t TYPE_TXT = 16;
inline constexpr std::uint16_t TYPE_AAAA = 28;

// A recursive query (ID 0, RD set) for one name; each "."-separated piece becomes one label as is.
std::vector<std::uint8_t> build_dns_query(std::string_view name, std::uint16_t qtype);

// Unpadded base64url (RFC 4648 section 5).
std::string base64url_encode(Bytes bytes);

std::expected<DnsMessage, std::string> parse_dns_response(Bytes message);

// Reads at most `count` records from `offset`, advancing it; stops early, without error, at the end.
std::expected<std::vector<DnsRecord>, std::string> read_dns_records(Bytes message, std::size_t& offset,
                                                                    std::size_t count);

std::expected<DnsName, std::string> read_dns_name(Bytes message, std::size_t offset);

// Resource records back to back without a header, up to the end of the bytes.
std::expected<std::vector<DnsRecord>, std::string> parse_dns_record_list(Bytes records);

// Eight lower-case hex groups joined by ":", never shortened with "::".
std::string format_ipv6_groups(std::span<const std::uint8_t, 16> address);

}  // namespace nerim::resolver::dns_wire
