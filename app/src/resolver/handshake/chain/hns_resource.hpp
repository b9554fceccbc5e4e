// A Handshake name's on-chain resource (format version 0): its nameservers, glue addresses,
// synthesised addresses and texts, as a name explorer shows it in hexadecimal on the name's page.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "net/bytes.hpp"

namespace nerim::resolver::hns_chain {

struct GlueRecord {
    std::string name;  // ASCII lower-cased
    bool is_v6 = false;
    boost::asio::ip::address address;

    bool operator==(const GlueRecord&) const = default;
};

struct HnsResource {
    // NS names in record order (duplicates kept), plus each glue name not listed before it.
    std::vector<std::string> ns;
    std::vector<GlueRecord> glue;
    std::vector<boost::asio::ip::address> synth;
    std::vector<std::string> txt;  // one per character-string, invalid UTF-8 replaced by U+FFFD

    bool operator==(const HnsResource&) const = default;
};

// The text that precedes the raw resource on a name page.
inline constexpr std::string_view RAW_RESOURCE_MARKER = "class=\"tab-raw\">";

// The hexadecimal resource after the first marker, up to the next "<", trimmed; none when the
// marker, the "<" or valid hex (non-empty, even length) is missing.
std::optional<net::Bytes> scrape_raw_resource(std::string_view page);

// Decodes a whole resource; the first fault gives its text and no partial resource. Compression
// pointers in names count from the version byte.
std::expected<HnsResource, std::string> decode_hns_resource(net::ByteView data);

}  // namespace nerim::resolver::hns_chain
