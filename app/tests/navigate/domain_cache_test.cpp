// Scheme prefixes and the per-name resolution cache, on a clock the test moves by hand.
#include "content/domain_cache.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content/scheme_prefix.hpp"

namespace nerim::content {
namespace {

using namespace std::chrono_literals;
using resolver::Resolution;

// The tests use this both for the value they insert and for the value they expect back, so a
// comparison covers lifetime, target, name and system together. A `ttl` left out stays empty,
// which makes the cache apply its own lifetime.
Resolution web(std::string name, std::optional<std::uint64_t> ttl = std::nullopt) {
    return Resolution{ttl, resolver::Http{"https://" + name}, name, "dns"};
}

TEST(SchemePrefix, ForcesTheNamingSystemOfAnExactLowerCasePrefix) {
    const struct {
        std::string_view domain;
        std::optional<std::string_view> system;
        std::string_view rest;
    } cases[] = {
        {"kiv://agent.kiv", "kiv", "agent.kiv"},
        {"dns://example.com", "dns", "example.com"},
        {"ens://vitalik.eth", "ens", "vitalik.eth"},
        {"ud://brad.crypto", "ud", "brad.crypto"},
        {"hns://welcome.nb", "hns", "welcome.nb"},
        {"fn://name.token", "freename", "name.token"},
        {"ud://", "ud", ""},
        {"DNS://example.com", std::nullopt, "DNS://example.com"},
        {"Kiv://a.kiv", std::nullopt, "Kiv://a.kiv"},
        {"fn:/", std::nullopt, "fn:/"},
        {"example.com/dns://x", std::nullopt, "example.com/dns://x"},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto split = split_scheme_prefix(c.domain);
        EXPECT_EQ(split.system, c.system) << c.domain;
        EXPECT_EQ(split.rest, c.rest) << c.domain;
    }
}

class DomainCacheTest : public ::testing::Test {
protected:
    // The cache reads this member through the lambda, so adding to it ages every entry at once. It
    // is declared before the cache because members are initialised in that order.
    resolver::Instant now = resolver::Instant{} + 1000h;
    DomainCache cache{3600s, [this] { return now; }};
};

TEST_F(DomainCacheTest, AnEntryIsFreshUpToItsLifetimeInclusiveAndGoneAfter) {
    const struct {
        std::optional<std::uint64_t> ttl;
        std::chrono::nanoseconds last_fresh;
    } cases[] = {
        {std::nullopt, 3600s},  // the cache's own lifetime
        {300, 300s},
        {0, 0ns},
    };
    // With a lifetime of 300 s the lookup at exactly 300 s still hits and the one a nanosecond
    // later misses; with 0 the entry lives for the instant of its insert. Each row can reuse the
    // key because the row before ended with its entry dropped.
    for (const auto& c : cases) {
        cache.insert("a.com", web("a.com", c.ttl));
        now += c.last_fresh;
        EXPECT_EQ(cache.get("a.com"), web("a.com", c.ttl)) << c.last_fresh.count();
        now += 1ns;
        EXPECT_EQ(cache.get("a.com"), std::nullopt) << c.last_fresh.count();
        EXPECT_EQ(cache.size(), 0u) << "a stale entry is dropped by its lookup";
    }
}

TEST_F(DomainCacheTest, LookupsNeverExtendALifeButAReplacementStartsItAfresh) {
    cache.insert("a.com", web("a.com", 100));
    now += 90s;
    ASSERT_TRUE(cache.get("a.com"));
    // This makes 101 s since the insert. Had the hit at 90 s renewed the entry, it would have
    // lived until 190 s.
    now += 11s;
    EXPECT_FALSE(cache.get("a.com"));

    cache.insert("b.com", web("b.com", 100));
    now += 90s;
    cache.insert("b.com", web("b.com", 100));
    // Now 180 s after the first insert but 90 s after the replacement, so a hit proves that the
    // lifetime of 100 s restarted.
    now += 90s;
    EXPECT_TRUE(cache.get("b.com"));
}

TEST_F(DomainCacheTest, KeysAreExactTextsAndRemoveTakesOnlyItsOwn) {
    cache.insert("dns://a.com", web("a.com"));
    // The lifetime of 60 s tells this entry from the prefixed one, so the later comparison shows
    // which of the two survived.
    cache.insert("a.com", web("a.com", 60));
    EXPECT_FALSE(cache.get("A.com"));
    EXPECT_FALSE(cache.get("a.com."));
    cache.remove("dns://a.com");
    EXPECT_FALSE(cache.get("dns://a.com"));
    EXPECT_EQ(cache.get("a.com"), web("a.com", 60));
    cache.remove("never.com");
    EXPECT_EQ(cache.size(), 1u);
}

TEST_F(DomainCacheTest, AnInsertSweepsEveryStaleEntry) {
    cache.insert("short.com", web("short.com", 10));
    cache.insert("long.com", web("long.com", 1000));
    now += 11s;
    // Passing time alone removes nothing, so the size still counts the stale entry. The next
    // insert drops one and adds one: 2 - 1 + 1 = 2.
    EXPECT_EQ(cache.size(), 2u);
    cache.insert("other.com", web("other.com"));
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_TRUE(cache.get("long.com"));
    EXPECT_TRUE(cache.get("other.com"));
}

TEST_F(DomainCacheTest, AtCapacityANewKeyEvictsTheLeastRecentlyUsedAndAReplacementNone) {
    for (std::size_t i = 0; i < DomainCache::CAPACITY; ++i) {
        cache.insert("n" + std::to_string(i) + ".com", web("n.com"));
        // Distinct times of use leave no ties, so which entry is the least recently used is
        // certain.
        now += 1ms;
    }
    // The oldest insert, looked up, is no longer the least recently used: n1 is.
    ASSERT_TRUE(cache.get("n0.com"));
    now += 1ms;

    cache.insert("n7.com", web("n7.com"));
    EXPECT_EQ(cache.size(), DomainCache::CAPACITY);
    EXPECT_TRUE(cache.get("n1.com")) << "replacing a key evicts nothing";
    now += 1ms;

    // n1 was just looked up, which leaves n2 the least recently used.
    cache.insert("new.com", web("new.com"));
    EXPECT_EQ(cache.size(), DomainCache::CAPACITY);
    EXPECT_FALSE(cache.get("n2.com"));
    for (const char* kept : {"n0.com", "n1.com", "n3.com", "n7.com", "new.com"}) EXPECT_TRUE(cache.get(kept)) << kept;
}

TEST_F(DomainCacheTest, AHugeOutsideTtlKeepsTheEntryWithoutOverflow) {
    // This many seconds cannot be held as 64-bit nanoseconds, so a plain conversion would wrap and
    // could put the expiry in the past.
    cache.insert("forever.eth", web("forever.eth", std::numeric_limits<std::uint64_t>::max()));
    now += 24h * 365 * 50;
    EXPECT_TRUE(cache.get("forever.eth"));
}

TEST_F(DomainCacheTest, AnAgentTargetIsHandedOutAsAnIndependentCopy) {
    store::AgentManifest manifest;
    manifest.name = "Demo";
    cache.insert("demo.kiv", Resolution{std::nullopt, resolver::Agent(manifest), "demo.kiv", "kiv"});
    auto first = cache.get("demo.kiv");
    ASSERT_TRUE(first);
    // The change goes through the pointer inside the copy, so a cache that copied the pointer
    // alone would hand out "Changed" next.
    std::get<resolver::Agent>(first->target).manifest->name = "Changed";
    auto second = cache.get("demo.kiv");
    ASSERT_TRUE(second);
    EXPECT_EQ(std::get<resolver::Agent>(second->target).manifest->name, "Demo");
}

}  // namespace
}  // namespace nerim::content
