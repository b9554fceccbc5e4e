/*
 * Creates the back end's state, from given parts or from the user's settings and the test tables.
 * create_from_environment reads the test tables first, since a fault there ends the attempt, while
 * a settings fault travels on as a warning. Both ways end in create, which pins the default routes
 * before a caller sees the state.
 */
#include "state/app_state.hpp"

#include "resolver/default_registry.hpp"
#include "state/user_settings.hpp"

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
    auto settings = load_user_settings();
    auto resolvers = apply_user_settings(settings.settings);
    std::unique_ptr<AppState> state;
    if (*endpoints) {
        // The settings are the base here, so a kiv_rpc_urls given in both comes from the test.
        state = create(resolver::default_resolvers(resolver_endpoints(**endpoints, std::move(resolvers))),
                       content_sources(**endpoints));
        state->test_endpoints = std::move(*endpoints);
    } else {
        state = create(resolver::default_resolvers(std::move(resolvers)));
    }
    state->settings_warning = std::move(settings.warning);
    return state;
}

}  // namespace nerim::state
