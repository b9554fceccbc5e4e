// The kiv resolver against a real EVM: ganache (npm) runs the registry and resolver contracts
// that tests/evm/kiv_chain.mjs compiles with solc, deploys and fills, one name per outcome.
// Manifests come from data: URIs, a loopback IPFS gateway and nginx over https; they are signed
// with ganache's deterministic keys, and ganache's own signature of one must verify too.
#include "resolver/kiv/kiv.hpp"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/captured_log.hpp"
#include "kit/eth_signer.hpp"
#include "kit/http_server.hpp"
#include "kit/nginx_server.hpp"
#include "kit/node_script.hpp"
#include "kit/temp_dir.hpp"
#include "net/cid.hpp"
#include "resolver/contract_calls.hpp"
#include "resolver/kiv/kiv_manifest.hpp"

namespace nerim::resolver::kiv {
namespace {

using nlohmann::json;
using testing::StartsWith;

// The hash is stored on chain for site.kiv, and the resolver must answer with SITE_CID in its
// version 1 form. The two stand for the same content, so change them together.
constexpr const char* SITE_HASH = "e3010170122029f2d17be6139079dc48696d1f582a8530eb9805b561eda517e22a892c7e3f1f";
constexpr const char* SITE_CID = "QmRAQB6YaCyidP37UdDnjFY5vQuiBrcqdyoW1CuDgwxkD4";
constexpr const char* MANIFEST_CID = "bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi";

// The number is ganache's account index, the same one the chain specification uses for "owner",
// "from" and "to".
const net::Address first_owner = testkit::address_of_key(testkit::ganache_key(1));
const net::Address second_owner = testkit::address_of_key(testkit::ganache_key(2));

// Builds a manifest that account 1 both owns and signs. Only the name varies, so a test can tell
// from the card's title which source a manifest came from.
json helper_manifest(std::string name) {
    json manifest{{"kiv", "3.0"},
                  {"name", std::move(name)},
                  {"description", "Answers questions \u2713"},
                  {"owner", first_owner.checksummed()},
                  {"endpoints", {{{"protocol", "mcp"}, {"url", "https://helper.example/mcp"}}}}};
    // The signature goes in last because it covers the canonical text of all other members.
    // Changing a member afterwards makes verification fail.
    manifest["signature"] = testkit::sign_personal_message(testkit::ganache_key(1), canonical_manifest_text(manifest));
    return manifest;
}

// The JSON goes in without percent-encoding, which the data: URI reader accepts. A "%" followed by
// two hexadecimal digits in a manifest would be decoded on the way back.
std::string data_uri(const json& manifest) { return "data:application/json," + manifest.dump(); }

// The servers and the chain are started once for the suite and shared by its tests, while each
// test gets its own KivResolver. The tests only read from the chain, so their order does not
// matter.
class KivOnALocalChain : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Leaving here keeps nginx null, which SetUp takes as the sign to skip each test.
        if (!testkit::NginxServer::available()) return;
        nginx = std::make_unique<testkit::NginxServer>(
            std::map<std::string, std::string>{{"/helper.json", helper_manifest("Over https").dump()}});
        gateway = std::make_unique<testkit::HttpServer>();
        gateway->reply(fmt::format("/ipfs/{}/helper.json", MANIFEST_CID),
                       {.body = helper_manifest("On IPFS").dump(), .content_type = "application/json"});

        json by_ganache = helper_manifest("Signed by ganache");
        by_ganache.erase("signature");
        // Kept for the last test, which verifies ganache's signature of exactly this text. It has
        // to be computed before the specification below, which hands it to the script for signing.
        unsigned_text = canonical_manifest_text(by_ganache);

