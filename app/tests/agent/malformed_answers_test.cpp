// What a peer's malformed answer makes of each agent command, through the real command table:
// always the command's own error object with a short text of ours, never a library's text, and
// never a crash, however the answer is built.
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/calls.hpp"
#include "kit/http_server.hpp"
#include "mcp_fake.hpp"

namespace nerim::agent {
namespace {

using nlohmann::json;
using testing::FakeMcp;

// Valid JSON by its grammar, but far above the largest double (about 1.8e308), so parsing it
// overflows. Its length also shows whether an error text quotes the number whole.
const std::string digits(400'000, '7');
// The brackets balance, so the text is well-formed and depth is the one thing left to refuse.
const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');

// A JSON-RPC answer to `request` whose result is written as given, not built.
testkit::Reply written_result(const json& request, const std::string& result) {
    // The result goes in as raw text because a json value could not hold 1e400 in the first place.
    // The request's id is echoed, so the answer fails for its result and not for a wrong id.
    return {.body = fmt::format(R"({{"jsonrpc":"2.0","id":{},"result":{}}})", request["id"].dump(), result),
            .content_type = "application/json"};
}

std::string not_json(const std::string& why) {
    // Built and dumped as json so that quotes in the reason are escaped as in the command's own
    // output, with "kind" before "message".
    return json{{"kind", "protocol"}, {"message", "Response is not JSON: " + why}}.dump();
}

class MalformedAnswers : public ::testing::Test {
protected:
    MalformedAnswers() {
        // The prefix matches every path, so /rpc, /card and the well-known card paths all get the
        // same body. The lock covers the copy of `next`, which the test thread replaces between
        // commands.
        peer.handle_prefix("/", [this](const testkit::LoggedRequest&) {
            std::lock_guard lock(mutex);
            return next;
        });
    }

    void answer(std::string body) {
        std::lock_guard lock(mutex);
        next = {.body = std::move(body), .content_type = "application/json"};
    }

    // The command's answer as the page gets it, rejections marked.
    std::string run(const std::string& command, json arguments) {
        const auto reply = calls.call(command, std::move(arguments));
        EXPECT_EQ(reply.answers.size(), 1u) << command;
        const auto& answered = reply.answers.at(0);
        // The "ok " mark keeps a success from ever comparing equal to an expected error object.
        return (answered.ok ? "ok " : "") + answered.value.dump();
    }

    FakeMcp mcp;
    testkit::HttpServer peer;
    std::mutex mutex;
    testkit::Reply next;
    commands::testing::Calls calls;
};

TEST_F(MalformedAnswers, OfAnMcpServerAreTheToolCommandsOwnErrors) {
    // Each result carries both "tools" and "content", so one text serves the listing and the call.
    // In the second case the reason is cut at 200 characters: 25 for "number overflow parsing '"
    // and 175 sevens, then the ellipsis.
    const struct {
        const char* what;
        std::string result;  // of tools/list and tools/call
        std::string page_sees;
    } cases[] = {
        {"a number no double holds", R"({"tools":[{"name":"t","inputSchema":{"default":1e400}}],"content":[1e400]})",
         not_json("number overflow parsing '1e400'")},
        {"400,000 digits", R"({"tools":[],"content":[)" + digits + "]}",
         not_json("number overflow parsing '" + std::string(175, '7') + "…")},
        {"a schema nested 100,000 levels",
         R"({"tools":[{"name":"t","inputSchema":)" + deep + R"(}],"content":)" + deep + "}",
         not_json("nested deeper than 256 levels")},
    };
    for (const auto& c : cases) {
        // Registering again replaces the previous case's handler, so all cases run against one
        // server with its default handshake.
        mcp.on("tools/list", [&](const json& request) { return written_result(request, c.result); });
        mcp.on("tools/call", [&](const json& request) { return written_result(request, c.result); });
        EXPECT_EQ(run("agent_mcp_list_tools", {{"url", mcp.url()}}), c.page_sees) << c.what;
        EXPECT_EQ(run("agent_mcp_call_tool", {{"url", mcp.url()}, {"name", "t"}, {"arguments", json::object()}}),
                  c.page_sees)
            << c.what;
    }
    // An answer for another request is none for this one.
    mcp.on("tools/list", [](const json& request) {
        // FakeMcp::answer echoes the id of whatever request it is given, so a changed copy yields
        // an answer that is well-formed except for its id.
        json other = request;
        other["id"] = request["id"].get<std::uint64_t>() + 1000;
        return FakeMcp::answer(other, {{"tools", json::array()}});
    });
    EXPECT_EQ(run("agent_mcp_list_tools", {{"url", mcp.url()}}),
              R"({"kind":"protocol","message":"Response did not contain an answer to our request"})");
}

TEST_F(MalformedAnswers, OfAnA2aAgentAreTheMessageAndCardCommandsOwnErrors) {
    // The bodies carry a fixed id 1, which works because the request's id is still 1 on the third
    // send, as that case's message shows.
    const std::pair<std::string, std::string> sent[] = {
        {R"({"jsonrpc":"2.0","id":1,"result":{"parts":[{"text":1e400}]}})",
         not_json("number overflow parsing '1e400'")},
        {R"({"jsonrpc":"2.0","id":1,"result":)" + deep + "}", not_json("nested deeper than 256 levels")},
        {R"({"jsonrpc":"2.0","id":2,"result":{"parts":[{"text":"not for us"}]}})",
         R"({"kind":"protocol","message":"JSON-RPC response id 2 is not the request's id 1"})"},
        {R"({"jsonrpc":"2.0","id":1,"error":{"code":1e400,"message":"m"}})",
         not_json("number overflow parsing '1e400'")},
    };
    for (const auto& [body, page_sees] : sent) {
        answer(body);
        // Only the first 80 characters label a failure, since the nested body is over 200,000
        // long.
        EXPECT_EQ(run("agent_a2a_send", {{"url", peer.url("/rpc")}, {"text", "hi"}}), page_sees) << body.substr(0, 80);
    }
    const std::string also_tried = " (also tried /.well-known/agent-card.json and /.well-known/agent.json)";
    const std::pair<std::string, std::string> cards[] = {
        {R"({"name":"N","url":"https://a.example/","version":1e400})", "number overflow parsing '1e400'"},
        {R"({"name":"N","url":"https://a.example/","skills":)" + deep + "}", "nested deeper than 256 levels"},
    };
    // The peer serves the same bad card at the fallback paths too, so trying them cannot rescue
    // the command, and the message names them after the reason.
    for (const auto& [body, why] : cards) {
        answer(body);
        EXPECT_EQ(run("agent_a2a_card", {{"url", peer.url("/card")}}),
                  json({{"kind", "protocol"}, {"message", "Agent card is not JSON: " + why + also_tried}}).dump())
            << body.substr(0, 80);
    }
}

}  // namespace
}  // namespace nerim::agent
