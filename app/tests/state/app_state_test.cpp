/*
 * Checks what a new AppState holds before any lookup: its resolvers, the exact number of pinned
 * routes, no negative entries, and for five sample TLDs a route to the expected system that does
 * not expire.
 */
#include "state/app_state.hpp"

#include <gtest/gtest.h>

namespace nerim::state {
namespace {

TEST(AppState, StartsWithTheSixResolversAndTheirPinnedRoutesOnly) {
    auto state = AppState::create();
    EXPECT_EQ(state->registry.resolvers().size(), 6u);
    EXPECT_EQ(state->registry.route_count(), 1565u);
    EXPECT_EQ(state->registry.negative_count(), 0u);
    for (auto [tld, system] :
         {std::pair{"pg", "ud"}, {"kiv", "kiv"}, {"eth", "ens"}, {"com", "dns"}, {"token", "freename"}}) {
        auto route = state->registry.route(tld);
        // Stops here if the route is missing, because the next lines read through it.
        ASSERT_TRUE(route) << tld;
        EXPECT_EQ(route->system, system) << tld;
        EXPECT_FALSE(route->expires) << tld;
    }
}

}  // namespace
}  // namespace nerim::state
