/*
 * Runs the registry against six scripted naming systems and a clock moved by hand, so that
 * routing, caching and the choice of error can be checked without a network. A test scripts
 * answers, resolves a name, then takes the journal to see which systems were asked and in what
 * order. Taking empties the journal, and the captured log works the same way, so each step has to
 * take its own entries before the next one is judged. Routes and cached failures stay in the
 * registry for the whole of a test, and later steps often build on earlier ones.
 */
#include "resolver/registry.hpp"

#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ascii/ascii.hpp"
#include "kit/captured_log.hpp"
#include "resolver/tld_tables.hpp"

namespace nerim::resolver {
namespace {

using namespace std::chrono_literals;

// Every resolve call of every scripted resolver, as "system:name", in call order.
struct Journal {
    // Needed by the concurrency test, where eight threads resolve through the same systems.
    std::mutex mutex;
    std::vector<std::string> calls;

    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        // Hands over the list and leaves an empty one under a single lock, so a call lands either
        // in this result or in the next.
        return std::exchange(calls, {});
    }
};

// A naming system that answers from a script: a name it has no answer for is not found.
class ScriptedResolver final : public NameResolver {
public:
    using Rule = std::function<bool(std::string_view)>;

    // The journal is kept by reference and must outlive the resolver.
    ScriptedResolver(std::string name, Rule accepts, Rule owns, Journal& journal)
        : name_(std::move(name)), accepts_(std::move(accepts)), owns_(std::move(owns)), journal_(journal) {}

    // A later answer for the same name replaces the earlier one. The map has no lock, so scripts
    // must be complete before threads start to resolve.
    void answer(const std::string& name, ResolveResult result) { script_.insert_or_assign(name, std::move(result)); }
    void found(const std::string& name) { answer(name, Resolution{300, Http{"https://" + name}, name, name_}); }

    std::string_view name() const override { return name_; }
    // The two rules do different work: this one decides whether the system is asked at all, while
    // owns decides whose failure is reported when nobody has the name.
    bool can_resolve(std::string_view tld) const override { return accepts_(tld); }
    bool owns(std::string_view tld) const override { return owns_(tld); }
    net::Task<ResolveResult> resolve(std::string name) const override {
        {
            // The call is recorded before the script is consulted, so names without an answer are
            // counted too. The inner scope releases the lock before the coroutine returns.
            std::lock_guard lock(journal_.mutex);
            journal_.calls.push_back(name_ + ":" + name);
        }
        auto it = script_.find(name);
        // The wording matters: "nothing for" marks a system's own reason, which tests tell apart
        // from the bare name the registry gives when no owner spoke.
        if (it == script_.end()) co_return std::unexpected(ResolverError::not_found("nothing for " + name));
        co_return it->second;
    }

private:
    std::string name_;
    Rule accepts_;
    Rule owns_;
    Journal& journal_;
    std::map<std::string, ResolveResult> script_;
};

// The six systems with the TLD rules they route by and own by, and a clock the test moves by hand.
class RegistryTest : public ::testing::Test {
protected:
    RegistryTest() {
        // Shared by hns and freename, which is why both turn up in most of the trials. It takes
        // the empty TLD and "ETH", but refuses "com", "net" and "localhost".
        auto uncommon = [](std::string_view tld) { return !tld_tables::is_common_tld(tld); };
        // For hns, which owns no TLD: its failure can be reported only when no owner was asked.
        auto none = [](std::string_view) { return false; };
        // Folds case, unlike the exact rule below. It takes "pg" as well, although that TLD is
        // pinned to ud, to have a TLD with two owners.
        auto icann = [](std::string_view tld) {
            auto l = ascii::lower(tld);
            return l == "com" || l == "org" || l == "pg" || l == "xn--p1ai";
        };
        // The returned rule keeps a view and not a copy, so it may be given only text that lives
        // on, such as the literals used here.
        auto exactly = [](std::string_view owned) { return [owned](std::string_view tld) { return tld == owned; }; };
        // The order of these calls is the order of the trial, and the expected call lists depend
        // on it: "brad.x" goes to hns, then freename, then ud.
        dns = add("dns", icann, icann);
        kiv = add("kiv", exactly("kiv"), exactly("kiv"));
        hns = add("hns", uncommon, none);
        freename = add("freename", uncommon, tld_tables::is_freename_tld);
        ud = add("ud", tld_tables::is_unstoppable_tld, tld_tables::is_unstoppable_tld);
        ens = add("ens", exactly("eth"), exactly("eth"));
        // The clock reads the fixture's field at each call, so adding to it in a test moves the
        // registry's time at once.
        registry = std::make_unique<ResolverRegistry>(resolvers, [this] { return now; });
        // Drops earlier registry lines, so that a test's first look at the log shows only its own.
        log.take(" nerim::resolver: ");
        for (auto tld : {"com", "org", "xn--p1ai"}) registry->route_pin(tld, "dns");
        registry->route_pin("pg", "ud");
        for (auto tld : tld_tables::FREENAME_TLDS) registry->route_pin(tld, "freename");
        registry->route_pin("kiv", "kiv");
        registry->route_pin("eth", "ens");
    }

