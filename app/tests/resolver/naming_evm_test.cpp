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
using ::testing::EndsWith;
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

// A name is "not found" only when a chain holds it (with nothing usable) or every chain said it
// does not. A chain that could not be asked (down, or silent past the call limit) may be the one
// that holds it: unless another chain does, the lookup fails naming each chain's failure (and
// the Freename API's, when it failed too), and the registry does not remember it.
TEST(NamingSystemsOnALocalChain, AChainThatCannotBeAskedFailsTheLookupUnlessAnotherHoldsTheName) {
    const auto ud_chains = unstoppable::ud_chains();
    nlohmann::json names{{"ud",
                          {{ud_chains[0].proxy_reader, nlohmann::json::array()},
                           {ud_chains[1].proxy_reader, {{{"labels", {"held", "x"}}, {"owner", OWNER}}}},
                           {ud_chains[2].proxy_reader, nlohmann::json::array()}}},
                         {"fns",
                          {{freename::FNS_CONTRACT,
                            {{{"label", "odd"}, {"rest", "token"}, {"records", {{"record.TXT.0", "hello"}}}}}}}}};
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
    const std::vector<std::string> five_down(5, down);

    const struct {
        const char* what;
        std::string name;
        std::vector<std::string> urls;
        std::string answer;                // the "not found" text, or the start of the failure's
        std::vector<std::string> failed;   // the chains the failure names; none: not found
        int api_status = 404;              // what the Freename API answers
    } cases[] = {
        {"Unstoppable: all down",
         "ipfs.x",
         {down, down, down},
         "not every Unstoppable Domains chain answered for ipfs.x: ProxyReader call failed on Polygon: ",
         {"Polygon", "Base", "Ethereum"}},
        {"Unstoppable: all silent",
         "ipfs.x",
         {silent, silent, silent},
         "not every Unstoppable Domains chain answered for ipfs.x: ",
         {"Polygon", "Base", "Ethereum"}},
        {"Unstoppable: one down, two not registered",
         "sub.ipfs.x",
         {down, up, up},
         "not every Unstoppable Domains chain answered for sub.ipfs.x: ProxyReader call failed on Polygon: ",
         {"Polygon"}},
        {"Unstoppable: one down, one holding the name without records",
         "held.x",
         {down, up, up},
         "held.x on Unstoppable Domains",
         {}},
        {"Freename: all down",
         "ipfs.token",
         five_down,
         "not every Freename chain answered for ipfs.token: ",
         {"Polygon", "Base", "Aurora", "Cronos", "BSC"}},
        {"Freename: all silent",
         "ipfs.token",
         std::vector<std::string>(5, silent),
         "not every Freename chain answered for ipfs.token: ",
         {"Polygon", "Base", "Aurora", "Cronos", "BSC"}},
        {"Freename: one down, four without records",
         "ipfs.token",
         {down, up, up, up, up},
         "not every Freename chain answered for ipfs.token: FNS contract call failed on Polygon: ",
         {"Polygon"}},
        {"Freename: one down, four without records, the API failing",
         "ipfs.token",
         {down, up, up, up, up},
         "not every Freename chain answered for ipfs.token: FNS contract call failed on Polygon: ",
         {"Polygon"},
         500},
        {"Freename: one down, four holding the name with nothing usable",
         "odd.token",
         {down, up, up, up, up},
         "No on-chain records for Freename domain: odd.token",
         {}},
    };
    for (const auto& c : cases) {
        const net::HttpClient rpc(c.urls[0] == silent ? limited : net::EthRpcClient::http_options());
        testkit::HttpServer api;
        std::vector<std::shared_ptr<NameResolver>> resolvers;
        if (c.name.ends_with(".x")) {
            resolvers.push_back(std::make_shared<unstoppable::UdResolver>(c.urls, "http://127.0.0.1:9", rpc));
        } else {
            // The API cannot answer, so the contract is asked; the budget leaves the call limit to decide.
            api.reply("/fns/" + c.name, {.status = c.api_status});
            resolvers.push_back(std::make_shared<freename::FreenameResolver>(
                api.url("/fns"), c.urls, net::HttpClient(freename::api_client_options()), rpc, 20s));
        }
        ResolverRegistry registry(resolvers);
        const auto started = std::chrono::steady_clock::now();
        const auto result = net::runtime().block_on(registry.resolve_domain(c.name));
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(result) << c.what;
        const ResolverError& error = result.error();
        EXPECT_THAT(error.text(), StartsWith(c.answer)) << c.what;
        if (c.failed.empty()) {
            EXPECT_EQ(error.kind(), ResolverError::Kind::NotFound) << c.what;
            EXPECT_EQ(registry.negative_count(), 1u) << c.what;
            // Forced by its prefix, the system's own text reads under one prefix too.
            const auto forced =
                net::runtime().block_on(registry.resolve_forced(c.name, std::string(resolvers[0]->name())));
            EXPECT_EQ(forced.error().display(), "Domain not found: " + c.answer) << c.what;
        } else {
            EXPECT_EQ(error.kind(), ResolverError::Kind::ResolutionFailed) << c.what;
            EXPECT_EQ(registry.negative_count(), 0u) << c.what << ": asked again next time";
            const std::string& text = error.text();
            for (const auto& name : c.failed) EXPECT_THAT(text, HasSubstr(" failed on " + name + ": ")) << c.what;
            std::size_t named = 0;
            for (auto at = text.find(" failed on "); at != std::string::npos; at = text.find(" failed on ", at + 1))
                ++named;
            EXPECT_EQ(named, c.failed.size()) << c.what << ": only the chains that failed are named";
            if (c.api_status == 500)
                EXPECT_THAT(text, EndsWith("; Freename API returned HTTP 500 Internal Server Error")) << c.what;
            else EXPECT_THAT(text, Not(HasSubstr("API"))) << c.what;
            EXPECT_THAT(error.display(), Not(HasSubstr("Resolution failed: Resolution failed"))) << c.what;
        }
        EXPECT_LT(took, 8s) << c.what << ": silent chains cost their call limit, not the built-in one";
    }
}

}  // namespace
}  // namespace nerim::resolver
