// The referral walk over a real DNS tree: nsd servers below a name explorer on loopback, with
// counters on the explorer and the public DoH service; and hostile servers against its budget.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/dns_message.hpp"
#include "kit/hns_tree.hpp"
#include "kit/udp_peer.hpp"
#include "resolver/handshake/chain/hns_chain.hpp"

namespace nerim::resolver::hns_chain {
namespace {

using namespace std::chrono_literals;
using testkit::HnsRecords;

// Runs chain_resolve end to end and judges it by two things: the text of its result and the names
// that reached the explorer and the DoH service meanwhile. The fixture's tests share one tree,
// whose logs grow from test to test, so walk() notes their lengths before asking and hands back
// just the new tail as Asked. texts() flattens a result or an error into one comparable line. The
// two budget tests use peers of their own and do not depend on the tree.
net::HttpClient walk_chain_client() { return net::HttpClient({.connect_timeout = 3s, .total_timeout = 4s}); }

// What the explorer and the public DoH service were asked during one walk.
struct Asked {
    std::vector<std::string> explorer;
    std::vector<std::string> doh;
};

class HnsWalk : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Stays null without nsd; SetUp() then skips the test, and deleting null in the tear-down
        // does nothing.
        if (testkit::NsdTree::available()) tree = new testkit::HnsTree();
    }
    static void TearDownTestSuite() {
        delete tree;
        tree = nullptr;
    }
    void SetUp() override {
        // A skip in SetUp() keeps the test body from running, so walk() may use tree without a
        // check.
        if (!tree) GTEST_SKIP() << "nsd is not installed";
    }

    // A walk with a cold explorer cache.
    std::pair<MessageResult, Asked> walk(std::string name, std::uint16_t qtype = dns_wire::TYPE_TXT) {
        // The explorer cache belongs to this object. Sharing one between calls would make the
        // expected explorer lists depend on which TLDs earlier tests had asked for.
        auto chain = std::make_shared<ChainShared>(
            walk_chain_client(),
            ChainSettings{.explorer_url = tree->explorer.name_url(),
                          .public_doh_endpoint = tree->public_doh.endpoint(),
                          .exchange = {.port = static_cast<std::uint16_t>(tree->port()), .deadline = 1s}});
        // With 7 names logged before and 2 added by this walk, the tail returned below is entries
        // 7 and 8.
        const auto explorer_before = tree->explorer.asked().size();
        const auto doh_before = tree->public_doh.asked_names().size();
        auto result = net::runtime().block_on(chain_resolve(chain, std::move(name), qtype));
        // Kept in a local because both iterators of the tail must come from the same container.
        auto explorer = tree->explorer.asked();
        auto doh = tree->public_doh.asked_names();
        return {std::move(result),
                {{explorer.begin() + static_cast<std::ptrdiff_t>(explorer_before), explorer.end()},
                 {doh.begin() + static_cast<std::ptrdiff_t>(doh_before), doh.end()}}};
    }

    static testkit::HnsTree* tree;
};

testkit::HnsTree* HnsWalk::tree = nullptr;

// Two answers "hello" and "world" give "rcode 0: hello world"; an answer without records ends at
// the colon, as in "rcode 0:". A failed walk gives its error text instead, so one string
// comparison covers all three outcomes.
std::string texts(const MessageResult& result) {
    if (!result) return result.error().display();
    std::string out = "rcode " + std::to_string(result->rcode) + ":";
    for (const auto& record : result->answers) out += " " + record.data;
    return out;
}

using Names = std::vector<std::string>;

TEST_F(HnsWalk, FollowsAGluedReferralFromTheExplorerToTheSiteServer) {
    const auto [result, asked] = walk("x.sub.walk");
    EXPECT_EQ(texts(result), "rcode 0: hello from sub.walk");
    // The explorer knows TLDs only, so it is asked for "walk" and not for the full name; what lies
    // below comes from the DNS servers.
    EXPECT_EQ(asked.explorer, Names{"walk"});
    EXPECT_TRUE(asked.doh.empty()) << "glue needs no other look-up";
}

