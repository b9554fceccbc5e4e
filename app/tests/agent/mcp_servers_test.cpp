// The MCP commands through the real command table against real servers from npm on loopback:
// a server of @modelcontextprotocol/sdk (tests/mcp/sdk_server.mjs) in each of its modes, and
// @modelcontextprotocol/server-everything in its Streamable HTTP mode.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "commands/calls.hpp"
#include "kit/captured_log.hpp"
#include "kit/node_script.hpp"

namespace nerim::commands::testing {
namespace {

using nlohmann::json;

class RealMcpServer {
public:
    explicit RealMcpServer(std::vector<std::string> args) : script_(std::move(args)) {
        // Read in the body, once script_ is constructed, because `url` is declared before it. If
        // the script reports no url the string stays empty, which is why tests assert on it before
        // running commands.
        url = script_.ready().value("url", "");
    }

    static RealMcpServer sdk(std::string answers, std::string sessions, std::string tools = "default") {
        // Each flag is followed by its value as a separate argument. `tools` picks the set of
        // tools the server offers, as with "pages" or "endless" below.
        return RealMcpServer({NERIM_SOURCE_DIR "/tests/mcp/sdk_server.mjs", "--answers", std::move(answers),
                              "--sessions", std::move(sessions), "--tools", std::move(tools)});
    }

    json counts() {
        // Asks the server directly, past the commands under test, so the numbers are the server's
        // own view of what arrived. No response gives a null value, and a body that does not parse
        // gives a discarded one.
        httplib::Client direct(origin());
        auto answer = direct.Get("/control/counts");
        return answer ? json::parse(answer->body, nullptr, false) : json();
    }
    void reject_next(int count) {
        // Arms the server to refuse the next `count` requests; the tests see such a refusal as
        // HTTP 404. It must come after the session is opened, or the handshake itself could use up
        // a refusal.
        httplib::Client direct(origin());
        direct.Post("/control/reject", fmt::format(R"({{"count":{}}})", count), "application/json");
    }
    std::string origin() const { return url.substr(0, url.rfind('/')); }

    std::string url;

private:
    testkit::NodeScript script_;
};

Answered run(Calls& calls, const std::string& command, json arguments) {
    auto reply = calls.call(command, std::move(arguments));
    EXPECT_EQ(reply.answers.size(), 1u);
    // The expectation above does not stop the test, so at() is used: with no answer it throws
    // instead of reading past the end.
    return reply.answers.at(0);
}

std::vector<std::string> names(const json& listing) {
    std::vector<std::string> found;
    // Keeps the listing's order, which the tests compare. The listing must have "tools", so
    // callers first assert that the command succeeded.
    for (const auto& tool : listing["tools"]) found.push_back(tool["name"]);
    return found;
}

TEST(RealMcpSdkServer, ListsAndCallsOverJsonAndEventStreamsWithAndWithoutSessions) {
    for (const auto& [answers, sessions] : {std::pair("json", "stateful"), std::pair("sse", "stateful"),
                                            std::pair("json", "stateless"), std::pair("sse", "stateless")}) {
        const auto mode = fmt::format("{} {}", answers, sessions);
        // A new server and new Calls for each mode start with no session and counters at zero, so
        // the totals at the end of the round belong to that mode alone.
        auto server = RealMcpServer::sdk(answers, sessions);
        ASSERT_FALSE(server.url.empty()) << mode;
        Calls calls;
        auto listed = run(calls, "agent_mcp_list_tools", {{"url", server.url}});
        ASSERT_TRUE(listed.ok) << mode << ": " << listed.value.dump();
        EXPECT_EQ(names(listed.value), (std::vector<std::string>{"echo", "fail", "chatty", "structured"})) << mode;
        EXPECT_EQ(listed.value["server"], json::parse(R"({"name":"loopback-sdk","version":"1.0.0"})")) << mode;
        EXPECT_EQ(listed.value["protocol_version"], "2025-06-18") << mode;
        // Comparing the dumped text pins the order of the keys and rejects extra fields, and it
        // shows the schema arriving under the name input_schema.
        EXPECT_EQ(
            listed.value["tools"][0].dump(),
            R"({"name":"echo","title":"Echo","description":"Says it back","input_schema":{"properties":{"message":{"type":"string"}},"required":["message"],"type":"object"},"annotations":{"readOnlyHint":true}})")
            << mode;

        // A tool that fails is still an answered command: "fail" has is_error true in its result,
        // while `ok` is expected for all four. Only "structured" gets a structured_content field;
        // the others leave it out instead of sending null.
        const std::pair<const char*, const char*> tools[] = {
            {"echo", R"({"content":[{"text":"echo: hi","type":"text"}],"is_error":false})"},
            {"fail", R"({"content":[{"text":"it failed","type":"text"}],"is_error":true})"},
            {"chatty", R"({"content":[{"text":"done talking","type":"text"}],"is_error":false})"},
            {"structured",
             R"({"content":[{"text":"{\"sum\":3}","type":"text"}],"structured_content":{"sum":3},"is_error":false})"},
        };
        for (const auto& [tool, result] : tools) {
            auto called = run(calls, "agent_mcp_call_tool",
                              {{"url", server.url}, {"name", tool}, {"arguments", {{"message", "hi"}}}});
            EXPECT_TRUE(called.ok) << mode << " " << tool;
            EXPECT_EQ(called.value.dump(), result) << mode << " " << tool;
        }
        const auto counts = server.counts();
        // One listing and four calls share a single handshake, in the stateless modes too, so what
        // was agreed is kept even when the server keeps no sessions.
        EXPECT_EQ(counts.value("initialize", 0), 1) << mode << ": one session for the run";
        EXPECT_EQ(counts.value("tools/call", 0), 4) << mode;
    }
}

