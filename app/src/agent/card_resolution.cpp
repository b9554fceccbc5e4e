/*
 * Resolves an agent's name to its manifest, answering from the domain cache when it can.
 * resolve_agent_card cleans the name, looks in the cache unless forced, then asks the registry
 * through resolve_name and stores what came back. manifest_of judges cached and fresh resolutions
 * alike.
 */
#include "agent/card_resolution.hpp"

#include <fmt/format.h>

#include "content/scheme_prefix.hpp"

namespace nerim::agent {
namespace {

// Null means either that the target is no agent or that the agent has no manifest. The pointer is
// borrowed from `resolution`, which is why callers clone before returning.
const store::AgentManifest* manifest_of(const resolver::Resolution& resolution) {
    const auto* agent = std::get_if<resolver::Agent>(&resolution.target);
    return agent ? agent->manifest.get() : nullptr;
}

net::Task<resolver::ResolveResult> resolve_name(resolver::ResolverRegistry& registry, std::string_view domain) {
    const auto [forced, rest] = content::split_scheme_prefix(domain);
    if (forced) return registry.resolve_forced(std::string(rest), std::string(*forced));
    return registry.resolve_domain(std::string(rest));
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const AgentCardResult& result) {
    json = nlohmann::ordered_json::object();
    json["manifest"] = store::agent_manifest_to_json(result.manifest);
    json["system"] = result.system;
}

net::Task<std::expected<AgentCardResult, std::string>> resolve_agent_card(resolver::ResolverRegistry& registry,
                                                                          content::DomainCache& cache,
                                                                          std::string domain, bool force) {
    // This comes before both cache calls so that lookup and insert use the same key. A scheme
    // prefix is split off only later, in resolve_name, so it stays part of that key.
    domain = content::without_user_info(domain);
    // A cached entry pointing elsewhere is left in place and the name resolved again.
    if (!force) {
        if (auto cached = cache.get(domain)) {
            if (const auto* manifest = manifest_of(*cached))
                co_return AgentCardResult{manifest->clone(), cached->system};
        }
    }
    auto resolution = co_await resolve_name(registry, domain);
    if (!resolution) co_return std::unexpected(resolution.error().display());

    // The cache gets a clone because `resolution` is still read below. A failed resolution has
    // already returned and is not stored.
    cache.insert(domain, resolution->clone());
    if (const auto* manifest = manifest_of(*resolution))
        co_return AgentCardResult{manifest->clone(), resolution->system};
    co_return std::unexpected(fmt::format("{} did not resolve to an agent card", domain));
}

}  // namespace nerim::agent
