// The Unstoppable Domains and Freename resolvers against a real EVM: ganache (npm) runs record
// contracts placed at the services' own addresses by tests/evm/naming_chain.mjs. The contracts
// compute the token ids themselves (in Solidity), so the ids the resolvers send are checked
// against an independent implementation.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/captured_log.hpp"
#include "kit/node_script.hpp"
#include "resolver/freename.hpp"
#include "resolver/unstoppable.hpp"

namespace nerim::resolver {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;

constexpr const char* owner = "0x1000000000000000000000000000000000000001";

testkit::NodeScript local_chain(const nlohmann::json& names) {
    return testkit::NodeScript({NERIM_SOURCE_DIR "/tests/evm/naming_chain.mjs", names.dump()});
}

std::vector<std::string> lines_of(std::string_view target) {
    return testkit::CapturedLog::get("info,nerim::resolver=debug").take_of(target);
}

TEST(NamingSystemsOnALocalChain, UnstoppableNamesResolveFromTheProxyReaderThatKnowsThem) {
    const auto chains = unstoppable::ud_chains();
    nlohmann::json names{{"ud",
                          {{chains[0].proxy_reader, {{{"labels", {"empty", "x"}}, {"owner", owner}}}},
                           {chains[1].proxy_reader,
                            {{{"labels", {"site", "x"}}, {"owner", owner}, {"records", {{"dweb.ipfs.hash", "QmSite"}}}},
                             {{"labels", {"a", "b", "x"}}, {"owner", owner}, {"records", {{"dns.A", "192.0.2.4"}}}}}},
                           {chains[2].proxy_reader, nlohmann::json::array()}}}};
    auto chain = local_chain(names);
    auto info = chain.ready();
    ASSERT_TRUE(info.is_object()) << "the local chain did not start (is `npm ci` done?)";
    const std::string url = info["url"];
    const unstoppable::UdResolver ud({url, url, url}, "http://127.0.0.1:9");
    auto resolve = [&](std::string name) { return net::runtime().block_on(ud.resolve(std::move(name))); };
    lines_of("nerim::resolver::unstoppable");

    // Not registered on Polygon, registered with records on Base; typed with capitals.
    EXPECT_EQ(resolve("Site.x"), (Resolution{300, Ipfs{"QmSite"}, "Site.x", "ud"}));
    EXPECT_THAT(lines_of("nerim::resolver::unstoppable"),
                ElementsAre("INFO UD resolving: Site.x", "DEBUG UD: Site.x not registered on Polygon",
                            "INFO UD resolved Site.x on Base -> Ipfs(\"QmSite\")"));
    EXPECT_EQ(resolve("a.b.x")->target, ContentTarget(Http{"http://192.0.2.4"}));
    lines_of("nerim::resolver::unstoppable");

    // Registered on Polygon without a record, unknown elsewhere.
    EXPECT_EQ(resolve("empty.x").error(), ResolverError::not_found("empty.x on Unstoppable Domains"));
    EXPECT_THAT(lines_of("nerim::resolver::unstoppable"),
                ElementsAre("INFO UD resolving: empty.x", "DEBUG UD: no records on Polygon for empty.x",
                            "DEBUG UD: empty.x not registered on Base", "DEBUG UD: empty.x not registered on Ethereum"));
}

TEST(NamingSystemsOnALocalChain, FreenameNamesResolveFromTheRegistryOnEveryChainAtOnce) {
    nlohmann::json names{{"fns",
                          {{freename::FNS_CONTRACT,
                            {{{"label", "shop"}, {"rest", "token"}, {"records", {{"token.IPFS.0", "QmShop"}}}},
                             {{"label", "a"}, {"rest", "shop.token"}, {"records", {{"record.A.0", "192.0.2.3"}}}}}}}}};
    auto chain = local_chain(names);
    auto info = chain.ready();
    ASSERT_TRUE(info.is_object()) << "the local chain did not start (is `npm ci` done?)";
    const std::vector<std::string> urls(5, info["url"].get<std::string>());
    // A budget that a loaded machine's ganache keeps: the race itself is tested elsewhere.
    auto lookup = [&](std::string name) {
        return net::runtime().block_on(freename::freename_onchain_lookup(
            std::move(name), freename::freename_chains(urls), net::HttpClient(net::EthRpcClient::http_options()), 20s));
    };

    auto shop = lookup("shop.token");
    ASSERT_TRUE(shop) << shop.error().display();
    EXPECT_EQ(shop->target, ContentTarget(Ipfs{"QmShop"}));
    EXPECT_EQ(lookup("a.shop.token")->target, ContentTarget(Http{"http://192.0.2.3"}));
    lines_of("nerim::resolver::freename");
    EXPECT_EQ(lookup("Shop.token").error(), ResolverError::not_found("No on-chain records for Freename domain: Shop.token"));
    EXPECT_EQ(lines_of("nerim::resolver::freename").size(), 6u) << "five chains without records";
}

}  // namespace
}  // namespace nerim::resolver