TEST(RealMcpSdkServer, FollowsPagesWithinTheLimits) {
    // `listed` is how many tools the page gets and `requests` how many tools/list requests that
    // took.
    struct Case {
        const char* tools;
        std::size_t listed;
        int requests;
    };
    // "pages" ends by itself with 4 tools after 3 requests. "endless" is stopped after 10
    // requests, each having brought one tool. "many" yields 200 tools from a single request.
    for (const auto& c : {Case{"pages", 4, 3}, Case{"endless", 10, 10}, Case{"many", 200, 1}}) {
        auto server = RealMcpServer::sdk("sse", "stateful", c.tools);
        Calls calls;
        auto listed = run(calls, "agent_mcp_list_tools", {{"url", server.url}});
        ASSERT_TRUE(listed.ok) << c.tools << ": " << listed.value.dump();
        EXPECT_EQ(listed.value["tools"].size(), c.listed) << c.tools;
        EXPECT_EQ(server.counts().value("tools/list", 0), c.requests) << c.tools;
    }
}

TEST(RealMcpSdkServer, RenewsAForgottenSessionOnceAndRepeatsTheCall) {
    auto server = RealMcpServer::sdk("json", "stateful");
    Calls calls;
    const json echo = {{"url", server.url}, {"name", "echo"}, {"arguments", {{"message", "again"}}}};
    // Opens the session, leaving the counters at one initialize and one tools/call for the sums
    // below.
    ASSERT_TRUE(run(calls, "agent_mcp_call_tool", echo).ok);

    // The refused call, a new handshake and the repeated call bring initialize to 2 and tools/call
    // to 1 + 2 = 3.
    server.reject_next(1);
    auto repeated = run(calls, "agent_mcp_call_tool", echo);
    EXPECT_TRUE(repeated.ok) << repeated.value.dump();
    EXPECT_EQ(server.counts().value("initialize", 0), 2);
    EXPECT_EQ(server.counts().value("tools/call", 0), 3);

    // Now the repeat is refused as well. One more handshake and two more calls make 3 and 5, and
    // the second 404 goes to the page instead of starting another round.
    server.reject_next(2);
    auto refused = run(calls, "agent_mcp_call_tool", echo);
    EXPECT_EQ(refused.value.dump(), R"({"kind":"http","message":"`tools/call` failed with HTTP 404","status":404})");
    EXPECT_EQ(server.counts().value("initialize", 0), 3);
    EXPECT_EQ(server.counts().value("tools/call", 0), 5);
}

