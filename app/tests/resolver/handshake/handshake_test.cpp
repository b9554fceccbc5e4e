// The Handshake resolver against loopback peers: a Handshake DoH service answering per name, a
// name explorer, JSON-RPC nodes for HIP-5 registries; time through a fake clock where it counts.
#include "resolver/handshake/handshake.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kit/dns_message.hpp"
#include "kit/doh_server.hpp"
#include "kit/fake_eth_node.hpp"
#include "kit/hns_explorer.hpp"
#include "net/hex.hpp"
#include "net/keccak.hpp"
#include "resolver/contract_calls.hpp"

namespace nerim::resolver::handshake {
namespace {

using namespace std::chrono_literals;
using testkit::DnsAnswer;
using testkit::HnsRecords;

// Checks which source decides a Handshake name: the DoH service, the chain walk once DoH has
// failed, or a HIP-5 registry named by the TLD. make() connects a resolver to the fixture's own
// peers and fake clock, resolve() blocks until the answer is there, and outcome() turns target and
// TTL, or the error, into one line. The peers' logs then show what was asked. Answers are set
// before the question that needs them, and because TLD probes may run in the background, tests
// that count them wait with eventually().
const net::Address hns_registry_address = *net::Address::from_hex(HNS_REGISTRY);
const net::Address other_registry = *net::Address::from_hex("0x1000000000000000000000000000000000000001");
const net::Address resolver_at = *net::Address::from_hex("0x2000000000000000000000000000000000000002");

struct FakeClock {
    // Shared with the function that clock() returns, so advance() is seen by a resolver that
    // already holds its copy. Atomic because background work may read the time while a test moves
    // it.
    std::shared_ptr<std::atomic<std::int64_t>> seconds = std::make_shared<std::atomic<std::int64_t>>(0);
    Clock clock() const {
        // Second 0 is one hour past a default Instant, so the current time cannot be mistaken for
        // an unset one.
        return [s = seconds] { return Instant{} + std::chrono::hours(1) + std::chrono::seconds(s->load()); };
    }
    void advance(std::int64_t by) { *seconds += by; }
};

// Drops the owner name, which is why the helpers and tests pass "" for it.
testkit::DnsRecord record(const testkit::WireRecord& w) { return {w.type, w.ttl, w.rdata}; }
DnsAnswer txt(std::string text, std::uint32_t ttl = 300) {
    return {.records = {record(testkit::txt_rr("", {std::move(text)}, ttl))}};
}
// The codes used below are the DNS ones: 2 is SERVFAIL, 3 NXDOMAIN and 5 REFUSED.
DnsAnswer rcode(std::uint8_t code) { return {.rcode = code, .records = {}}; }

// Waits (up to five seconds) until the condition holds; background probes fill the caches.
template <class F>
bool eventually(F condition) {
    // 500 sleeps of 10 ms make the five seconds. The condition is called once more for the result,
    // so it must stay true after it first holds; a passing state could be missed.
    for (int i = 0; i < 500 && !condition(); ++i) std::this_thread::sleep_for(10ms);
    return condition();
}

// A HIP-5 registry on a JSON-RPC node: the zone's resolver, and TXT texts of names under it.
void serve_hip5(testkit::FakeEthNode& node, const net::Address& registry, const std::string& zone,
                std::optional<net::Address> resolver,
                const std::vector<std::pair<std::string, std::string>>& texts = {}) {
    // Serves to build the call data that the node's answers are matched against.
    const net::EthRpcClient rpc(node.url(), net::HttpClient());
    // A registry reports a zone without a resolver as the zero address, so nullopt is served as
    // that word and not as a failed call.
    node.answer(registry, build_resolver_call(rpc, registry, namehash(zone)).data,
                testkit::EthAnswer::returning(testkit::abi_word(resolver.value_or(net::Address{}))));
    for (const auto& [name, text] : texts) {
        // Two different hashes go into a record call: namehash for the zone, and keccak over the
        // DNS wire form for the full name.
        const auto hash = net::keccak256(net::ByteView(hip5::encode_dns_name(name)));
        node.answer(
            *resolver, build_dns_record_call(rpc, *resolver, namehash(zone), hash, 16).data,
            testkit::EthAnswer::returning(testkit::abi_bytes(testkit::wire_records({testkit::txt_rr(name, {text})}))));
    }
}

class HnsResolverTest : public ::testing::Test {
protected:
    // No nameserver is started for the chain: where a test expects the chain fallback, it ends at
    // the explorer's 404. The fake clock goes in here, so cache lifetimes follow time.advance()
    // while retry pauses and HTTP delays still take real time.
    std::shared_ptr<HnsResolver> make(std::vector<std::string> doh_endpoints) {
        return HnsResolver::create({.doh_endpoints = std::move(doh_endpoints),
                                    .chain = {.explorer_url = explorer.name_url(),
                                              .public_doh_endpoint = explorer.server.url("/dns-query"),
                                              .exchange = {.port = 1, .deadline = 500ms}},
                                    .rpc_urls = {eth.url()}},
                                   net::HttpClient(client_options()), time.clock());
    }
    std::shared_ptr<HnsResolver> make() { return make({doh.endpoint()}); }

