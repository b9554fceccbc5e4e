// DNS messages as an authoritative server writes them, for the scripted DNS peers of the tests
// (UdpPeer, TcpPeer, the in-process servers of the referral-walk tests).
//
//   auto reply = nerim::testkit::reply_to(query, {.answers = {txt_rr("x.walk", {"hello"})}});
//   auto referral = reply_to(query, {.authority = {ns_rr("sub.walk", "ns.sub.walk")},
//                                    .additional = {a_rr("ns.sub.walk", "127.0.1.2")}});
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/bytes.hpp"

namespace nerim::testkit {

struct WireRecord {
    std::string owner;
    std::uint16_t type = 1;
    std::uint32_t ttl = 300;
    net::Bytes rdata;
};

WireRecord a_rr(std::string owner, std::string_view ipv4, std::uint32_t ttl = 300);
WireRecord aaaa_rr(std::string owner, std::string_view ipv6, std::uint32_t ttl = 300);
WireRecord ns_rr(std::string owner, std::string_view target, std::uint32_t ttl = 300);
WireRecord txt_rr(std::string owner, const std::vector<std::string>& strings, std::uint32_t ttl = 300);
WireRecord cname_rr(std::string owner, std::string_view target, std::uint32_t ttl = 300);

struct WireReply {
    std::uint8_t rcode = 0;
    bool truncated = false;
    std::vector<WireRecord> answers = {};
    std::vector<WireRecord> authority = {};
    std::vector<WireRecord> additional = {};
};

// Labels of one length byte each, then the zero byte; no compression.
net::Bytes wire_name(std::string_view name);

// Records back to back without a header, as HIP-5 resolver contracts return them.
net::Bytes wire_records(const std::vector<WireRecord>& records);

// The reply to a one-question query: its ID and question echoed, QR and AA set.
net::Bytes reply_to(net::ByteView query, const WireReply& reply);

// The question of a query: its name (labels joined by ".", case kept) and type.
std::string question_name_of(net::ByteView query);
std::uint16_t question_type_of(net::ByteView query);

}  // namespace nerim::testkit
