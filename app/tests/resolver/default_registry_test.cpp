/*
 * Builds the registry from default_resolvers and pin_default_routes and checks two separate
 * things: which system a top-level domain is pinned to, and which resolvers say they can take it.
 * The two can differ, as "x" is accepted by three systems but pinned to "ud". A fixture makes a
 * new registry for each test.
 */
#include "resolver/default_registry.hpp"

#include <gtest/gtest.h>

#include "resolver/tld_tables.hpp"

namespace nerim::resolver {
namespace {

std::vector<std::string> names_of(const ResolverRegistry& registry) {
    std::vector<std::string> names;
    for (const auto& r : registry.resolvers()) names.emplace_back(r->name());
    return names;
}

// The member is initialised before the constructor body runs, so the routes are pinned on a
// registry that already holds its resolvers.
struct StartupRegistry : ::testing::Test {
    StartupRegistry() { pin_default_routes(registry); }
    ResolverRegistry registry{default_resolvers()};
};

TEST_F(StartupRegistry, HoldsTheSixSystemsInTrialOrderAnd1565PinnedRoutes) {
    EXPECT_EQ(names_of(registry), (std::vector<std::string>{"dns", "kiv", "hns", "freename", "ud", "ens"}));
    // An exact total, so adding or removing a pinned domain means changing this number as well.
    EXPECT_EQ(registry.route_count(), 1565u);
    const std::pair<const char*, const char*> routes[] = {
        {"pg", "ud"}, {"kiv", "kiv"}, {"eth", "ens"},          {"com", "dns"},      {"token", "freename"},
        {"x", "ud"},  {"zw", "dns"},  {"genesis", "freename"}, {"xn--p1ai", "dns"},
    };
    for (const auto& [tld, system] : routes) {
        auto route = registry.route(tld);
        ASSERT_TRUE(route) << tld;
        EXPECT_EQ(route->system, system) << tld;
    }
    for (const auto& tld : tld_tables::list_lines(tld_tables::icann_list_text()))
        EXPECT_FALSE(registry.route(tld)->expires) << tld;
    // This also settles overlaps: both "dns" and "ud" accept "pg", and its pin goes to "ud".
    for (auto tld : tld_tables::UNSTOPPABLE_TLDS) EXPECT_EQ(registry.route(tld)->system, "ud") << tld;
}

// Case counts for some systems: "dns" takes both "com" and "COM", while "ens", "kiv" and "ud"
// refuse the capitalised forms tried here. Takers are listed in trial order, so a changed order
// fails too.
TEST_F(StartupRegistry, EachSystemTakesExactlyItsTopLevelDomains) {
    const struct {
        const char* tld;
        std::vector<std::string> takers;
    } cases[] = {
        {"com", {"dns"}},
        {"COM", {"dns"}},
        {"eth", {"hns", "freename", "ens"}},
        {"ETH", {"hns", "freename"}},
        {"kiv", {"kiv", "hns", "freename"}},
        {"Kiv", {"hns", "freename"}},
        {"", {"hns", "freename"}},
        {"x", {"hns", "freename", "ud"}},
        {"Crypto", {"hns", "freename"}},
        {"pg", {"dns", "hns", "freename", "ud"}},
        {"localhost", {}},
        {"onion", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> takers;
        for (const auto& r : registry.resolvers())
            if (r->can_resolve(c.tld)) takers.emplace_back(r->name());
        EXPECT_EQ(takers, c.takers) << "'" << c.tld << "'";
    }
}

}  // namespace
}  // namespace nerim::resolver