        // Owners are account indexes, and null leaves a name without an owner. moved.kiv gets a
        // manifest signed by account 1 and is then transferred to account 2, so its signature
        // stays good while its owner no longer fits.
        const json spec{
            {"names",
             {
                 {{"name", "site.kiv"}, {"owner", 1}, {"contenthash", SITE_HASH}},
                 {{"name", "data.kiv"}, {"owner", 1}, {"manifest", data_uri(helper_manifest("In a data URI"))}},
                 {{"name", "ipfs.kiv"}, {"owner", 1}, {"manifest", fmt::format("ipfs://{}/helper.json", MANIFEST_CID)}},
                 {{"name", "web.kiv"}, {"owner", 1}, {"manifest", nginx->url("/helper.json")}},
                 {{"name", "bare.kiv"}, {"owner", 1}, {"texts", {{"url", "bare.example"}}}},
                 {{"name", "plain.kiv"}, {"owner", 1}, {"texts", {{"url", "http://plain.example/"}}}},
                 {{"name", "caps.kiv"}, {"owner", 1}, {"texts", {{"url", "HTTPS://caps.example/"}}}},
                 {{"name", "avatar.kiv"}, {"owner", 1}, {"texts", {{"avatar", "https://a.example/a.png"}}}},
                 {{"name", "tools.kiv"},
                  {"owner", 1},
                  {"endpoints", {{"mcp", "https://tools.example/mcp"}, {"http", "https://tools.example/"}}}},
                 {{"name", "broken.kiv"},
                  {"owner", nullptr},
                  {"contenthash", "e301ff"},
                  {"texts", {{"name", "Broken"}}},
                  {"endpoints", {{"a2a", "https://broken.example/a2a"}}}},
                 {{"name", "moved.kiv"}, {"owner", 1}, {"manifest", data_uri(helper_manifest("Sold"))}},
                 {{"name", "orphan.kiv"}, {"owner", nullptr}, {"manifest", data_uri(helper_manifest("Orphan"))}},
             }},
            {"transfers", {{{"name", "moved.kiv"}, {"from", 1}, {"to", 2}}}},
            {"sign", {{{"account", 1}, {"message", unsigned_text}}}},
        };
        spec_dir = std::make_unique<testkit::TempDir>();
        const auto spec_file = spec_dir->path() / "spec.json";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the script is started with its path.
        std::ofstream(spec_file) << spec.dump();
        chain = std::make_unique<testkit::NodeScript>(
            std::vector<std::string>{NERIM_SOURCE_DIR "/tests/evm/kiv_chain.mjs", spec_file.string()});
        // Holds what the script reports: the RPC url, the registry address, the accounts and the
        // requested signatures. Anything but an object makes SetUp fail.
        info = chain->ready();
    }
    static void TearDownTestSuite() {
        // The script ends before the servers and the directory holding its specification go away.
        chain.reset();
        gateway.reset();
        nginx.reset();
        spec_dir.reset();
    }

    void SetUp() override {
        // A skip, like a failed assertion below, returns from SetUp and keeps the test body from
        // running, so no test touches a null server or an empty info.
        if (!nginx) GTEST_SKIP() << "nginx or openssl is missing";
        ASSERT_TRUE(info.is_object()) << "the local chain did not start (is `npm ci` done?)";
        // The client trusts the test certificate's authority through ca_file; without it the https
        // manifest of web.kiv could not be fetched.
        kiv = std::make_unique<KivResolver>(KivSettings{.rpc_urls = {info["url"].get<std::string>()},
                                                        .registry_address = info["registry"].get<std::string>(),
                                                        .manifest_gateways = {gateway->url("/ipfs/")}},
                                            net::HttpClient(manifest_client_options(nginx->ca_file())));
    }

    ResolveResult resolve(std::string name) { return net::runtime().block_on(kiv->resolve(std::move(name))); }

    // Checks what all cards here share, the ttl and the system, and returns the manifest for the
    // test's own checks. The ASSERT macros need a function returning void, so this one uses EXPECT
    // and an early return. A target that is no Agent gives an empty card without a failure here,
    // which the caller's field checks have to catch.
    store::AgentManifest card_of(std::string name) {
        auto got = resolve(name);
        EXPECT_TRUE(got) << name << ": " << got.error().display();
        if (!got || !std::holds_alternative<Agent>(got->target)) return {};
        EXPECT_EQ(got->ttl, 300u);
        EXPECT_EQ(got->system, "kiv");
        return *std::get<Agent>(got->target).manifest;
    }