TEST(RealMcpEverythingServer, ListsAndCallsItsToolsAndRecoversAfterTheSessionIsDeleted) {
    auto& log = testkit::CapturedLog::get("info,nerim::commands=debug,nerim::agent::mcp=debug");
    RealMcpServer server({NERIM_SOURCE_DIR "/tests/mcp/everything_server.mjs"});
    ASSERT_FALSE(server.url.empty());
    Calls calls;
    auto listed = run(calls, "agent_mcp_list_tools", {{"url", server.url}});
    ASSERT_TRUE(listed.ok) << listed.value.dump();
    const auto tools = names(listed.value);
    // Looks for a few names and does not compare the whole list, so other tools the package offers
    // do not matter.
    for (const char* expected : {"echo", "get-tiny-image", "get-structured-content", "get-annotated-message"}) {
        EXPECT_NE(std::find(tools.begin(), tools.end(), expected), tools.end()) << expected;
    }
    // This loop would pass silently without an "echo" tool; the check above has already made sure
    // there is one.
    for (const auto& tool : listed.value["tools"]) {
        if (tool["name"] == "echo") {
            EXPECT_EQ(tool["annotations"]["readOnlyHint"], true);
        }
    }

    auto echoed =
        run(calls, "agent_mcp_call_tool", {{"url", server.url}, {"name", "echo"}, {"arguments", {{"message", "hi"}}}});
    EXPECT_EQ(echoed.value.dump(), R"({"content":[{"text":"Echo: hi","type":"text"}],"is_error":false})");
    auto image = run(calls, "agent_mcp_call_tool",
                     {{"url", server.url}, {"name", "get-tiny-image"}, {"arguments", json::object()}});
    ASSERT_TRUE(image.ok) << image.value.dump();
    bool has_png = false;
    // One PNG block anywhere is enough, as the image may come with text blocks; those have no
    // mimeType and fall back to the empty string.
    for (const auto& block : image.value["content"]) has_png |= block.value("mimeType", "") == "image/png";
    EXPECT_TRUE(has_png) << image.value.dump();
    auto structured =
        run(calls, "agent_mcp_call_tool",
            {{"url", server.url}, {"name", "get-structured-content"}, {"arguments", {{"location", "New York"}}}});
    ASSERT_TRUE(structured.ok) << structured.value.dump();
    EXPECT_TRUE(structured.value.contains("structured_content")) << structured.value.dump();

    // The session ends at the server; the next listing is refused once, renewed, and complete.
    const auto session = calls.state->mcp_sessions.get().at(server.url);
    ASSERT_TRUE(session.session_id);
    // Deleting over a separate client leaves the commands' own store untouched: it still holds the
    // id that the server no longer knows.
    httplib::Client direct(server.origin());
    auto ended = direct.Delete("/mcp", {{"mcp-session-id", *session.session_id}});
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, 200);
    // Drops what was logged so far, so that the count below covers the relisting alone.
    log.take();
    auto relisted = run(calls, "agent_mcp_list_tools", {{"url", server.url}});
    ASSERT_TRUE(relisted.ok) << relisted.value.dump();
    EXPECT_EQ(names(relisted.value), tools);
    // Exactly one line means exactly one renewal; a second attempt would have logged again.
    EXPECT_EQ(log.take(" nerim::agent::mcp:").size(), 1u);
    EXPECT_NE(calls.state->mcp_sessions.get().at(server.url).session_id, session.session_id);
}

}  // namespace
}  // namespace nerim::commands::testing