    static ResolveResult resolve(const HnsResolver& resolver, std::string name) {
        return net::runtime().block_on(resolver.resolve(std::move(name)));
    }
    static std::string outcome(const ResolveResult& result) {
        if (!result) return result.error().display();
        // A missing TTL shows as "-", which keeps it apart from a TTL of 0.
        return debug_text(result->target) + " ttl " + (result->ttl ? std::to_string(*result->ttl) : "-");
    }
    // The question types the DoH service was asked about one name, in order.
    std::vector<std::uint16_t> asked_about(const std::string& name) const {
        const auto names = doh.asked_names();
        const auto types = doh.asked();
        std::vector<std::uint16_t> out;
        // The two lists are parallel, entry i of each belonging to one question, but they are
        // fetched one after the other. Bounding by both keeps the index valid should a question
        // arrive in between.
        for (std::size_t i = 0; i < names.size() && i < types.size(); ++i)
            if (names[i] == name) out.push_back(types[i]);
        return out;
    }
    // When DoH and the chain both fail, the resolver reports both, joined by this text. It takes
    // the TLD alone because that is what the explorer is asked for.
    std::string chain_failure_for(const std::string& tld) const {
        return "; chain fallback: HNS chain: explorer error: HTTP status client error (404 Not Found) "
               "for url (" +
               explorer.name_url() + tld + ")";
    }