    // Static, because the suite's set-up fills these before any fixture object exists.
    static inline std::unique_ptr<testkit::NginxServer> nginx;
    static inline std::unique_ptr<testkit::HttpServer> gateway;
    static inline std::unique_ptr<testkit::TempDir> spec_dir;
    static inline std::unique_ptr<testkit::NodeScript> chain;
    static inline json info;
    static inline std::string unsigned_text;
    std::unique_ptr<KivResolver> kiv;
};

// The other tests rest on this: if the derived keys were not ganache's accounts, signers and
// on-chain owners could not match.
TEST_F(KivOnALocalChain, TheTestKeysAreGanachesAccounts) {
    EXPECT_EQ(net::Address::from_hex(info["accounts"][1].get<std::string>()), first_owner);
    EXPECT_EQ(net::Address::from_hex(info["accounts"][2].get<std::string>()), second_owner);
}

TEST_F(KivOnALocalChain, ContentAndWebAddressesAndNamesWithoutRecords) {
    auto& log = testkit::CapturedLog::get();
    // Emptying the log first lets the later take() be compared with the exact lines of this one
    // resolution.
    log.take();
    auto site = resolve("site.kiv");
    ASSERT_TRUE(site) << site.error().display();
    EXPECT_EQ(*site, (Resolution{300, Ipfs{*net::cid_to_v1(SITE_CID)}, "site.kiv", "kiv"}));
    if (log.installed()) {
        EXPECT_EQ(
            log.take(" nerim::resolver::kiv"),
            std::vector<std::string>{fmt::format("INFO nerim::resolver::kiv: KIV resolved site.kiv \u2192 Ipfs(\"{}\")",
                                                 *net::cid_to_v1(SITE_CID))});
    }

    const std::vector<std::pair<std::string, std::string>> web{
        {"bare.kiv", "https://bare.example"},
        {"plain.kiv", "http://plain.example/"},
        {"caps.kiv", "https://HTTPS://caps.example/"},
    };
    for (const auto& [name, url] : web) {
        auto got = resolve(name);
        ASSERT_TRUE(got) << name << ": " << got.error().display();
        EXPECT_EQ(got->target, ContentTarget(Http{url})) << name;
    }

    // An avatar is not something to open, so the name counts as registered but without content. A
    // name the registry does not know gives not_found instead.
    EXPECT_EQ(resolve("avatar.kiv").error(),
              ResolverError::no_content_hash("avatar.kiv is registered on the kiv registry but has no records yet"));
    EXPECT_EQ(resolve("nobody.kiv").error(),
              ResolverError::not_found("nobody.kiv is not registered on the kiv registry"));
}

