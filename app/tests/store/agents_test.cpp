/*
 * Checks the list of installed agents kept in agents.json. Names are normalised before they are
 * compared or stored, so the calls find an agent whatever the case or surrounding space of the
 * name given. Installing or refreshing copies parts of a manifest into the agent's record,
 * touching stamps its last use, and uninstalling removes it. The tests set the fixture's clock and
 * then look at the answer, the stored list or the bytes of the file. The stored list keeps its own
 * sequence; only get_installed_agents sorts by the order field.
 */
#include "store/agents.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/keys.hpp"
#include "store_fixture.hpp"

namespace nerim::store {
namespace {

// Adds sample manifests and direct access to the stored list to the shared fixture, which supplies
// the stores, the clock now_ms and the files.
class AgentsTest : public testing::StoreTest {
protected:
    // Fills the fields a record copies (name, description, icon, endpoints and the verification
    // fields) and also protocols, capabilities and owner, which must not turn up in the record's
    // answer.
    static AgentManifest manifest(const std::string& name) {
        AgentManifest m;
        m.version = 3;
        m.name = name;
        m.description = "Helps";
        m.protocols = {"mcp"};
        m.capabilities = {"search"};
        m.endpoints = {{"mcp", "http://127.0.0.1:9/mcp", "2025-06-18"}};
        m.owner = "0xabc";
        m.icon = "https://icons.example/a.png";
        m.verified = true;
        m.manifest_uri = "ipfs://bafy";
        m.manifest_status = "verified";
        return m;
    }

    // Writes the list directly, without install_agent's normalising, ordering and limit, so a test
    // can start from duplicates, gaps or a full list.
    void store_agents(const std::vector<InstalledAgent>& agents) {
        ASSERT_TRUE(save(**stores.open(StoreFile::Agents), AGENTS_KEY, agents));
    }

