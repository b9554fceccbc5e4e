#include "commands/navigation_commands.hpp"

#include "state.hpp"
#include "store/store.hpp"

namespace nerim::content {

commands::Failure to_failure(const NavigateError& error) {
    return commands::Failure::object(navigate_error_to_json(error));
}

}  // namespace nerim::content

namespace nerim::commands {

net::Task<content::NavigateAnswer> navigate_to_domain(state::AppState& state, std::string domain, std::string path) {
    return content::navigate_to_domain({state.registry, state.domain_cache, store::app_stores()}, std::move(domain),
                                       std::move(path));
}

net::Task<content::NavigateOutcome> fetch_direct(std::string protocol, std::string cid, std::string path) {
    return content::fetch_direct(content::fetch_content, store::app_stores(), std::move(protocol), std::move(cid),
                                 std::move(path));
}

void clear_domain_cache(state::AppState& state, const std::string& domain) { state.domain_cache.remove(domain); }

}  // namespace nerim::commands
