// The bodies of the navigation commands: a typed name, a direct IPFS or IPNS fetch, and
// forgetting one cached resolution before a reload.
#pragma once

#include <expected>
#include <string>
#include <type_traits>

#include "commands/outcome.hpp"
#include "content/fetch.hpp"
#include "content/navigate.hpp"
#include "net/runtime.hpp"

namespace nerim::state {
struct AppState;
}

namespace nerim::content {

// A failed navigation rejects the page's call with its record, not with a text.
commands::Failure to_failure(const NavigateError& error);

// A navigation that failed in a way no stage foresaw: a resolve error, so the page shows no
// half-fetched content.
NavigateError fault_error(std::type_identity<NavigateError>, std::string text);

}  // namespace nerim::content

namespace nerim::commands {

net::Task<content::NavigateAnswer> navigate_to_domain(state::AppState& state, std::string domain, std::string path);

net::Task<content::NavigateOutcome> fetch_direct(state::AppState& state, std::string protocol, std::string cid,
                                                 std::string path);

// Removes exactly this key; the registry's own caches are left as they are.
void clear_domain_cache(state::AppState& state, const std::string& domain);

}  // namespace nerim::commands