    std::vector<std::string> names(const std::vector<InstalledAgent>& agents) {
        std::vector<std::string> out;
        for (const auto& a : agents) out.push_back(a.name);
        return out;
    }
};

// The steps run in a fixed sequence: trim Unicode white space, drop trailing dots, lower-case
// ASCII. Trimming is not repeated, so "a.kiv .." loses its dots and keeps the space before them.
// The label is the text before the first dot, which is empty for ".hidden.kiv". In the last case
// the no-break space and the em space go and KIV is lowered, but Ä stays as it is.
TEST(AgentNames, AreTrimmedLoseTrailingDotsAndLowerCaseAsciiOnly) {
    struct Case {
        const char* given;
        const char* name;
        const char* label;
    } cases[] = {
        {" Demo.KIV. ", "demo.kiv", "demo"}, {"Solo", "solo", "solo"},
        {".hidden.kiv", ".hidden.kiv", ""},  {"   ", "", ""},
        {"a.kiv ..", "a.kiv ", "a"},         {"a..", "a", "a"},
        {"\u00a0Ä.KIV\u2003", "Ä.kiv", "Ä"},
    };
    for (const auto& c : cases) {
        auto agent = build_installed_agent(c.given, AgentManifest{}, std::nullopt, 5);
        EXPECT_EQ(agent.name, c.name) << c.given;
        EXPECT_EQ(agent.label, c.label) << c.given;
    }
}

TEST_F(AgentsTest, InstallingStoresASnapshotAndAnswersTheStoredRecord) {
    auto installed = install_agent(stores, " Demo.KIV. ", manifest("Demo"), "kiv");
    ASSERT_TRUE(installed) << installed.error();
    // Both install and refresh time come from the clock, while last_used is 0 until the first
    // touch. The first agent gets order 0.
    EXPECT_EQ(
        to_answer(*installed).dump(),
        R"({"name":"demo.kiv","label":"demo","display_name":"Demo","description":"Helps",)"
        R"("icon":"https://icons.example/a.png","endpoints":[{"protocol":"mcp","url":"http://127.0.0.1:9/mcp",)"
        R"("version":"2025-06-18"}],"manifest_status":"verified","verified":true,"manifest_uri":"ipfs://bafy",)"
        R"("resolved_via":"kiv","installed_at":1700000000000,"last_used":0,"last_refreshed":1700000000000,"order":0})");
    // Compares the whole file, so its layout on disk is fixed as well as the values.
    EXPECT_EQ(file("agents.json"), testing::golden("agents.json"));
    EXPECT_TRUE(is_agent_installed(stores, "DEMO.kiv"));
    // The label alone does not identify an agent; the full name must match.
    EXPECT_FALSE(is_agent_installed(stores, "demo"));
}

TEST_F(AgentsTest, ReinstallingKeepsPlaceOrderAndTimesButTakesTheNewSnapshot) {
    ASSERT_TRUE(install_agent(stores, "a.kiv", manifest("A"), "kiv"));
    ASSERT_TRUE(install_agent(stores, "b.kiv", manifest("B"), "kiv"));
    // The clock moves before the touch and again before the second install, so the three times
    // differ and show which operation wrote which.
    now_ms += 100;
    ASSERT_TRUE(touch_agent(stores, "A.kiv"));
    now_ms += 100;
    auto updated = manifest("A2");
    // An empty list and a missing resolver must replace the old values. If they were treated as
    // "no change", the record would keep endpoints the manifest no longer has.
    updated.endpoints = {};
    auto again = install_agent(stores, "a.kiv", updated, std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->display_name, "A2");
    EXPECT_TRUE(again->endpoints.empty());
    EXPECT_FALSE(again->resolved_via);
    // The install time (+0) and last use (+100) survive, and only last_refreshed moves to +200.
    // Order and place in the list stay too, so a reinstalled agent does not jump to the end.
    EXPECT_EQ(again->installed_at, 1'700'000'000'000u);
    EXPECT_EQ(again->last_used, 1'700'000'000'100u);
    EXPECT_EQ(again->last_refreshed, 1'700'000'000'200u);
    EXPECT_EQ(again->order, 0u);
    EXPECT_EQ(names(load(stores, AGENTS_KEY)), (std::vector<std::string>{"a.kiv", "b.kiv"}));

    // Refreshing replaces the snapshot in the same way as reinstalling, but needs an agent that is
    // already installed (next test).
    auto refreshed = refresh_agent_snapshot(stores, "B.KIV", manifest("B2"), "fn");
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->display_name, "B2");
    EXPECT_EQ(refreshed->resolved_via, "fn");
    EXPECT_EQ(refreshed->order, 1u);
}

TEST_F(AgentsTest, RefreshingAnAgentThatIsNotInstalledFailsWithItsNormalisedName) {
    auto refreshed = refresh_agent_snapshot(stores, "Ghost.kiv", manifest("G"), std::nullopt);
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error(), "ghost.kiv is not installed");
    // The failure comes before anything is saved, so not even an empty list is written.
    EXPECT_FALSE(std::filesystem::exists(path("agents.json")));
}

TEST_F(AgentsTest, NewAgentsGoAfterTheLargestOrderAndTheListHoldsAtMost64) {
    auto agent = [](const std::string& name, std::uint32_t order) {
        InstalledAgent a;
        a.name = name;
        a.label = name;
        a.order = order;
        return a;
    };
    // The new order is the largest one plus one, not the number of agents: 7 gives 8 although
    // there are three. Once w and z are gone the largest is 3, so the next is 4.
    store_agents({agent("x", 0), agent("y", 3), agent("z", 7)});
    EXPECT_EQ(install_agent(stores, "w", manifest("W"), std::nullopt)->order, 8u);
    ASSERT_TRUE(uninstall_agent(stores, "w"));
    ASSERT_TRUE(uninstall_agent(stores, "z"));
    EXPECT_EQ(install_agent(stores, "v", manifest("V"), std::nullopt)->order, 4u);

    std::vector<InstalledAgent> full;
    // Exactly 64 agents, with orders 0 to 63: the list is full, yet still valid.
    for (std::uint32_t i = 0; i < 64; ++i) full.push_back(agent(fmt::format("agent{}", i), i));
    store_agents(full);
    // Kept to show that the refused install leaves the file byte for byte as it was.
    const auto before = file("agents.json");
    auto refused = install_agent(stores, "one-more", manifest("M"), std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "You can install up to 64 agents; uninstall one first");
    EXPECT_EQ(file("agents.json"), before);
    // Installing a name that is already listed replaces its record and does not lengthen the list,
    // so the limit does not apply.
    EXPECT_TRUE(install_agent(stores, "agent5", manifest("Five"), std::nullopt));

    store_agents({});
    EXPECT_EQ(install_agent(stores, "first", manifest("F"), std::nullopt)->order, 0u);
}

