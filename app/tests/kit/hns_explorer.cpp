/*
 * Builds Handshake resources record by record, puts them as hex into an HTML name page, and serves
 * the pages by the name in the request path. HnsRecords only appends bytes; the explorer stores
 * finished replies, so changing a builder after set has no effect on its page. The mutex guards
 * the pages, while hits and asked are worked out from the server's own request log.
 */
#include "kit/hns_explorer.hpp"

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>

#include "kit/dns_message.hpp"

namespace nerim::testkit {
namespace {

// The route and both places that cut the name out of a path use this prefix, so they have to agree
// on it.
constexpr std::string_view NAME_PREFIX = "/name/";

void append(net::Bytes& out, net::ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

std::string hex(net::ByteView bytes) {
    std::string out;
    for (const auto b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

}  // namespace

// A type byte, then the name in wire form: "ns1.walk" gives 01, 03 and "ns1", 04 and "walk", 00.
HnsRecords& HnsRecords::ns(std::string_view name) {
    records_.push_back(1);
    append(records_, wire_name(name));
    return *this;
}

HnsRecords& HnsRecords::glue4(std::string_view name, std::string_view ipv4) {
    records_.push_back(2);
    append(records_, wire_name(name));
    // The address is parsed by Asio, which throws on text that is not IPv4, and written as four
    // bytes in network order.
    append(records_, boost::asio::ip::make_address_v4(std::string(ipv4)).to_bytes());
    return *this;
}

HnsRecords& HnsRecords::glue6(std::string_view name, std::string_view ipv6) {
    records_.push_back(3);
    append(records_, wire_name(name));
    append(records_, boost::asio::ip::make_address_v6(std::string(ipv6)).to_bytes());
    return *this;
}

HnsRecords& HnsRecords::synth4(std::string_view ipv4) {
    records_.push_back(4);
    append(records_, boost::asio::ip::make_address_v4(std::string(ipv4)).to_bytes());
    return *this;
}

HnsRecords& HnsRecords::synth6(std::string_view ipv6) {
    records_.push_back(5);
    append(records_, boost::asio::ip::make_address_v6(std::string(ipv6)).to_bytes());
    return *this;
}

// The count and each length take one byte, so neither the number of strings nor a string's size
// may exceed 255. {"hi"} gives 06 01 02 68 69.
HnsRecords& HnsRecords::txt(const std::vector<std::string>& strings) {
    records_.push_back(6);
    records_.push_back(static_cast<std::uint8_t>(strings.size()));
    for (const auto& s : strings) {
        records_.push_back(static_cast<std::uint8_t>(s.size()));
        append(records_, net::as_bytes(s));
    }
    return *this;
}

// The key tag goes high byte first, then the fixed bytes 8 and 2 and the digest's length, which
// must fit one byte. Tag 0x1234 with a 32-byte digest starts 00 12 34 08 02 20.
HnsRecords& HnsRecords::ds(std::uint16_t key_tag, net::ByteView digest) {
    records_.insert(records_.end(), {0, static_cast<std::uint8_t>(key_tag >> 8), static_cast<std::uint8_t>(key_tag), 8,
                                     2, static_cast<std::uint8_t>(digest.size())});
    append(records_, digest);
    return *this;
}

net::Bytes HnsRecords::bytes() const {
    net::Bytes out;
    out.reserve(1 + records_.size());
    // The version byte is added here and not kept in the builder, so more records can follow and
    // bytes can be called again.
    out.push_back(0);
    append(out, records_);
    return out;
}

// The name goes into title and heading without HTML escaping. The hex stands on its own indented
// line, so a reader has to trim the whitespace around it. A literal brace added to this template
// must be doubled for fmt.
std::string hns_name_page(std::string_view name, std::string_view raw_hex) {
    return fmt::format(R"(<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>{0} | Handshake explorer</title>
<link rel="stylesheet" href="/static/site.css"></head>
<body>
<nav class="navbar"><a href="/">Explorer</a> <a href="/blocks">Blocks</a> <a href="/names">Names</a>
<form action="/search"><input name="q" placeholder="Search"></form></nav>
<main>
<h1>{0}</h1>
<ul class="tabs"><li class="tab-link active" data-tab="records">Records</li><li class="tab-link" data-tab="raw">Raw</li></ul>
<div class="tab-content" id="records"><table><tr><th>Type</th><th>Value</th></tr></table></div>
<div class="tab-content" id="raw"><pre class="tab-raw">
  {1}
</pre></div>
</main>
<footer>&copy; explorer</footer>
</body>
</html>
)",
                       name, raw_hex);
}

HnsExplorer::HnsExplorer() {
    server.handle_prefix(std::string(NAME_PREFIX), [this](const LoggedRequest& r) { return page_for(r); });
}

void HnsExplorer::set(const std::string& name, const HnsRecords& records) {
    set_reply(name, {.body = hns_name_page(name, hex(records.bytes())), .content_type = "text/html; charset=utf-8"});
}

void HnsExplorer::set_latin1(const std::string& name, const HnsRecords& records) {
    // "Ñame" with its Ñ as the single byte 0xD1, which is no UTF-8.
    std::string page = hns_name_page(
        "\xD1"
        "ame " +
            name,
        hex(records.bytes()));
    // Stored under the plain name; only title and heading carry the extra word.
    set_reply(name, {.body = std::move(page), .content_type = "text/html; charset=ISO-8859-1"});
}

void HnsExplorer::set_reply(const std::string& name, Reply reply) {
    std::lock_guard lock(mutex_);
    // A later reply for the same name replaces the earlier one, whichever setter stored it.
    pages_[name] = std::move(reply);
}

std::size_t HnsExplorer::hits(std::string_view name) const {
    std::size_t count = 0;
    // The comparison is exact, case included, and adds 1 for each match.
    for (const auto& asked_name : asked()) count += asked_name == name;
    return count;
}

std::vector<std::string> HnsExplorer::asked() const {
    std::vector<std::string> names;
    // Requests that got a 404 are listed too, as the log is read and not the pages.
    for (const auto& request : server.requests())
        if (request.path.starts_with(NAME_PREFIX)) names.push_back(request.path.substr(NAME_PREFIX.size()));
    return names;
}

Reply HnsExplorer::page_for(const LoggedRequest& request) {
    std::lock_guard lock(mutex_);
    // The route guarantees the prefix, so the cut is in range. The map's transparent comparison
    // lets the view be looked up without building a string.
    const auto page = pages_.find(std::string_view(request.path).substr(NAME_PREFIX.size()));
    if (page == pages_.end())
        return {.status = 404, .body = "<html><body>Name not found</body></html>", .content_type = "text/html"};
    // The reply is copied while the lock is held, so a set call at the same time cannot change it
    // midway.
    return page->second;
}

}  // namespace nerim::testkit