    // The vector owns the resolver; the raw pointer lets a test script answers after the registry
    // has been built.
    ScriptedResolver* add(std::string name, ScriptedResolver::Rule accepts, ScriptedResolver::Rule owns) {
        auto r = std::make_shared<ScriptedResolver>(std::move(name), std::move(accepts), std::move(owns), journal);
        resolvers.push_back(r);
        return r.get();
    }

    ResolveResult resolve(const std::string& name) { return net::runtime().block_on(registry->resolve_domain(name)); }
    ResolveResult forced(const std::string& name, const std::string& system) {
        return net::runtime().block_on(registry->resolve_forced(name, system));
    }

    // The registry's own lines, with DEBUG on for its target.
    testkit::CapturedLog& log = testkit::CapturedLog::get("info,nerim::resolver=debug");
    // Declared before the resolvers, hence destroyed after them, as they hold a reference to it.
    Journal journal;
    std::vector<std::shared_ptr<NameResolver>> resolvers;
    ScriptedResolver *dns, *kiv, *hns, *freename, *ud, *ens;
    // Declared before the registry, whose clock reads it. Tests use only differences, so the
    // starting value does not matter.
    Instant now{};
    std::unique_ptr<ResolverRegistry> registry;
};

using Calls = std::vector<std::string>;

TEST_F(RegistryTest, TldIsTheTextAfterTheLastDotWithItsCaseKept) {
    EXPECT_EQ(tld_of("a.b.Com"), "Com");
    EXPECT_EQ(tld_of("localhost"), "localhost");
    // With a trailing dot nothing follows the last one, so the TLD is empty and not "com"; such a
    // name finds no pinned route and goes through the trial.
    EXPECT_EQ(tld_of("x.com."), "");
    EXPECT_EQ(tld_of(""), "");
}

TEST_F(RegistryTest, NotFoundUnderAPinnedTldIsAskedOnceThenNegativeCachedFor60Seconds) {
    auto first = resolve("nowhere.com");
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), ResolverError::not_found("nothing for nowhere.com")) << "the owner's own reason";
    EXPECT_EQ(first.error().display(), "Domain not found: nothing for nowhere.com");
    EXPECT_EQ(journal.take(), Calls{"dns:nowhere.com"});  // hns and freename refuse "com"
    if (log.installed()) {
        EXPECT_EQ(log.take(" nerim::resolver: "),
                  std::vector<std::string>{"DEBUG nerim::resolver: Hinted resolver dns failed for "
                                           "nowhere.com: Domain not found: nothing for nowhere.com"});
    }

    now += 60s;  // an entry is still good at exactly its lifetime
    auto cached = resolve("nowhere.com");
    ASSERT_FALSE(cached);
    EXPECT_EQ(cached.error(), ResolverError::not_found("Cached not-found: nowhere.com"));
    EXPECT_EQ(cached.error().display(), "Domain not found: Cached not-found: nowhere.com");
    EXPECT_TRUE(journal.take().empty());
    if (log.installed()) {
        EXPECT_EQ(log.take(" nerim::resolver: "),
                  std::vector<std::string>{"DEBUG nerim::resolver: Negative cache hit for nowhere.com"});
    }

    EXPECT_FALSE(resolve("NOWHERE.com"));  // keys are the names exactly as passed
    EXPECT_EQ(journal.take(), Calls{"dns:NOWHERE.com"});

    // Now 61 seconds after the failure was stored. The entry has run out, which also shows that
    // the cache hit at 60 seconds did not extend it.
    now += 1s;
    EXPECT_FALSE(resolve("nowhere.com"));
    EXPECT_EQ(journal.take(), Calls{"dns:nowhere.com"});
}

