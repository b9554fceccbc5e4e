// Decoding page bytes by the character set their content type names, with the label rules of
// the WHATWG Encoding Standard ("latin1" and "ascii" mean windows-1252, and so on) and glibc's
// iconv underneath.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/bytes.hpp"

namespace nerim::net::charset {

// The standard name of the encoding a label stands for ("Latin1 " -> "windows-1252"),
// none for a label the standard does not know. Labels match without regard to ASCII case
// and surrounding white space.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The value of the charset parameter of a content type, quotes removed; none without one.
std::optional<std::string_view> charset_parameter(std::string_view content_type);

// The bytes as UTF-8 text. Without a charset, or with UTF-8 or an unknown label, the bytes are
// read as UTF-8 exactly as they are. A page that declares another charset is decoded by it,
// after the standard's byte-order-mark check. Every undecodable sequence becomes U+FFFD.
std::string decode(net::ByteView bytes, std::string_view content_type);

}  // namespace nerim::net::charset