TEST_F(KivOnALocalChain, EndpointRecordsMakeAnOnChainCard) {
    auto& log = testkit::CapturedLog::get();
    log.take();
    const auto tools = card_of("tools.kiv");
    // Without a "name" text record the card takes the kiv name itself as its title.
    EXPECT_EQ(tools.name, "tools.kiv");
    EXPECT_EQ(tools.protocols, (std::vector<std::string>{"mcp", "http"}));
    EXPECT_EQ(tools.endpoints, (std::vector<store::AgentEndpoint>{{"mcp", "https://tools.example/mcp", std::nullopt},
                                                                  {"http", "https://tools.example/", std::nullopt}}));
    EXPECT_EQ(tools.owner, first_owner.checksummed());
    // The literal pins the checksum's letter case independently of checksummed(), which both sides
    // of the line before go through.
    EXPECT_EQ(tools.owner, "0xFFcf8FDEE72ac11b5c542428B35EEF5769C409f0");
    EXPECT_FALSE(tools.verified);
    // "none" means no manifest was set, as opposed to one that is unavailable or unverified.
    EXPECT_EQ(tools.manifest_status, "none");
    if (log.installed()) {
        EXPECT_EQ(log.take(" nerim::resolver::kiv"),
                  std::vector<std::string>{
                      "INFO nerim::resolver::kiv: KIV resolved tools.kiv \u2192 agent card from on-chain records"});
    }

    // An undecodable contenthash does not end the resolution: the resolver warns and goes on to
    // the endpoint records. The "name" text record becomes the title, and a missing owner stays
    // empty.
    const auto broken = card_of("broken.kiv");
    EXPECT_EQ(broken.name, "Broken");
    EXPECT_EQ(broken.protocols, std::vector<std::string>{"a2a"});
    EXPECT_EQ(broken.owner, std::nullopt);
    EXPECT_EQ(broken.manifest_status, "none");
    if (log.installed()) {
        const auto lines = log.take(" nerim::resolver::kiv");
        // The lines are indexed next, so a wrong count has to stop the test. The second line is
        // the usual one for a resolved card.
        ASSERT_EQ(lines.size(), 2u);
        // Only the start is compared, since the rest is the decoder's own wording.
        EXPECT_THAT(lines[0], StartsWith("WARN nerim::resolver::kiv: KIV: contenthash for broken.kiv not decodable: "));
    }
}

TEST_F(KivOnALocalChain, ManifestsFromEverySourceAreVerifiedAgainstTheOnChainOwner) {
    // Each entry is the name, the title inside its manifest and the URI on chain. Distinct titles
    // prove that each card came from its own source.
    const std::vector<std::tuple<std::string, std::string, std::string>> verified{
        {"data.kiv", "In a data URI", data_uri(helper_manifest("In a data URI"))},
        {"ipfs.kiv", "On IPFS", fmt::format("ipfs://{}/helper.json", MANIFEST_CID)},
        {"web.kiv", "Over https", nginx->url("/helper.json")},
    };
    for (const auto& [name, title, uri] : verified) {
        const auto card = card_of(name);
        // The note carries the verifier's reasons, so a failure shows why the manifest was
        // refused.
        EXPECT_EQ(card.manifest_status, "verified") << name << ": " << card.note.value_or("");
        EXPECT_TRUE(card.verified) << name;
        EXPECT_EQ(card.name, title);
        EXPECT_EQ(card.description, "Answers questions \u2713");
        EXPECT_EQ(card.manifest_uri, uri);
        EXPECT_EQ(card.endpoints,
                  (std::vector<store::AgentEndpoint>{{"mcp", "https://helper.example/mcp", std::nullopt}}));
    }

    // The manifest is still correctly signed by the owner it names, account 1; only the comparison
    // with the new on-chain owner, account 2, fails.
    const auto moved = card_of("moved.kiv");
    EXPECT_EQ(moved.manifest_status, "unverified");
    EXPECT_EQ(moved.note, "Manifest does not verify: manifest.owner is not the on-chain owner")
        << "a manifest of the previous owner after a transfer";
    // With nobody on chain to compare with, even a well-signed manifest stays unverified.
    const auto orphan = card_of("orphan.kiv");
    EXPECT_EQ(orphan.note, "Manifest does not verify: name has no on-chain owner");
    EXPECT_EQ(orphan.owner, first_owner.checksummed()) << "the manifest's owner, as written";
}

TEST_F(KivOnALocalChain, AGanacheSignatureOfTheSignedTextVerifies) {
    ASSERT_EQ(info["signatures"].size(), 1u);
    // The verifier builds the canonical text anew from the parsed manifest, so this also needs
    // canonical text to come out unchanged after being parsed and written again.
    json manifest = json::parse(unsigned_text);
    manifest["signature"] = info["signatures"][0];
    EXPECT_EQ(verify_kiv_manifest(manifest, first_owner), std::vector<std::string>{});
    EXPECT_EQ(info["signatures"][0], testkit::sign_personal_message(testkit::ganache_key(1), unsigned_text))
        << "both sign deterministically (RFC 6979)";
}

}  // namespace
}  // namespace nerim::resolver::kiv
