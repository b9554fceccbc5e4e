// The ENS resolver against a real EVM: ganache (npm) runs the registry and resolver contracts
// that tests/evm/ens_chain.mjs compiles with solc, deploys and fills.
#include "resolver/ens/ens.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/node_script.hpp"
#include "net/cid.hpp"

#include <gtest/gtest.h>

namespace nerim::resolver::ens {
namespace {

// ganache with the registry and resolver contracts holding `names` ("name=contenthash");
// its ready line is {"url", "registry", "resolver"}.
testkit::NodeScript local_chain(const std::vector<std::string>& names) {
    std::vector<std::string> args{NERIM_SOURCE_DIR "/tests/evm/ens_chain.mjs"};
    args.insert(args.end(), names.begin(), names.end());
    return testkit::NodeScript(std::move(args));
}

constexpr const char* SITE_HASH = "e3010170122029f2d17be6139079dc48696d1f582a8530eb9805b561eda517e22a892c7e3f1f";
constexpr const char* SITE_CID = "QmRAQB6YaCyidP37UdDnjFY5vQuiBrcqdyoW1CuDgwxkD4";
// An old-style IPNS record: an identity "hash" holding a DNS name.
constexpr const char* LEGACY_HASH = "e5010172000f6170702e756e69737761702e6f7267";

TEST(EnsOnALocalChain, ResolvesNamesSetInRealContractsThroughEthCall) {
    auto chain =
        local_chain({std::string("site.eth=") + SITE_HASH, std::string("legacy.eth=") + LEGACY_HASH, "empty.eth="});
    auto info = chain.ready();
    ASSERT_TRUE(info.is_object()) << "the local chain did not start (is `npm ci` done?)";
    EnsResolver ens({info["url"].get<std::string>()}, *net::Address::from_hex(info["registry"].get<std::string>()));
    auto resolve = [&](std::string name) { return net::runtime().block_on(ens.resolve(std::move(name))); };

    auto site = resolve("site.eth");
    ASSERT_TRUE(site) << site.error().display();
    EXPECT_EQ(site->target, ContentTarget(Ipfs{*net::cid_to_v1(SITE_CID)}));
    EXPECT_EQ(site->ttl, 300u);
    EXPECT_EQ(site->system, "ens");

    auto upper = resolve("SITE.eth");
    ASSERT_TRUE(upper) << upper.error().display();
    EXPECT_EQ(upper->target, site->target);

    auto legacy = resolve("legacy.eth");
    ASSERT_TRUE(legacy) << legacy.error().display();
    EXPECT_EQ(legacy->target, ContentTarget(IpnsPath{"app.uniswap.org"}));

    EXPECT_EQ(resolve("empty.eth").error(), ResolverError::no_content_hash("empty.eth"));
    EXPECT_EQ(resolve("nobody.eth").error(), ResolverError::not_found("No resolver set for nobody.eth"));
}

}  // namespace
}  // namespace nerim::resolver::ens
