// The registry as the application builds it at start-up: the six naming systems in trial order
// and the pinned routes of the built-in TLD tables.
#pragma once

#include <memory>
#include <vector>

#include "resolver/registry.hpp"

namespace nerim::resolver {

// dns, kiv, hns, freename, ud, ens.
std::vector<std::shared_ptr<NameResolver>> default_resolvers();

// ICANN TLDs to "dns", Unstoppable TLDs to "ud", the Freename TLDs to "freename", then "kiv" to
// "kiv" and "eth" to "ens"; a later pin of a TLD wins, so "pg" ends as "ud" and "kiv" as "kiv".
void pin_default_routes(ResolverRegistry& registry);

}  // namespace nerim::resolver
