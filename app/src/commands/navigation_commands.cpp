/*
 * Connects the navigation commands to the content module by handing it the registry, cache, stores
 * and fetcher it works with. The two fetching commands return the content module's task as it is,
 * and failures become JSON records through the two functions that argument-dependent lookup finds
 * beside `NavigateError`.
 */
#include "commands/navigation_commands.hpp"

#include <fmt/format.h>

#include "state/app_state.hpp"
#include "store/store.hpp"

namespace nerim::content {

commands::Failure to_failure(const NavigateError& error) {
    return commands::Failure::object(navigate_error_to_json(error));
}

NavigateError fault_error(std::type_identity<NavigateError>, std::string text) {
    // A fault text "timed out" becomes a "resolve" error reading "Navigation failed: timed out",
    // with both optional fields empty.
    return {"resolve", fmt::format("Navigation failed: {}", text), std::nullopt, std::nullopt};
}

}  // namespace nerim::content

namespace nerim::commands {
namespace {

// The state outlives every command, so its fetcher is borrowed.
content::FetchContent fetch_with(const content::ContentFetcher& fetcher) {
    return [&fetcher](resolver::ContentTarget target, std::string path) {
        return fetcher.fetch(std::move(target), std::move(path));
    };
}

}  // namespace

net::Task<content::NavigateAnswer> navigate_to_domain(state::AppState& state, std::string domain, std::string path) {
    return content::navigate_to_domain(
        {state.registry, state.domain_cache, store::app_stores(), fetch_with(state.content_fetcher)}, std::move(domain),
        std::move(path));
}

net::Task<content::NavigateOutcome> fetch_direct(state::AppState& state, std::string protocol, std::string cid,
                                                 std::string path) {
    return content::fetch_direct(fetch_with(state.content_fetcher), store::app_stores(), std::move(protocol),
                                 std::move(cid), std::move(path));
}

// Listed as Async without returning a task, so the removal runs on the worker pool, not the main
// thread.
void clear_domain_cache(state::AppState& state, const std::string& domain) { state.domain_cache.remove(domain); }

}  // namespace nerim::commands
