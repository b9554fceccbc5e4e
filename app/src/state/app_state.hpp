// The one state object of the back end, shared by every command on every thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/endpoint.hpp"
#include "agent/mcp_session.hpp"
#include "content/domain_cache.hpp"
#include "content/fetch.hpp"
#include "net/locked.hpp"
#include "resolver/default_registry.hpp"
#include "resolver/registry.hpp"
#include "state/pending_markdown.hpp"
#include "state/test_endpoints.hpp"

namespace nerim::state {

// The last bounds applied to a content webview, for the diagnostics report.
// Logical pixels; "applied" is after sanitising and the height stretch.
struct LastContentBounds {
    double requested_x = 0;
    double requested_y = 0;
    double requested_width = 0;
    double requested_height = 0;
    double applied_x = 0;
    double applied_y = 0;
    double applied_width = 0;
    double applied_height = 0;
    double window_width = 0;
    double window_height = 0;
    double scale = 1;
    std::uint32_t tab_id = 0;
    bool visible = false;
    bool clamped = false;  // at least one requested value was replaced
};

struct AppState {
    // Builds the state at start-up, before the window shell exists. Sends nothing over the network.
    // Tests pass naming systems and content sources of their own (peers on loopback).
    static std::unique_ptr<AppState> create(
        std::vector<std::shared_ptr<resolver::NameResolver>> resolvers = resolver::default_resolvers(),
        content::ContentSources content = {});

    // The state the program runs with: the built-in endpoint tables with the user's settings
    // file over them, and the tables of the file that NERIM_TEST_ENDPOINTS names over both.
    // Fails with a text naming the test file when it cannot be used; a settings file that cannot
    // be used only leaves `settings_warning`.
    static std::expected<std::unique_ptr<AppState>, std::string> create_from_environment();

    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Resolves names: the six naming systems in trial order; create() pins the start-up routes.
    resolver::ResolverRegistry registry;
    // Fetches what names resolve to, and CIDs given directly; the loopback gateway's misses go to
    // its IPFS gateways. Tests set it to peers on loopback before the first command runs.
    content::ContentFetcher content_fetcher;
    // The last resolution of each name as the page typed it.
    content::DomainCache domain_cache;
    // Absent until the first content webview has been placed.
    net::Locked<std::optional<LastContentBounds>> content_bounds;
    // The Markdown paths handed over at start-up or by later launches, until the page takes them.
    PendingMarkdown pending_markdown;
    // Keyed by the normalised endpoint URL text.
    net::Locked<std::map<std::string, agent::McpSession>> mcp_sessions;
    // The agent commands' time limits and message clock; tests shorten the limits.
    agent::AgentProfile agent_profile;
    // The tables a test put in place of the built-in ones; none in normal use.
    std::optional<TestEndpoints> test_endpoints;
    // Why the user's settings file was not used, for the log once it is open.
    std::optional<std::string> settings_warning;

private:
    AppState(std::vector<std::shared_ptr<resolver::NameResolver>> resolvers, content::ContentSources content)
        : registry(std::move(resolvers)), content_fetcher(std::move(content)) {}
};

}  // namespace nerim::state
