/*
 * Runs EnsResolver against loopback JSON-RPC nodes to pin down its two-step lookup: the registry
 * is asked for a name's resolver, then that resolver is asked for the content hash. deploy()
 * stores both answers on a fake node, resolve() blocks until the lookup has finished, and the
 * node's recorded calls show which endpoint was asked what. The cases centre on which outcomes
 * send the lookup to the next endpoint and which ones end it. Nodes and resolvers are built inside
 * each test, so call counts start from zero.
 */
#include "resolver/ens/ens.hpp"

#include <chrono>

#include "kit/fake_eth_node.hpp"
#include "kit/http_server.hpp"
#include "net/cid.hpp"
#include "net/hex.hpp"
#include "resolver/contract_calls.hpp"

#include <gtest/gtest.h>

namespace nerim::resolver::ens {
namespace {

using namespace std::chrono_literals;
using net::Bytes;
using testkit::EthAnswer;
using testkit::FakeEthNode;

// The two addresses differ, so the `to` field of a recorded call is enough to tell the registry
// step from the resolver step.
const net::Address registry = *net::Address::from_hex("0x1000000000000000000000000000000000000001");
const net::Address resolver_at = *net::Address::from_hex("0x2000000000000000000000000000000000000002");
constexpr const char* CID_V0 = "QmdfTbBqBPQ7VNxZEYEj14VmRuZBkqFbiwReogJgS1zR1n";

// Puts the bytes e3 01 in front of the CID's binary form. The pair is one variable-length number
// with the low seven bits first: 0x63 + 1 * 128 = 0xe3. `cid` has to be a valid CID, because the
// parse result is dereferenced directly.
Bytes ipfs_contenthash(const char* cid) {
    Bytes out{0xe3, 0x01};
    Bytes binary = net::Cid::parse(cid)->to_bytes();
    out.insert(out.end(), binary.begin(), binary.end());
    return out;
}

// A node where `name` has the resolver and the content hash given.
void deploy(FakeEthNode& node, std::string_view name, const Bytes& contenthash) {
    // Both entries are keyed by the namehash of exactly this spelling, so a lookup that hashes
    // another spelling misses them.
    node.set_ens_resolver(registry, namehash(name), resolver_at);
    node.set_contenthash(resolver_at, namehash(name), contenthash);
}

// Returns only when the lookup is done, which is why callers may pass a temporary EnsResolver by
// reference.
ResolveResult resolve(const EnsResolver& ens, std::string name) {
    return net::runtime().block_on(ens.resolve(std::move(name)));
}

// A loopback URL where nothing listens: connecting is refused at once.
std::string refused_url() {
    // The server lives for this call alone: its URL is copied into the result, then its destructor
    // closes the port.
    testkit::HttpServer closed;
    return closed.url("/");
}

TEST(EnsResolver, TakesOnlyTheLowerCaseEthTld) {
    // No endpoint is needed here, since neither name() nor can_resolve() performs a lookup. The
    // TLD is compared as given, whereas resolve() itself accepts a name in mixed case.
    EnsResolver ens({}, registry);
    EXPECT_EQ(ens.name(), "ens");
    EXPECT_TRUE(ens.can_resolve("eth"));
    EXPECT_FALSE(ens.can_resolve("ETH"));
    EXPECT_FALSE(ens.can_resolve("kiv"));
}

TEST(EnsResolver, DefaultsToThreeKeylessMainnetEndpointsAndTheEnsRegistry) {
    EnsResolver ens;
    ASSERT_EQ(ens.rpc_urls().size(), 3u);
    for (const auto& url : ens.rpc_urls()) {
        EXPECT_TRUE(url.starts_with("https://")) << url;
        EXPECT_EQ(url.find('/', 8), std::string::npos) << url;  // scheme and host alone
        EXPECT_EQ(url.find('@'), std::string::npos) << url;
    }
    EXPECT_EQ(default_registry().checksummed(), "0x00000000000C2E074eC69A0dFb2997BA6C7d2e1e");
}

TEST(EnsResolver, FallsOverFromARefusingEndpointAndResolvesWithTwoCalls) {
    FakeEthNode node;
    deploy(node, "site.eth", ipfs_contenthash(CID_V0));
    // The refusing endpoint is listed first, so a result at all means that the lookup moved on to
    // the second.
    EnsResolver ens({refused_url(), node.url()}, registry);

    auto result = resolve(ens, "site.eth");
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->ttl, 300u);
    // The node stored the binary form of a version 0 CID, and the target comes back in that form,
    // not converted to version 1.
    EXPECT_EQ(result->target, ContentTarget(Ipfs{CID_V0}));
    EXPECT_EQ(result->name, "site.eth");
    EXPECT_EQ(result->system, "ens");

