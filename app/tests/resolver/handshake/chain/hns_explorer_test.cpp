// Handshake resources read from a name explorer on loopback: pages, failures, the cache and one
// fetch per name at a time.
#include <atomic>
#include <chrono>
#include <string>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "kit/hns_explorer.hpp"
#include "resolver/handshake/chain/hns_chain.hpp"

namespace nerim::resolver::hns_chain {
namespace {

using namespace std::chrono_literals;
using testkit::HnsRecords;
namespace ip = boost::asio::ip;

// The counter is shared, so a Clock handed out earlier sees later calls of advance() and stays
// valid even after this object is gone. It is atomic because lookups may read it from a runtime
// thread.
struct FakeClock {
    std::shared_ptr<std::atomic<std::int64_t>> seconds = std::make_shared<std::atomic<std::int64_t>>(0);
    Clock clock() const {
        // Starting one hour after the epoch keeps the current time distinct from a
        // default-constructed Instant.
        return [s = seconds] { return Instant{} + std::chrono::hours(1) + std::chrono::seconds(s->load()); };
    }
    void advance(std::int64_t by) { *seconds += by; }
};

net::HttpClient chain_client() { return net::HttpClient({.connect_timeout = 3s, .total_timeout = 4s}); }

// The explorer and the clock are declared before the chain because its initializer uses both. Each
// test gets a new fixture, so the cache and the hit counts start empty.
struct ExplorerTest : ::testing::Test {
    testkit::HnsExplorer explorer;
    FakeClock time;
    std::shared_ptr<ChainShared> chain =
        std::make_shared<ChainShared>(chain_client(), ChainSettings{.explorer_url = explorer.name_url()}, time.clock());

    ResourceResult lookup(std::string name) { return net::runtime().block_on(explorer_lookup(chain, std::move(name))); }
};

std::string failure(const ResourceResult& result) { return result ? "a resource" : result.error().display(); }

TEST_F(ExplorerTest, ReadsTheResourceOffARealLookingNamePage) {
    explorer.set("walk", HnsRecords{}.ns("NS1.walk").glue4("ns1.walk", "127.0.1.1").txt({"hi"}));
    explorer.set_latin1("latin", HnsRecords{}.synth4("127.0.2.1"));

    auto walk = lookup("walk");
    ASSERT_TRUE(walk) << failure(walk);
    // The record says "NS1.walk" and the glue "ns1.walk". The name comes back in lower case and
    // once, so the glue counts as belonging to the listed server.
    EXPECT_EQ((*walk)->ns, std::vector<std::string>{"ns1.walk"});
    EXPECT_EQ((*walk)->glue, (std::vector<GlueRecord>{{"ns1.walk", false, ip::make_address("127.0.1.1")}}));
    EXPECT_EQ((*walk)->txt, std::vector<std::string>{"hi"});

    auto latin = lookup("latin");
    ASSERT_TRUE(latin) << failure(latin);
    EXPECT_EQ((*latin)->synth, std::vector<ip::address>{ip::make_address("127.0.2.1")});
}

TEST_F(ExplorerTest, EveryFailureHasItsTextAndNoneIsCached) {
    // This ends with the marker that precedes the hex. The replies built on it each break one
    // later thing: the closing tag, a hex digit, the version byte or the size.
    const std::string page_start = "<html><body><pre class=\"tab-raw\">";
    explorer.set_reply("missing-marker", {.body = "<html><body><pre>00</pre></body></html>"});
    explorer.set_reply("no-close", {.body = page_start + "00"});
    explorer.set_reply("bad-hex", {.body = page_start + "0g</pre>"});
    explorer.set_reply("bad-version", {.body = page_start + "01</pre>"});
    explorer.set_reply("server-error", {.status = 500, .body = "oops"});
    // 3 << 20 is 3145728 zeros, an even number of valid hex digits, so only the size stands in the
    // way. The failure comes from reading the body, before any scraping.
    explorer.set_reply("huge", {.body = page_start + std::string(3 << 20, '0') + "</pre>"});

    const std::string prefix = "Resolution failed: HNS chain: ";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"unknown",
         "explorer error: HTTP status client error (404 Not Found) for url (" + explorer.name_url() + "unknown)"},
        {"server-error", "explorer error: HTTP status server error (500 Internal Server Error) for url (" +
                             explorer.name_url() + "server-error)"},
        {"missing-marker", "no on-chain records found for missing-marker"},
        {"no-close", "no on-chain records found for no-close"},
        {"bad-hex", "no on-chain records found for bad-hex"},
        {"bad-version", "bad resource for bad-version: unsupported resource version"},
    };
    for (const auto& [name, text] : cases) {
        EXPECT_EQ(failure(lookup(name)), prefix + text) << name;
        // The second lookup must give the same text and reach the explorer again, which the hit
        // count of 2 confirms.
        EXPECT_EQ(failure(lookup(name)), prefix + text) << name;
        EXPECT_EQ(explorer.hits(name), 2u) << name << ": a failure is never cached";
    }
    EXPECT_TRUE(failure(lookup("huge")).starts_with(prefix + "explorer body: ")) << failure(lookup("huge"));

