/*
 * Parses a URL, absolute or relative to a base, into normalised parts and writes them back as
 * text. Url::parse cleans the input, finds the scheme and whether it is a special one, then goes
 * one of three ways: resolve against the base, take the rest without an authority, or split off
 * credentials, host and port. The parts are normalised and percent-encoded before they are stored,
 * so serialise just joins them. Failures come back as UrlError. url_for_display works on the raw
 * text and does not parse.
 */
#include "net/url.hpp"

#include <arpa/inet.h>
#include <idn2.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "ascii/ascii.hpp"

namespace nerim::net {
namespace {

// The name is compared exactly, so the scheme looked up must already be lower-case. A port equal
// to default_port is left out of the parsed URL; file has none, and Url::parse refuses a port
// there.
struct SpecialScheme {
    std::string_view name;
    std::optional<std::uint16_t> default_port;
};

constexpr std::array<SpecialScheme, 6> SPECIAL_SCHEMES{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

const SpecialScheme* special_scheme(std::string_view scheme) {
    for (const auto& special : SPECIAL_SCHEMES) {
        if (special.name == scheme) return &special;
    }
    return nullptr;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere go too.
std::string clean(std::string_view input) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and count
    // as a control.
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
    std::string cleaned;
    cleaned.reserve(input.size());
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    }
    return cleaned;
}

// The length of a leading "scheme:" without its colon, if the text starts with one.
std::optional<std::size_t> scheme_length(std::string_view text) {
    if (text.empty() || !is_ascii_alpha(text.front())) return std::nullopt;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        // Whatever stands before the colon counts, even a host name: "localhost:8080" has the
        // scheme "localhost".
        if (c == ':') return i;
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return std::nullopt;
}

std::unexpected<UrlError> bad_host(std::string_view text) {
    return std::unexpected(UrlError{UrlError::Kind::Host, std::string(text)});
}
std::unexpected<UrlError> bad_port() { return std::unexpected(UrlError{UrlError::Kind::Port, "invalid port number"}); }
std::unexpected<UrlError> no_base(std::string_view text) {
    return std::unexpected(UrlError{UrlError::Kind::NoBase, std::string(text)});
}

// ---- percent-encoding ---------------------------------------------------------------------

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// '%' is in none of the sets, so escapes already in the input stay as they are and are not encoded
// twice. Non-ASCII text is encoded byte by byte: "é" in UTF-8 becomes "%C3%A9".
bool needs_encoding(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    auto any_of = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
    switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return any_of(" \"<>`");
    case EncodeSet::Query: return any_of(" \"#<>");
    case EncodeSet::SpecialQuery: return any_of(" \"#<>'");
    case EncodeSet::Path: return any_of(" \"#<>?`{}");
    case EncodeSet::Userinfo: return any_of(" \"#<>?`{}/:;=@[\\]^|");
    }
    return false;
}

std::string percent_encode(std::string_view text, EncodeSet set) {
    std::string encoded;
    encoded.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (needs_encoding(byte, set)) encoded += fmt::format("%{:02X}", byte);
        else encoded.push_back(c);
    }
    return encoded;
}

// ---- hosts --------------------------------------------------------------------------------

// The IPv4 number of one dotted part: "0x" hexadecimal, a leading "0" octal, else decimal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
        const int digit = ascii::hex_digit(c);
        // Refuses "08", since 8 is no octal digit, while "010" gives 8.
        if (digit < 0 || digit >= radix) return std::nullopt;
        // The cap of 2^40 lies above the largest limit in parse_ipv4, 2^32, and cap * 16 + 15
        // still fits 64 bits, so a long run of digits cannot wrap round to a small number.
        value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);  // stays "too big"
    }
    return value;
}

// Returns one part more than there are dots, so at least one, which lets callers use back()
// unchecked; "a." gives "a" and an empty part. The parts are views into host.
std::vector<std::string_view> split_dots(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = host.find('.', start);
        parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// A host whose last label is a number is an IPv4 address or nothing.
bool ends_in_number(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
    return !last.empty() && ipv4_number(last).has_value();
}

std::expected<std::string, UrlError> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return bad_host("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = part.empty() ? std::nullopt : ipv4_number(part);
        if (!number) return bad_host("invalid IPv4 address");
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return bad_host("invalid IPv4 address");
    }
    // One to four numbers get here, so the limit runs from 2^32 for a single part down to 2^8 for
    // the last of four.
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return bad_host("invalid IPv4 address");
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                       address & 0xFF);
}

