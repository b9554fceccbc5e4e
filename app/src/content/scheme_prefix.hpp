// Scheme prefixes that force one naming system: "dns://example.com" resolves through "dns"
// only, whatever its top-level domain would pick.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace nerim::content {

struct SchemePrefix {
    std::string_view prefix;  // compared byte for byte, case-sensitive
    std::string_view system;  // the resolver's name
};

// Tried in this order; no prefix begins another, so at most one matches.
inline constexpr std::array<SchemePrefix, 6> SCHEME_PREFIXES{{
    {"kiv://", "kiv"},
    {"dns://", "dns"},
    {"ens://", "ens"},
    {"ud://", "ud"},
    {"hns://", "hns"},
    {"fn://", "freename"},
}};

struct SplitName {
    std::optional<std::string_view> system;  // absent: no prefix, the normal road
    std::string_view rest;                   // a view into the domain passed in
};

// The forced naming system and the name after the prefix; without a prefix, no system and
// the whole domain.
SplitName split_scheme_prefix(std::string_view domain);

// A typed name less its user-info: after the scheme prefix (which stays), everything up to the
// name's last "@" is "user:password", whatever the password holds ("?", "#", "/", "@"), and goes
// no further, neither into a log line, nor into a store, nor to a naming system.
std::string without_user_info(std::string_view domain);

}  // namespace nerim::content
