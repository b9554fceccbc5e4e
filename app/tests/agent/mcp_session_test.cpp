// MCP sessions through the real command table against a scripted server on loopback: the
// handshake, reuse across spellings of one endpoint, what is never stored, the reset, and the
// single re-initialize when the server has forgotten a session.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/calls.hpp"
#include "kit/captured_log.hpp"
#include "mcp_fake.hpp"

namespace nerim::commands::testing {
namespace {

using namespace std::chrono_literals;
using agent::testing::FakeMcp;
using nlohmann::json;
using Methods = std::vector<std::string>;

testkit::CapturedLog& mcp_log() {
    // The filter must let debug lines of nerim::agent::mcp through, since the renewal test counts
    // and reads them.
    return testkit::CapturedLog::get("info,nerim::commands=debug,nerim::agent::mcp=debug");
}

class McpSessions : public ::testing::Test {
protected:
    // Empties the log before each test, so lines left by an earlier one are not counted.
    McpSessions() { mcp_log().take(); }

    // The endpoint named through "localhost", so that its host can be spelt in capitals.
    std::string url(std::string_view host = "localhost") const {
        // The port is the same for every spelling of the host, so these urls differ in letter case
        // alone.
        return fmt::format("http://{}:{}/mcp", host, fake.server.port());
    }

    Answered run(const std::string& command, json arguments) {
        auto reply = calls.call(command, std::move(arguments));
        EXPECT_EQ(reply.answers.size(), 1u);
        return reply.answers.at(0);
    }
    Answered list(const std::string& endpoint) { return run("agent_mcp_list_tools", {{"url", endpoint}}); }
    Answered call_tool(const std::string& endpoint) {
        return run("agent_mcp_call_tool", {{"url", endpoint}, {"name", "echo"}, {"arguments", json::object()}});
    }
    // Counts sessions for all endpoints together, so 0 means that no server at all left one
    // behind.
    std::size_t stored() { return calls.state->mcp_sessions.get().size(); }

    FakeMcp fake;
    Calls calls;
};

TEST_F(McpSessions, AreOpenedOnceAndSharedBySpellingsOfOneEndpoint) {
    ASSERT_TRUE(list(url()).ok);
    ASSERT_TRUE(list(url("LocalHost")).ok);
    ASSERT_TRUE(call_tool(url("LOCALHOST")).ok);
    // Three commands under three spellings make five requests: two for the one handshake, then one
    // each.
    EXPECT_EQ(fake.methods(),
              (Methods{"initialize", "notifications/initialized", "tools/list", "tools/list", "tools/call"}));
    const auto sent = fake.calls();
    // Nothing is agreed yet when initialize is sent, so it can carry neither header.
    EXPECT_FALSE(sent[0].header("mcp-session-id"));
    EXPECT_FALSE(sent[0].header("mcp-protocol-version"));
    // Starts at 1 to include the initialized notification, which already has to carry both
    // headers.
    for (std::size_t i = 1; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].header("mcp-session-id"), "session-1") << i;
        EXPECT_EQ(sent[i].header("mcp-protocol-version"), "2025-06-18") << i;
    }
    EXPECT_EQ(
        sent[0].body["params"],
        json::parse(
            R"({"capabilities":{},"clientInfo":{"name":"NERIM","version":"0.1.22"},"protocolVersion":"2025-06-18"})"));
    // The missing id is what makes this message a notification in JSON-RPC.
    EXPECT_FALSE(sent[1].body.contains("id"));
    // The store's key is the endpoint with its host in lower case, which is how the three
    // spellings meet in one entry.
    EXPECT_EQ(calls.state->mcp_sessions.get().count(fmt::format("http://localhost:{}/mcp", fake.server.port())), 1u);
}

TEST_F(McpSessions, KeepTheServersVersionAndOnlyASessionIdThatCanBeSentBack) {
    fake.on("initialize", [](const json& request) {
        // The id ends in two bytes outside ASCII, so it is dropped while the session goes on
        // without one. The version is older than the one the client asked for and is accepted as
        // it is.
        return FakeMcp::answer(request, {{"protocolVersion", "2024-11-05"}, {"serverInfo", nullptr}},
                               {{"mcp-session-id", "caf\xC3\xA9"}});
    });
    auto listed = list(url());
    ASSERT_TRUE(listed.ok) << listed.value.dump();
    EXPECT_EQ(listed.value["protocol_version"], "2024-11-05");
    // Checks for the key as well, because a missing "server" would also read as null.
    EXPECT_TRUE(listed.value.contains("server") && listed.value["server"].is_null());
    const auto later = fake.calls().back();
    EXPECT_EQ(later.header("mcp-protocol-version"), "2024-11-05");
    EXPECT_FALSE(later.header("mcp-session-id"));
}