    testkit::BlackHole nowhere;
    // A separate chain with much shorter timeouts keeps the wait for a peer that never answers
    // below half a second.
    auto unreachable =
        std::make_shared<ChainShared>(net::HttpClient({.connect_timeout = 200ms, .total_timeout = 400ms}),
                                      ChainSettings{.explorer_url = nowhere.url("/name/")});
    const auto refused = net::runtime().block_on(explorer_lookup(unreachable, "walk"));
    EXPECT_TRUE(failure(refused).starts_with(prefix + "explorer request failed: ")) << failure(refused);
    // Failed lookups must give up their per-name locks too, or the lock table would grow with each
    // bad name.
    EXPECT_EQ(chain->lock_count(), 0u);
}

TEST_F(ExplorerTest, ResourcesAreFreshFor599Seconds) {
    explorer.set("walk", HnsRecords{}.ns("ns1.walk"));
    ASSERT_TRUE(lookup("walk"));
    // The entry was stored at second 0. It is still served at 599 and fetched again at 600. The
    // hit at 599 does not extend its life, otherwise the last lookup would not cause a second
    // request.
    time.advance(599);
    ASSERT_TRUE(lookup("walk"));
    EXPECT_EQ(explorer.hits("walk"), 1u);
    time.advance(1);
    ASSERT_TRUE(lookup("walk"));
    EXPECT_EQ(explorer.hits("walk"), 2u);
}

TEST_F(ExplorerTest, ConcurrentLookupsOfANameShareOneRequest) {
    // The 300ms delay keeps the first request under way while the second lookup starts.
    explorer.set_reply("slow", {.body = testkit::hns_name_page("slow", "00"), .delay = 300ms});
    // The chain is a parameter taken by value, so the coroutine frame owns a reference to it for
    // as long as it is suspended.
    auto both = [](std::shared_ptr<ChainShared> chain) -> net::Task<bool> {
        using namespace boost::asio::experimental::awaitable_operators;
        auto [first, second] = co_await (explorer_lookup(chain, "slow") && explorer_lookup(chain, "slow"));
        // This compares the pointers, not the contents: both lookups must return the same resource
        // object.
        co_return first&& second&&* first == *second;
    };
    EXPECT_TRUE(net::runtime().block_on(both(chain)));
    EXPECT_EQ(explorer.hits("slow"), 1u);
    EXPECT_EQ(chain->lock_count(), 0u) << "no lookup holds or waits for the name any more";
}

TEST_F(ExplorerTest, TheNameIsOnePercentEncodedPathSegment) {
    explorer.set_reply("a/?#% b", {.body = testkit::hns_name_page("odd", "00")});
    ASSERT_TRUE(lookup("a/?#% b"));
    // No page is set for "..", so the lookup fails; what matters is the request it leaves behind.
    // A plain ".." segment could be resolved to the parent path, so its dots are encoded.
    EXPECT_FALSE(lookup(".."));
    const auto requests = explorer.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/name/a%2F%3F%23%25%20b");
    EXPECT_EQ(requests[1].target, "/name/%2E%2E");
    // Unreserved characters stay as they are, including a dot inside a longer name. A non-ASCII
    // letter is encoded byte by byte from its UTF-8 form, here C3 A9.
    EXPECT_EQ(explorer_page_url("https://x/name/", "Ab-9._~\xC3\xA9"), "https://x/name/Ab-9._~%C3%A9");
}

TEST_F(ExplorerTest, TheCacheKeepsTheNewest1024Names) {
    auto resource = std::make_shared<const HnsResource>();
    // The loop stores 1025 names, one more than fit, so exactly the oldest, n0, is dropped. The
    // clock stands still, so nothing expires by age.
    for (int i = 0; i <= 1024; ++i) chain->store("n" + std::to_string(i), resource);
    EXPECT_EQ(chain->cached_count(), 1024u);
    EXPECT_EQ(chain->cached("n0"), nullptr);
    EXPECT_EQ(chain->cached("n1024"), resource);
    // At this point n1 is the oldest entry. Storing it again moves it to the end, so the next new
    // name pushes out n2 instead.
    chain->store("n1", resource);  // stored again: now the newest
    chain->store("new", resource);
    EXPECT_NE(chain->cached("n1"), nullptr);
    EXPECT_EQ(chain->cached("n2"), nullptr);
}

}  // namespace
}  // namespace nerim::resolver::hns_chain
