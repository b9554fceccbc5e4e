// What a peer says reaches the page and the log bounded, whatever its size: an Ethereum node,
// an MCP server and an A2A agent each answer with a JSON-RPC error whose message is 400 KB, and
// every command family that talks to them answers a short text, as does every log line.
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/mcp_fake.hpp"
#include "calls.hpp"
#include "kit/captured_log.hpp"
#include "kit/fake_eth_node.hpp"
#include "kit/http_server.hpp"
#include "outside_json/outside_json.hpp"
#include "resolver/ens/ens.hpp"

namespace nerim::commands {
namespace {

using nlohmann::json;

// The resolver is built with this same address, and the fake node fails calls to it, so both ENS
// cases stop at the first step, the lookup of the name's resolver.
const net::Address ens_registry = *net::Address::from_hex("0x1000000000000000000000000000000000000001");

// 400 KB of a two-byte character: a cut in the middle of one would show.
std::string said_at_length() {
    std::string text;
    // 200,000 rounds of two bytes make 400,000 bytes.
    for (int i = 0; i < 200'000; ++i) text += "\xc3\xa9";
    return text;
}

const std::string said = said_at_length();
// Must stay below said: globals in one source file are initialised in the order they are written.
// Taking the expected text from bounded itself keeps the test right if that limit changes.
const std::string quoted = outside_json::bounded(said);

// The caller passes the request's own id for MCP, since a JSON-RPC client pairs an answer with its
// request by id.
std::string jsonrpc_error(const json& id) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32000}, {"message", said}}}}.dump();
}

TEST(PeerTexts, ALongJsonRpcErrorReachesEveryCommandAndLogLineBounded) {
    // Debug level brings in the most talkative lines too. The take below drops what was logged
    // before this test, so that only its own lines are measured.
    auto& log = testkit::CapturedLog::get("debug");
    ASSERT_TRUE(log.installed());
    (void)log.take();

    testkit::FakeEthNode node;
    node.answer_any(ens_registry, testkit::EthAnswer::failing(-32000, said));
    agent::testing::FakeMcp mcp;
    for (const char* method : {"tools/list", "tools/call"}) {
        mcp.on(method, [](const json& request) {
            return testkit::Reply{.body = jsonrpc_error(request["id"]), .content_type = "application/json"};
        });
    }
    testkit::HttpServer a2a;
    a2a.handle("/rpc", [](const testkit::LoggedRequest&) {
        return testkit::Reply{.body = jsonrpc_error(1), .content_type = "application/json"};
    });

    testing::Calls calls;
    calls.state = state::AppState::create(
        {std::make_shared<resolver::ens::EnsResolver>(std::vector<std::string>{node.url()}, ens_registry)});

    // The wrapping text is added around the bounded message, so the whole is a little longer than
    // quoted.
    const std::string rpc_said = "server returned an error response: error code -32000: " + quoted;
    const struct {
        const char* command;
        json arguments;
        json rejection;
    } cases[] = {
        {"navigate_to_domain",
         {{"domain", "loud.eth"}, {"path", "/"}},
         {{"stage", "resolve"},
          {"message", "Resolution failed: Failed to get resolver: " + rpc_said},
          {"system", nullptr},
          {"content", nullptr}}},
        {"resolve_agent_card",
         {{"domain", "louder.eth"}, {"force", false}},
         "Resolution failed: Failed to get resolver: " + rpc_said},
        {"agent_mcp_list_tools", {{"url", mcp.url()}}, {{"kind", "rpc"}, {"message", quoted + " (code -32000)"}}},
        {"agent_mcp_call_tool",
         {{"url", mcp.url()}, {"name", "echo"}, {"arguments", json::object()}},
         {{"kind", "rpc"}, {"message", quoted + " (code -32000)"}}},
        {"agent_a2a_send",
         {{"url", a2a.url("/rpc")}, {"text", "hello"}},
         {{"kind", "rpc"}, {"message", quoted + " (code -32000)"}}},
    };
    for (const auto& c : cases) {
        const auto reply = calls.call(c.command, c.arguments);
        // An assertion rather than an expectation, because the next lines index answers[0].
        ASSERT_EQ(reply.answers.size(), 1u) << c.command;
        EXPECT_FALSE(reply.answers[0].ok) << c.command;
        // Dumping and parsing again turns the answer into the same json type as the table's, where
        // the order of keys does not count.
        EXPECT_EQ(json::parse(reply.answers[0].value.dump()), c.rejection) << c.command;
    }

    const auto lines = log.take();
    ASSERT_FALSE(lines.empty());
    // The size check alone would also pass if the peer's words were not logged at all, so at least
    // one line has to contain them in their bounded form.
    bool quoted_in_log = false;
    for (const auto& line : lines) {
        // The 1000 bytes cover the whole line, prefix and wrapping text included. A failure prints
        // just the first 200 bytes.
        EXPECT_LT(line.size(), 1000u) << line.substr(0, 200);
        quoted_in_log = quoted_in_log || line.find(quoted) != std::string::npos;
    }
    EXPECT_TRUE(quoted_in_log) << "the node's words are logged, bounded";
}

}  // namespace
}  // namespace nerim::commands