TEST_F(AgentsTest, UninstallTouchAndTheSortedList) {
    auto agent = [](const std::string& name, std::uint32_t order) {
        InstalledAgent a;
        a.name = name;
        a.label = name;
        a.order = order;
        return a;
    };
    // Two agents share order 5 and two share the name "b". Sorting gives d (0), b (1), a and c
    // (5), b (9); the tie keeps the stored sequence.
    store_agents({agent("a", 5), agent("b", 1), agent("c", 5), agent("d", 0), agent("b", 9)});
    EXPECT_EQ(names(get_installed_agents(stores)), (std::vector<std::string>{"d", "b", "a", "c", "b"}));

    // The name normalises to "b" and both copies go. What remains is a, c, d, so the sorted answer
    // above was not written back to the store.
    ASSERT_TRUE(uninstall_agent(stores, " B. "));
    EXPECT_EQ(names(load(stores, AGENTS_KEY)), (std::vector<std::string>{"a", "c", "d"}));

    // With the file deleted, its return shows whether the next call saved. The list itself is
    // still held in memory by the stores.
    std::filesystem::remove(path("agents.json"));
    ASSERT_TRUE(uninstall_agent(stores, "nobody"));
    EXPECT_TRUE(std::filesystem::exists(path("agents.json"))) << "rewritten with the same list";

    std::filesystem::remove(path("agents.json"));
    ASSERT_TRUE(touch_agent(stores, "nobody"));
    EXPECT_FALSE(std::filesystem::exists(path("agents.json"))) << "nothing written";

    // The clock now stands far before the earlier time. A touch takes it as it is and does not
    // insist on a later value.
    now_ms = 42;
    ASSERT_TRUE(touch_agent(stores, "C"));
    // Index 1 is c in the stored sequence a, c, d, which a touch does not rearrange.
    EXPECT_EQ(load(stores, AGENTS_KEY)[1].last_used, 42u);
}

TEST_F(AgentsTest, AStoredRecordNeedsOnlyNameLabelAndInstallTime) {
    put("agents.json", R"({"agents":[{"name":"a","label":"a","installed_at":1}]})");
    // The file was put in place by hand, so new stores are opened to read it.
    Stores fresh = reopened();
    auto agents = get_installed_agents(fresh);
    ASSERT_EQ(agents.size(), 1u);
    EXPECT_EQ(agents[0].manifest_status, "");
    EXPECT_FALSE(agents[0].verified);

    // The second record lacks installed_at. One bad record makes the whole list unreadable, so the
    // valid "a" is not reported as installed either.
    put("agents.json", R"({"agents":[{"name":"a","label":"a","installed_at":1},{"name":"b","label":"b"}]})");
    Stores broken = reopened();
    EXPECT_TRUE(get_installed_agents(broken).empty());
    EXPECT_FALSE(is_agent_installed(broken, "a"));
    // Installing still works and starts from an empty list, hence order 0.
    EXPECT_EQ(install_agent(broken, "n", manifest("N"), std::nullopt)->order, 0u);
}

}  // namespace
}  // namespace nerim::store
