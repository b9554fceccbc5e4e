// The ASCII rules of protocol text (names, headers, URLs, log filters): case, blanks, hexadecimal
// digits and percent-escapes. They never follow the user's locale and never touch a byte above
// 0x7F, so that a name compares the same on every machine. Every layer reads such text, the
// lowest ones too, which is why these rules sit below all of them.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nerim::ascii {

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string lower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) c = lower(c);
    return lowered;
}

constexpr bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

constexpr bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// Whether `part` occurs in `text`, ASCII letters matching in either case; a skipping search, so a
// long text is read in a fraction of its bytes.
inline bool contains_ignoring_case(std::string_view text, std::string_view part) {
    const auto hash = [](char c) { return std::hash<char>{}(lower(c)); };
    const auto same = [](char a, char b) { return lower(a) == lower(b); };
    const std::boyer_moore_horspool_searcher searcher(part.begin(), part.end(), hash, same);
    return std::search(text.begin(), text.end(), searcher) != text.end();
}

// C's white space: space, tab, line feed, vertical tab, form feed, carriage return.
inline constexpr std::string_view WHITE_SPACE = " \t\n\v\f\r";

// The text without leading and trailing `blanks`.
constexpr std::string_view trim(std::string_view text, std::string_view blanks = WHITE_SPACE) {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The value of a hexadecimal digit of either case, or -1.
constexpr int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr bool is_hex_digit(char c) { return hex_digit(c) >= 0; }

namespace detail {

// The byte of the "%XX" escape at `at`, if there is a whole one.
constexpr std::optional<char> escaped_byte(std::string_view text, std::size_t at) {
    if (text[at] != '%' || at + 2 >= text.size()) return std::nullopt;
    const int high = hex_digit(text[at + 1]);
    const int low = hex_digit(text[at + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    return static_cast<char>(high * 16 + low);
}

}  // namespace detail

// "%" and two hexadecimal digits is a byte; any other "%" stays as it is, and so does "+".
inline std::string percent_decode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (const auto byte = detail::escaped_byte(text, i)) {
            decoded.push_back(*byte);
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

// As percent_decode, but none when a "%" starts no whole escape.
inline std::optional<std::string> percent_decode_strictly(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && !detail::escaped_byte(text, i)) return std::nullopt;
    }
    return percent_decode(text);
}

// True when a "/"-separated path has a "." or ".." segment, which would climb within or out of
// the tree it is read in once a server or a client library resolves it.
inline bool has_dot_segment(std::string_view path) {
    for (;;) {
        const auto slash = path.find('/');
        const auto segment = path.substr(0, slash);
        if (segment == "." || segment == "..") return true;
        if (slash == std::string_view::npos) return false;
        path.remove_prefix(slash + 1);
    }
}

}  // namespace nerim::ascii
