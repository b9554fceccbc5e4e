#include "state.hpp"

#include "resolver/default_registry.hpp"

namespace nerim::state {

std::unique_ptr<AppState> AppState::create() {
    auto state = std::unique_ptr<AppState>(new AppState());
    resolver::pin_default_routes(state->registry);
    return state;
}

}  // namespace nerim::state
