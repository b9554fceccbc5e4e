// The kiv resolver against JSON-RPC peers on loopback: which names it takes, how it walks its
// endpoints, and the on-chain card. The records of real contracts are in kiv_evm_test.
#include "resolver/kiv/kiv.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/captured_log.hpp"
#include "kit/fake_kiv_chain.hpp"
#include "kit/http_server.hpp"
#include "net/hex.hpp"
#include "resolver/contract_calls.hpp"

namespace nerim::resolver::kiv {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;
using testkit::FakeKivChain;
using testkit::KivNameRecords;

// The dereference is unchecked, so the text must stay a readable address. It is in lower case
// here, while the card test expects checksum capitals back, which shows that those come from
// formatting.
const net::Address kiv_owner = *net::Address::from_hex("0xffcf8fdee72ac11b5c542428b35eef5769c409f0");

// The registry address comes from the chain argument whatever the urls say, so a test can put a
// closed port or a second chain in the list and still ask for one registry. A test that needs
// other time limits passes its own rpc client.
KivResolver resolver_on(std::vector<std::string> urls, const FakeKivChain& chain,
                        net::HttpClient rpc = net::HttpClient(net::EthRpcClient::http_options())) {
    return KivResolver({.rpc_urls = std::move(urls), .registry_address = chain.registry().checksummed()},
                       net::HttpClient(manifest_client_options()), std::move(rpc));
}

// Blocks until the coroutine is done. A resolver built inside the call expression therefore
// outlives its own resolve, since temporaries last until the full expression ends.
ResolveResult resolve(const KivResolver& kiv, std::string name) {
    return net::runtime().block_on(kiv.resolve(std::move(name)));
}

TEST(KivNames, OneLabelOfLettersDigitsAndHyphensBeforeKiv) {
    // The length limit falls on the label and not on the whole name: 63 letters pass and 64 fail.
    // The entry ending in a newline catches a check that stops at the end of the line instead of
    // the end of the text.
    const std::vector<std::pair<std::string, bool>> cases{
        {"a.kiv", true},                               // 5 bytes
        {std::string(63, 'a') + ".kiv", true},         // 67 bytes
        {"-agent-.kiv", true},
        {"agent-007.kiv", true},
        {".kiv", false},
        {std::string(64, 'a') + ".kiv", false},
        {"my_agent.kiv", false},
        {"sub.agent.kiv", false},
        {"agent.kiv.", false},
        {"agent.eth", false},
        {"Agent.kiv", false},                          // lower-cased before the check
        {"agent.kiv\n", false},
    };
    for (const auto& [name, valid] : cases) EXPECT_EQ(is_valid_kiv_name(name), valid) << name;

    FakeKivChain chain;
    const auto kiv = resolver_on({chain.url()}, chain);
    // The TLD is compared exactly, without folding case or dropping a dot, so the caller has to
    // pass it in normal form.
    EXPECT_TRUE(kiv.can_resolve("kiv"));
    EXPECT_FALSE(kiv.can_resolve("KIV"));
    EXPECT_FALSE(kiv.can_resolve("kiv."));
    // The last name shows both halves of the rule: it is lower-cased, but its trailing dot stays
    // and makes it invalid, so the error reads "Not a valid .kiv name: site.kiv.".
    for (const auto& name : {std::string(".kiv"), std::string(64, 'x') + ".kiv", std::string("a_b.kiv"),
                             std::string("a.b.kiv"), std::string("SITE.KIV.")}) {
        auto got = resolve(kiv, name);
        ASSERT_FALSE(got) << name;
        EXPECT_EQ(got.error(), ResolverError::not_found("Not a valid .kiv name: " + unicode_lower(name)));
    }
    EXPECT_TRUE(chain.node().calls().empty()) << "an invalid name was looked up";
}

TEST(KivNames, CapitalsAndTheKelvinSignResolveAsTheLowerCaseName) {
    FakeKivChain chain;
    // Only the hash of the lower-case name is registered, so the other spellings can succeed only
    // if the name is folded before it is hashed.
    chain.add(ens_namehash("site.kiv"), {.owner = kiv_owner, .texts = {{"url", "site.example"}}});
    const auto kiv = resolver_on({chain.url()}, chain);
    // Lower-casing limited to ASCII would leave the three bytes of the Kelvin sign alone and the
    // name would be refused; Unicode lower-casing turns the sign into a plain k.
    for (const auto& typed : {"site.kiv", "SITE.KIV", "Site.\xE2\x84\xAAiv"}) {  // U+212A KELVIN SIGN
        auto got = resolve(kiv, typed);
        ASSERT_TRUE(got) << typed << ": " << got.error().display();
        EXPECT_EQ(*got, (Resolution{300, Http{"https://site.example"}, "site.kiv", "kiv"})) << typed;
    }
}

TEST(KivEndpoints, AFailingEndpointIsLoggedAndTheNextOneAsked) {
    auto& log = testkit::CapturedLog::get();
    FakeKivChain chain;
    chain.add(ens_namehash("site.kiv"), {.owner = kiv_owner, .texts = {{"url", "https://site.example/"}}});
    // Relies on nothing listening on port 1, so that the connection fails at once and no time
    // limit is involved.
    const std::string closed = "http://127.0.0.1:1/";
    // Drops lines logged earlier, since the count below must cover this resolution alone.
    log.take();

    auto got = resolve(resolver_on({closed, chain.url()}, chain), "site.kiv");
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(got->target, ContentTarget(Http{"https://site.example/"}));
    if (log.installed()) {
        const auto lines = log.take(" nerim::resolver::kiv");
        // One line for two endpoints: the failure is reported, and the endpoint that answers adds
        // no line under this target.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], StartsWith("WARN nerim::resolver::kiv: KIV: Resolution failed: resolverOf failed on " +
                                         closed + ": "));
    }

    // Holds no records and sits second in the list, so a call to it would mean the walk went on
    // after a success.
    FakeKivChain other;
    auto both = resolve(resolver_on({chain.url(), other.url()}, chain), "site.kiv");
    ASSERT_TRUE(both) << "the first endpoint's records end the walk";
    EXPECT_TRUE(other.node().calls().empty());

    FakeKivChain broken;
    // An error inside a well-formed JSON-RPC reply counts as a failure of the endpoint, just like
    // a refused connection, and not as word that the name is free.
    broken.node().answer_any(broken.registry(), testkit::EthAnswer::failing(-32000, "header not found"));
    // Both endpoints fail in different ways. The result names only the second, so an earlier
    // endpoint's failure does not show in the returned error.
    auto failed = resolve(resolver_on({closed, broken.url()}, broken), "site.kiv");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              ResolverError::resolution_failed(fmt::format(
                  "resolverOf failed on {}: server returned an error response: error code -32000: header not found",
                  broken.url())))
        << "the last endpoint's text";
}