    // Each input is a four-byte function selector followed by the 32-byte namehash as the only
    // argument. Exactly two calls means that nothing is repeated on the endpoint that answers.
    auto calls = node.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].to, registry);
    EXPECT_EQ(net::to_hex(calls[0].input), "0178b8bf" + net::to_hex(namehash("site.eth")));
    EXPECT_EQ(calls[1].to, resolver_at);
    EXPECT_EQ(net::to_hex(calls[1].input), "bc1c58d1" + net::to_hex(namehash("site.eth")));
}

TEST(EnsResolver, AnswersThatSettleTheNameStopAtTheFirstEndpoint) {
    struct Case {
        std::string name;
        std::optional<Bytes> contenthash;  // none: no resolver set
        ResolverError expected;
    };
    // In the last case e4 01 reads as 0x64 + 1 * 128 = 0xe4, the codec named in the error. An
    // answer that cannot be decoded is as final as a missing one.
    const Case cases[] = {
        {"nobody.eth", std::nullopt, ResolverError::not_found("No resolver set for nobody.eth")},
        {"empty.eth", Bytes{}, ResolverError::no_content_hash("empty.eth")},
        {"odd.eth", Bytes{0xe4, 0x01, 0x00},
         ResolverError::unsupported_content_type("Failed to decode contenthash: Unsupported contenthash codec: 0xe4")},
    };
    for (const auto& c : cases) {
        FakeEthNode first, second;
        // The catch-all returns 32 zero bytes, the zero address, which means that no resolver is
        // set. The entry added by deploy() has to take precedence over it, or the last two cases
        // would never reach their content hash.
        first.answer_any(registry, EthAnswer::returning(Bytes(32, 0)));
        if (c.contenthash) deploy(first, c.name, *c.contenthash);
        // The second node could resolve the name, so a lookup that moved on by mistake would
        // succeed and be noticed.
        deploy(second, c.name, ipfs_contenthash(CID_V0));
        EnsResolver ens({first.url(), second.url()}, registry);

        auto result = resolve(ens, c.name);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.expected);
        EXPECT_TRUE(second.calls().empty()) << c.name;
    }
}

TEST(EnsResolver, ReportsTheLastEndpointsErrorWhenEveryRegistryCallFails) {
    FakeEthNode a, b, c;
    a.answer_any(registry, EthAnswer::failing(-32000, "first down"));
    b.answer_any(registry, EthAnswer::failing(-32000, "second down"));
    c.answer_any(registry, EthAnswer::failing(-32005, "rate limited"));
    EnsResolver ens({a.url(), b.url(), c.url()}, registry);

    auto result = resolve(ens, "site.eth");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ResolverError::resolution_failed(
                                  "Failed to get resolver: server returned an error response: error code -32005: "
                                  "rate limited"));
    // All three fail at the registry step, so a total of three leaves no room for a retry or for a
    // contenthash call.
    EXPECT_EQ(a.calls().size() + b.calls().size() + c.calls().size(), 3u);
}