TEST_F(RegistryTest, RoutesNamesWithoutAPinnedRouteThroughEveryAcceptingSystemInOrder) {
    const struct {
        const char* why;
        std::string name;
        Calls calls;
        std::string text;  // what the answer carries: the name, unless an owner said why
    } cases[] = {
        {"trailing dot: empty TLD", "example.com.", {"hns:example.com.", "freename:example.com."}, "example.com."},
        {"upper-case TLD finds no route and ens refuses it",
         "vitalik.ETH",
         {"hns:vitalik.ETH", "freename:vitalik.ETH"},
         "vitalik.ETH"},
        {"unpinned Unstoppable TLD", "brad.x", {"hns:brad.x", "freename:brad.x", "ud:brad.x"}, "nothing for brad.x"},
        {"no system takes a common single label", "localhost", {}, "localhost"},
    };
    // Each asked system must log exactly one line, in call order, so the expected lines are
    // derived from the calls: "hns:brad.x" gives the system "hns".
    for (const auto& c : cases) {
        auto result = resolve(c.name);
        std::vector<std::string> lines;
        for (const auto& call : c.calls) {
            const auto system = call.substr(0, call.find(':'));
            lines.push_back("DEBUG nerim::resolver: " + system + " did not resolve " + c.name +
                            ": Domain not found: nothing for " + c.name);
        }
        if (log.installed()) {
            EXPECT_EQ(log.take(" nerim::resolver: "), lines) << c.why;
        }
        ASSERT_FALSE(result) << c.why;
        // Only "brad.x" reaches an owner, ud, so it alone keeps a system's own words.
        EXPECT_EQ(result.error(), ResolverError::not_found(c.text)) << c.why;
        EXPECT_EQ(journal.take(), c.calls) << c.why;
        // The second attempt is answered from the negative cache, even for "localhost", which no
        // system was asked about.
        EXPECT_EQ(resolve(c.name).error().text(), "Cached not-found: " + c.name) << c.why;
        EXPECT_TRUE(journal.take().empty()) << c.why;
        if (log.installed()) {
            EXPECT_EQ(log.take(" nerim::resolver: "),
                      std::vector<std::string>{"DEBUG nerim::resolver: Negative cache hit for " + c.name});
        }
    }
}