TEST(KivEndpoints, TheRegistrysWordThatANameIsFreeEndsTheWalk) {
    FakeKivChain first, second;
    // The second chain does hold the name: were the walk to go on after the first registry's
    // answer, the name would resolve and the test would fail.
    second.add(ens_namehash("nobody.kiv"), {.owner = kiv_owner, .texts = {{"url", "x.example"}}});
    auto got = resolve(resolver_on({first.url(), second.url()}, first), "nobody.kiv");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), ResolverError::not_found("nobody.kiv is not registered on the kiv registry"));
    EXPECT_EQ(got.error().display(), "Domain not found: nobody.kiv is not registered on the kiv registry");
    // The first registry call already tells that the name is free, so no record is read after it.
    EXPECT_EQ(first.node().calls().size(), 1u) << "an unregistered name costs one call";
    EXPECT_TRUE(second.node().calls().empty());
}

TEST(KivEndpoints, ASilentEndpointFailsAtTheCallLimit) {
    testkit::TcpPeer silent(testkit::TcpPeer::silent());
    FakeKivChain chain;
    chain.add(ens_namehash("site.kiv"), {.owner = kiv_owner, .texts = {{"url", "site.example"}}});
    auto options = net::EthRpcClient::http_options();
    // Only the total limit is shortened. The first endpoint uses up these 1.5 seconds, then the
    // second answers; the 8 seconds allowed below leave room for a slow machine.
    options.total_timeout = 1500ms;
    const auto started = std::chrono::steady_clock::now();
    auto got = resolve(resolver_on({silent.url("/"), chain.url()}, chain, net::HttpClient(options)), "site.kiv");
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
    // A second connection would mean that the silent endpoint was tried again before the walk
    // moved on.
    EXPECT_EQ(silent.connections(), 1u);
}

