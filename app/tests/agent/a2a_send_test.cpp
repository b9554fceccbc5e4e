// Sending one A2A message: the request body, the checks before anything is sent, and the
// reading of every kind of answer from a JSON-RPC peer on loopback.
#include "agent/a2a.hpp"

#include <mutex>

#include <gtest/gtest.h>

#include "kit/http_server.hpp"

namespace nerim::agent {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testkit::HttpServer;
using testkit::Reply;

TEST(A2aMessages, AreOneJsonRpcRequestWithMembersInNameOrder) {
    EXPECT_EQ(build_a2a_message_send(" hi ", std::nullopt, "nerim-5-1").dump(),
              R"({"id":1,"jsonrpc":"2.0","method":"message/send","params":{"message":{"kind":"message",)"
              R"("messageId":"nerim-5-1","parts":[{"kind":"text","text":" hi "}],"role":"user"}}})");
    EXPECT_FALSE(build_a2a_message_send("x", "", "i")["params"]["message"].contains("metadata"));
    EXPECT_EQ(build_a2a_message_send("x", " ", "i")["params"]["message"]["metadata"], json({{"skillId", " "}}));
}

TEST(A2aMessages, CarryIdsThatNeverRepeatAndNeverGoBelowZero) {
    const auto instant = std::chrono::system_clock::time_point(1234ms);
    const auto first = next_message_id(instant);
    const auto second = next_message_id(instant);
    EXPECT_TRUE(first.starts_with("nerim-1234-")) << first;
    EXPECT_NE(first, second);
    EXPECT_TRUE(next_message_id(std::chrono::system_clock::time_point(-5s)).starts_with("nerim-0-"));
}

TEST(A2aMessages, ReplyTextsComeFromTheMessageOrTheTask) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {R"({"kind":"message","parts":[{"kind":"text","text":" a "},{"kind":"data","text":"b"},{"text":""},{"text":3}]})",
         {" a ", "b"}},
        {R"({"kind":"task","status":{"message":{"parts":[{"text":"working"}]}},
            "artifacts":[{"parts":[{"text":"one"}]},{"parts":[{"text":"two"},{"text":"three"}]}],
            "history":[{"role":"agent","parts":[{"text":"old"}]}]})",
         {"working", "one", "two", "three"}},
        // Nothing else: the last agent message of the history that says something.
        {R"({"kind":"task","history":[{"role":"agent","parts":[{"text":"first"}]},{"role":"agent","parts":[{"text":"said"}]},
            {"role":"agent","parts":[]},{"role":"user","parts":[{"text":"question"}]}]})",
         {"said"}},
        {R"({"history":[{"role":"Agent","parts":[{"text":"x"}]}]})", {}},
        {"null", {}},
        {"[1]", {}},
    };
    for (const auto& [result, texts] : cases) EXPECT_EQ(a2a_result_texts(json::parse(result)), texts) << result;
}

class A2aSend : public ::testing::Test {
protected:
    A2aSend() {
        peer.handle("/rpc", [this](const testkit::LoggedRequest&) {
            std::lock_guard lock(mutex);
            return next;
        });
    }

    void answer(int status, std::string body) {
        std::lock_guard lock(mutex);
        next = {.status = status, .body = std::move(body), .content_type = "application/json"};
    }

    // The answer as the page receives it: the result's JSON or the error's.
    std::string send(std::string text, std::optional<std::string> skill = std::nullopt, std::string url = "") {
        AgentProfile profile;
        profile.now = [this] { return clock; };
        auto sent = net::runtime().block_on(
            send_a2a_message(url.empty() ? peer.url("/rpc") : url, std::move(text), std::move(skill), profile));
        return sent ? nlohmann::ordered_json(*sent).dump() : agent_error_to_json(sent.error()).dump();
    }

    json last_body() { return json::parse(peer.requests().back().body); }

    HttpServer peer;
    std::mutex mutex;
    Reply next{.body = R"({"jsonrpc":"2.0","id":1,"result":null})", .content_type = "application/json"};
    std::chrono::system_clock::time_point clock = std::chrono::system_clock::time_point(1700000000123ms);
};