// A name in Unicode script goes where its ASCII form goes: its TLD is routed, offered to the
// systems and learned as its A-label, while the systems are given the name as typed.
TEST_F(RegistryTest, AUnicodeTldIsRoutedByItsALabel) {
    // Both spellings are scripted separately because a system sees the name as typed. The route is
    // pinned only under "xn--p1ai", so reaching dns alone proves that the TLD was converted for
    // routing.
    dns->found("пример.рф");
    dns->found("xn--e1afmkfd.xn--p1ai");
    EXPECT_EQ(resolve("пример.рф")->name, "пример.рф");
    EXPECT_EQ(resolve("xn--e1afmkfd.xn--p1ai")->name, "xn--e1afmkfd.xn--p1ai");
    EXPECT_EQ(journal.take(), (Calls{"dns:пример.рф", "dns:xn--e1afmkfd.xn--p1ai"}));

    // This TLD has no pin. In the trial hns is the first to accept it and answers, so freename is
    // not asked, and the route is learned under the converted TLD.
    hns->found("ストア.みんな");
    ASSERT_TRUE(resolve("ストア.みんな"));
    EXPECT_EQ(journal.take(), (Calls{"hns:ストア.みんな"}));
    auto learned = registry->route("xn--q9jyb4c");
    ASSERT_TRUE(learned);
    EXPECT_EQ(learned->system, "hns");

    // A TLD that IDNA refuses is offered as typed.
    EXPECT_FALSE(resolve("a.\xFF"));
    // The byte FF cannot occur in UTF-8, so there is no A-label to convert to; the name still
    // reaches the systems that take uncommon TLDs.
    EXPECT_EQ(journal.take(), (Calls{"hns:a.\xFF", "freename:a.\xFF"}));
}

TEST_F(RegistryTest, HintedFailureIsKeptSoAnOutageIsReportedAndNotCached) {
    dns->answer("shop.com", std::unexpected(ResolverError::resolution_failed("DoH request: timed out")));
    // The second round is the point: had the outage been cached, dns would not be asked again and
    // the journal would be empty.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto result = resolve("shop.com");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), ResolverError::resolution_failed("DoH request: timed out"));
        EXPECT_EQ(journal.take(), Calls{"dns:shop.com"});
    }
    EXPECT_EQ(registry->negative_count(), 0u);

    // Unlike an outage, missing content is an answer about the name, so it is cached, and the
    // cached error keeps its kind.
    dns->answer("parked.com", std::unexpected(ResolverError::no_content_hash("parked.com has no records")));
    auto no_content = resolve("parked.com");
    ASSERT_FALSE(no_content);
    EXPECT_EQ(no_content.error(), ResolverError::no_content_hash("parked.com has no records"));
    EXPECT_EQ(journal.take(), Calls{"dns:parked.com"});
    EXPECT_EQ(resolve("parked.com").error(), ResolverError::no_content_hash("Cached no-content: parked.com"));
    EXPECT_TRUE(journal.take().empty());
}

TEST_F(RegistryTest, WithoutAnOwnerTheFirstFailureMoreSpecificThanNotFoundIsKeptAndOnlyNotFoundKindsAreCached) {
    using E = ResolverError;
    // As hns is asked first, "b.zil" returns its failed walk and not freename's later error. In
    // "d.zil" the system's text is replaced by the bare name, because no owner spoke.
    const struct {
        std::string name;
        std::optional<E> hns, freename;  // none: not found
        E returned;
        bool cached;
    } cases[] = {
        {"a.zil", std::nullopt, E::resolution_failed("api down"), E::resolution_failed("api down"), false},
        {"b.zil", E::resolution_failed("walk failed"), E::unsupported_content_type("swarm"),
         E::resolution_failed("walk failed"), false},
        {"c.zil", E::unsupported_content_type("swarm"), std::nullopt, E::unsupported_content_type("swarm"), false},
        {"d.zil", E::no_content_hash("d.zil has no record"), std::nullopt, E::no_content_hash("d.zil"), true},
        {"e.zil", std::nullopt, std::nullopt, E::not_found("e.zil"), true},
    };
    for (const auto& c : cases) {
        if (c.hns) hns->answer(c.name, std::unexpected(*c.hns));
        if (c.freename) freename->answer(c.name, std::unexpected(*c.freename));
        // The registry is shared by all rows and its cache grows, so each row checks the
        // difference and not the total.
        const auto count_before = registry->negative_count();
        auto result = resolve(c.name);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.returned) << c.name;
        EXPECT_EQ(registry->negative_count(), count_before + (c.cached ? 1 : 0)) << c.name;
        const auto asked = journal.take();
        EXPECT_GE(asked.size(), 2u) << c.name;  // the later systems were still asked
        if (c.cached) {
            // The answer from the cache carries its own text, so only the kind is compared.
            EXPECT_EQ(resolve(c.name).error().kind(), c.returned.kind()) << c.name;
            EXPECT_TRUE(journal.take().empty()) << c.name;
        }
    }
}