TEST_F(McpSessions, StoreNothingWhenTheHandshakeFails) {
    struct Case {
        const char* what;
        FakeMcp::Handler initialize;
        int notification_status;
        std::string page_sees;
        Methods methods;
    };
    // Takes json so that a string and a number can both stand in as the version. The returned
    // handler keeps its own copy, as it outlives this call.
    auto with_version = [](json version) {
        return [version](const json& request) { return FakeMcp::answer(request, {{"protocolVersion", version}}); };
    };
    const std::string no_version = R"({"kind":"protocol","message":"initialize result has no protocolVersion"})";
    // The method lists show where each handshake stops: an unusable version or a refused
    // initialize ends it before the notification, so the status given for that matters only in the
    // third case.
    const Case cases[] = {
        {"an empty version", with_version(""), 202, no_version, {"initialize"}},
        {"a numeric version", with_version(20250618), 202, no_version, {"initialize"}},
        {"a refused notification",
         with_version("2025-06-18"),
         405,
         R"({"kind":"http","message":"`notifications/initialized` failed with HTTP 405","status":405})",
         {"initialize", "notifications/initialized"}},
        {"a refused initialize",
         [](const json&) { return testkit::Reply{.status = 401}; },
         202,
         R"({"kind":"http","message":"`initialize` failed with HTTP 401","status":401})",
         {"initialize"}},
    };
    for (const auto& c : cases) {
        // A new server for each case starts with an empty call list. The fixture's store is shared
        // by all of them, so a session left by one case would also show in the next.
        FakeMcp server;
        server.on("initialize", c.initialize);
        server.on("notifications/initialized",
                  [&](const json&) { return testkit::Reply{.status = c.notification_status}; });
        auto listed = list(server.url());
        EXPECT_FALSE(listed.ok) << c.what;
        EXPECT_EQ(listed.value.dump(), c.page_sees) << c.what;
        EXPECT_EQ(server.methods(), c.methods) << c.what;
        EXPECT_EQ(stored(), 0u) << c.what;
    }
}

TEST_F(McpSessions, NeverSendBackAVersionThatCouldBreakAHeader) {
    // The first version would end its header line and begin another. The second has a NUL inside,
    // so its length of 11 (4 + 1 + 6) is given; without it the string would end at "2025".
    for (const std::string& version : {std::string("2025-06-18\r\nX-Injected: 1"), std::string("2025\0-06-18", 11)}) {
        FakeMcp server;
        server.on("initialize", [&](const json& request) {
            return FakeMcp::answer(request, {{"protocolVersion", version}});
        });
        auto listed = list(server.url());
        EXPECT_FALSE(listed.ok);
        // The kind is "network", not "protocol": the version passes as a non-empty string, and the
        // failure comes with the next request that must carry it. The server therefore sees
        // initialize and nothing more.
        EXPECT_EQ(listed.value["kind"], "network") << listed.value.dump();
        EXPECT_EQ(server.methods(), Methods{"initialize"});
        EXPECT_EQ(stored(), 0u);
    }
}

TEST_F(McpSessions, AreRenewedOnceWhenTheServerHasForgottenThem) {
    // With 1 the first call finds 1 > 0 and is refused, and the repeat finds 0 and is answered.
    // The handler holds a reference, so the test can set the counter again later.
    int refusals = 1;
    fake.on("tools/call", [&](const json& request) {
        if (refusals-- > 0) return testkit::Reply{.status = 404};
        return FakeMcp::answer(request, {{"content", json::array()}});
    });
    auto called = call_tool(url());
    ASSERT_TRUE(called.ok) << called.value.dump();
    EXPECT_EQ(fake.methods(), (Methods{"initialize", "notifications/initialized", "tools/call", "initialize",
                                       "notifications/initialized", "tools/call"}));
    const auto lines = mcp_log().take(" nerim::agent::mcp:");
    ASSERT_EQ(lines.size(), 1u);
    // The line names the endpoint as the page spelt it and gives the reason for the renewal.
    EXPECT_NE(lines[0].find(fmt::format("MCP session for {} rejected (Http: `tools/call` failed with HTTP 404); "
                                        "re-initializing once",
                                        url())),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[0].find("session-1"), std::string::npos) << "the session id is never logged";

    // A second refusal after the renewal reaches the page.
    refusals = 2;
    auto refused = call_tool(url());
    EXPECT_EQ(refused.value.dump(), R"({"kind":"http","message":"`tools/call` failed with HTTP 404","status":404})");
    // Six requests from before, then a refused call, the two of the handshake and a refused repeat
    // make ten.
    EXPECT_EQ(fake.methods().size(), 10u);
}