TEST_F(A2aSend, ChecksTheTextBeforeTheUrlAndSendsItUntrimmed) {
    EXPECT_EQ(send(" \n\t \u3000", std::nullopt, "http://10.0.0.1/"),
              R"({"kind":"protocol","message":"Message is empty"})");
    const std::string four_bytes = "\U0001F600";
    std::string longest;
    for (int i = 0; i < 16384; ++i) longest += four_bytes;
    EXPECT_EQ(send(longest + four_bytes, std::nullopt, "ftp://x/"),
              R"({"kind":"too_large","message":"Message exceeds 16384 characters"})");
    EXPECT_EQ(peer.requests().size(), 0u);

    EXPECT_EQ(send(longest), R"({"texts":[],"raw":null})");
    EXPECT_EQ(last_body()["params"]["message"]["parts"][0]["text"], longest);
    EXPECT_EQ(send("  hello  ", " "), R"({"texts":[],"raw":null})");
    const auto request = peer.requests().back();
    EXPECT_EQ(request.header("accept"), "application/json");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("user-agent"), "NERIM/0.1.22");
    const auto message = last_body()["params"]["message"];
    EXPECT_EQ(message["parts"][0]["text"], "  hello  ");
    EXPECT_EQ(message["metadata"]["skillId"], " ");
    EXPECT_TRUE(message["messageId"].get<std::string>().starts_with("nerim-1700000000123-"));

    EXPECT_EQ(
        send("x", std::nullopt, "http://127.0.0.2:1/"),
        R"j({"kind":"blocked_url","message":"Only https endpoints are allowed (plain http is limited to localhost)"})j");
}

TEST_F(A2aSend, ReadsEveryKindOfAnswer) {
    const std::tuple<int, std::string, std::string> cases[] = {
        {202, R"({"id":1,"result":{"parts":[{"text":"accepted"}]}})",
         R"({"texts":["accepted"],"raw":{"parts":[{"text":"accepted"}]}})"},
        {200, R"({"id":1,"error":{"code":-32601,"message":"Method not found"}})",
         R"j({"kind":"rpc","message":"Method not found (code -32601)"})j"},
        {200, R"({"error":{"code":1.5}})", R"j({"kind":"rpc","message":"Unknown error (code 0)"})j"},
        {200, R"({"error":{"code":18446744073709551616,"message":"big"}})",
         R"j({"kind":"rpc","message":"big (code 0)"})j"},
        {200, R"({"error":null,"id":1,"result":{"parts":[{"text":"ignored"}]}})",
         R"j({"kind":"rpc","message":"Unknown error (code 0)"})j"},
        // An error may come without the request's id (null or none), a result never; no answer
        // with another id counts.
        {200, R"({"error":{"code":-32700,"message":"Parse error"},"id":null})",
         R"j({"kind":"rpc","message":"Parse error (code -32700)"})j"},
        {200, R"({"result":{"parts":[{"text":"whose?"}]}})",
         R"({"kind":"protocol","message":"JSON-RPC result without the request's id 1"})"},
        {200, R"({"id":2,"result":null})",
         R"({"kind":"protocol","message":"JSON-RPC response id 2 is not the request's id 1"})"},
        {200, R"({"id":"1","result":null})",
         R"({"kind":"protocol","message":"JSON-RPC response id \"1\" is not the request's id 1"})"},
        {200, R"({"id":7,"error":{"code":1,"message":"another's"}})",
         R"({"kind":"protocol","message":"JSON-RPC response id 7 is not the request's id 1"})"},
        {200, "[]", R"({"kind":"protocol","message":"JSON-RPC response has no result"})"},
        {200, "7", R"({"kind":"protocol","message":"JSON-RPC response has no result"})"},
        {200, R"({"id":1})", R"({"kind":"protocol","message":"JSON-RPC response has no result"})"},
        {301, R"({"result":null})", R"({"kind":"http","message":"message/send failed with HTTP 301","status":301})"},
        {500, "oops", R"({"kind":"http","message":"message/send failed with HTTP 500","status":500})"},
        {200, R"({"id":1,"result":{"kind":"message","parts":[{"kind":"text","text":"pong"}]}})",
         R"({"texts":["pong"],"raw":{"kind":"message","parts":[{"kind":"text","text":"pong"}]}})"},
    };
    answer(200, std::string(MESSAGE_ANSWER_CAP + 1, ' '));
    EXPECT_EQ(send("ping"), R"({"kind":"too_large","message":"Response exceeded the 8192 KiB limit"})");
    answer(200, "not json");
    EXPECT_TRUE(send("ping").starts_with(R"({"kind":"protocol","message":"Response is not JSON: )"));
    // The last exchange reads its answer to the end: none is left to be dropped as the test ends.
    for (const auto& [status, body, page_sees] : cases) {
        answer(status, body);
        EXPECT_EQ(send("ping"), page_sees) << body;
    }
}

TEST_F(A2aSend, GivesTwoMessagesOfOneMillisecondTwoIds) {
    send("a");
    const auto first = last_body()["params"]["message"]["messageId"];
    send("b");
    EXPECT_NE(last_body()["params"]["message"]["messageId"], first);
}

}  // namespace
}  // namespace nerim::agent
