/*
 * Turns byte strings into text and back, driven by one table, CODECS, which gives each base its
 * prefix, alphabet and digit width. Encoding looks the base up there; decode finds the row by the
 * text's prefix and hands the rest to decode_bare. Both directions then branch on the row's Kind:
 * digits of a fixed bit width pass through a small bit buffer, other radices through conversion of
 * the input as one large number, emoji through one code point per byte. Malformed text comes back
 * as an error string.
 */
#include "net/multibase.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <optional>

#include "net/utf8.hpp"

namespace nerim::net::multibase {
namespace {

enum class Kind { Identity, Bits, Radix, Emoji };

// For Kind::Bits the alphabet must hold 1 << bits characters, because encoding masks a digit to
// that many bits and indexes the alphabet with it. Kind::Radix takes its radix from the alphabet's
// length and leaves bits at 0.
struct Codec {
    Base base;
    std::string_view prefix;
    Kind kind;
    std::string_view alphabet;
    int bits = 0;  // per character, for Kind::Bits
    bool padded = false;
};

constexpr std::string_view B32 = "abcdefghijklmnopqrstuvwxyz234567";
constexpr std::string_view B32_UPPER = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view B32HEX = "0123456789abcdefghijklmnopqrstuv";
constexpr std::string_view B32HEX_UPPER = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
constexpr std::string_view B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view B64URL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The Identity prefix states its length because a NUL ends a C string: without the 1 it would be
// empty, and decode would match that first row for every text. The prefixes all differ and none
// begins another, so the order of the rows does not affect decode.
constexpr std::array CODECS{
    Codec{Base::Identity, std::string_view("\0", 1), Kind::Identity, ""},
    Codec{Base::Base2, "0", Kind::Bits, "01", 1},
    Codec{Base::Base8, "7", Kind::Bits, "01234567", 3},
    Codec{Base::Base10, "9", Kind::Radix, "0123456789"},
    Codec{Base::Base16Lower, "f", Kind::Bits, "0123456789abcdef", 4},
    Codec{Base::Base16Upper, "F", Kind::Bits, "0123456789ABCDEF", 4},
    Codec{Base::Base32HexLower, "v", Kind::Bits, B32HEX, 5},
    Codec{Base::Base32HexUpper, "V", Kind::Bits, B32HEX_UPPER, 5},
    Codec{Base::Base32HexPadLower, "t", Kind::Bits, B32HEX, 5, true},
    Codec{Base::Base32HexPadUpper, "T", Kind::Bits, B32HEX_UPPER, 5, true},
    Codec{Base::Base32Lower, "b", Kind::Bits, B32, 5},
    Codec{Base::Base32Upper, "B", Kind::Bits, B32_UPPER, 5},
    Codec{Base::Base32PadLower, "c", Kind::Bits, B32, 5, true},
    Codec{Base::Base32PadUpper, "C", Kind::Bits, B32_UPPER, 5, true},
    Codec{Base::Base32Z, "h", Kind::Bits, "ybndrfg8ejkmcpqxot1uwisza345h769", 5},
    Codec{Base::Base36Lower, "k", Kind::Radix, "0123456789abcdefghijklmnopqrstuvwxyz"},
    Codec{Base::Base36Upper, "K", Kind::Radix, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
    Codec{Base::Base58Flickr, "Z", Kind::Radix, "123456789abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ"},
    Codec{Base::Base58Btc, "z", Kind::Radix, "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"},
    Codec{Base::Base64, "m", Kind::Bits, B64, 6},
    Codec{Base::Base64Pad, "M", Kind::Bits, B64, 6, true},
    Codec{Base::Base64Url, "u", Kind::Bits, B64URL, 6},
    Codec{Base::Base64UrlPad, "U", Kind::Bits, B64URL, 6, true},
    Codec{Base::Base256Emoji, "\xF0\x9F\x9A\x80", Kind::Emoji, ""},
};

// One code point per byte value, in byte order.
constexpr std::string_view EMOJI_ALPHABET =
    "🚀🪐☄🛰🌌🌑🌒🌓🌔🌕🌖🌗🌘🌍🌏🌎🐉☀💻🖥💾💿😂❤😍🤣😊🙏💕😭😘👍😅👏😁🔥🥰💔💖💙😢🤔😆🙄💪😉☺👌🤗💜😔😎😇🌹🤦🎉💞"
    "✌✨🤷😱😌🌸🙌😋💗💚😏💛🙂💓🤩😄😀🖤😃💯🙈👇🎶😒🤭❣😜💋👀😪😑💥🙋😞😩😡🤪👊🥳😥🤤👉💃😳✋😚😝😴🌟😬🙃🍀🌷😻"
    "😓⭐✅🥺🌈😈🤘💦✔😣🏃💐☹🎊💘😠☝😕🌺🎂🌻😐🖕💝🙊😹🗣💫💀👑🎵🤞😛🔴😤🌼😫⚽🤙☕🏆🤫👈😮🙆🍻🍃🐶💁😲🌿🧡🎁⚡🌞"
    "🎈❌✊👋😰🤨😶🤝🚶💰🍓💢🤟🙁🚨💨🤬✈🎀🍺🤓😙💟🌱😖👶🥴▶➡❓💎💸⬇😨🌚🦋😷🕺⚠🙅😟😵👎🤲🤠🤧📌🔵💅🧐🐾🍒😗🤑"
    "🌊🤯🐷☎💧😯💆👆🎤🙇🍑❄🌴💣🐸💌📍🥀🤢👅💡💩👐📸👻🤐🤮🎼🥵🚩🍎🍊👼💍📣🥂";

// Texts this long are no identifiers; refusing them keeps the quadratic radix
// conversion cheap on hostile input.
constexpr std::size_t MAX_RADIX_TEXT = 4096;

// The search result is dereferenced unchecked, so each Base needs a row in CODECS; an enumerator
// without one would read past the array.
const Codec& codec_of(Base base) { return *std::ranges::find(CODECS, base, &Codec::base); }

int digit_of(std::string_view alphabet, char c) {
    auto at = alphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Characters in the shortest run that fills whole bytes: 5 bits give lcm 40, so 8 characters; 6
// bits give 24, so 4 characters.
std::size_t block_chars(int bits) { return static_cast<std::size_t>(std::lcm(bits, 8) / bits); }

// Bytes enter at the low end of buffer and digits leave from the top of the held bits. In base64
// the byte 0x66 gives 0x66 >> 2 = 25, 'Z', and leaves two bits, which become 'g'; padding makes it
// "Zg==".
std::string encode_bits(const Codec& codec, ByteView data) {
    std::string out;
    unsigned buffer = 0;
    int held = 0;
    for (auto b : data) {
        buffer = (buffer << 8 | b) & 0xffff;
        held += 8;
        while (held >= codec.bits) {
            held -= codec.bits;
            out.push_back(codec.alphabet[(buffer >> held) & ((1u << codec.bits) - 1)]);
        }
    }
    // The leftover bits move to the top of a last digit, with zeros below: binary 10 becomes
    // 100000, digit 32. decode_bits insists on those zeros.
    if (held > 0) out.push_back(codec.alphabet[(buffer << (codec.bits - held)) & ((1u << codec.bits) - 1)]);
    if (codec.padded)
        while (out.size() % block_chars(codec.bits) != 0) out.push_back('=');
    return out;
}

std::expected<Bytes, std::string> decode_bits(const Codec& codec, std::string_view text) {
    if (codec.padded) {
        if (text.size() % block_chars(codec.bits) != 0) return std::unexpected("invalid padding");
        auto end = text.find_last_not_of('=');
        std::size_t kept = end == std::string_view::npos ? 0 : end + 1;
        // Padding is always shorter than a block, so "====" is refused in base64 while an empty
        // text passes.
        if (text.size() - kept >= block_chars(codec.bits)) return std::unexpected("invalid padding");
        text = text.substr(0, kept);
    }
    std::size_t total_bits = text.size() * static_cast<std::size_t>(codec.bits);
    // What is left after the whole bytes must be less than one digit. In base32 two characters
    // hold 10 bits and leave 2, which is fine; three hold 15 and leave 7, so the third adds no
    // byte and is refused.
    if (total_bits % 8 >= static_cast<std::size_t>(codec.bits)) return std::unexpected("invalid length");
    Bytes out;
    out.reserve(total_bits / 8);
    unsigned buffer = 0;
    int held = 0;
    for (char c : text) {
        int digit = digit_of(codec.alphabet, c);
        if (digit < 0) return std::unexpected("invalid character");
        buffer = (buffer << codec.bits | static_cast<unsigned>(digit)) & 0xffff;
        held += codec.bits;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<std::uint8_t>(buffer >> held));
        }
    }
    // Keeps one spelling per byte string: in base64 "Zg" is 0x66, and "Zh" would give the same
    // byte with 0001 left over.
    if ((buffer & ((1u << held) - 1)) != 0) return std::unexpected("non-zero trailing bits");
    return out;
}

// Reads the bytes as one big-endian number: for each byte the digits so far are multiplied by 256
// and the byte is added. In base 10 the bytes 1, 0 give the digit 1, then a carry of 256, which
// leaves 6 and appends 5 and 2; read backwards that is "256".
std::string encode_radix(const Codec& codec, ByteView data) {
    const unsigned radix = static_cast<unsigned>(codec.alphabet.size());
    // Leading zero bytes would vanish in a number, so each is written as the alphabet's first
    // character: in base 10 the bytes 0, 5 become "05".
    std::size_t zeros = 0;
    while (zeros < data.size() && data[zeros] == 0) ++zeros;
    std::vector<std::uint8_t> digits;  // least significant first
    for (auto b : data.subspan(zeros)) {
        unsigned carry = b;
        for (auto& d : digits) {
            carry += unsigned{d} << 8;
            d = static_cast<std::uint8_t>(carry % radix);
            carry /= radix;
        }
        for (; carry > 0; carry /= radix) digits.push_back(static_cast<std::uint8_t>(carry % radix));
    }
    std::string out(zeros, codec.alphabet[0]);
    for (auto d = digits.rbegin(); d != digits.rend(); ++d) out.push_back(codec.alphabet[*d]);
    return out;
}

// Reverses encode_radix by multiplying the bytes so far by the radix and adding each digit. "256"
// grows from 2 to 25 to 256, held as 0, 1 and reversed to the bytes 1, 0.
std::expected<Bytes, std::string> decode_radix(const Codec& codec, std::string_view text) {
    if (text.size() > MAX_RADIX_TEXT) return std::unexpected("input too long");
    const unsigned radix = static_cast<unsigned>(codec.alphabet.size());
    std::size_t zeros = 0;
    while (zeros < text.size() && text[zeros] == codec.alphabet[0]) ++zeros;
    Bytes value;  // least significant first
    for (char c : text.substr(zeros)) {
        int digit = digit_of(codec.alphabet, c);
        if (digit < 0) return std::unexpected("invalid character");
        unsigned carry = static_cast<unsigned>(digit);
        for (auto& b : value) {
            carry += unsigned{b} * radix;
            b = static_cast<std::uint8_t>(carry & 0xff);
            carry >>= 8;
        }
        for (; carry > 0; carry >>= 8) value.push_back(static_cast<std::uint8_t>(carry & 0xff));
    }
    Bytes out(zeros, 0);
    out.insert(out.end(), value.rbegin(), value.rend());
    return out;
}

// Built once, on first use. The dereference relies on the alphabet being valid UTF-8, and
// encode_emoji indexes the result with a byte, so it must have an entry for all 256 values.
const std::vector<char32_t>& emoji_code_points() {
    static const std::vector<char32_t> points = *utf8::code_points(as_bytes(EMOJI_ALPHABET));
    return points;
}

// The lead byte takes the top bits and each later byte six more. U+2604 falls in the third branch
// and gives E2 98 84.
std::string utf8_of(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xc0 | cp >> 6));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | cp >> 12));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | cp >> 18));
        out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
    return out;
}