    testkit::DohServer doh;
    testkit::HnsExplorer explorer;
    testkit::FakeEthNode eth;
    FakeClock time;
};

TEST_F(HnsResolverTest, EachDohFailureIsRetriedOnlyWhenARetryCanHelp) {
    testkit::HttpServer status;
    status.reply("/503", {.status = 503});
    status.reply("/404", {.status = 404});
    status.reply("/garbage", {.body = "short", .content_type = "application/dns-message"});
    testkit::DohServer servfail;
    // Set by type without a name, so it holds for the TXT question about any name.
    servfail.set(16, rcode(2));
    struct Case {
        std::string endpoint;
        // How many requests one look-up may cause: 2 where the failure may pass (503, SERVFAIL), 1
        // where asking again would bring the same reply (404, an unreadable body).
        std::size_t requests;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {status.url("/503"), 2, "DoH HTTP 503 Service Unavailable from " + status.url("/503")},
        {status.url("/404"), 1, "DoH HTTP 404 Not Found from " + status.url("/404")},
        {status.url("/garbage"), 1, "DNS parse error from " + status.url("/garbage") + ": response too short"},
        {servfail.endpoint(), 2, "DoH SERVFAIL from " + servfail.endpoint()},
    };
    for (const auto& c : cases) {
        // A new resolver for each case: after a total DoH failure a resolver skips DoH for 60
        // seconds, and the fake clock stands still here, so a reused one would send no request
        // from the second case on.
        auto resolver = make({c.endpoint});
        // The logs run on across the cases. After /503 has taken two requests, the /404 case
        // starts from 2 and must end at 3.
        const auto before = status.requests().size() + servfail.server.requests().size();
        EXPECT_EQ(outcome(resolve(*resolver, "x.nowhere")),
                  "Resolution failed: All HNS DoH endpoints failed: " + c.failure + chain_failure_for("nowhere"))
            << c.endpoint;
        EXPECT_EQ(status.requests().size() + servfail.server.requests().size() - before, c.requests) << c.endpoint;
    }
    const auto requests = status.requests();
    std::vector<testkit::Clock::time_point> at;
    for (const auto& r : requests)
        if (r.path == "/503") at.push_back(r.at);
    ASSERT_EQ(at.size(), 2u);
    // Measured on the server in real time: the retry comes after a pause of at least 300 ms.
    EXPECT_GE(at[1] - at[0], 300ms);
}

TEST_F(HnsResolverTest, AnAnswerOtherThanNoErrorEndsTheNameWithoutFurtherQuestions) {
    doh.set("ghost.walk", 16, rcode(3));
    doh.set("refused.walk", 16, rcode(5));
    auto resolver = make();
    EXPECT_EQ(resolve(*resolver, "ghost.walk").error(), ResolverError::not_found("ghost.walk (HNS NXDOMAIN)"));
    // NXDOMAIN to the TXT question settles the name: no A, AAAA or CNAME question follows. It is
    // also a proper answer and no DoH failure, so the error has no chain part.
    EXPECT_EQ(asked_about("ghost.walk"), std::vector<std::uint16_t>{16});
    EXPECT_EQ(resolve(*resolver, "refused.walk").error(),
              ResolverError::resolution_failed("HNS resolver returned REFUSED for refused.walk"));
    EXPECT_EQ(asked_about("refused.walk"), std::vector<std::uint16_t>{16});
}

TEST_F(HnsResolverTest, AfterATotalDohFailureQuestionsGoStraightToTheChainFor60Seconds) {
    testkit::HttpServer failing;
    failing.reply("/dns-query", {.status = 404});
    auto resolver = make({failing.url("/dns-query")});
    ASSERT_FALSE(resolve(*resolver, "x.nowhere"));
    EXPECT_EQ(failing.hits("/dns-query"), 1u);

    // Second 59 is still inside the pause and second 60 is the first outside it. A new name for
    // each question keeps a stored result from hiding what was sent.
    time.advance(59);
    // The text differs from that of a real attempt, so it shows as well that DoH was left out.
    EXPECT_EQ(outcome(resolve(*resolver, "y.nowhere")),
              "Resolution failed: DoH skipped after a recent failure" + chain_failure_for("nowhere"));
    EXPECT_EQ(failing.hits("/dns-query"), 1u);

    time.advance(1);
    ASSERT_FALSE(resolve(*resolver, "z.nowhere"));
    EXPECT_EQ(failing.hits("/dns-query"), 2u);
}

TEST_F(HnsResolverTest, WithoutATxtTargetTheAddressRecordsGiveTheWebAddress) {
    // A TXT record that names no web target does not end the search; the address records are asked
    // next.
    doh.set("a.walk", 16, txt("v=spf1 -all"));
    doh.set("a.walk", 1, {.records = {testkit::a_record(120, {192, 0, 2, 1})}});
    // NXDOMAIN ends a name on the TXT question, but here, on the A question, the resolver still
    // goes on to AAAA.
    doh.set("six.walk", 1, rcode(3));
    doh.set("six.walk", 28, {.records = {record(testkit::aaaa_rr("", "2001:db8::1", 90))}});
    // The first CNAME's data is a lone zero byte, the root name, which is no usable host; the
    // second record is taken instead.
    doh.set("alias.walk", 5,
            {.records = {{5, 60, {0}}, record(testkit::WireRecord{"", 5, 60, testkit::wire_name("target.example")})}});
    doh.set("aaaa-fails.walk", 28, rcode(2));
    auto resolver = make();

    EXPECT_EQ(outcome(resolve(*resolver, "a.walk")), R"(Http("http://192.0.2.1") ttl 120)");
    // The A record settles it, so AAAA and CNAME are not asked.
    EXPECT_EQ(asked_about("a.walk"), (std::vector<std::uint16_t>{16, 1}));
    EXPECT_EQ(outcome(resolve(*resolver, "six.walk")), R"(Http("http://[2001:db8:0:0:0:0:0:1]") ttl 90)");
    EXPECT_EQ(outcome(resolve(*resolver, "alias.walk")), R"(Http("https://target.example") ttl 60)");
    EXPECT_EQ(resolve(*resolver, "bare.walk").error(),
              ResolverError::no_content_hash("bare.walk (no content records on Handshake)"));
    // Nothing is set for this name, so it shows the full order of questions: TXT, A, AAAA, CNAME.
    EXPECT_EQ(asked_about("bare.walk"), (std::vector<std::uint16_t>{16, 1, 28, 5}));

    // Kept last on this resolver: a SERVFAIL on an address question counts as a total DoH failure
    // too, and later names would then skip DoH.
    const auto failed = resolve(*resolver, "aaaa-fails.walk");
    EXPECT_EQ(outcome(failed), "Resolution failed: All HNS DoH endpoints failed: DoH SERVFAIL from " + doh.endpoint() +
                                   chain_failure_for("walk"));
    // Type 28 appears twice because SERVFAIL is retried once.
    EXPECT_EQ(asked_about("aaaa-fails.walk"), (std::vector<std::uint16_t>{16, 1, 28, 28})) << "no CNAME question";
}

TEST_F(HnsResolverTest, TheSeededTldIsCheckedOnceInTheBackground) {
    doh.set("app.hns", 16, txt("dnslink=/ipfs/bafyapp"));
    auto resolver = make();
    ASSERT_TRUE(resolve(*resolver, "app.hns"));
    // The first probe has to arrive before the next question; otherwise the count could not tell
    // one check from two.
    ASSERT_TRUE(eventually([&] { return explorer.hits("hns") == 1; }));
    ASSERT_TRUE(resolve(*resolver, "app.hns"));
    // That something does not happen cannot be waited for, so a late second probe gets 200 ms to
    // show itself.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(explorer.hits("hns"), 1u);
}

TEST_F(HnsResolverTest, ALearntDelegationIsUsedFor21599Seconds) {
    explorer.set("walk", HnsRecords{}.ns("ns1.walk").glue4("ns1.walk", "127.0.0.1"));
    doh.set("x.walk", 16, txt("dnslink=/ipfs/bafyx"));
    auto resolver = make();
    ASSERT_TRUE(resolve(*resolver, "x.walk"));
    bool verify = false;
    // Waits for the cache and not for the explorer's hit count: the request is counted before its
    // page is stored, and moving the clock in between would date the entry too late.
    ASSERT_TRUE(eventually([&] { return resolver->tld_cache()->lookup("walk", verify).has_value(); }));
    // One second short of six hours, the last moment at which the entry counts. The step to 21600
    // further down makes the next question probe again.
    time.advance(21599);
    ASSERT_TRUE(resolve(*resolver, "x.walk"));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(explorer.hits("walk"), 1u);
    time.advance(1);
    ASSERT_TRUE(resolve(*resolver, "x.walk"));
    EXPECT_TRUE(eventually([&] { return explorer.hits("walk") == 2; }));
}

TEST_F(HnsResolverTest, AnUnknownTldDoesNotWaitForItsProbe) {
    explorer.set_reply("slow", {.body = testkit::hns_name_page("slow", "00"), .delay = 2000ms});
    doh.set("x.slow", 16, txt("https://slow.example/"));
    auto resolver = make();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(resolve(*resolver, "x.slow")), R"(Http("https://slow.example/") ttl 300)");
    // The bound lies below the probe's delay of 2000 ms, so passing it proves that the answer did
    // not wait for the probe.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
}

TEST_F(HnsResolverTest, WhenTheTxtLookupFailsTheProbesAnswerDecides) {
    // A nameserver of the form 0x, address, ._eth is what marks a TLD as HIP-5 and says which
    // registry to ask.
    explorer.set("hiptld", HnsRecords{}.ns("0x" + net::to_hex(other_registry.bytes) + "._eth"));
    serve_hip5(eth, other_registry, "x.hiptld", resolver_at, {{"x.hiptld", "dnslink=/ipfs/bafyhip"}});
    doh.set("x.hiptld", 16, rcode(3));
    doh.set("x.gone", 16, rcode(3));
    auto resolver = make();
    // The probe is waited for here, unlike after a good TXT answer: DoH says NXDOMAIN, the page
    // then names the registry, and the registry has the target.
    EXPECT_EQ(outcome(resolve(*resolver, "x.hiptld")), R"(Ipfs("bafyhip") ttl 300)") << "only HIP-5 counts";
    // The explorer has no page for "gone", so the first DoH error stands.
    EXPECT_EQ(resolve(*resolver, "x.gone").error(), ResolverError::not_found("x.gone (HNS NXDOMAIN)"));
}

TEST_F(HnsResolverTest, OnAHip5TldTheRegistrysAnswerWinsAndItsErrorIsChosenByKind) {
    serve_hip5(eth, hns_registry_address, "ok.hns", resolver_at, {{"ok.hns", "dnslink=/ipfs/bafyregistry"}});
    // No resolver means the registry does not know the name. For nf.hns both sides then say not
    // found and the DoH text is reported; for dns.hns the DoH target is used.
    serve_hip5(eth, hns_registry_address, "nf.hns", std::nullopt);
    serve_hip5(eth, hns_registry_address, "dns.hns", std::nullopt);
    doh.set("ok.hns", 16, txt("dnslink=/ipfs/bafydns"));
    doh.set("nf.hns", 16, rcode(3));
    doh.set("rf.hns", 16, rcode(3));  // the registry has no answer at all for rf.hns: a failed call
    doh.set("dns.hns", 16, txt("dnslink=/ipfs/bafydns"));
    auto resolver = make();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ok.hns", R"(Ipfs("bafyregistry") ttl 300)"},
        {"nf.hns", "Domain not found: nf.hns (HNS NXDOMAIN)"},
        {"dns.hns", R"(Ipfs("bafydns") ttl 300)"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(outcome(resolve(*resolver, name)), expected) << name;
    // A failed registry call outweighs the NXDOMAIN from DoH, since the name may well exist there.
    // Only the kind and the start of the text are compared, as the rest depends on how the call
    // failed.
    const auto rf = resolve(*resolver, "rf.hns");
    ASSERT_FALSE(rf);
    EXPECT_EQ(rf.error().kind(), ResolverError::Kind::ResolutionFailed) << rf.error().display();
    EXPECT_TRUE(rf.error().text().starts_with("resolver() failed: ")) << rf.error().display();
}

TEST_F(HnsResolverTest, ATldWithoutAResourceIsProbedEveryTime) {
    doh.set("x.nores", 16, txt("dnslink=/ipfs/bafyx"));
    auto resolver = make();
    ASSERT_TRUE(resolve(*resolver, "x.nores"));
    ASSERT_TRUE(eventually([&] { return explorer.hits("nores") == 1; }));
    ASSERT_TRUE(resolve(*resolver, "x.nores"));
    // The second probe comes without any step of the clock: a TLD for which the explorer has no
    // page leaves no entry that could hold it back.
    EXPECT_TRUE(eventually([&] { return explorer.hits("nores") == 2; }));
}

TEST_F(HnsResolverTest, OnlyHostNamesAreAsked) {
    doh.set("Site.walk", 16, txt("dnslink=/ipfs/bafysite"));
    auto resolver = make();
    const auto found = resolve(*resolver, "Site.walk.");
    ASSERT_TRUE(found) << found.error().display();
    // The result carries the name as it was typed, dot included, although the question went out
    // without the dot.
    EXPECT_EQ(found->name, "Site.walk.");
    EXPECT_EQ(asked_about("Site.walk"), std::vector<std::uint16_t>{16}) << "one trailing dot dropped, case kept";

    // Just dots, a space, a slash, a label of 64 characters where DNS allows 63, and an empty
    // label in the middle. Each is refused with the typed name in the message.
    for (const std::string& name :
         std::vector<std::string>{"...", "a b.walk", "a/b.walk", std::string(64, 'a') + ".walk", "x..walk"})
        EXPECT_EQ(resolve(*resolver, name).error(), ResolverError::not_found(name + " is not a valid host name"))
            << name;
    // "hns://" with nothing after it.
    EXPECT_EQ(resolve(*resolver, "").error().display(), "Domain not found: the name is missing");
    EXPECT_TRUE(doh.asked_names().size() == 1u) << "no question went out for a refused name";
}

TEST(HnsResolverRule, TakesEveryTldButTheCommonOnes) {
    auto resolver = HnsResolver::create({.doh_endpoints = {}, .rpc_urls = {}});
    // The empty TLD is accepted here; a missing name is reported by resolve(), as tested above.
    for (const char* tld : {"hns", "eth", "", "walk", "Hns"}) EXPECT_TRUE(resolver->can_resolve(tld)) << tld;
    // "COM" is refused like "com", so the list is compared without regard to case.
    for (const char* tld : {"com", "COM", "onion", "localhost"}) EXPECT_FALSE(resolver->can_resolve(tld)) << tld;
}

}  // namespace
}  // namespace nerim::resolver::handshake
