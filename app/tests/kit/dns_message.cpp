/*
 * Writes DNS records and replies byte by byte, and reads the question out of a query. A reply
 * takes its ID and question from the query and then appends its records section by section, with
 * names written out in full, without compression. The functions that read a query call
 * question_name_end first, which throws on one that is too short before they index into it.
 */
#include "kit/dns_message.hpp"

#include <stdexcept>

#include <boost/asio/ip/address.hpp>

namespace nerim::testkit {
namespace {

constexpr std::size_t HEADER_BYTES = 12;

// The high byte goes first, as DNS requires: 300 is written as 0x01 0x2C.
void put16(net::Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_record(net::Bytes& out, const WireRecord& record) {
    const net::Bytes owner = wire_name(record.owner);
    out.insert(out.end(), owner.begin(), owner.end());
    put16(out, record.type);
    put16(out, 1);
    // The 32-bit TTL goes out as two halves, high one first, so 65537 becomes 00 01 00 01.
    put16(out, static_cast<std::uint16_t>(record.ttl >> 16));
    put16(out, static_cast<std::uint16_t>(record.ttl));
    put16(out, static_cast<std::uint16_t>(record.rdata.size()));
    out.insert(out.end(), record.rdata.begin(), record.rdata.end());
}

// The end of the question name that starts right after the header.
std::size_t question_name_end(net::ByteView query) {
    // Each length byte says how far away the next one is. For shop.com the loop steps from 12 to
    // 17 and then to 21, where the closing zero is, and 22 is returned.
    std::size_t at = HEADER_BYTES;
    while (at < query.size() && query[at] != 0) at += 1 + query[at];
    // The zero byte, two bytes of type and two of class must all fit, so callers may read four
    // bytes past the name. A query without a full header fails here too.
    if (at + 5 > query.size()) throw std::invalid_argument("not a one-question query");
    return at + 1;
}

}  // namespace

// shop.com becomes 4 "shop" 3 "com" 0. A trailing dot changes nothing, and an empty name gives the
// lone 0 of the root.
net::Bytes wire_name(std::string_view name) {
    net::Bytes out;
    while (!name.empty()) {
        const std::size_t dot = name.find('.');
        const std::string_view label = name.substr(0, dot);
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
        if (dot == std::string_view::npos) break;
        name.remove_prefix(dot + 1);
    }
    out.push_back(0);
    return out;
}

WireRecord a_rr(std::string owner, std::string_view ipv4, std::uint32_t ttl) {
    const auto bytes = boost::asio::ip::make_address_v4(std::string(ipv4)).to_bytes();
    return {std::move(owner), 1, ttl, net::Bytes(bytes.begin(), bytes.end())};
}

WireRecord aaaa_rr(std::string owner, std::string_view ipv6, std::uint32_t ttl) {
    const auto bytes = boost::asio::ip::make_address_v6(std::string(ipv6)).to_bytes();
    return {std::move(owner), 28, ttl, net::Bytes(bytes.begin(), bytes.end())};
}

WireRecord ns_rr(std::string owner, std::string_view target, std::uint32_t ttl) {
    return {std::move(owner), 2, ttl, wire_name(target)};
}

WireRecord txt_rr(std::string owner, const std::vector<std::string>& strings, std::uint32_t ttl) {
    net::Bytes rdata;
    // Each string has its own length byte, which keeps them apart: "ab" and "c" become 2 a b 1 c.
    for (const auto& s : strings) {
        rdata.push_back(static_cast<std::uint8_t>(s.size()));
        rdata.insert(rdata.end(), s.begin(), s.end());
    }
    return {std::move(owner), 16, ttl, std::move(rdata)};
}

WireRecord cname_rr(std::string owner, std::string_view target, std::uint32_t ttl) {
    return {std::move(owner), 5, ttl, wire_name(target)};
}

net::Bytes wire_records(const std::vector<WireRecord>& records) {
    net::Bytes out;
    for (const auto& record : records) put_record(out, record);
    return out;
}

net::Bytes reply_to(net::ByteView query, const WireReply& reply) {
    const std::size_t question_end = question_name_end(query) + 4;
    // 0x84 marks an authoritative response, 0x02 says it was cut short, and the lowest bit,
    // recursion desired, is echoed from the query. A truncated reply to a query with that bit set
    // therefore has 0x87 here.
    net::Bytes out{query[0], query[1],
                   static_cast<std::uint8_t>(0x84 | (reply.truncated ? 0x02 : 0) | (query[2] & 0x01)),
                   static_cast<std::uint8_t>(reply.rcode & 0x0F)};
    put16(out, 1);
    put16(out, static_cast<std::uint16_t>(reply.answers.size()));
    put16(out, static_cast<std::uint16_t>(reply.authority.size()));
    put16(out, static_cast<std::uint16_t>(reply.additional.size()));
    // The copy stops after the question's class, so anything behind it in the query, such as an
    // EDNS record, is not echoed.
    out.insert(out.end(), query.begin() + HEADER_BYTES, query.begin() + static_cast<std::ptrdiff_t>(question_end));
    // The sections must follow in the order of the counts above, as a reader tells them apart by
    // those counts alone.
    for (const auto* section : {&reply.answers, &reply.authority, &reply.additional})
        for (const auto& record : *section) put_record(out, record);
    return out;
}

std::string question_name_of(net::ByteView query) {
    const std::size_t end = question_name_end(query);
    std::string name;
    // The closing zero is at end - 1, so the loop stops there without taking it for a label; the
    // root name gives an empty text.
    for (std::size_t at = HEADER_BYTES; at + 1 < end; at += 1 + query[at]) {
        if (!name.empty()) name.push_back('.');
        name.append(reinterpret_cast<const char*>(query.data() + at + 1), query[at]);
    }
    return name;
}

std::uint16_t question_type_of(net::ByteView query) {
    const std::size_t end = question_name_end(query);
    // The type comes right after the name, high byte first: 0x00 0x1C gives 28, the type aaaa_rr
    // writes.
    return static_cast<std::uint16_t>(query[end] << 8 | query[end + 1]);
}

}  // namespace nerim::testkit
