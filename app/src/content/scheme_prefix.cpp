#include "content/scheme_prefix.hpp"

namespace nerim::content {

SplitName split_scheme_prefix(std::string_view domain) {
    for (const auto& [prefix, system] : SCHEME_PREFIXES)
        if (domain.starts_with(prefix)) return {system, domain.substr(prefix.size())};
    return {std::nullopt, domain};
}

}  // namespace nerim::content
