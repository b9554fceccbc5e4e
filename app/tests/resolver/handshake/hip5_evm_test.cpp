// HIP-5 lookups against a real EVM: ganache (npm) runs the registry, placed at the address the
// browser knows for "hns", and a resolver keeping DNS records that tests/evm/hip5_chain.mjs
// encodes with the npm package dns-packet, an encoder independent of ours.
#include "resolver/handshake/hip5.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/node_script.hpp"
#include "net/cid.hpp"
#include "resolver/handshake/handshake.hpp"

namespace nerim::resolver::hip5 {
namespace {

// Takes names through Hip5State and contracts that really run, from a list of records given to the
// chain script as JSON to the target and TTL that come back. The script's ready() message supplies
// the URL and the registry address, so it has to arrive before the state is built. This hash is
// given to two names, one of which also has a TXT target, to show which of the two wins.
constexpr const char* SITE_HASH = "e3010170122029f2d17be6139079dc48696d1f582a8530eb9805b561eda517e22a892c7e3f1f";

TEST(Hip5OnALocalChain, ReadsRecordsAndContentHashesFromRealContracts) {
    // Records listed without a ttl are expected back with 300.
    const nlohmann::json names = nlohmann::json::array({
        {{"name", "www.app.hns"}, {"records", {{{"type", "TXT"}, {"data", "dnslink=/ipfs/bafywww"}, {"ttl", 77}}}}},
        {{"name", "app.hns"},
         {"contenthash", SITE_HASH},
         {"records", {{{"type", "TXT"}, {"data", "ar://arweave-id"}}}}},
        {{"name", "hash.hns"}, {"contenthash", SITE_HASH}, {"records", {{{"type", "TXT"}, {"data", "not content"}}}}},
        {{"name", "empty.hns"},
         {"contenthash", ""},
         {"records", {{{"type", "A"}, {"data", "192.0.2.9"}, {"ttl", 45}}}}},
        {{"name", "six.hns"}, {"records", {{{"type", "AAAA"}, {"data", "2001:db8::9"}}}}},
        {{"name", "alias.hns"}, {"records", {{{"type", "CNAME"}, {"data", "web.example"}}}}},
    });
    testkit::NodeScript chain({NERIM_SOURCE_DIR "/tests/evm/hip5_chain.mjs", names.dump()});
    const auto info = chain.ready();
    // Must come before the fields are read: without a running chain there is no object to take
    // them from.
    ASSERT_TRUE(info.is_object()) << "the local chain did not start (is `npm ci` done?)";
    const auto registry = *net::Address::from_hex(handshake::HNS_REGISTRY);
    // The look-ups below go to the built-in address, so the script has to have placed its registry
    // exactly there.
    ASSERT_EQ(info["registry"], handshake::HNS_REGISTRY);
    Hip5State state({info["url"].get<std::string>()});
    const auto resolve = [&](std::string name) {
        auto found = net::runtime().block_on(state.resolve_via_hip5(std::move(name), registry));
        // A missing TTL would print as 0, which none of the expected texts contains.
        return found ? debug_text(found->target) + " ttl " + std::to_string(found->ttl.value_or(0))
                     : found.error().display();
    };

    EXPECT_EQ(resolve("www.app.hns"), R"(Ipfs("bafywww") ttl 77)") << "the zone's node, the name hash of all labels";
    EXPECT_EQ(resolve("app.hns"), R"(Arweave("arweave-id") ttl 300)") << "a TXT target beats the content hash";
    // Its TXT record holds no target, so the content hash is used. The expected CID is converted
    // because targets carry version 1.
    EXPECT_EQ(resolve("hash.hns"),
              debug_text(Ipfs{*net::cid_to_v1("QmRAQB6YaCyidP37UdDnjFY5vQuiBrcqdyoW1CuDgwxkD4")}) + " ttl 300");
    EXPECT_EQ(resolve("empty.hns"), R"(Http("http://192.0.2.9") ttl 45)") << "an empty content hash is passed over";
    EXPECT_EQ(resolve("six.hns"), R"(Http("http://[2001:db8:0:0:0:0:0:9]") ttl 300)");
    EXPECT_EQ(resolve("alias.hns"), R"(Http("https://web.example") ttl 300)");
    // Not in the list above, so the registry has no resolver for it.
    EXPECT_EQ(resolve("nobody.hns"),
              "Domain not found: nobody.hns is not on its HIP-5 registry " + registry.checksummed());
}

}  // namespace
}  // namespace nerim::resolver::hip5
