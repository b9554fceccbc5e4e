/*
 * Separates a forcing scheme prefix from a typed name, and uses that same split to drop user-info
 * while keeping the prefix.
 */
#include "content/scheme_prefix.hpp"

namespace nerim::content {

SplitName split_scheme_prefix(std::string_view domain) {
    for (const auto& [prefix, system] : SCHEME_PREFIXES)
        if (domain.starts_with(prefix)) return {system, domain.substr(prefix.size())};
    return {std::nullopt, domain};
}

std::string without_user_info(std::string_view domain) {
    const auto name = split_scheme_prefix(domain).rest;
    const auto at = name.rfind('@');
    if (at == std::string_view::npos) return std::string(domain);
    return std::string(domain.substr(0, domain.size() - name.size())) + std::string(name.substr(at + 1));
}

}  // namespace nerim::content
