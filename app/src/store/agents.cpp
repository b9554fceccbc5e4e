/*
 * Keeps the list of installed agents, whose records are snapshots of a manifest under a normalised
 * name. Install and refresh share store_snapshot, which builds the record, merges it into the list
 * and saves. Changes follow one pattern: open the agents store, take its change lock, load the
 * whole list, alter it in memory and save it whole. Names pass through normalize_agent_name before
 * they are compared, so differently typed forms of a name meet the same record.
 */
#include "store/agents.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ascii/ascii.hpp"
#include "log/log.hpp"
#include "store/keys.hpp"
#include "store/text.hpp"

namespace nerim::store {
namespace {

constexpr std::string_view AGENTS_LOG_TARGET = "nerim::store::agents";

// The modes differ only for a name that is not in the list: InstallOrRefresh adds it, RefreshOnly
// refuses it.
enum class Mode { InstallOrRefresh, RefreshOnly };

Installed store_snapshot(Stores& stores, std::string_view name, const AgentManifest& manifest,
                         std::optional<std::string> system, Mode mode) {
    auto store = stores.open(StoreFile::Agents);
    if (!store) return std::unexpected(store.error());
    // Taken before the load and held until return, so that another change under the same lock
    // cannot come between reading the list and saving it.
    auto lock = (*store)->lock_for_change();
    auto agents = load(**store, AGENTS_KEY);
    auto agent = build_installed_agent(name, manifest, std::move(system), stores.unix_millis_now());
    if (mode == Mode::RefreshOnly && std::ranges::find(agents, agent.name, &InstalledAgent::name) == agents.end())
        return std::unexpected(fmt::format("{} is not installed", agent.name));
    // Copied because the record is moved away on the next line, while the name is still needed to
    // find it after the save.
    const std::string key = agent.name;
    if (auto upserted = upsert_installed_agent(agents, std::move(agent)); !upserted)
        return std::unexpected(upserted.error());
    if (auto saved = save(**store, AGENTS_KEY, agents); !saved) return std::unexpected(saved.error());
    // Looks the record up again rather than returning the one built above, since the upsert may
    // have given it an older install time, its last use and its place.
    auto stored = std::ranges::find(agents, key, &InstalledAgent::name);
    if (stored == agents.end()) return std::unexpected(std::string("agent vanished after save"));
    return *stored;
}

}  // namespace

std::string normalize_agent_name(std::string_view name) {
    // White space goes first so that dots before it become the end of the text: " Weather.Kiv.. "
    // becomes "weather.kiv". A name of dots alone becomes empty.
    std::string normal = ascii::lower(trim_white_space(name));
    while (!normal.empty() && normal.back() == '.') normal.pop_back();
    return normal;
}

InstalledAgent build_installed_agent(std::string_view name, const AgentManifest& manifest,
                                     std::optional<std::string> system, std::uint64_t now) {
    InstalledAgent agent;
    agent.name = normalize_agent_name(name);
    // The label is the part before the first dot, "weather" for "weather.kiv". Without a dot, find
    // gives npos and substr takes the whole name.
    agent.label = agent.name.substr(0, agent.name.find('.'));
    agent.display_name = manifest.name;
    agent.description = manifest.description;
    agent.icon = manifest.icon;
    agent.endpoints = manifest.endpoints;
    agent.manifest_status = manifest.manifest_status;
    agent.verified = manifest.verified;
    agent.manifest_uri = manifest.manifest_uri;
    agent.resolved_via = std::move(system);
    // Both times start as now; for a name already installed, upsert_installed_agent puts the
    // earlier installed_at back.
    agent.installed_at = now;
    agent.last_refreshed = now;
    return agent;
}

Saved upsert_installed_agent(std::vector<InstalledAgent>& agents, InstalledAgent agent) {
    auto existing = std::ranges::find(agents, agent.name, &InstalledAgent::name);
    if (existing != agents.end()) {
        // These must be copied before the assignment below overwrites the old record.
        agent.installed_at = existing->installed_at;
        agent.last_used = existing->last_used;
        agent.order = existing->order;
        *existing = std::move(agent);
        return {};
    }
    // Checked only for a new name, so an installed agent can still be refreshed when the list is
    // full.
    if (agents.size() >= MAX_INSTALLED_AGENTS)
        return std::unexpected(
            fmt::format("You can install up to {} agents; uninstall one first", MAX_INSTALLED_AGENTS));
    // One past the largest order, not the list's size: with orders 0 and 2 left after an
    // uninstall, the size would give 2 again, while this gives 3.
    agent.order = agents.empty() ? 0 : std::ranges::max(agents, {}, &InstalledAgent::order).order + 1;
    agents.push_back(std::move(agent));
    return {};
}

Installed install_agent(Stores& stores, std::string name, AgentManifest manifest, std::optional<std::string> system) {
    log::info(AGENTS_LOG_TARGET, "agent panel: install {} ({})", name, system.value_or("?"));
    return store_snapshot(stores, name, manifest, std::move(system), Mode::InstallOrRefresh);
}

Installed refresh_agent_snapshot(Stores& stores, std::string name, AgentManifest manifest,
                                 std::optional<std::string> system) {
    return store_snapshot(stores, name, manifest, std::move(system), Mode::RefreshOnly);
}

Saved uninstall_agent(Stores& stores, std::string name) {
    log::info(AGENTS_LOG_TARGET, "agent panel: uninstall {}", name);
    const auto normal = normalize_agent_name(name);
    auto store = stores.open(StoreFile::Agents);
    if (!store) return std::unexpected(store.error());
    auto lock = (*store)->lock_for_change();
    auto agents = load(**store, AGENTS_KEY);
    std::erase_if(agents, [&](const InstalledAgent& a) { return a.name == normal; });
    return save(**store, AGENTS_KEY, agents);
}

Saved touch_agent(Stores& stores, std::string name) {
    const auto normal = normalize_agent_name(name);
    auto store = stores.open(StoreFile::Agents);
    if (!store) return {};  // nothing can be loaded, so no agent to touch
    auto lock = (*store)->lock_for_change();
    auto agents = load(**store, AGENTS_KEY);
    auto agent = std::ranges::find(agents, normal, &InstalledAgent::name);
    // Returns before save, so the file is not rewritten for an unknown name.
    if (agent == agents.end()) return {};
    agent->last_used = stores.unix_millis_now();
    return save(**store, AGENTS_KEY, agents);
}

bool is_agent_installed(Stores& stores, std::string name) {
    const auto normal = normalize_agent_name(name);
    auto agents = load(stores, AGENTS_KEY);
    return std::ranges::find(agents, normal, &InstalledAgent::name) != agents.end();
}

std::vector<InstalledAgent> get_installed_agents(Stores& stores) {
    auto agents = load(stores, AGENTS_KEY);
    std::ranges::stable_sort(agents, {}, &InstalledAgent::order);
    return agents;
}

}  // namespace nerim::store