// Lower-case hexadecimal pieces, the first longest run of two or more zero pieces as "::".
std::string serialise_ipv6(const std::array<std::uint16_t, 8>& pieces) {
    // Starting at a length of 1 keeps a lone zero piece as "0", and the strict comparison below
    // keeps the first of two equal runs.
    int best_start = -1, best_length = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string text = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            // The piece before has already written one ':', so only a run at the very start writes
            // both: 2001:db8:0:0:0:0:0:1 becomes "[2001:db8::1]".
            text += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        text += fmt::format("{:x}", pieces[i]);
        if (i < 7) text += ':';
    }
    return text + "]";
}

std::expected<std::string, UrlError> parse_ipv6(std::string_view inner) {
    const std::string address(inner);
    std::array<unsigned char, 16> bytes{};
    // The copy gives inet_pton a NUL-terminated string. A '%' would begin a zone id, which is
    // refused.
    if (address.find('%') != std::string::npos || inet_pton(AF_INET6, address.c_str(), bytes.data()) != 1) {
        return bad_host("invalid IPv6 address");
    }
    std::array<std::uint16_t, 8> pieces{};
    for (int i = 0; i < 8; ++i) pieces[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    return serialise_ipv6(pieces);
}

// parse_special_host decodes escapes before this test, so a '%' found here is part of the name
// itself and is refused.
bool is_forbidden_in_domain(unsigned char c) {
    return c <= 0x20 || c == 0x7F ||
           std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_forbidden_in_opaque_host(unsigned char c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\r' ||
           std::string_view(" #/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

// ASCII names are lower-cased; others are mapped to A-labels by UTS #46 (IDNA).
std::expected<std::string, UrlError> domain_to_ascii(const std::string& domain) {
    const bool all_ascii =
        std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (all_ascii) return ascii::lower(domain);
    char* out = nullptr;
    if (idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK) {
        return bad_host("invalid international domain name");
    }
    // The library allocates the result; owned frees it once ascii::lower has made the string that
    // is returned.
    std::unique_ptr<char, decltype(&idn2_free)> owned(out, &idn2_free);
    return ascii::lower(out);
}

std::expected<std::string, UrlError> parse_special_host(std::string_view raw) {
    if (raw.starts_with('[')) {
        if (!raw.ends_with(']') || raw.size() < 2) return bad_host("invalid IPv6 address");
        return parse_ipv6(raw.substr(1, raw.size() - 2));
    }
    auto domain = domain_to_ascii(ascii::percent_decode(raw));
    if (!domain) return domain;
    if (domain->empty()) return bad_host("empty host");
    for (char c : *domain) {
        if (is_forbidden_in_domain(static_cast<unsigned char>(c))) return bad_host("invalid domain character");
    }
    if (ends_in_number(*domain)) return parse_ipv4(*domain);
    return domain;
}

// Hosts of non-special schemes keep their case and escapes, and a numeric one is not read as IPv4;
// only the bracketed IPv6 form is normalised.
std::expected<std::string, UrlError> parse_opaque_host(std::string_view raw) {
    if (raw.starts_with('[')) {
        if (!raw.ends_with(']') || raw.size() < 2) return bad_host("invalid IPv6 address");
        return parse_ipv6(raw.substr(1, raw.size() - 2));
    }
    for (char c : raw) {
        if (is_forbidden_in_opaque_host(static_cast<unsigned char>(c))) return bad_host("invalid host character");
    }
    return percent_encode(raw, EncodeSet::C0Control);
}

std::expected<std::optional<std::uint16_t>, UrlError> parse_port(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint32_t port = 0;
    for (char c : digits) {
        if (!is_ascii_digit(c)) return bad_port();
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing after each digit keeps port at 655359 or less, so it cannot wrap however many
        // digits follow. Leading zeros are accepted: "0080" is 80.
        if (port > 65535) return bad_port();
    }
    return static_cast<std::uint16_t>(port);
}

// ---- paths --------------------------------------------------------------------------------

// "%2e" spells a dot: such segments are written as plain dots so that they are removed as well.
std::string plain_dot_segments(std::string_view path) {
    // Runs on the encoded path, where '%' is untouched. Without this step without_dot_segments
    // would take the middle of "/a/%2E%2e/b" for an ordinary name.
    std::string out;
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        const auto segment =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        const std::string lower = ascii::lower(segment);
        if (lower == "%2e") out += ".";
        else if (lower == ".%2e" || lower == "%2e." || lower == "%2e%2e") out += "..";
        else out += segment;
        if (slash == std::string_view::npos) return out;
        out += '/';
        start = slash + 1;
    }
}

// An absent query or fragment differs from an empty one: "a?" has an empty query, and serialise
// writes its '?' back.
struct Tail {
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// "path?query#fragment", each part percent-encoded by its own rules.
Tail split_tail(std::string_view text, bool special, bool opaque) {
    Tail tail;
    // The '#' is cut first, since a '?' after it belongs to the fragment: "a#b?c" has no query.
    if (const auto hash = text.find('#'); hash != std::string_view::npos) {
        tail.fragment = percent_encode(text.substr(hash + 1), EncodeSet::Fragment);
        text = text.substr(0, hash);
    }
    if (const auto question = text.find('?'); question != std::string_view::npos) {
        tail.query = percent_encode(text.substr(question + 1), special ? EncodeSet::SpecialQuery : EncodeSet::Query);
        text = text.substr(0, question);
    }
    tail.path =
        opaque ? percent_encode(text, EncodeSet::C0Control) : plain_dot_segments(percent_encode(text, EncodeSet::Path));
    return tail;
}

// A "/"-led path without its "." and ".." segments; a path ending in one ends in "/".
std::string without_dot_segments(std::string_view path) {
    // Used as a stack: "/a/b/../c" pushes a and b, pops b and pushes c. An empty last entry stands
    // for the closing slash, so "/a/b/.." gives "/a/". A ".." at the root has nothing to pop and
    // is dropped.
    std::vector<std::string_view> kept;
    // Steps over the leading "/". On an empty path substr would throw, so callers make sure of the
    // slash first.
    std::size_t start = 1;
    while (true) {
        const auto slash = path.find('/', start);
        const bool last = slash == std::string_view::npos;
        const auto segment = path.substr(start, last ? std::string_view::npos : slash - start);
        if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
            if (last) kept.emplace_back();
        } else if (segment == ".") {
            if (last) kept.emplace_back();
        } else {
            kept.push_back(segment);
        }
        if (last) break;
        start = slash + 1;
    }
    std::string out;
    for (const auto segment : kept) out += fmt::format("/{}", segment);
    return out.empty() ? "/" : out;
}

// The reference's path and query resolved against the base's: a relative path replaces the
// base's last segment, an empty one keeps the base's path (and its query, unless it has one).
Tail resolve_tail(const Tail& reference, const Tail& base) {
    Tail resolved;
    resolved.fragment = reference.fragment;
    if (reference.path.empty()) {
        resolved.path = base.path;
        resolved.query = reference.query ? reference.query : base.query;
        return resolved;
    }
    // Cutting just after the last '/' keeps that slash: "c" against "/a/b" merges to "/a/c".
    const std::string merged = reference.path.starts_with('/')
                                   ? reference.path
                                   : base.path.substr(0, base.path.rfind('/') + 1) + reference.path;
    resolved.path = without_dot_segments(merged);
    resolved.query = reference.query;
    return resolved;
}

}  // namespace

std::optional<std::string_view> Url::host() const {
    if (!host_ || host_->empty()) return std::nullopt;
    return *host_;
}

std::string Url::href() const { return serialise(true); }
std::string Url::href_without_credentials() const { return serialise(false); }

std::string Url::serialise(bool with_credentials) const {
    std::string text = scheme_ + ":";
    if (host_) {
        text += "//";
        if (with_credentials && (!username_.empty() || !password_.empty())) {
            text += username_;
            if (!password_.empty()) text += ":" + password_;
            text += "@";
        }
        text += *host_;
        if (port_) text += fmt::format(":{}", *port_);
    }
    text += path_;
    if (query_) text += "?" + *query_;
    if (fragment_) text += "#" + *fragment_;
    return text;
}

std::expected<Url, UrlError> Url::parse(std::string_view input, const Url* base) {
    std::string text = clean(input);
    const auto scheme_end = scheme_length(text);
    const std::string scheme = scheme_end ? ascii::lower(std::string_view(text).substr(0, *scheme_end))
                                          : (base ? base->scheme_ : std::string());
    // Past this check a missing scheme implies a base, which is why the relative branch can use
    // base without testing it.
    if (!scheme_end && !base) return no_base("relative URL without a base");
    const SpecialScheme* special = special_scheme(scheme);
    std::string rest = scheme_end ? text.substr(*scheme_end + 1) : text;

    // Special URLs read "\" as "/" before the query.
    if (special) {
        const auto end = rest.find_first_of("?#");
        // Has to come before the tests for "//", so that "http:\\h" is seen to have an authority.
        // min covers a text without '?' or '#', where end is npos.
        std::replace(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(std::min(end, rest.size())), '\\', '/');
    }

    // A special URL of the base's scheme without an authority is a relative reference.
    const bool relative = !scheme_end || (special && base && base->scheme_ == scheme && !rest.starts_with("//"));
    if (relative) {
        // A base such as "mailto:x" has no segments to resolve against, so just its fragment can
        // be replaced.
        if (base->opaque_ && !rest.starts_with('#')) return no_base("relative URL with a base that cannot be a base");
        // Takes nothing but the scheme from the base. The new text has a scheme and is parsed
        // without a base, so this recurses once.
        if (rest.starts_with("//")) return parse(fmt::format("{}:{}", scheme, rest), nullptr);
        // The copy carries over the base's credentials, host and port; the base's fragment is
        // never inherited.
        Url url = *base;
        url.fragment_.reset();
        if (rest.empty()) return url;
        auto reference = split_tail(rest, special != nullptr, false);
        if (rest.starts_with('#')) {
            url.fragment_ = std::move(reference.fragment);
            return url;
        }
        // An empty base path stands for "/", so that the merged path has the leading slash
        // without_dot_segments needs.
        auto resolved = resolve_tail(reference, Tail{url.path_.empty() ? "/" : url.path_, url.query_, std::nullopt});
        url.path_ = std::move(resolved.path);
        url.query_ = std::move(resolved.query);
        url.fragment_ = std::move(resolved.fragment);
        return url;
    }

    Url url;
    url.scheme_ = scheme;
    // For special schemes other than file an authority is assumed even without slashes: "http:h/x"
    // with no base has the host h.
    const bool has_authority = special ? (scheme != "file" || rest.starts_with("//")) : rest.starts_with("//");
    if (!has_authority) {
        // "mailto:x", "file:/x": no host at all (a file URL's empty host).
        url.opaque_ = !special;
        if (special) url.host_ = "";
        auto tail = split_tail(rest, special != nullptr, !special);
        url.path_ = std::move(tail.path);
        url.query_ = std::move(tail.query);
        url.fragment_ = std::move(tail.fragment);
        if (special) url.path_ = without_dot_segments(url.path_.starts_with('/') ? url.path_ : "/" + url.path_);
        return url;
    }

    // Special URLs take any number of slashes before the authority; file URLs exactly two.
    const std::size_t slashes = special && scheme != "file" ? rest.find_first_not_of('/') : 2;
    // If nothing but slashes follows the scheme, the search gives npos; min then empties rest, and
    // the empty host is refused below.
    rest.erase(0, std::min(slashes, rest.size()));
    const auto authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = std::string_view(rest).substr(0, authority_end);

    // The last '@' ends the credentials and the first ':' splits them: in "u@x:p:q@h" the user is
    // "u%40x", the password "p%3Aq" and the host h.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const auto userinfo = authority.substr(0, at);
        const auto colon = userinfo.find(':');
        url.username_ = percent_encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
        if (colon != std::string_view::npos)
            url.password_ = percent_encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
        authority.remove_prefix(at + 1);
    }

    std::string_view host_text = authority;
    std::string_view port_text;
    // The search for the port's colon starts at the ']', since an IPv6 address has colons of its
    // own. "[::1" without a ']' is cut at its first colon, and the "[" that is left is refused as
    // a host.
    const auto bracket_end = authority.starts_with('[') ? authority.find(']') : 0;
    if (const auto colon = authority.find(':', bracket_end == std::string_view::npos ? 0 : bracket_end);
        colon != std::string_view::npos) {
        host_text = authority.substr(0, colon);
        port_text = authority.substr(colon + 1);
    }
    if (special && scheme != "file" && host_text.empty()) return bad_host("empty host");
    // File and non-special URLs may have an empty host, but not with credentials or a port beside
    // it.
    if (host_text.empty() && (!url.username_.empty() || !url.password_.empty() || !port_text.empty())) {
        return bad_host("empty host");
    }

    auto host = host_text.empty() ? std::expected<std::string, UrlError>(std::string())
                : special         ? parse_special_host(host_text)
                                  : parse_opaque_host(host_text);
    if (!host) return std::unexpected(host.error());
    url.host_ = scheme == "file" && *host == "localhost" ? std::string() : std::move(*host);

    auto port = parse_port(port_text);
    if (!port) return std::unexpected(port.error());
    if (*port && special && special->default_port != **port) url.port_ = *port;
    if (*port && !special) url.port_ = *port;
    if (*port && scheme == "file") return bad_port();

    auto tail = split_tail(std::string_view(rest).substr(authority_end), special != nullptr, false);
    if (special || !tail.path.empty()) {
        if (!tail.path.starts_with('/')) tail.path.insert(0, "/");
        tail.path = without_dot_segments(tail.path);
    }
    url.path_ = std::move(tail.path);
    url.query_ = std::move(tail.query);
    url.fragment_ = std::move(tail.fragment);
    return url;
}

std::string url_for_display(std::string_view url) {
    auto scheme_end = url.find("://");
    std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    std::size_t authority_end = url.find_first_of("/?#", authority);
    auto at = url.substr(0, authority_end).rfind('@');
    if (at == std::string_view::npos || at < authority) return std::string(url);
    return std::string(url.substr(0, authority)) + std::string(url.substr(at + 1));
}

std::optional<std::string> endpoint_url_error(std::string_view url) {
    auto parsed = Url::parse(url);
    if (!parsed) return std::move(parsed.error().text);
    if (!parsed->host()) return "no host in the URL";
    return std::nullopt;
}

}  // namespace nerim::net