TEST_F(HnsWalk, LocatesAtMostThreeUngluedNamesAndSkipsUnderscoreNames) {
    const auto [result, asked] = walk("x.far.walk");
    EXPECT_EQ(texts(result), "rcode 0: hello from far.walk");
    // The list is compared whole, so a fourth name, a name with an underscore or a changed order
    // fails here.
    EXPECT_EQ(asked.doh, (Names{"n1.faraway", "n2.faraway", "n3.faraway"}));
    // n1 and n2: the TLD's glue, then a walk of their own; both find no page for "faraway".
    EXPECT_EQ(asked.explorer, (Names{"walk", "faraway", "faraway", "faraway", "faraway"}));
}

TEST_F(HnsWalk, FindsNameserversByTheirTldsGlueOrByANestedWalk) {
    const auto [by_glue, glue_asked] = walk("x.unglued");
    EXPECT_EQ(texts(by_glue), "rcode 0: hello from unglued");
    EXPECT_EQ(glue_asked.doh, Names{"ns.hosted"});
    // One page for the site's TLD and one for the TLD of its nameserver, whose glue gives the
    // address.
    EXPECT_EQ(glue_asked.explorer, (Names{"unglued", "hosted"}));

    const auto [by_walk, walk_asked] = walk("x.nested");
    EXPECT_EQ(texts(by_walk), "rcode 0: hello from nested");
    // "walk" appears once although the glue check and the nested walk both need its page: a page
    // that was found is reused within one ChainShared.
    EXPECT_EQ(walk_asked.explorer, (Names{"nested", "walk"}));
}

TEST_F(HnsWalk, NestedWalksStopAtTheThirdLevel) {
    const auto [result, asked] = walk("x.d0");
    // The inner walks fail first, but the message names the outer question, x.d0.
    EXPECT_EQ(texts(result), "Resolution failed: HNS chain: no reachable nameserver address for x.d0");
    EXPECT_EQ(asked.doh, (Names{"ns.d1", "ns.d2", "ns.d3"})) << "ns.d4 is never looked up";
    EXPECT_EQ(asked.explorer, (Names{"d0", "d1", "d2", "d3"}));
}

TEST_F(HnsWalk, AnswersFromTheResourceWhenItNamesNoServers) {
    EXPECT_EQ(texts(walk("txtonly").first), "rcode 0: hello world");
    // Asked again and asserted first, because answers[0] may be read only on a successful result.
    const auto txt = walk("txtonly").first;
    ASSERT_TRUE(txt);
    // The two texts arrive as separate records, so the first holds "hello" alone; 3600 is its TTL
    // and 16 the DNS type number of TXT.
    EXPECT_EQ(txt->answers[0], (dns_wire::DnsRecord{"txtonly", "hello", 3600, 16}));
    // The name exists but has no address: success without records. A name below it, as in the next
    // check, does not exist and gives rcode 3, NXDOMAIN.
    EXPECT_EQ(texts(walk("txtonly", dns_wire::TYPE_A).first), "rcode 0:");
    EXPECT_EQ(texts(walk("x.txtonly").first), "rcode 3:");
}

TEST_F(HnsWalk, SynthesisedAddressesAreAskedWithoutLookingUpNames) {
    const auto [result, asked] = walk("x.synthy");
    EXPECT_EQ(texts(result), "rcode 0: hello from synthy");
    EXPECT_EQ(asked.explorer, Names{"synthy"});
    EXPECT_TRUE(asked.doh.empty());
}

