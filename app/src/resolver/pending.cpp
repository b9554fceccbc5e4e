/*
 * Builds placeholder resolvers that differ only in system name and TLD rule, and answer each
 * lookup with "not found" without any I/O.
 */
#include "resolver/pending.hpp"

#include "resolver/tld_tables.hpp"

namespace nerim::resolver {
namespace {

bool is_uncommon(std::string_view tld) { return !tld_tables::is_common_tld(tld); }

}  // namespace

net::Task<ResolveResult> PendingResolver::resolve(std::string name) const {
    // As a candidate's failure, "not found" gives way to a later candidate's more specific one in
    // the registry.
    co_return std::unexpected(ResolverError::not_found(std::move(name)));
}

std::shared_ptr<NameResolver> pending_freename_resolver() {
    return std::make_shared<PendingResolver>("freename", is_uncommon);
}
std::shared_ptr<NameResolver> pending_ud_resolver() {
    return std::make_shared<PendingResolver>("ud", tld_tables::is_unstoppable_tld);
}

}  // namespace nerim::resolver
