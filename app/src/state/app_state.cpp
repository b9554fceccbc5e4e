#include "state/app_state.hpp"

#include "resolver/default_registry.hpp"

namespace nerim::state {

std::unique_ptr<AppState> AppState::create(std::vector<std::shared_ptr<resolver::NameResolver>> resolvers,
                                           content::ContentSources content) {
    auto state = std::unique_ptr<AppState>(new AppState(std::move(resolvers), std::move(content)));
    resolver::pin_default_routes(state->registry);
    return state;
}

std::expected<std::unique_ptr<AppState>, std::string> AppState::create_from_environment() {
    auto endpoints = test_endpoints_from_environment();
    if (!endpoints) return std::unexpected(std::move(endpoints.error()));
    if (!*endpoints) return create();
    auto state = create(resolver::default_resolvers(resolver_endpoints(**endpoints)), content_sources(**endpoints));
    state->test_endpoints = std::move(*endpoints);
    return state;
}

}  // namespace nerim::state
