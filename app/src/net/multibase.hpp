// Multibase: a byte string as text, led by one prefix that names the encoding.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "net/bytes.hpp"

namespace nerim::net::multibase {

enum class Base {
    Identity,
    Base2,
    Base8,
    Base10,
    Base16Lower,
    Base16Upper,
    Base32HexLower,
    Base32HexUpper,
    Base32HexPadLower,
    Base32HexPadUpper,
    Base32Lower,
    Base32Upper,
    Base32PadLower,
    Base32PadUpper,
    Base32Z,
    Base36Lower,
    Base36Upper,
    Base58Flickr,
    Base58Btc,
    Base64,
    Base64Pad,
    Base64Url,
    Base64UrlPad,
    Base256Emoji,
};

struct Decoded {
    Base base;
    Bytes bytes;
};

// The text with its prefix, e.g. "b" + lower-case base32 for Base32Lower.
std::string encode(Base base, ByteView data);

// The bare encoding without the prefix (base58btc CIDv0 text, base64url ids).
std::string encode_bare(Base base, ByteView data);

// Reads a prefixed text in any of the bases above.
std::expected<Decoded, std::string> decode(std::string_view text);

// Reads a bare text in the given base.
std::expected<Bytes, std::string> decode_bare(Base base, std::string_view text);

}  // namespace nerim::net::multibase