TEST_F(RegistryTest, TheOwnerOfTheTldSpeaksForTheNameWhateverTheCandidatesSaid) {
    using E = ResolverError;
    const E outage = E::resolution_failed("All HNS DoH endpoints failed");
    // Systems not listed in a row's failures give their default "not found". The calls show that
    // the others are still asked after the owner fails, since one of them may hold the name; they
    // can supply a result but not replace the owner's reason.
    const struct {
        const char* why;
        std::string name;
        std::vector<std::pair<ScriptedResolver*, E>> failures;  // the others have no record
        Calls calls;
        E returned;
        bool cached;
    } cases[] = {
        {"a candidate's outage never hides the owner's not found",
         "notreg.kiv",
         {{kiv, E::not_found("notreg.kiv is not registered")},
          {hns, outage},
          {freename, E::resolution_failed("api down")}},
         {"kiv:notreg.kiv", "hns:notreg.kiv", "freename:notreg.kiv"},
         E::not_found("notreg.kiv is not registered"),
         true},
        {"the owner's check of the name stands",
         "a_b.kiv",
         {{kiv, E::not_found("Not a valid .kiv name: a_b.kiv")}, {hns, outage}},
         {"kiv:a_b.kiv", "hns:a_b.kiv", "freename:a_b.kiv"},
         E::not_found("Not a valid .kiv name: a_b.kiv"),
         true},
        {"an owner asked after a failing candidate still decides",
         "SHOP.TOKEN",
         {{hns, outage}},
         {"hns:SHOP.TOKEN", "freename:SHOP.TOKEN"},
         E::not_found("nothing for SHOP.TOKEN"),
         true},
        {"the owner's outage is the answer",
         "site.kiv",
         {{kiv, E::resolution_failed("resolverOf failed")}},
         {"kiv:site.kiv", "hns:site.kiv", "freename:site.kiv"},
         E::resolution_failed("resolverOf failed"),
         false},
        {"the owner's no content, not a candidate's failure",
         "empty.eth",
         {{ens, E::no_content_hash("empty.eth")}, {hns, outage}},
         {"ens:empty.eth", "hns:empty.eth", "freename:empty.eth"},
         E::no_content_hash("empty.eth"),
         true},
        {"unsupported content of the owner",
         "swarm.eth",
         {{ens, E::unsupported_content_type("Swarm")}},
         {"ens:swarm.eth", "hns:swarm.eth", "freename:swarm.eth"},
         E::unsupported_content_type("Swarm"),
         false},
        {"of two owners, the first asked speaks",
         "shop.pg",
         {{ud, E::not_found("shop.pg on Unstoppable Domains")}, {dns, E::resolution_failed("DoH down")}},
         {"ud:shop.pg", "dns:shop.pg", "hns:shop.pg", "freename:shop.pg"},
         E::not_found("shop.pg on Unstoppable Domains"),
         true},
    };
    for (const auto& c : cases) {
        // Scripts only the failures of this row; the names differ from row to row, so earlier
        // answers do not interfere.
        for (const auto& [system, failure] : c.failures) system->answer(c.name, std::unexpected(failure));
        const auto count_before = registry->negative_count();
        auto result = resolve(c.name);
        ASSERT_FALSE(result) << c.why;
        EXPECT_EQ(result.error(), c.returned) << c.why;
        // Order matters in two rows. "SHOP.TOKEN" misses the pinned route because of its capitals,
        // so hns comes before the owner. For "shop.pg" the pin puts ud ahead of dns, although dns
        // was added first.
        EXPECT_EQ(journal.take(), c.calls) << c.why;
        EXPECT_EQ(registry->negative_count(), count_before + (c.cached ? 1 : 0)) << c.why;
    }
}

