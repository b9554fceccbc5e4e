// An agent's name (a .kiv name, possibly with a scheme prefix) turned into its card: the road
// of navigation (scheme prefix, domain cache, resolver registry) without any content fetch,
// taking only an agent manifest for an answer.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "content/domain_cache.hpp"
#include "net/runtime.hpp"
#include "resolver/registry.hpp"
#include "store/agent_manifest.hpp"

namespace nerim::agent {

struct AgentCardResult {
    store::AgentManifest manifest;
    std::string system;  // the naming system that resolved the name
};

// {"manifest", "system"}.
void to_json(nlohmann::ordered_json& json, const AgentCardResult& result);

// Fails with the resolver's display text, or "{} did not resolve to an agent card". The name is
// taken less any user-info (content::without_user_info), as navigation takes it. Unless `force`,
// a fresh cached agent manifest for that name answers without resolving; every successful
// resolution is cached under it, whatever it points at.
net::Task<std::expected<AgentCardResult, std::string>> resolve_agent_card(resolver::ResolverRegistry& registry,
                                                                          content::DomainCache& cache,
                                                                          std::string domain, bool force);

}  // namespace nerim::agent
