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
#include "kit/http_server.hpp"
#include "kit/node_script.hpp"
#include "resolver/freename/freename.hpp"
#include "resolver/registry.hpp"
#include "resolver/unstoppable/unstoppable.hpp"

namespace nerim::resolver {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* OWNER = "0x1000000000000000000000000000000000000001";

testkit::NodeScript local_chain(const nlohmann::json& names) {
    return testkit::NodeScript({NERIM_SOURCE_DIR "/tests/evm/naming_chain.mjs", names.dump()});
}

std::vector<std::string> lines_of(std::string_view target) {
    return testkit::CapturedLog::get("info,nerim::resolver=debug").take_of(target);
}

TEST(NamingSystemsOnALocalChain, UnstoppableNamesResolveFromTheProxyReaderThatKnowsThem) {
    const auto chains = unstoppable::ud_chains();
    nlohmann::json names{{"ud",
                          {{chains[0].proxy_reader, {{{"labels", {"empty", "x"}}, {"owner", OWNER}}}},
                           {chains[1].proxy_reader,
                            {{{"labels", {"site", "x"}}, {"owner", OWNER}, {"records", {{"dweb.ipfs.hash", "QmSite"}}}},
                             {{"labels", {"a", "b", "x"}}, {"owner", OWNER}, {"records", {{"dns.A", "192.0.2.4"}}}}}},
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
    EXPECT_THAT(
        lines_of("nerim::resolver::unstoppable"),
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
    EXPECT_EQ(lookup("Shop.token").error(),
              ResolverError::not_found("No on-chain records for Freename domain: Shop.token"));
    EXPECT_EQ(lines_of("nerim::resolver::freename").size(), 6u) << "five chains without records";
}

// A name is "not found" only on a chain's word. Chains that could not be asked at all (down, or
// silent past the call limit) make the lookup a failure that names each chain's, which the
// registry does not remember; one chain's answer beside failing ones still settles it.
TEST(NamingSystemsOnALocalChain, ChainsThatCannotBeAskedFailTheLookupAndOneAnswerSettlesIt) {
    const auto ud_chains = unstoppable::ud_chains();
    nlohmann::json names{{"ud",
                          {{ud_chains[0].proxy_reader, nlohmann::json::array()},
                           {ud_chains[1].proxy_reader, nlohmann::json::array()},
                           {ud_chains[2].proxy_reader, nlohmann::json::array()}}},
                         {"fns", {{freename::FNS_CONTRACT, nlohmann::json::array()}}}};
    auto chain = local_chain(names);
    auto info = chain.ready();
    ASSERT_TRUE(info.is_object()) << "the local chain did not start (is `npm ci` done?)";
    const std::string up = info["url"];
    int closed_port = 0;
    {
        testkit::HttpServer gone;
        closed_port = gone.port();
    }
    const std::string down = "http://127.0.0.1:" + std::to_string(closed_port) + "/";
    testkit::TcpPeer silent_peer(testkit::TcpPeer::silent());
    const std::string silent = silent_peer.url("/");
    // A silent chain costs the call limit: shortened from its built-in 10 s where every chain is
    // silent (a loaded machine's ganache may take longer than that to answer).
    net::HttpClientOptions limited = net::EthRpcClient::http_options();
    limited.total_timeout = 300ms;

    const struct {
        const char* what;
        std::string name;
        std::vector<std::string> urls;
        std::string found;  // the text starting the failure, or the "not found" answer
        std::vector<std::string> chains_named;
    } cases[] = {
        {"Unstoppable: all down",
         "ipfs.x",
         {down, down, down},
         "no Unstoppable Domains chain answered for ipfs.x: ",
         {"ProxyReader call failed on Polygon: ", "; ProxyReader call failed on Base: ",
          "; ProxyReader call failed on Ethereum: "}},
        {"Unstoppable: all silent",
         "ipfs.x",
         {silent, silent, silent},
         "no Unstoppable Domains chain answered for ipfs.x: ",
         {"on Polygon: ", "on Base: ", "on Ethereum: "}},
        {"Unstoppable: one down, two not registered", "ipfs.x", {down, up, up}, "ipfs.x on Unstoppable Domains", {}},
        {"Freename: all down",
         "ipfs.token",
         std::vector<std::string>(5, down),
         "no Freename chain answered for ipfs.token: ",
         {"FNS contract call failed on Polygon: ", "FNS contract call failed on Base: ",
          "FNS contract call failed on Aurora: ", "FNS contract call failed on Cronos: ",
          "FNS contract call failed on BSC: "}},
        {"Freename: all silent",
         "ipfs.token",
         std::vector<std::string>(5, silent),
         "no Freename chain answered for ipfs.token: ",
         {"on Polygon: ", "on BSC: "}},
        {"Freename: one down, four without records",
         "ipfs.token",
         {down, up, up, up, up},
         "No on-chain records for Freename domain: ipfs.token",
         {}},
    };
    for (const auto& c : cases) {
        const net::HttpClient rpc(c.urls[0] == silent ? limited : net::EthRpcClient::http_options());
        std::vector<std::shared_ptr<NameResolver>> resolvers;
        if (c.name.ends_with(".x")) {
            resolvers.push_back(std::make_shared<unstoppable::UdResolver>(c.urls, "http://127.0.0.1:9", rpc));
        } else {
            // The API knows no name, so the contract is asked; the budget leaves the call limit to decide.
            testkit::HttpServer api;
            resolvers.push_back(std::make_shared<freename::FreenameResolver>(
                api.url("/fns"), c.urls, net::HttpClient(freename::api_client_options()), rpc, 20s));
        }
        ResolverRegistry registry(resolvers);
        const auto started = std::chrono::steady_clock::now();
        const auto result = net::runtime().block_on(registry.resolve_domain(c.name));
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(result) << c.what;
        const ResolverError& error = result.error();
        EXPECT_THAT(error.text(), StartsWith(c.found)) << c.what;
        for (const auto& named : c.chains_named) EXPECT_THAT(error.text(), HasSubstr(named)) << c.what;
        if (c.chains_named.empty()) {
            EXPECT_EQ(error.kind(), ResolverError::Kind::NotFound) << c.what;
            EXPECT_EQ(registry.negative_count(), 1u) << c.what;
            // Forced by its prefix, the system's own text reads under one prefix too.
            const auto forced =
                net::runtime().block_on(registry.resolve_forced(c.name, std::string(resolvers[0]->name())));
            EXPECT_EQ(forced.error().display(), "Domain not found: " + c.found) << c.what;
        } else {
            EXPECT_EQ(error.kind(), ResolverError::Kind::ResolutionFailed) << c.what;
            EXPECT_EQ(registry.negative_count(), 0u) << c.what << ": asked again next time";
            EXPECT_THAT(error.display(), Not(HasSubstr("Resolution failed: Resolution failed"))) << c.what;
        }
        EXPECT_LT(took, 8s) << c.what << ": silent chains cost their call limit, not the built-in one";
    }
}

}  // namespace
}  // namespace nerim::resolver