TEST_F(RegistryTest, SuccessInTheTrialLearnsTheRouteForAnHourWithoutRenewal) {
    // The TLD is typed in capitals, yet the route is learned as "zil", so the lower-case name that
    // follows makes use of it.
    freename->found("one.ZIL");
    ASSERT_TRUE(resolve("one.ZIL"));
    EXPECT_EQ(journal.take(), (Calls{"hns:one.ZIL", "freename:one.ZIL"}));
    auto route = registry->route("zil");
    ASSERT_TRUE(route);
    EXPECT_EQ(route->system, "freename");
    EXPECT_EQ(route->expires, now + 3600s);

    // The learned system goes first; its failure still lets the others try.
    hns->found("two.zil");
    // The route sends this name to freename first. When that fails the trial goes on without
    // asking freename again, and the success of hns replaces the route.
    auto two = resolve("two.zil");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->system, "hns");
    EXPECT_EQ(journal.take(), (Calls{"freename:two.zil", "hns:two.zil"}));
    EXPECT_EQ(registry->route("zil")->system, "hns");

    // Hinted successes do not renew the route: an hour after learning it, the trial runs again.
    const Instant learned_until = now + 3600s;
    // One second before the end the route still holds, and using it leaves its expiry where it
    // was.
    now += 3599s;
    ASSERT_TRUE(resolve("two.zil"));
    EXPECT_EQ(journal.take(), Calls{"hns:two.zil"});
    EXPECT_EQ(registry->route("zil")->expires, learned_until);
    // At exactly its expiry a route is already over, whereas a cached failure is still good at
    // exactly its lifetime.
    now += 1s;
    ASSERT_TRUE(resolve("two.zil"));
    EXPECT_EQ(journal.take(), Calls{"hns:two.zil"});
    // The journal cannot show that a trial took place, because hns comes first either way; the
    // expiry that has moved on by an hour does.
    EXPECT_EQ(registry->route("zil")->expires, now + 3600s);
}

TEST_F(RegistryTest, SuccessesAreReturnedAsTheyCame) {
    // The empty first field and the IPNS target differ from what found() builds, so a default
    // filled in by the registry would show up here.
    const Resolution r{std::nullopt, IpnsPath{"k51qzi"}, "site.kiv", "kiv"};
    kiv->answer("site.kiv", r);
    auto result = resolve("site.kiv");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, r);
}

TEST_F(RegistryTest, LearnedRouteNeverReplacesAPinnedOne) {
    hns->found("coin.token");
    ASSERT_TRUE(resolve("coin.token"));
    // The pinned system is asked first and has nothing, then hns answers. A name found elsewhere
    // must not redirect the whole TLD.
    EXPECT_EQ(journal.take(), (Calls{"freename:coin.token", "hns:coin.token"}));
    auto route = registry->route("token");
    ASSERT_TRUE(route);
    EXPECT_EQ(route->system, "freename");
    // An empty expiry marks a pinned route; a learned one carries a time.
    EXPECT_FALSE(route->expires);
}

TEST_F(RegistryTest, RouteToASystemThatIsMissingOrRefusesTheTldFallsBackToTheFullTrial) {
    // Pinning does not check the system's name, so an unknown one has to be coped with when a name
    // is resolved.
    registry->route_pin("zil", "nosuch");
    registry->route_pin("net", "ens");
    EXPECT_FALSE(resolve("a.zil"));
    EXPECT_EQ(journal.take(), (Calls{"hns:a.zil", "freename:a.zil"}));
    // The pinned ens refuses "net", and so do the other systems, since it is a common TLD outside
    // the list given to dns. The fallback therefore ends without a single call.
    EXPECT_FALSE(resolve("a.net"));
    EXPECT_TRUE(journal.take().empty());
}

