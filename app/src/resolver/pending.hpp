// Naming systems whose resolvers are not built yet. Each keeps its system's exact name and TLD
// rule and finds no names, so routing and fall-through already behave as they will when that
// system has no record of a name.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "resolver/resolver.hpp"

namespace nerim::resolver {

class PendingResolver final : public NameResolver {
public:
    using TldRule = bool (*)(std::string_view tld);

    PendingResolver(std::string name, TldRule accepts) : name_(std::move(name)), accepts_(accepts) {}

    std::string_view name() const override { return name_; }
    bool can_resolve(std::string_view tld) const override { return accepts_(tld); }
    net::Task<ResolveResult> resolve(std::string name) const override;

private:
    std::string name_;
    TldRule accepts_;
};

std::shared_ptr<NameResolver> pending_freename_resolver();  // every TLD but the common ones
std::shared_ptr<NameResolver> pending_ud_resolver();        // the Unstoppable TLDs

}  // namespace nerim::resolver
