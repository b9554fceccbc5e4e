// The installed agents of the toolbar's strip ("agents.json" key `agents`), keyed by normalised
// name, in the order first installed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/agent_manifest.hpp"
#include "store/records.hpp"
#include "store/store.hpp"

namespace nerim::store {

inline constexpr std::size_t MAX_INSTALLED_AGENTS = 64;

using Installed = std::expected<InstalledAgent, std::string>;

// Installs a new name, or refreshes the snapshot of an installed one (keeping its place,
// first install time and last use). Answers the stored record.
Installed install_agent(Stores& stores, std::string name, AgentManifest manifest, std::optional<std::string> system);
// As install_agent, for a name that must be installed already.
Installed refresh_agent_snapshot(Stores& stores, std::string name, AgentManifest manifest,
                                 std::optional<std::string> system);
Saved uninstall_agent(Stores& stores, std::string name);
// Stamps the agent's last use; a name that is not installed is no error and writes nothing.
Saved touch_agent(Stores& stores, std::string name);
bool is_agent_installed(Stores& stores, std::string name);
// The list sorted by `order` (stable).
std::vector<InstalledAgent> get_installed_agents(Stores& stores);

// Trims Unicode white space, drops every trailing ".", lower-cases ASCII letters.
std::string normalize_agent_name(std::string_view name);
InstalledAgent build_installed_agent(std::string_view name, const AgentManifest& manifest,
                                     std::optional<std::string> system, std::uint64_t now);
// Replaces the record of the same name in place (keeping its installed_at, last_used and order)
// or appends the agent after the largest order; fails when a new name meets the limit.
Saved upsert_installed_agent(std::vector<InstalledAgent>& agents, InstalledAgent agent);

}  // namespace nerim::store