TEST_F(RegistryTest, ForcedResolutionBypassesRoutingAndBothCaches) {
    dns->found("vitalik.eth");
    // The rule of dns refuses "eth", yet it is asked: a forced lookup does not consult
    // can_resolve.
    auto via_dns = forced("vitalik.eth", "dns");
    ASSERT_TRUE(via_dns);
    EXPECT_EQ(via_dns->system, "dns");
    EXPECT_EQ(journal.take(), Calls{"dns:vitalik.eth"});
    if (log.installed()) {
        EXPECT_EQ(log.take(" nerim::resolver: "),
                  std::vector<std::string>{
                      "INFO nerim::resolver: Forced-resolve vitalik.eth via dns (scheme-prefix override)"});
    }

    // Systems are matched by their exact name, so capitals make it unknown. The error is the
    // registry's own.
    auto unknown = forced("vitalik.eth", "DNS");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), ResolverError::not_found("Unknown naming system: DNS"));
    EXPECT_EQ(unknown.error().display(), "Domain not found: Unknown naming system: DNS");

    EXPECT_FALSE(forced("gone.eth", "ens"));
    // The repeat reaches ens again, so the first failure was not stored, and the count below
    // confirms it.
    EXPECT_FALSE(forced("gone.eth", "ens"));
    EXPECT_EQ(journal.take(), (Calls{"ens:gone.eth", "ens:gone.eth"}));
    EXPECT_EQ(registry->negative_count(), 0u);
    EXPECT_EQ(registry->route("eth")->system, "ens");
}

TEST_F(RegistryTest, NegativeCacheSweepsExpiredEntriesAndEvictsTheOldestPastItsCapacity) {
    const auto capacity = ResolverRegistry::NEGATIVE_CAPACITY;
    // Fills the cache inside one coroutine instead of blocking once per name. The lambda lives
    // until the whole statement ends, so its captures stay valid while the coroutine runs.
    net::runtime().block_on([&]() -> net::Task<void> {
        for (std::size_t i = 0; i < capacity; ++i) {
            EXPECT_FALSE(co_await registry->resolve_domain("n" + std::to_string(i)));
            // Makes "n0" alone the oldest entry. The others share one time, so without this step
            // it would not be settled which entry goes first.
            if (i == 0) now += 1s;
        }
    }());
    journal.take();
    EXPECT_EQ(registry->negative_count(), capacity);

    // One name past the capacity: the count stays the same because "n0" is dropped to make room.
    EXPECT_FALSE(resolve("one-more"));
    EXPECT_EQ(registry->negative_count(), capacity);
    journal.take();
    EXPECT_FALSE(resolve("n1"));  // still cached
    EXPECT_EQ(journal.take(), Calls{});
    EXPECT_FALSE(resolve("n0"));  // the oldest went first
    EXPECT_EQ(journal.take(), (Calls{"hns:n0", "freename:n0"}));

    // By now every entry is past its 60 seconds, and storing one new failure clears them all,
    // which leaves a count of 1.
    now += 61s;
    EXPECT_FALSE(resolve("fresh"));
    EXPECT_EQ(registry->negative_count(), 1u);
}

TEST_F(RegistryTest, ConcurrentResolutionsShareTheCachesSafely) {
    // Written before the threads start, because they read the scripts without a lock.
    for (int i = 0; i < 50; ++i) hns->found("ok" + std::to_string(i) + ".zil");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                // Each thread starts one name further on and goes round the 50 names twice, so
                // different threads meet on the same names.
                const int n = (i + t) % 50;
                EXPECT_TRUE(resolve("ok" + std::to_string(n) + ".zil"));
                EXPECT_FALSE(resolve("gone" + std::to_string(n) + ".zil"));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // The many failures under this TLD have not disturbed the route learned from the successes.
    EXPECT_EQ(registry->route("zil")->system, "hns");
    // The 800 failed lookups cover only 50 different names and each is held once. The clock stands
    // still, so none of them expires during the run.
    EXPECT_EQ(registry->negative_count(), 50u);
}

}  // namespace
}  // namespace nerim::resolver