TEST_F(HnsWalk, EndsOnAnswersFailuresAndTheReferralLimit) {
    // Whole messages are compared, so these cases also fix the wording: which name, which server
    // address and which URL an error mentions. The explorer's URL ends in the TLD "nowhere", not
    // in "x.nowhere".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ns1.walk", "rcode 0:"},      // NOERROR without NS: no data, returned as it is
        {"x.lame.walk", "rcode 5:"},   // the lame server's REFUSED is the answer
        {"x.backup", "rcode 0: hello from backup"},  // its first server is dead
        {"x.dead.walk",
         "Resolution failed: HNS chain: nameservers unreachable for x.dead.walk: Connection refused (127.0.1.9)"},
        {"x.loop.walk", "Resolution failed: HNS chain: too many referrals for x.loop.walk"},
        {"x.gone.walk", "Resolution failed: HNS chain: no reachable nameserver address for x.gone.walk"},
        {"x.nowhere",
         "Resolution failed: HNS chain: explorer error: HTTP status client error (404 Not Found) for url (" +
             tree->explorer.name_url() + "nowhere)"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(texts(walk(name).first), expected) << name;
}

// Each question is referred to three unglued names one label deeper, which a walk of their own
// finds back at this server; only names three labels below the question get an address. Without
// a budget the walk would ask many thousands of questions.
TEST(HnsWalkBudget, AHostileZoneRunsTheWalkOutOfExchanges) {
    testkit::HnsExplorer explorer;
    testkit::DohServer doh;
    const std::string top = "q.evil";
    testkit::UdpPeer evil(
        [&](net::ByteView query) {
            const std::string name = testkit::question_name_of(query);
            // "q.evil" has one dot and gives 0, "a.q.evil" gives 1, and a name with three labels
            // put in front of "q.evil" gives 3 and gets its address.
            const auto extra_labels = std::count(name.begin(), name.end(), '.') - 1;
            if (extra_labels >= 3)
                return std::vector<net::Bytes>{
                    testkit::reply_to(query, {.answers = {testkit::a_rr(name, "127.0.2.1")}})};
            // The NS records carry no glue, so each name must be located before the walk can go
            // on: 3 names, then 9, then 27.
            testkit::WireReply referral;
            for (const char* label : {"a", "b", "c"})
                referral.authority.push_back(testkit::ns_rr(name, std::string(label) + "." + name));
            return std::vector<net::Bytes>{testkit::reply_to(query, referral)};
        },
        "127.0.2.1");
    // The glue here brings the walk to the hostile server without a look-up, so the first question
    // already counts against the budget.
    explorer.set("evil", HnsRecords{}.ns("ns.evil").glue4("ns.evil", "127.0.2.1"));
    auto chain = std::make_shared<ChainShared>(
        walk_chain_client(), ChainSettings{.explorer_url = explorer.name_url(),
                                           .public_doh_endpoint = doh.endpoint(),
                                           .exchange = {.port = static_cast<std::uint16_t>(evil.port())}});

    const auto result = net::runtime().block_on(chain_resolve(chain, top, dns_wire::TYPE_TXT));
    EXPECT_EQ(texts(result), "Resolution failed: HNS chain: walk budget exhausted for q.evil");
    // The server sees the questions of the outer walk and of the nested ones, and together they
    // stop at 100: nested walks draw on the same budget and get none of their own.
    EXPECT_EQ(evil.queries().size(), 100u);
}

TEST(HnsWalkBudget, ASilentServerEndsTheWalkWhenItsTimeIsUp) {
    testkit::HnsExplorer explorer;
    testkit::UdpPeer silent([](net::ByteView) { return std::vector<net::Bytes>{}; }, "127.0.2.2");
    // Glue without an NS record is enough to send the walk to this address.
    explorer.set("quiet", HnsRecords{}.glue4("ns.quiet", "127.0.2.2"));
    // Just the walk's total time is shortened and the exchange keeps its default deadline, so it
    // is the walk's clock that has to end the wait.
    auto chain = std::make_shared<ChainShared>(
        walk_chain_client(), ChainSettings{.explorer_url = explorer.name_url(),
                                           .exchange = {.port = static_cast<std::uint16_t>(silent.port())},
                                           .walk = {.time = 500ms}});
    const auto started = std::chrono::steady_clock::now();
    const auto result = net::runtime().block_on(chain_resolve(chain, "x.quiet", dns_wire::TYPE_TXT));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(texts(result), "Resolution failed: HNS chain: walk budget exhausted for x.quiet");
    // The lower bound leaves 50 ms of slack under the 500 ms budget; it shows that the walk did
    // wait and did not give up at once.
    EXPECT_GE(took, 450ms);
    EXPECT_LT(took, 1500ms) << "the exchange in flight is cancelled, not waited for";
}

}  // namespace
}  // namespace nerim::resolver::hns_chain