TEST_F(McpSessions, AListingRestartsFromItsFirstPageWithTheRenewedSession) {
    int third_page_refusals = 1;
    fake.on("tools/list", [&](const json& request) {
        const std::string cursor = request["params"].value("cursor", "");
        // The cursor is tested first, so the counter goes down only on requests for the third
        // page. The first listing fails there, and the second gets through.
        if (cursor == "3" && third_page_refusals-- > 0) return testkit::Reply{.status = 404};
        // The cursors run from none to "2" to "3" and then stop, giving tool1, tool2 and tool3.
        // The last page has no nextCursor, which ends the listing.
        const std::string next = cursor.empty() ? "2" : cursor == "2" ? "3" : "";
        json page = {{"tools", json::array({{{"name", "tool" + (cursor.empty() ? "1" : cursor)}}})}};
        if (!next.empty()) page["nextCursor"] = next;
        return FakeMcp::answer(request, page);
    });
    auto listed = list(url());
    ASSERT_TRUE(listed.ok) << listed.value.dump();
    // Three and not five: the two tools collected before the refusal are discarded when the
    // listing starts over.
    EXPECT_EQ(listed.value["tools"].size(), 3u);
    EXPECT_EQ(fake.methods(),
              (Methods{"initialize", "notifications/initialized", "tools/list", "tools/list", "tools/list",
                       "initialize", "notifications/initialized", "tools/list", "tools/list", "tools/list"}));
}

TEST_F(McpSessions, WithoutASessionIdAreNeverRenewed) {
    fake.on("initialize", [](const json& request) {
        return FakeMcp::answer(request, {{"protocolVersion", "2025-06-18"}});
    });
    // Refuses every listing, so a renewal would show as a second handshake in the methods below.
    fake.on("tools/list", [](const json&) { return testkit::Reply{.status = 404}; });
    auto listed = list(url());
    EXPECT_EQ(listed.value.dump(), R"({"kind":"http","message":"`tools/list` failed with HTTP 404","status":404})");
    EXPECT_EQ(fake.methods(), (Methods{"initialize", "notifications/initialized", "tools/list"}));
    // The agreed version is still sent although there is no session id; the two headers do not
    // depend on each other.
    EXPECT_EQ(fake.calls().back().header("mcp-protocol-version"), "2025-06-18");
    EXPECT_FALSE(fake.calls().back().header("mcp-session-id"));
}

TEST_F(McpSessions, AreForgottenByTheResetUnderAnySpellingOfTheEndpoint) {
    ASSERT_TRUE(list(url()).ok);
    // The order matters. A text that is no url and an endpoint never used both answer false and
    // remove nothing, the third step removes the session, and the fourth finds it already gone
    // under its other spelling.
    const std::pair<std::string, bool> steps[] = {
        {"not a url", false},
        {"http://10.0.0.1/mcp", false},
        {url("LOCALHOST"), true},
        {url(), false},
    };
    for (const auto& [endpoint, removed] : steps) {
        EXPECT_EQ(run("agent_mcp_reset_session", {{"url", endpoint}}).value, json(removed)) << endpoint;
    }
    EXPECT_EQ(stored(), 0u);
    ASSERT_TRUE(list(url()).ok);
    // Three requests before the resets and three after make six, so the resets themselves sent
    // nothing to the server.
    EXPECT_EQ(fake.methods().size(), 6u) << "the next listing shakes hands again";
}

TEST_F(McpSessions, TwoFirstListingsAtOnceBothShakeHandsAndOneSessionIsKept) {
    // Atomic because both initialize handlers can be running at the same moment on the server.
    std::atomic<int> issued = 0;
    fake.on("initialize", [&](const json& request) {
        // Holds both handshakes open together, so neither listing can find a session stored by the
        // other. It works because FakeMcp runs its handlers outside its lock.
        std::this_thread::sleep_for(200ms);
        return FakeMcp::answer(request, {{"protocolVersion", "2025-06-18"}},
                               {{"mcp-session-id", fmt::format("s{}", ++issued)}});
    });
    std::vector<std::shared_ptr<Reply>> replies;
    for (int i = 0; i < 2; ++i) {
        replies.push_back(std::make_shared<Reply>());
        // Dispatched directly, since run() would wait for the first answer before the second
        // listing could start.
        ASSERT_TRUE(command_table().dispatch(
            {"agent_mcp_list_tools", json{{"url", url()}}, Calls::recorder(replies.back())}, calls.shell()));
    }
    // Both replies must have arrived before at(0) is used on them; the main loop is driven from
    // here until they have.
    ASSERT_TRUE(calls.app.run_main_until([&] { return !replies[0]->answers.empty() && !replies[1]->answers.empty(); }));
    calls.app.run_pending();
    EXPECT_TRUE(replies[0]->answers.at(0).ok);
    EXPECT_TRUE(replies[1]->answers.at(0).ok);
    EXPECT_EQ(issued.load(), 2);
    const auto sessions = calls.state->mcp_sessions.get();
    ASSERT_EQ(sessions.size(), 1u);
    // Which handshake finishes last is not fixed, so either id may be the one kept; what counts is
    // that there is a single entry.
    EXPECT_TRUE(sessions.begin()->second.session_id == "s1" || sessions.begin()->second.session_id == "s2");
}

}  // namespace
}  // namespace nerim::commands::testing