TEST(KivEndpoints, SettingsThatCannotWorkFailEveryAttempt) {
    FakeKivChain chain;
    // The name is registered and the chain is up, so each failure below comes from the settings
    // alone.
    chain.add(ens_namehash("site.kiv"), {.owner = kiv_owner, .texts = {{"url", "site.example"}}});
    const net::HttpClient manifests(manifest_client_options());
    // The prefix must be a small "0x", and 39 digits are one too few. The bad URL is quoted
    // without its user and password, so that credentials do not reach an error text. With no
    // endpoints at all there is no failure to quote, and the text is just the name.
    const std::vector<std::pair<KivSettings, std::string>> cases{
        {{.rpc_urls = {chain.url()}}, "bad registry address: no address is set"},
        {{.rpc_urls = {chain.url()}, .registry_address = "0X" + std::string(40, '1')},
         "bad registry address: expected an optional \"0x\" and 40 hexadecimal digits"},
        {{.rpc_urls = {chain.url()}, .registry_address = std::string(39, '1')},
         "bad registry address: expected an optional \"0x\" and 40 hexadecimal digits"},
        {{.rpc_urls = {"http://user:secret@[::1"}, .registry_address = chain.registry().checksummed()},
         "Invalid Polygon RPC URL http://[::1: invalid IPv6 address"},
        {{.rpc_urls = {}, .registry_address = chain.registry().checksummed()}, "site.kiv"},
    };
    for (const auto& [settings, text] : cases) {
        // Bad settings do not stop the construction; they come out of resolve as a resolution
        // failure, never as "not found", which would claim something about the name.
        auto got = net::runtime().block_on(KivResolver(settings, manifests).resolve("site.kiv"));
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error(), ResolverError::resolution_failed(text));
    }
    // Without "0x" the address still reads.
    KivResolver bare(KivSettings{.rpc_urls = {chain.url()}, .registry_address = net::to_hex(chain.registry().bytes)},
                     manifests);
    EXPECT_TRUE(net::runtime().block_on(bare.resolve("site.kiv")));
}

TEST(KivOnChainCard, FillsTheCardFromTheRecordsAndSaysWhyWithANote) {
    // Starts without owner, name, url or manifest. The card then takes the domain as its name,
    // leaves the other fields empty instead of inventing values, and lists the protocols in the
    // order of the endpoints.
    KivRecords records;
    records.endpoints = {{"mcp", "https://a.example/mcp", std::nullopt}, {"http", "https://a.example/", std::nullopt}};
    records.avatar = "https://a.example/a.png";
    auto card = onchain_agent_card("agent.kiv", records);
    EXPECT_EQ(card.version, 3u);
    EXPECT_EQ(card.name, "agent.kiv");
    EXPECT_EQ(card.description, std::nullopt);
    EXPECT_EQ(card.protocols, (std::vector<std::string>{"mcp", "http"}));
    EXPECT_EQ(card.endpoints, records.endpoints);
    EXPECT_EQ(card.owner, std::nullopt);
    EXPECT_EQ(card.icon, "https://a.example/a.png");
    EXPECT_EQ(card.website, std::nullopt);
    EXPECT_EQ(card.manifest_uri, std::nullopt);
    EXPECT_EQ(card.note, std::nullopt);
    EXPECT_EQ(card.manifest_status, "none");
    EXPECT_FALSE(card.verified);

    records.owner = kiv_owner;
    records.name = "Agent";
    records.url = "https://a.example/";
    records.manifest_uri = "ipfs://bafy";
    // The same records, now filled in: the name record replaces the domain. The status moves from
    // "none" to "unavailable" once there is a manifest address and a note saying why its contents
    // are not in the card.
    card = onchain_agent_card("agent.kiv", records, "why");
    EXPECT_EQ(card.name, "Agent");
    EXPECT_EQ(card.owner, "0xFFcf8FDEE72ac11b5c542428B35EEF5769C409f0");
    EXPECT_EQ(card.website, "https://a.example/");
    EXPECT_EQ(card.manifest_uri, "ipfs://bafy");
    EXPECT_EQ(card.note, "why");
    EXPECT_EQ(card.manifest_status, "unavailable");
}

}  // namespace
}  // namespace nerim::resolver::kiv
