// Navigation of a typed name and direct fetches, with scripted naming systems and content, the
// real domain cache on a hand-moved clock and a history store of the test's own.
#include "content/navigate.hpp"

#include <algorithm>
#include <filesystem>
#include <future>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "commands/navigation_commands.hpp"
#include "content/scheme_prefix.hpp"
#include "log/log.hpp"
#include "log/log_line.hpp"
#include "navigate_kit.hpp"
#include "store/history.hpp"

namespace nerim::navigate_testing {
namespace {

using namespace std::chrono_literals;
using content::NavigateError;
using resolver::ContentTarget;
using Lines = std::vector<std::string>;

struct Visit {
    std::string domain, path, title;
    std::optional<std::string> favicon;
    std::uint32_t visits;
    bool operator==(const Visit&) const = default;
};

void PrintTo(const Visit& v, std::ostream* out) {
    *out << v.domain << " " << v.path << " \"" << v.title << "\" " << v.favicon.value_or("-") << " x" << v.visits;
}

}  // namespace
}  // namespace nerim::navigate_testing

namespace nerim::content {
void PrintTo(const NavigateError& e, std::ostream* out) {
    *out << e.stage << " \"" << e.message << "\" " << e.system.value_or("null") << " " << e.content.value_or("null");
}
}  // namespace nerim::content

namespace nerim::navigate_testing {
namespace {

constexpr const char* CID = "bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi";
const std::string IPFS_TARGET = std::string("Ipfs(\"") + CID + "\")";

class NavigateTest : public ::testing::Test {
protected:
    NavigateTest() {
        resolvers = {dns, kiv, ens};
        registry = std::make_unique<resolver::ResolverRegistry>(resolvers);
        log.take();
    }

    content::NavigateAnswer navigate(const std::string& domain, const std::string& path = "/") {
        return net::runtime().block_on(
            content::navigate_to_domain({*registry, cache, stores, fetch.function()}, domain, path));
    }

    content::NavigateOutcome direct(const std::string& protocol, const std::string& cid, const std::string& path) {
        return net::runtime().block_on(content::fetch_direct(fetch.function(), stores, protocol, cid, path));
    }

    std::vector<Visit> history() {
        std::vector<Visit> visits;
        for (auto& e : store::get_history(stores, std::nullopt))
            visits.push_back({e.domain, e.path, e.title, e.favicon, e.visit_count});
        std::sort(visits.begin(), visits.end(), [](const Visit& a, const Visit& b) {
            return std::tie(a.domain, a.path) < std::tie(b.domain, b.path);
        });
        return visits;
    }

    // The log lines of the navigation, "nav: ..." summaries left out.
    Lines steps() {
        Lines lines;
        for (auto& line : log.take())
            if (!line.starts_with("nav: ")) lines.push_back(std::move(line));
        return lines;
    }