TEST(EnsResolver, AFailedContenthashCallAsksTheNextEndpointsRegistryAgain) {
    FakeEthNode first, second;
    first.set_ens_resolver(registry, namehash("site.eth"), resolver_at);  // the resolver has no code there
    deploy(second, "site.eth", ipfs_contenthash(CID_V0));
    EnsResolver ens({first.url(), second.url()}, registry);

    // The second endpoint is asked from the start: its first call goes to the registry, so the
    // resolver address learned from the first node is not carried over.
    auto result = resolve(ens, "site.eth");
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(first.calls().size(), 2u);
    ASSERT_EQ(second.calls().size(), 2u);
    EXPECT_EQ(second.calls()[0].to, registry);

    // With nothing to fall back on, the same failure surfaces. A reply without data is an endpoint
    // failure, unlike an empty content hash, which settles the name.
    EnsResolver alone({first.url()}, registry);
    auto failed = resolve(alone, "site.eth");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), ResolverError::resolution_failed(
                                  "contenthash call failed: contract call to `contenthash` returned no data "
                                  "(\"0x\"); the called address might not be a contract"));
}

TEST(EnsResolver, SkipsUnparseableUrlsAndSaysWhenNoEndpointIsLeft) {
    // An empty list and a list without one usable URL end in the same error. The second URL lacks
    // its closing bracket.
    const std::pair<std::vector<std::string>, std::string> hopeless[] = {
        {{}, "No ENS RPC endpoints available"},
        {{"not a url", "http://[::1"}, "No ENS RPC endpoints available"},
    };
    for (const auto& [urls, text] : hopeless) {
        auto result = resolve(EnsResolver(urls, registry), "site.eth");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), ResolverError::resolution_failed(text));
    }

    FakeEthNode node;
    deploy(node, "site.eth", ipfs_contenthash(CID_V0));
    EXPECT_TRUE(resolve(EnsResolver({"not a url", node.url()}, registry), "site.eth"));
}

// Only the lower-case spelling is deployed, so the name must be lowered before hashing, while the
// result keeps the spelling that the caller used.
TEST(EnsResolver, HashesTheLowerCaseFormOfTheName) {
    FakeEthNode node;
    deploy(node, "vitalik.eth", ipfs_contenthash(CID_V0));
    EnsResolver ens({node.url()}, registry);

    auto result = resolve(ens, "Vitalik.eth");
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->name, "Vitalik.eth");
    EXPECT_EQ(result->target, ContentTarget(Ipfs{CID_V0}));
}

TEST(EnsResolver, ASilentEndpointRunsIntoTheTimeLimitAndTheNextOneAnswers) {
    // The default limit is checked by itself; the lookup below runs with 300 ms so that the test
    // need not wait ten seconds.
    EXPECT_EQ(net::EthRpcClient::http_options().total_timeout, 10s);

    testkit::TcpPeer silent(testkit::TcpPeer::silent());
    FakeEthNode node;
    deploy(node, "site.eth", ipfs_contenthash(CID_V0));
    auto options = net::EthRpcClient::http_options();
    options.total_timeout = 300ms;
    EnsResolver ens({silent.url("/"), node.url()}, registry, net::HttpClient(options));

    auto started = std::chrono::steady_clock::now();
    auto result = resolve(ens, "site.eth");
    ASSERT_TRUE(result) << result.error().display();
    // Five seconds leaves a slow machine plenty of room, yet lies below the 10 s default, so
    // ignoring the shortened limit would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(EnsResolver, AnAnswerLargerThanTheCapFailsThatEndpoint) {
    testkit::HttpServer huge;
    huge.reply("/",
               {.body = std::string(net::EthRpcClient::MAX_ANSWER_BYTES + 1, ' '), .content_type = "application/json"});
    FakeEthNode node;
    deploy(node, "site.eth", ipfs_contenthash(CID_V0));

    // The body is one byte over the cap. The prefix of the error shows that the registry step
    // failed; the rest of its text is left open.
    auto alone = resolve(EnsResolver({huge.url("/")}, registry), "site.eth");
    ASSERT_FALSE(alone);
    EXPECT_EQ(alone.error().kind(), ResolverError::Kind::ResolutionFailed);
    EXPECT_TRUE(alone.error().text().starts_with("Failed to get resolver: ")) << alone.error().text();

    EXPECT_TRUE(resolve(EnsResolver({huge.url("/"), node.url()}, registry), "site.eth"));
}

}  // namespace
}  // namespace nerim::resolver::ens
