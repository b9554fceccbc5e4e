/*
 * Turns resolver results into text and decides whether a target's text may be put in a gateway
 * URL. Both jobs visit the ContentTarget variant: debug_text renders each alternative for logs,
 * while unfetchable returns a reason to refuse it, or nothing. The refusal path splits
 * "<root>[/<path>]" at the first slash, tests the root with is_cid_text or is_ipns_name, and then
 * tests the rest. The functions keep no state, so calls need no order.
 */
#include "resolver/resolver.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ascii/ascii.hpp"
#include "net/cid.hpp"
#include "outside_json/outside_json.hpp"
#include "store/record_codec.hpp"

namespace nerim::resolver {
namespace {

// 32 bytes in unpadded base64url.
constexpr std::size_t ARWEAVE_ID_CHARACTERS = 43;

struct DebugText {
    std::string operator()(const Ipfs& t) const { return "Ipfs(" + store::detail::quoted(t.cid) + ")"; }
    std::string operator()(const IpnsPath& t) const { return "IpnsPath(" + store::detail::quoted(t.name) + ")"; }
    std::string operator()(const Arweave& t) const { return "Arweave(" + store::detail::quoted(t.id) + ")"; }
    std::string operator()(const Http& t) const { return "Http(" + store::detail::quoted(t.url) + ")"; }
    // Dereferences the manifest pointer, so the target must not be a moved-from Agent.
    std::string operator()(const Agent& t) const {
        std::string out = "Agent(";
        t.manifest->debug_fmt(out);
        out += ')';
        return out;
    }
};

bool is_letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Where char is signed, UTF-8 bytes are negative; without the cast they would fail the 0x80
// comparison.
bool is_dns_label_byte(char c) { return is_letter_or_digit(c) || c == '-' || static_cast<unsigned char>(c) >= 0x80; }

// Takes one label per pass. "a.eth" checks "a", then "eth", and succeeds when no dot is left;
// "a..eth" and "a.eth." fail on an empty label.
bool is_dns_name(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    for (;;) {
        const auto dot = name.find('.');
        const auto label = name.substr(0, dot);
        if (label.empty() || label.size() > 63 || !std::ranges::all_of(label, is_dns_label_byte) ||
            label.front() == '-' || label.back() == '-')
            return false;
        if (dot == std::string_view::npos) return true;
        name.remove_prefix(dot + 1);
    }
}

bool is_base64url_byte(char c) { return is_letter_or_digit(c) || c == '-' || c == '_'; }

// A path after an IPNS name stays below it: checked as written and once percent-decoded, as a
// gateway reads it.
bool is_plain_subpath(std::string_view path) {
    // As written, "?" or "#" would end the URL's path. Their percent-encoded forms stay path data,
    // so the decoded check below leaves them out.
    if (path.find_first_of("?#\\") != std::string_view::npos) return false;
    const std::string decoded = ascii::percent_decode(path);
    // The explicit length 4 is needed because the set starts with NUL; a plain C string would be
    // an empty set.
    if (decoded.find_first_of(std::string_view("\0\r\n\\", 4)) != std::string::npos) return false;
    return !ascii::has_dot_segment(decoded);
}

std::string quoted_record(std::string_view text) { return "\"" + outside_json::excerpt(text) + "\""; }

// Where a record's "<root>[/<path>]" text fails: its root is no name of its kind, or its path
// climbs out of the root.
enum class RootedFault { None, Root, Path };

// The root is tested first, so text with both faults reports Root. Without a slash, substr(0,
// npos) yields the whole text and no path is tested.
RootedFault rooted_fault(std::string_view text, bool (*is_root)(std::string_view)) {
    const auto slash = text.find('/');
    if (!is_root(text.substr(0, slash))) return RootedFault::Root;
    if (slash != std::string_view::npos && !is_plain_subpath(text.substr(slash + 1))) return RootedFault::Path;
    return RootedFault::None;
}

struct Unfetchable {
    std::optional<std::string> operator()(const Ipfs& t) const {
        switch (rooted_fault(t.cid, is_cid_text)) {
        case RootedFault::Root: return fmt::format("Invalid IPFS CID: {} is not a CID", quoted_record(t.cid));
        case RootedFault::Path: return fmt::format("Invalid IPFS path: {} leaves its CID", quoted_record(t.cid));
        case RootedFault::None: break;
        }
        return std::nullopt;
    }
    std::optional<std::string> operator()(const IpnsPath& t) const {
        switch (rooted_fault(t.name, is_ipns_name)) {
        case RootedFault::Root:
            return fmt::format("Invalid IPNS name: {} is neither a CID nor a DNS name", quoted_record(t.name));
        case RootedFault::Path: return fmt::format("Invalid IPNS path: {} leaves its name", quoted_record(t.name));
        case RootedFault::None: break;
        }
        return std::nullopt;
    }
    std::optional<std::string> operator()(const Arweave& t) const {
        if (is_arweave_id(t.id)) return std::nullopt;
        return fmt::format("Invalid Arweave transaction id: {} is not 43 base64url characters", quoted_record(t.id));
    }
    // Catches Http and Agent, which carry no gateway path. An alternative added to the variant
    // also lands here and passes unchecked until it gets its own overload.
    std::optional<std::string> operator()(const auto&) const { return std::nullopt; }
};

}  // namespace

std::string debug_text(const ContentTarget& target) { return std::visit(DebugText{}, target); }

std::string agent_summary(const store::AgentManifest& manifest) {
    std::string name = manifest.name ? "Some(" + store::detail::quoted(*manifest.name) + ")" : "None";
    std::string protocols;
    for (const auto& protocol : manifest.protocols)
        protocols += (protocols.empty() ? "" : ", ") + store::detail::quoted(protocol);
    return fmt::format("Agent(name={}, protocols=[{}])", name, protocols);
}

bool is_cid_text(std::string_view text) {
    // all_of accepts an empty range, hence the explicit test. The byte check runs before parsing
    // to refuse multibase texts containing characters such as "/" or "+".
    return !text.empty() && std::ranges::all_of(text, is_base64url_byte) && net::Cid::parse(text).has_value();
}

// A CID longer than 63 characters, or one containing "_", is no DNS label and passes only through
// the second test.
bool is_ipns_name(std::string_view text) { return is_dns_name(text) || is_cid_text(text); }

// Checks the shape only; nothing is decoded or looked up.
bool is_arweave_id(std::string_view text) {
    return text.size() == ARWEAVE_ID_CHARACTERS && std::ranges::all_of(text, is_base64url_byte);
}

std::optional<std::string> unfetchable(const ContentTarget& target) { return std::visit(Unfetchable{}, target); }

std::string ResolverError::display() const {
    switch (kind_) {
    case Kind::NotFound: return fmt::format("Domain not found: {}", text_);
    case Kind::ResolutionFailed: return fmt::format("Resolution failed: {}", text_);
    case Kind::NoContentHash: return fmt::format("No content hash set for domain: {}", text_);
    case Kind::UnsupportedContentType: return fmt::format("Unsupported content type: {}", text_);
    }
    return text_;
}

}  // namespace nerim::resolver