    CommandLog& log = CommandLog::get();
    Journal journal;
    std::shared_ptr<ScriptedResolver> dns = std::make_shared<ScriptedResolver>("dns", "com", journal);
    std::shared_ptr<ScriptedResolver> kiv = std::make_shared<ScriptedResolver>("kiv", "kiv", journal);
    std::shared_ptr<ScriptedResolver> ens = std::make_shared<ScriptedResolver>("ens", "eth", journal);
    std::vector<std::shared_ptr<resolver::NameResolver>> resolvers;
    std::unique_ptr<resolver::ResolverRegistry> registry;
    resolver::Instant now = resolver::Instant{} + 1000h;
    content::DomainCache cache{3600s, [this] { return now; }};
    TempDir dir;
    store::Stores stores{dir.path()};
    ScriptedFetch fetch;
};

TEST_F(NavigateTest, PrefixedAndPlainFormsAreSeparateKeysAndHistoryDomainsEachResolvedOnce) {
    dns->points("a.com", resolver::Http{"https://a.com"});
    ens->points("a.com", resolver::Ipfs{CID});
    const struct {
        std::string domain, path;
        Lines resolved;   // resolver calls
        Lines fetched;    // content fetches
        Lines logged;     // log lines before the summary
        std::string system;
    } steps_[] = {
        {"a.com",
         "/",
         {"dns:a.com"},
         {R"(Http("https://a.com") /)"},
         {"Navigating to domain=a.com path=/", R"(Resolved a.com via dns -> Http("https://a.com"))"},
         "dns"},
        {"dns://a.com",
         "/",
         {"dns:a.com"},
         {R"(Http("https://a.com") /)"},
         {"Navigating to domain=dns://a.com path=/", R"(Resolved dns://a.com via dns -> Http("https://a.com"))"},
         "dns"},
        // The path is no part of the key: the cached target is fetched at the new path.
        {"a.com",
         "/docs",
         {},
         {R"(Http("https://a.com") /docs)"},
         {"Navigating to domain=a.com path=/docs", "Cache hit for a.com"},
         "dns"},
        {"dns://a.com",
         "/",
         {},
         {R"(Http("https://a.com") /)"},
         {"Navigating to domain=dns://a.com path=/", "Cache hit for dns://a.com"},
         "dns"},
        // A prefix forces its system whatever the TLD would pick.
        {"ens://a.com",
         "",
         {"ens:a.com"},
         {IPFS_TARGET + " "},
         {"Navigating to domain=ens://a.com path=", "Resolved ens://a.com via ens -> " + IPFS_TARGET},
         "ens"},
    };
    for (const auto& step : steps_) {
        auto answer = navigate(step.domain, step.path);
        ASSERT_TRUE(answer) << step.domain << ": " << answer.error().message;
        EXPECT_EQ(answer->system, step.system) << step.domain;
        EXPECT_EQ(journal.take(), step.resolved) << step.domain;
        EXPECT_EQ(fetch.take(), step.fetched) << step.domain;
        if (log.installed()) {
            EXPECT_EQ(steps(), step.logged) << step.domain;
        }
    }
    EXPECT_EQ(history(), (std::vector<Visit>{
                             {"a.com", "/", "Page", std::nullopt, 1},
                             {"a.com", "/docs", "Page", std::nullopt, 1},
                             {"dns://a.com", "/", "Page", std::nullopt, 2},
                             {"ens://a.com", "", "Page", std::nullopt, 1},
                         }));
}

TEST_F(NavigateTest, TheAnswerDoesNotWaitForASlowDiskAndTheVisitStillLands) {
    dns->points("a.com", resolver::Http{"https://a.com"});
    // The stores' writer is held up as by a disk that takes its time.
    std::promise<void> disk_done;
    stores.later([slow_disk = disk_done.get_future().share()] { slow_disk.wait(); });
    struct ReleaseTheDisk {
        std::promise<void>& done;
        bool released = false;
        void now() {
            if (!std::exchange(released, true)) done.set_value();
        }
        ~ReleaseTheDisk() { now(); }
    } release{disk_done};

    auto answer = std::async(std::launch::async, [this] { return navigate("a.com"); });
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << "the answer waited for the disk";
    ASSERT_TRUE(answer.get());
    EXPECT_EQ(testkit::read_file(dir.path() / "history.json").find("a.com"), std::string::npos);

    release.now();
    EXPECT_EQ(history(), (std::vector<Visit>{{"a.com", "/", "Page", std::nullopt, 1}}));
    EXPECT_NE(testkit::read_file(dir.path() / "history.json").find("\"a.com\""), std::string::npos)
        << "the visit is not on disk";
}

TEST_F(NavigateTest, AnEntryPastItsLifetimeIsResolvedAgain) {
    dns->answer("a.com", resolver::Resolution{60, resolver::Http{"https://a.com"}, "a.com", "dns"});
    ASSERT_TRUE(navigate("a.com"));
    now += 60s;
    ASSERT_TRUE(navigate("a.com"));
    EXPECT_EQ(journal.take(), Lines{"dns:a.com"});
    now += 1s;
    ASSERT_TRUE(navigate("a.com"));
    EXPECT_EQ(journal.take(), Lines{"dns:a.com"});
}

TEST_F(NavigateTest, AFailedResolutionIsTheResolveStageAndLeavesNoTrace) {
    const struct {
        std::string domain;
        std::string message;
    } cases[] = {
        {"nowhere.com", "Domain not found: nowhere.com"},
        // A prefix in capitals is no prefix: the whole text takes the normal road.
        {"DNS://a.com", "Domain not found: DNS://a.com"},
        {"kiv://", "Domain not found: nothing for "},
    };
    dns->answer("nowhere.com", std::unexpected(resolver::ResolverError::not_found("nothing for nowhere.com")));
    for (const auto& c : cases) {
        auto answer = navigate(c.domain);
        ASSERT_FALSE(answer) << c.domain;
        EXPECT_EQ(answer.error(), (NavigateError{"resolve", c.message, std::nullopt, std::nullopt})) << c.domain;
    }
    EXPECT_TRUE(fetch.take().empty());
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_TRUE(history().empty());
}

TEST_F(NavigateTest, AFailedFetchNamesTheTargetKeepsTheResolutionAndRecordsNoVisit) {
    store::AgentManifest manifest;
    manifest.name = "Demo";
    const struct {
        std::string name;
        ContentTarget target;
        std::string content;
    } cases[] = {
        {"site.eth", resolver::Ipfs{CID}, std::string("ipfs://") + CID},
        {"name.eth", resolver::IpnsPath{"k51name"}, "ipns://k51name"},
        {"perma.eth", resolver::Arweave{"bNbA3TEQVL60xlgCcqdz4ZPHFZ711cZ3hmkpGttDt_U"},
         "ar://bNbA3TEQVL60xlgCcqdz4ZPHFZ711cZ3hmkpGttDt_U"},
        {"web.com", resolver::Http{"https://web.com/x"}, "https://web.com/x"},
        {"demo.kiv", resolver::Agent(manifest), "an agent manifest"},
    };
    fetch.set(ScriptedFetch::failing("gateway said no"));
    for (const auto& c : cases) {
        auto& system = c.name.ends_with(".eth") ? ens : c.name.ends_with(".kiv") ? kiv : dns;
        system->points(c.name, c.target);
        const auto expected = NavigateError{"fetch", "gateway said no", std::string(system->name()), c.content};
        auto first = navigate(c.name);
        ASSERT_FALSE(first) << c.name;
        EXPECT_EQ(first.error(), expected) << c.name;
        // The retry within the entry's lifetime fetches again without resolving again.
        auto retry = navigate(c.name);
        ASSERT_FALSE(retry) << c.name;
        EXPECT_EQ(retry.error(), expected) << c.name;
        EXPECT_EQ(journal.take(), Lines{std::string(system->name()) + ":" + c.name}) << c.name;
        EXPECT_EQ(fetch.take().size(), 2u) << c.name;
    }
    EXPECT_TRUE(history().empty());
}

TEST_F(NavigateTest, TheAnswerNamesTheResolvingSystemAndTheVisitTakesTheTitleOrElseTheDomain) {
    const struct {
        std::string domain;
        std::optional<std::string> title;
        std::optional<std::string> favicon;
        std::string recorded_title;
    } cases[] = {
        {"titled.com", "A Title", "https://titled.com/i.png", "A Title"},
        {"untitled.com", std::nullopt, std::nullopt, "untitled.com"},
        {"dns://untitled.com", std::nullopt, std::nullopt, "dns://untitled.com"},
        {"blank.com", "", std::nullopt, ""},
    };
    std::vector<Visit> expected;
    for (const auto& c : cases) {
        const auto name = std::string(content::split_scheme_prefix(c.domain).rest);
        dns->points(name, resolver::Http{"https://" + name});
        fetch.set([&](const ContentTarget&, const std::string&) -> content::NavigateOutcome {
            content::NavigateResult page;
            page.title = c.title;
            page.favicon = c.favicon;
            page.system = "set by the fetch";
            page.content_system = "http";
            return page;
        });
        auto answer = navigate(c.domain, "/p");
        ASSERT_TRUE(answer) << c.domain;
        EXPECT_EQ(answer->system, "dns") << c.domain;
        EXPECT_EQ(answer->title, c.title) << c.domain;
        expected.push_back({c.domain, "/p", c.recorded_title, c.favicon, 1});
    }
    std::sort(expected.begin(), expected.end(),
              [](const Visit& a, const Visit& b) { return std::tie(a.domain, a.path) < std::tie(b.domain, b.path); });
    EXPECT_EQ(history(), expected);
}

TEST_F(NavigateTest, DirectFetchTakesExactlyIpfsOrIpnsAndRecordsUnderProtocolSlashCid) {
    const std::string cid = CID;
    const struct {
        std::string protocol;
        std::optional<std::string> fetched;  // none: refused before any fetch
        std::optional<std::string> error;
    } cases[] = {
        {"ipfs", "Ipfs(\"" + cid + "\") /a.html", std::nullopt},
        {"ipns", "IpnsPath(\"" + cid + "\") /a.html", std::nullopt},
        {"IPFS", std::nullopt, "Unknown protocol: IPFS"},
        {"ipfs ", std::nullopt, "Unknown protocol: ipfs "},
        {"ar", std::nullopt, "Unknown protocol: ar"},
        {"", std::nullopt, "Unknown protocol: "},
    };
    fetch.set(ScriptedFetch::page_titled(std::nullopt));
    for (const auto& c : cases) {
        auto answer = direct(c.protocol, cid, "/a.html");
        EXPECT_EQ(fetch.take(), c.fetched ? Lines{*c.fetched} : Lines{}) << c.protocol;
        if (c.error) {
            ASSERT_FALSE(answer) << c.protocol;
            EXPECT_EQ(answer.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(answer) << c.protocol;
        EXPECT_EQ(answer->system, std::nullopt);
        EXPECT_EQ(commands::to_outcome(std::move(answer))->at("system"), nullptr);
    }
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(history(), (std::vector<Visit>{{"ipfs/" + cid, "/a.html", "ipfs/" + cid, std::nullopt, 1},
                                             {"ipns/" + cid, "/a.html", "ipns/" + cid, std::nullopt, 1}}));

    log.take();
    fetch.set(ScriptedFetch::failing("All IPFS gateways failed"));
    auto failed = direct("ipfs", "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG", "");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "All IPFS gateways failed");
    EXPECT_EQ(history().size(), 2u);
    if (log.installed()) {
        EXPECT_EQ(log.take(), (Lines{"Direct fetch: ipfs://QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG",
                                     "nav: ipfs/QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG failed at fetch: "
                                     "All IPFS gateways failed"}));
    }
}

// The CID and the path become part of an upstream URL and of the history: what is not a CID
// (or, for IPNS, a host name) or a path that climbs out of its tree is refused before anything
// is fetched, logged or recorded.
TEST_F(NavigateTest, DirectFetchRefusesWhatIsNoNameAndPathsThatClimbOut) {
    const std::string not_cid = "Not an IPFS CID";
    const std::string not_ipns = "Not an IPNS name: neither a CID nor a host name";
    const std::string bad_path =
        "Invalid path: it must start with \"/\" and hold no \".\" or \"..\" segment, NUL, CR or LF";
    const struct {
        std::string protocol, cid, path;
        std::optional<std::string> error;  // none: fetched
    } cases[] = {
        {"ipfs", "../../../ipns/evil", "/", not_cid},
        {"ipfs", "http://user:secret@127.0.0.1/", "/", not_cid},
        {"ipfs", "docs.ipfs.tech", "/", not_cid},
        {"ipfs", "", "/", not_cid},
        {"ipns", "../../../ipns/evil", "/", not_ipns},
        {"ipns", "http://user:secret@127.0.0.1/", "/", not_ipns},
        {"ipns", "a..b", "/", not_ipns},
        {"ipns", "-a.example", "/", not_ipns},
        {"ipns", "a b.example", "/", not_ipns},
        {"ipns", std::string(64, 'a') + ".example", "/", not_ipns},
        {"ipns", "", "/", not_ipns},
        // CIDs whose text a path cannot carry as it is: base64 with "/", the identity base's raw bytes.
        {"ipfs", "mAXASIP//////////////////////////////////////////", "/", not_cid},
        {"ipns", "mAXASIP//////////////////////////////////////////", "/", not_ipns},
        {"ipfs", std::string("\0\x01\x55\x00\x05/../x", 10), "/", not_cid},
        {"ipns", std::string("\0\x01\x72\x00\x05/../x", 10), "/", not_ipns},
        {"ipfs", CID, "/../../../ipns/evil", bad_path},
        {"ipfs", CID, "/a/%2e%2E/b", bad_path},
        {"ipfs", CID, "/a%2f..%2fb", bad_path},
        {"ipfs", CID, "/./a", bad_path},
        {"ipfs", CID, "/a/..", bad_path},
        {"ipfs", CID, "/a%00.html", bad_path},
        {"ipfs", CID, "a.html", bad_path},
        {"ipns", "docs.ipfs.tech", "/..", bad_path},
        {"ipns", "docs.ipfs.tech", "/guide/", std::nullopt},
        {"ipns", "k51qzi5uqu5dlvj2baxnqndepeb86cbk3ng7n3i46uzyxzyqj2xjonzllnv0v8", "", std::nullopt},
        {"ipns",
         "b\xc3\xbc"
         "cher.example",
         "/", std::nullopt},
        {"ipfs", CID, "/a/..b/c.d", std::nullopt},
        {"ipfs", "uAXASIPv7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7", "/", std::nullopt},
        {"ipfs", CID, "/a?next=/../x", std::nullopt},
    };
    fetch.set(ScriptedFetch::page_titled(std::nullopt));
    for (const auto& c : cases) {
        const auto what = c.protocol + " " + c.cid + " " + c.path;
        log.take();
        auto answer = direct(c.protocol, c.cid, c.path);
        if (!c.error) {
            EXPECT_TRUE(answer) << what;
            EXPECT_EQ(fetch.take().size(), 1u) << what;
            continue;
        }
        ASSERT_FALSE(answer) << what;
        EXPECT_EQ(answer.error(), *c.error) << what;
        EXPECT_TRUE(fetch.take().empty()) << what;
        if (log.installed()) {
            EXPECT_EQ(log.take(), Lines{}) << what;
        }
    }
    for (const auto& visit : history()) EXPECT_EQ(visit.domain.find(".."), std::string::npos) << visit.domain;
    EXPECT_EQ(history().size(), 6u);
}

// A name pasted with user:password@ is the name after its last "@", whatever the password
// holds: the password reaches no log line, no naming system and no store file.
TEST_F(NavigateTest, UserInfoInATypedNameGoesNowhere) {
    dns->points("a.com", resolver::Http{"https://robot:token@a.com/"});
    fetch.set(ScriptedFetch::page_titled(std::nullopt));
    for (const std::string typed : {"user:SECRET@a.com", "alice:SECR?ET4@a.com", "alice:SECR#ET4@a.com",
                                    "alice:SECR/ET4@a.com", "alice:SECR@ET/4?#@a.com"})
        ASSERT_TRUE(navigate(typed, "/p")) << typed;
    ASSERT_FALSE(navigate("dns://alice:SECR/ET?4@nowhere.com"));
    EXPECT_EQ(journal.take(), (Lines{"dns:a.com", "dns:nowhere.com"}));
    EXPECT_EQ(history(), (std::vector<Visit>{{"a.com", "/p", "a.com", std::nullopt, 5}}));

    stores.settle();
    for (const auto& file : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (!file.is_regular_file()) continue;
        const auto text = testkit::read_file(file.path());
        EXPECT_EQ(text.find("SECR"), std::string::npos) << file.path() << ":\n" << text;
        EXPECT_EQ(text.find("token"), std::string::npos) << file.path() << ":\n" << text;
    }
    if (log.installed()) {
        const auto lines = log.take();
        EXPECT_EQ(std::ranges::count(lines, "Navigating to domain=a.com path=/p"), 5) << testing::PrintToString(lines);
        EXPECT_EQ(lines.back(), "nav: dns://nowhere.com failed at resolve: Domain not found: nothing for nowhere.com");
        for (const auto& line : lines) {
            EXPECT_EQ(line.find("SECR"), std::string::npos) << line;
            EXPECT_EQ(line.find("token"), std::string::npos) << line;
        }
    }
}

TEST_F(NavigateTest, AFailedNavigationLeavesOneLineNamingItsStage) {
    if (!log.installed()) GTEST_SKIP() << "another logging front is installed";
    dns->points("web.com", resolver::Http{"https://web.com"});
    fetch.set(ScriptedFetch::failing("HTTP 502"));
    ASSERT_FALSE(navigate("web.com"));
    ASSERT_FALSE(navigate("nowhere.com"));
    Lines failures;
    for (auto& line : log.take())
        if (line.starts_with("nav: ")) failures.push_back(line);
    EXPECT_EQ(failures, (Lines{"nav: web.com failed at fetch: HTTP 502",
                               "nav: nowhere.com failed at resolve: Domain not found: nowhere.com"}));
}

TEST_F(NavigateTest, EachShownPageGetsOneSummaryLine) {
    if (!log.installed()) GTEST_SKIP() << "another logging front is installed";
    const auto page = [](std::optional<std::string> url, bool agent, std::string content_system) {
        content::NavigateResult result;
        result.direct_url = std::move(url);
        if (agent) result.agent = store::AgentManifest{};
        result.content_system = std::move(content_system);
        return result;
    };
    const struct {
        std::optional<std::string> system;
        content::NavigateResult result;
        std::string line;
    } cases[] = {
        {"kiv", page("https://agent.example/", true, "agent"),
         "nav: domain=d path=/p system=kiv content_system=agent render=agent url=https://agent.example/"},
        {"dns", page("https://user:secret@web.example/x", false, "http"),
         "nav: domain=d path=/p system=dns content_system=http render=webview url=https://web.example/x"},
        {std::nullopt, page(std::nullopt, false, "arweave"),
         "nav: domain=d path=/p system=? content_system=arweave render=blob url=-"},
        {std::nullopt, page(std::nullopt, false, ""),
         "nav: domain=d path=/p system=? content_system=? render=blob url=-"},
    };
    for (const auto& c : cases) {
        content::log_navigation("d", "/p", c.system, c.result);
        EXPECT_EQ(log.take(), Lines{c.line});
    }
}

// What the page receives, byte for byte.
TEST_F(NavigateTest, RecordsReachThePageInTheirExactJsonForms) {
    store::AgentManifest manifest;
    manifest.version = 4294967295u;
    manifest.description = "An agent";
    manifest.protocols = {"mcp"};
    manifest.endpoints = {{"mcp", "https://agent.example/mcp", std::nullopt},
                          {"a2a", "https://agent.example/a2a", "0.3"}};
    manifest.verified = true;
    manifest.capability_details = {{"search", std::nullopt, store::Json::parse(R"({"b":1,"a":2})"), std::nullopt}};
    manifest.pricing_detail = store::Json::parse(R"({"z":1,"a":{"d":1,"c":2}})");
    manifest.manifest_status = "verified";
    kiv->points("agent.kiv", resolver::Agent(manifest));
    fetch.set([](const ContentTarget& target, const std::string&) -> content::NavigateOutcome {
        content::NavigateResult result;
        result.content_type = "application/json";
        result.agent = std::get<resolver::Agent>(target).manifest->clone();
        result.content_system = "agent";
        return result;
    });
    const auto answer = commands::to_outcome(navigate("agent.kiv", ""));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->dump(),
              R"({"body":"","content_type":"application/json","favicon":null,"title":null,"direct_url":null,)"
              R"("agent":{"version":4294967295,"name":null,"description":"An agent","protocols":["mcp"],)"
              R"("capabilities":[],"endpoints":[{"protocol":"mcp","url":"https://agent.example/mcp"},)"
              R"({"protocol":"a2a","url":"https://agent.example/a2a","version":"0.3"}],"pricing":null,"owner":null,)"
              R"("icon":null,"website":null,"verified":true,"manifest_uri":null,"note":null,)"
              R"("capability_details":[{"id":"search","input":{"a":2,"b":1}}],)"
              R"("pricing_detail":{"a":{"c":2,"d":1},"z":1},"manifest_status":"verified"},)"
              R"("system":"kiv","content_system":"agent"})");

    const auto resolve_failure = commands::to_outcome(navigate("nowhere.com"));
    ASSERT_FALSE(resolve_failure);
    EXPECT_EQ(resolve_failure.error().value().dump(),
              R"({"stage":"resolve","message":"Domain not found: nowhere.com","system":null,"content":null})");

    fetch.set(ScriptedFetch::failing("HTTP 502 \"Bad Gateway\""));
    dns->points("web.com", resolver::Http{"https://web.com"});
    const auto fetch_failure = commands::to_outcome(navigate("web.com"));
    ASSERT_FALSE(fetch_failure);
    EXPECT_EQ(fetch_failure.error().value().dump(),
              R"({"stage":"fetch","message":"HTTP 502 \"Bad Gateway\"","system":"dns","content":"https://web.com"})");
}

// An agent card's manifest (a description may run to pages) is logged whole at DEBUG only, within
// the log's line bound; the INFO line of every navigation names the card in a few words.
class AgentCardLines : public NavigateTest {
protected:
    static void SetUpTestSuite() { testkit::CapturedLog::get("info,nerim::content::navigate=debug"); }
};

TEST_F(AgentCardLines, SumUpTheCardAtInfoAndBoundTheManifestAtDebug) {
    store::AgentManifest manifest;
    manifest.name = "Helper";
    manifest.description = std::string(21'000, 'd');
    manifest.protocols = {"mcp", "a2a"};
    kiv->points("helper.kiv", resolver::Agent(manifest));
    ASSERT_TRUE(navigate("helper.kiv"));
    if (!log.installed()) return;
    const auto lines = testkit::CapturedLog::get().take_of("nerim::content::navigate");
    EXPECT_EQ(lines.at(1),
              R"(INFO Resolved helper.kiv via kiv -> Agent(name=Some("Helper"), protocols=["mcp", "a2a"]))");
    for (const auto& line : lines)
        if (line.starts_with("INFO")) EXPECT_LT(line.size(), 200u) << line;
    if (!log::enabled(log::Level::Debug, "nerim::content::navigate")) return;
    const auto debug = std::ranges::find_if(lines, [](const auto& line) { return line.starts_with("DEBUG"); });
    ASSERT_NE(debug, lines.end());
    EXPECT_TRUE(debug->starts_with(
        R"(DEBUG Agent card of helper.kiv: Agent(AgentManifest { version: 0, name: Some("Helper"), description: Some("ddd)"))
        << *debug;
    EXPECT_TRUE(debug->ends_with("ddd…")) << debug->substr(debug->size() - 40);
    EXPECT_EQ(debug->size(), std::string("DEBUG ").size() + log::MAX_MESSAGE_BYTES + std::string("…").size());
}

}  // namespace
}  // namespace nerim::navigate_testing