std::string encode_emoji(ByteView data) {
    std::string out;
    for (auto b : data) out += utf8_of(emoji_code_points()[b]);
    return out;
}

std::expected<Bytes, std::string> decode_emoji(std::string_view text) {
    static const std::map<char32_t, std::uint8_t> byte_of = [] {
        std::map<char32_t, std::uint8_t> table;
        for (std::size_t i = 0; i < emoji_code_points().size(); ++i)
            table.emplace(emoji_code_points()[i], static_cast<std::uint8_t>(i));
        return table;
    }();
    auto points = utf8::code_points(as_bytes(text));
    if (!points) return std::unexpected("invalid character");
    Bytes out;
    for (char32_t cp : *points) {
        auto found = byte_of.find(cp);
        if (found == byte_of.end()) return std::unexpected("invalid character");
        out.push_back(found->second);
    }
    return out;
}

}  // namespace

std::string encode_bare(Base base, ByteView data) {
    const Codec& codec = codec_of(base);
    switch (codec.kind) {
    case Kind::Identity: return std::string(as_text(data));
    case Kind::Bits: return encode_bits(codec, data);
    case Kind::Radix: return encode_radix(codec, data);
    case Kind::Emoji: return encode_emoji(data);
    }
    return {};
}

std::string encode(Base base, ByteView data) { return std::string(codec_of(base).prefix) + encode_bare(base, data); }

std::expected<Bytes, std::string> decode_bare(Base base, std::string_view text) {
    const Codec& codec = codec_of(base);
    switch (codec.kind) {
    case Kind::Identity: return Bytes(as_bytes(text).begin(), as_bytes(text).end());
    case Kind::Bits: return decode_bits(codec, text);
    case Kind::Radix: return decode_radix(codec, text);
    case Kind::Emoji: return decode_emoji(text);
    }
    return std::unexpected("unknown base");
}

std::expected<Decoded, std::string> decode(std::string_view text) {
    if (text.empty()) return std::unexpected("empty multibase text");
    for (const Codec& codec : CODECS) {
        if (!text.starts_with(codec.prefix)) continue;
        // In the Bits and Radix bases nothing after the prefix is no error: "z" alone gives zero
        // bytes.
        auto bytes = decode_bare(codec.base, text.substr(codec.prefix.size()));
        if (!bytes) return std::unexpected(bytes.error());
        return Decoded{codec.base, std::move(*bytes)};
    }
    return std::unexpected("unknown multibase prefix");
}

}  // namespace nerim::net::multibase
