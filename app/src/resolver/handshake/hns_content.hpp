// What Handshake DNS answers point at: a TXT text naming content (DNSLink, Arweave, a URL, a
// CID), or the address records of a web server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "resolver/resolver.hpp"

namespace nerim::resolver::handshake {

// The content a TXT text names, tried in a fixed order of prefixes (case-sensitive); none for
// anything else.
std::optional<ContentTarget> parse_txt_target(std::string_view text);

// The web address of an answer record's data: "http://{}" for A, "http://[{}]" for AAAA,
// "https://{}" (trailing dots removed) for CNAME; none when nothing is left after trimming.
std::optional<std::string> address_record_url(std::uint16_t rtype, std::string_view data);

// Rcode names of log lines and error texts.
std::string_view rcode_name(std::uint8_t rcode);

}  // namespace nerim::resolver::handshake
