/*
 * Serves DNS over HTTPS from answers kept in memory: the handler decodes the query out of the URL,
 * reads its type and name, logs both, and writes the reply byte by byte. An answer set for the
 * name and type wins over one set for the type alone. The setters, the logs' getters and the
 * handler share one mutex, so a test may change answers or read the logs while requests come in.
 */
#include "kit/doh_server.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "ascii/ascii.hpp"

namespace nerim::testkit {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Collects six bits per character and emits a byte whenever eight are pending. "AAE" is 18 bits:
// it gives the bytes 0 and 1, and the last two bits are dropped. Padding is refused, since "=" is
// not in the alphabet.
std::optional<Bytes> base64url_decode(std::string_view text) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    Bytes out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const auto v = alphabet.find(c);
        if (v == std::string_view::npos) return std::nullopt;
        // Bits already emitted shift out at the top of the unsigned accumulator; at most 12 are
        // still needed here.
        acc = acc << 6 | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    return out;
}

void put_u16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

// The question name, labels joined by "."; stops at a compression pointer or the end.
std::string question_name(const Bytes& query) {
    std::string name;
    // The header takes 12 bytes, so the first length byte is at 12; each step skips that byte and
    // its label.
    for (std::size_t at = 12; at < query.size() && query[at] != 0 && query[at] < 0xC0; at += 1 + query[at]) {
        if (!name.empty()) name.push_back('.');
        // The minimum keeps a label whose length byte promises more than the query holds from
        // reading past its end.
        name.append(reinterpret_cast<const char*>(query.data()) + at + 1,
                    std::min<std::size_t>(query[at], query.size() - at - 1));
    }
    return name;
}

}  // namespace

DnsRecord a_record(std::uint32_t ttl, std::vector<std::uint8_t> ipv4) { return {1, ttl, std::move(ipv4)}; }

DohServer::DohServer() {
    server.handle("/dns-query", [this](const LoggedRequest& r) { return answer(r); });
}

void DohServer::set(std::uint16_t qtype, DnsAnswer answer) {
    std::lock_guard lock(mutex_);
    zone_[qtype] = std::move(answer);
}

void DohServer::set(std::string name, std::uint16_t qtype, DnsAnswer answer) {
    std::lock_guard lock(mutex_);
    by_name_[{ascii::lower(name), qtype}] = std::move(answer);
}

std::vector<std::string> DohServer::asked_names() const {
    std::lock_guard lock(mutex_);
    return asked_names_;
}

std::vector<std::uint16_t> DohServer::asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

std::string DohServer::endpoint() const { return server.url("/dns-query"); }

// The answer repeats the question (from byte 12 of the query) and points every record's owner
// name at it.
Reply DohServer::answer(const LoggedRequest& request) {
    const auto at = request.target.find("?dns=");
    if (at == std::string::npos) return {.status = 400};
    auto query = base64url_decode(request.target.substr(at + 5));
    // 17 bytes is the shortest query with a question: 12 of header, 1 for the root name, 4 for
    // type and class.
    if (!query || query->size() < 17) return {.status = 400};
    // Type and class are read as the last four bytes, which holds for queries that end with their
    // question.
    const auto qtype = static_cast<std::uint16_t>((*query)[query->size() - 4] << 8 | (*query)[query->size() - 3]);
    std::lock_guard lock(mutex_);
    asked_.push_back(qtype);
    const std::string name = question_name(*query);
    asked_names_.push_back(name);
    const auto for_name = by_name_.find({ascii::lower(name), qtype});
    // For a type never set, operator[] inserts an empty answer, so this lookup writes to the map
    // and needs the lock.
    const DnsAnswer& ans = for_name != by_name_.end() ? for_name->second : zone_[qtype];
    // The query's ID, then the flags: response and recursion desired, then recursion available
    // with the rcode in the low bits. An rcode of 3 gives 0x83.
    Bytes msg = {(*query)[0], (*query)[1], 0x81, static_cast<std::uint8_t>(0x80 | ans.rcode)};
    put_u16(msg, 1);
    put_u16(msg, static_cast<std::uint16_t>(ans.records.size()));
    put_u16(msg, 0);
    put_u16(msg, 0);
    msg.insert(msg.end(), query->begin() + 12, query->end());
    for (const DnsRecord& rr : ans.records) {
        // A compression pointer to offset 12, where the question name starts right after the
        // header.
        msg.insert(msg.end(), {0xC0, 12});
        put_u16(msg, rr.type);
        put_u16(msg, 1);
        // The TTL goes out as two halves, high one first: 300 becomes 0x0000, 0x012C.
        put_u16(msg, static_cast<std::uint16_t>(rr.ttl >> 16));
        put_u16(msg, static_cast<std::uint16_t>(rr.ttl));
        put_u16(msg, static_cast<std::uint16_t>(rr.rdata.size()));
        msg.insert(msg.end(), rr.rdata.begin(), rr.rdata.end());
    }
    return {.body = std::string(msg.begin(), msg.end()), .content_type = "application/dns-message"};
}

}  // namespace nerim::testkit
