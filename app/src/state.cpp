/*
 * Builds the state from the given resolvers and pins the default routes in its registry before
 * handing it out.
 */
#include "state.hpp"

#include "resolver/default_registry.hpp"

namespace nerim::state {

std::unique_ptr<AppState> AppState::create(std::vector<std::shared_ptr<resolver::NameResolver>> resolvers) {
    auto state = std::unique_ptr<AppState>(new AppState(std::move(resolvers)));
    resolver::pin_default_routes(state->registry);
    return state;
}

}  // namespace nerim::state
