// The A2A commands through the real command table against a real A2A agent: the JSON-RPC
// server of @a2a-js/sdk (tests/a2a/a2a_peer.mjs) on loopback.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/calls.hpp"
#include "kit/captured_log.hpp"
#include "kit/node_script.hpp"

namespace nerim::commands::testing {
namespace {

using nlohmann::json;

class RealAgent {
public:
    explicit RealAgent(std::string mode) : script_({NERIM_SOURCE_DIR "/tests/a2a/a2a_peer.mjs", std::move(mode)}) {
        origin = script_.ready().value("origin", "");
    }

    // What the agent received: {messageId, skillId, text} per message.
    json received() {
        net::HttpClient client;
        return net::runtime().block_on([&]() -> net::Task<json> {
            auto response = co_await client.get(origin + "/received");
            auto body = co_await response->body();
            co_return json::parse(*body);
        }());
    }

    std::string origin;

private:
    testkit::NodeScript script_;
};

// The page's view of one call: the value, or the error object it was rejected with.
std::string answer_of(Calls& calls, const std::string& command, json arguments) {
    auto reply = calls.call(command, std::move(arguments));
    EXPECT_EQ(reply.answers.size(), 1u);
    const auto& answered = reply.answers.at(0);
    return (answered.ok ? "ok " : "rejected ") + answered.value.dump();
}

TEST(RealA2aAgent, IsFoundFromItsOriginUnderEitherWellKnownPath) {
    const std::pair<std::string, std::string> modes[] = {
        {"card", "/.well-known/agent-card.json"},
        {"legacy", "/.well-known/agent.json"},
    };
    for (const auto& [mode, path] : modes) {
        RealAgent agent(mode);
        ASSERT_FALSE(agent.origin.empty()) << mode;
        Calls calls;
        EXPECT_EQ(
            answer_of(calls, "agent_a2a_card", {{"url", agent.origin}}),
            fmt::format(
                R"(ok {{"name":"Loopback Echo","description":"Echoes what it is told.","rpc_url":"{0}/a2a/jsonrpc",)"
                R"("skills":[{{"id":"echo","name":"Echo","description":"Says it back"}},)"
                R"({{"id":"tasks","name":"Tasks","description":"Works as a task"}}],"raw_kind":"a2a","card_url":"{0}{1}"}})",
                agent.origin, path))
            << mode;
    }
}

TEST(RealA2aAgent, AnswersMessagesTasksAndErrorsAndSeesEachMessageOnce) {
    RealAgent agent("card");
    ASSERT_FALSE(agent.origin.empty());
    Calls calls;
    const auto rpc = agent.origin + "/a2a/jsonrpc";
    auto message = calls.call("agent_a2a_send", json{{"url", rpc}, {"text", "hello"}, {"skillId", "echo"}});
    ASSERT_TRUE(message.answers.at(0).ok) << message.answers.at(0).value.dump();
    EXPECT_EQ(message.answers.at(0).value["texts"], json({"echo: hello"}));
    EXPECT_EQ(message.answers.at(0).value["raw"]["kind"], "message");

    auto task = calls.call("agent_a2a_send", json{{"url", rpc}, {"text", "task"}, {"skillId", nullptr}});
    ASSERT_TRUE(task.answers.at(0).ok) << task.answers.at(0).value.dump();
    EXPECT_EQ(task.answers.at(0).value["texts"], json({"done", "first artifact", "second artifact"}));

    // The server turns an executor's failure into a failed task that says why.
    auto failed = calls.call("agent_a2a_send", json{{"url", rpc}, {"text", "fail"}});
    ASSERT_TRUE(failed.answers.at(0).ok) << failed.answers.at(0).value.dump();
    EXPECT_EQ(failed.answers.at(0).value["raw"]["status"]["state"], "failed");
    EXPECT_EQ(failed.answers.at(0).value["texts"], json({"Agent execution error: the agent failed on purpose"}));

    const auto seen = agent.received();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0]["text"], "hello");
    EXPECT_EQ(seen[0]["skillId"], "echo");
    EXPECT_EQ(seen[1]["skillId"], nullptr);
    std::set<std::string> ids;
    for (const auto& entry : seen) ids.insert(entry["messageId"].get<std::string>());
    EXPECT_EQ(ids.size(), 3u);
}

TEST(RealA2aAgent, PreferringGrpcIsReachedOverItsJsonRpcInterface) {
    RealAgent agent("grpc");
    ASSERT_FALSE(agent.origin.empty());
    Calls calls;
    auto card = calls.call("agent_a2a_card", json{{"url", agent.origin + "/.well-known/agent-card.json"}});
    ASSERT_TRUE(card.answers.at(0).ok) << card.answers.at(0).value.dump();
    const auto rpc = card.answers.at(0).value["rpc_url"].get<std::string>();
    EXPECT_EQ(rpc, agent.origin + "/a2a/jsonrpc");
    auto reply = calls.call("agent_a2a_send", json{{"url", rpc}, {"text", "over json-rpc"}});
    ASSERT_TRUE(reply.answers.at(0).ok) << reply.answers.at(0).value.dump();
    EXPECT_EQ(reply.answers.at(0).value["texts"], json({"echo: over json-rpc"}));
}

TEST(AgentCommandLog, NamesTheUrlAsGivenWithoutItsCredentials) {
    auto& log = testkit::CapturedLog::get("info,nerim::commands=debug,nerim::agent::mcp=debug");
    ASSERT_TRUE(log.installed());
    log.take();
    Calls calls;
    EXPECT_EQ(answer_of(calls, "agent_a2a_card", {{"url", "https://bot:hunter2@agent.example/card"}}),
              R"(rejected {"kind":"blocked_url","message":"Endpoint URLs may not carry credentials"})");
    EXPECT_EQ(answer_of(calls, "agent_a2a_send",
                        {{"url", "https://bot:hunter2@agent.example/rpc"}, {"text", "hi"}, {"skillId", "s"}}),
              R"(rejected {"kind":"blocked_url","message":"Endpoint URLs may not carry credentials"})");
    const auto lines = log.text(" nerim::commands:");
    EXPECT_NE(lines.find("agent panel: a2a card https://agent.example/card"), std::string::npos) << lines;
    EXPECT_NE(lines.find("agent panel: a2a message/send @ https://agent.example/rpc skill=\"s\" text=hi"),
              std::string::npos)
        << lines;
    EXPECT_EQ(lines.find("hunter2"), std::string::npos) << lines;
}

}  // namespace
}  // namespace nerim::commands::testing
