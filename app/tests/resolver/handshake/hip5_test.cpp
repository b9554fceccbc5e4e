// HIP-5 lookups against loopback JSON-RPC nodes answering with real ABI encoding.
#include "resolver/handshake/hip5.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/dns_message.hpp"
#include "kit/fake_eth_node.hpp"
#include "net/cid.hpp"
#include "net/keccak.hpp"
#include "resolver/contract_calls.hpp"

namespace nerim::resolver::hip5 {
namespace {

using namespace std::chrono_literals;

// Covers two layers: resolve_via_hip5, which finds a zone's resolver on the registry, asks it for
// records and moves between endpoints, and hip5_content_from_records, which chooses a target from
// calls already made. serve() loads a fake node with answers for one Zone, matched by contract and
// call data, so the zone's node and the name's hash must come out the same as in the code under
// test. calls_to() and asked_contenthash() read the node's log afterwards.
const net::Address registry = *net::Address::from_hex("0x667ab1d9f98817ffb28cd61b911f921181c669b3");
const net::Address resolver_at = *net::Address::from_hex("0x2000000000000000000000000000000000000002");
const net::Address zero{};

struct FakeClock {
    // Held jointly with the function that clock() returns, so a test can add to it after the state
    // has taken its clock.
    std::shared_ptr<std::atomic<std::int64_t>> seconds = std::make_shared<std::atomic<std::int64_t>>(0);
    Clock clock() const {
        return [s = seconds] { return Instant{} + std::chrono::hours(1) + std::chrono::seconds(s->load()); };
    }
};

// The records a resolver contract keeps for one name, as its calls return them.
struct Zone {
    std::string name;
    std::vector<testkit::WireRecord> txt = {}, a = {}, aaaa = {}, cname = {};
    // Left unset, it is served as empty bytes, a successful call that found no hash.
    std::optional<net::Bytes> contenthash = {};
};

net::EthRpcClient rpc_for(const testkit::FakeEthNode& node) { return net::EthRpcClient(node.url(), net::HttpClient()); }

void serve(testkit::FakeEthNode& node, const net::Address& resolver, const Zone& zone) {
    const Node zone_node = namehash(hip5_zone(zone.name));
    const net::Hash32 name_hash = net::keccak256(net::ByteView(encode_dns_name(zone.name)));
    node.answer(registry, build_resolver_call(rpc_for(node), registry, zone_node).data,
                testkit::EthAnswer::returning(testkit::abi_word(resolver)));
    const std::pair<std::uint16_t, const std::vector<testkit::WireRecord>*> sets[] = {
        {16, &zone.txt}, {1, &zone.a}, {28, &zone.aaaa}, {5, &zone.cname}};
    // All four types get an answer, an empty one where the zone has no records. Without it a call
    // for an absent type would not be a clean "none", and a failed call can end the look-up.
    for (const auto& [type, records] : sets)
        node.answer(resolver, build_dns_record_call(rpc_for(node), resolver, zone_node, name_hash, type).data,
                    testkit::EthAnswer::returning(testkit::abi_bytes(testkit::wire_records(*records))));
    node.answer(resolver, build_contenthash_call(rpc_for(node), resolver, zone_node).data,
                testkit::EthAnswer::returning(testkit::abi_bytes(zone.contenthash.value_or(net::Bytes{}))));
}

std::size_t calls_to(const testkit::FakeEthNode& node, const net::Address& to) {
    std::size_t count = 0;
    for (const auto& call : node.calls()) count += call.to == to;
    return count;
}

bool asked_contenthash(const testkit::FakeEthNode& node) {
    // The first four bytes of call data select the contract function and the rest is its argument,
    // so an empty node will do for the comparison.
    const auto selector = build_contenthash_call(rpc_for(node), resolver_at, Node{}).data;
    for (const auto& call : node.calls())
        if (call.to == resolver_at && std::equal(selector.begin(), selector.begin() + 4, call.input.begin()))
            return true;
    return false;
}

ResolveResult resolve(const Hip5State& state, std::string name) {
    return net::runtime().block_on(state.resolve_via_hip5(std::move(name), registry));
}

TEST(Hip5, ANameBelowItsZoneIsAskedWithTheZonesNodeAndItsOwnNameHash) {
    testkit::FakeEthNode node;
    serve(node, resolver_at,
          {.name = "www.app.hns", .txt = {testkit::txt_rr("www.app.hns", {"dnslink=/ipfs/bafyabc"}, 90)}});
    Hip5State state({node.url()});
    const auto found = resolve(state, "WWW.App.hns.");
    ASSERT_TRUE(found) << found.error().display();
    // Target and TTL come from the lower-case zone, while the name is given back as typed, with
    // its capitals and final dot.
    EXPECT_EQ(*found, (Resolution{90, Ipfs{"bafyabc"}, "WWW.App.hns.", "hns"}));
    EXPECT_FALSE(asked_contenthash(node)) << "no content hash below the zone";
    // One call each for TXT, A, AAAA and CNAME, even though the TXT record alone decides; a
    // content hash call would be the fifth.
    EXPECT_EQ(calls_to(node, resolver_at), 4u);
}

TEST(Hip5, AFailedRecordCallMovesToTheNextEndpoint) {
    testkit::FakeEthNode failing, working;
    const Zone zone{.name = "app.hns", .a = {testkit::a_rr("app.hns", "192.0.2.7", 120)}};
    serve(failing, resolver_at, zone);
    serve(working, resolver_at, zone);
    // Has to follow serve(), which has just set a good answer for this very call; the other
    // answers of the failing node stay in place.
    failing.answer(resolver_at,
                   build_dns_record_call(rpc_for(failing), resolver_at, namehash("app.hns"),
                                         net::keccak256(net::ByteView(encode_dns_name("app.hns"))), 1)
                       .data,
                   testkit::EthAnswer::failing(-32000, "execution reverted"));
    Hip5State state({failing.url(), working.url()});
    const auto found = resolve(state, "app.hns");
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(found->target, ContentTarget(Http{"http://192.0.2.7"}));
    EXPECT_EQ(found->ttl, 120u);
    EXPECT_EQ(calls_to(working, registry), 0u) << "the resolver address learnt on the first endpoint is reused";
}

TEST(Hip5, AZoneWithoutAResolverIsNotFoundAtOnce) {
    testkit::FakeEthNode first, second;
    for (auto* node : {&first, &second})
        node->answer_any(registry, testkit::EthAnswer::returning(testkit::abi_word(zero)));
    Hip5State state({first.url(), second.url()});
    // The error names the zone, app.hns, because the registry is asked about that and not about
    // the name below it.
    const auto missing = resolve(state, "www.app.hns");
    EXPECT_EQ(missing.error(),
              ResolverError::not_found("app.hns is not on its HIP-5 registry " + registry.checksummed()));
    // The zero address is a definite answer and no failed call, so the second endpoint is not
    // tried.
    EXPECT_TRUE(second.calls().empty());
    // A missing resolver is not remembered, so a later question asks the registry again.
    EXPECT_EQ(state.cached_count(), 0u);
}

TEST(Hip5, TheResolverAddressIsKeptFor1799Seconds) {
    testkit::FakeEthNode node;
    serve(node, resolver_at, {.name = "app.hns", .a = {testkit::a_rr("app.hns", "192.0.2.7")}});
    FakeClock time;
    Hip5State state({node.url()}, net::HttpClient(net::EthRpcClient::http_options()), time.clock());
    ASSERT_TRUE(resolve(state, "app.hns"));
    *time.seconds += 1799;
    ASSERT_TRUE(resolve(state, "app.hns"));
    // At 1799 seconds the stored address still counts; one second later, at a full half hour, the
    // registry is asked a second time.
    EXPECT_EQ(calls_to(node, registry), 1u);
    *time.seconds += 1;
    ASSERT_TRUE(resolve(state, "app.hns"));
    EXPECT_EQ(calls_to(node, registry), 2u);
}

TEST(Hip5, WithoutEndpointsNothingIsAsked) {
    Hip5State state({});
    EXPECT_EQ(resolve(state, "app.hns").error(),
              ResolverError::resolution_failed("No Ethereum RPC endpoints available"));
}

// The content rules without a network: which record wins, and which failure ends the choice.
TEST(Hip5Content, TheFirstUsableRecordInTheFixedOrderWins) {
    const auto records = [](std::vector<testkit::WireRecord> rrs) { return CallOutcome(testkit::wire_records(rrs)); };
    const CallOutcome none = records({});
    const CallOutcome failed = std::unexpected(ResolverError::resolution_failed("dnsRecord(A) failed: boom"));
    // It only has to decode as a content hash: six bytes and 32 bytes of filler, 38 in all. The
    // filler gives no readable target, so the check that uses it looks at the TTL alone.
    net::Bytes ipfs_hash{0xe3, 0x01, 0x01, 0x70, 0x12, 0x20};
    ipfs_hash.resize(ipfs_hash.size() + 32, 0xab);
    // An absent hash means that no content hash was asked for, as below a zone; an outcome with
    // empty bytes means that it was asked for and is not set. Both let the choice go on to the
    // addresses.
    const auto pick = [&](const CallOutcome& txt, const std::optional<CallOutcome>& hash, const CallOutcome& a,
                          const CallOutcome& aaaa, const CallOutcome& cname) {
        auto chosen = hip5_content_from_records("app.hns", registry, txt, hash, a, aaaa, cname);
        return chosen ? debug_text(chosen->target) + " ttl " + std::to_string(chosen->ttl) : chosen.error().display();
    };
    // The first text is no target and is passed over; the second brings its own TTL of 60, not the
    // default 300.
    const auto txt =
        records({testkit::txt_rr("app.hns", {"not content"}), testkit::txt_rr("app.hns", {"ar://tx"}, 60)});
    EXPECT_EQ(pick(txt, CallOutcome(ipfs_hash), none, none, none), R"(Arweave("tx") ttl 60)");
    EXPECT_TRUE(pick(none, CallOutcome(ipfs_hash), none, none, none).ends_with("ttl 300"));
    EXPECT_EQ(pick(none, CallOutcome(net::Bytes{}), records({testkit::a_rr("app.hns", "192.0.2.1", 30)}), none, none),
              R"(Http("http://192.0.2.1") ttl 30)");
    EXPECT_EQ(pick(none, std::nullopt, none, records({testkit::aaaa_rr("app.hns", "2001:db8::1")}), none),
              R"(Http("http://[2001:db8:0:0:0:0:0:1]") ttl 300)");
    // The first CNAME points at the root name and is skipped, as a TXT record without a target is.
    EXPECT_EQ(pick(none, std::nullopt, none, none,
                   records({testkit::WireRecord{"app.hns", 5, 300, {0}}, testkit::cname_rr("app.hns", "web.example")})),
              R"(Http("https://web.example") ttl 300)");
    // A failed call ends the choice when its turn comes, although a usable AAAA record follows;
    // falling through would hide the failure.
    EXPECT_EQ(pick(none, std::nullopt, failed, records({testkit::aaaa_rr("app.hns", "2001:db8::1")}), none),
              "Resolution failed: dnsRecord(A) failed: boom");
    // Unlike an empty hash, one that is set but cannot be decoded is an error. The first 47
    // characters are compared, which leaves out the decoder's own details.
    EXPECT_EQ(pick(none, CallOutcome(net::Bytes{0x01, 0x02}), none, none, none).substr(0, 47),
              "Unsupported content type: Failed to decode cont");
    EXPECT_EQ(pick(none, std::nullopt, none, none, none),
              "No content hash set for domain: app.hns (no content records on its HIP-5 registry " +
                  registry.checksummed() + " on Ethereum)");
}

}  // namespace
}  // namespace nerim::resolver::hip5
