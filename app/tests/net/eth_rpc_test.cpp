/*
 * Tests the JSON-RPC client that performs eth_call, from the request it posts to the bytes or
 * error it returns. The first test uses a plain HTTP server and inspects the logged request; the
 * second feeds scripted replies through a fake node and checks the kind and text of the resulting
 * error. The last one races two calls over one HttpClient and watches the loser's connection from
 * the peer's side. A reply has to carry the id of its request, so the handlers that build an
 * answer copy the id out of the request body.
 */
#include "net/eth_rpc.hpp"

#include <nlohmann/json.hpp>

#include "kit/fake_eth_node.hpp"
#include "kit/http_server.hpp"
#include "net/hex.hpp"
#include "net/race.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nerim::net {
namespace {

using nlohmann::json;
using testkit::HttpServer;
using testkit::Reply;

const Address contract = *Address::from_hex("0x00000000000C2E074eC69A0dFb2997BA6C7d2e1e");

// Builds a client for this one call and blocks the test thread until the answer is in. Leaving the
// block out passes nullopt, which the client sends as "latest".
std::expected<Bytes, EthRpcError> call(const std::string& url, Bytes input,
                                       std::optional<std::string> block = std::nullopt) {
    EthRpcClient rpc(url, HttpClient(EthRpcClient::http_options()));
    return runtime().block_on(rpc.eth_call(contract, std::move(input), std::move(block)));
}

TEST(EthRpcClient, PostsAJsonRpcEthCallAtTheLatestBlockAndReadsTheHexResult) {
    HttpServer server;
    server.handle("/rpc", [](const testkit::LoggedRequest& request) {
        json body = json::parse(request.body);
        // The id is taken from the request because the client rejects a result that has another id
        // or none. The mixed-case hex shows that upper-case digits decode too.
        return Reply{.body = json{{"jsonrpc", "2.0"}, {"id", body["id"]}, {"result", "0xC0FFEE"}}.dump(),
                     .content_type = "application/json"};
    });

    auto result = call(server.url("/rpc"), {0xbc, 0x1c, 0x58, 0xd1});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, (Bytes{0xc0, 0xff, 0xee}));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    json sent = json::parse(requests[0].body);
    EXPECT_EQ(sent["jsonrpc"], "2.0");
    EXPECT_EQ(sent["method"], "eth_call");
    // The address was given in checksum case but is sent in lower case, so a comparison with the
    // text of the constant above would fail.
    EXPECT_EQ(sent["params"][0]["to"], "0x00000000000c2e074ec69a0dfb2997ba6c7d2e1e");
    EXPECT_EQ(sent["params"][0]["input"], "0xbc1c58d1");
    EXPECT_EQ(sent["params"][1], "latest");
    EXPECT_FALSE(sent["params"][0].contains("from"));

    ASSERT_TRUE(call(server.url("/rpc"), {}, "0x10"));
    EXPECT_EQ(json::parse(server.requests().back().body)["params"][1], "0x10");
}

TEST(EthRpcClient, TellsServerErrorsFromBrokenAnswers) {
    struct Case {
        Reply reply;
        EthRpcError::Kind kind;
        std::string message;
    };
    // Nested 100,000 arrays deep, far past the limit of 256 levels that the expected message
    // names. The reply must end as an ordinary error rather than exhaust the stack.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    // Quoted text is cut at 200 characters, counted after escaping: "line\x0Aone\xFF" takes 15,
    // which leaves room for 185 of the 300 x. For the long data value the opening quote takes one,
    // leaving 199 d. An error object makes the kind Rpc even with HTTP status 429, while a 502
    // with an HTML page is Transport. A missing or null id is accepted for an error but not for a
    // result.
    const Case cases[] = {
        {{.body =
              R"({"jsonrpc":"2.0","id":{id},"error":{"code":3,"message":"execution reverted","data":"0x08c379a0"}})"},
         EthRpcError::Kind::Rpc,
         "server returned an error response: error code 3: execution reverted, data: \"0x08c379a0\""},
        {{.status = 429, .body = R"({"jsonrpc":"2.0","id":{id},"error":{"code":-32005,"message":"rate limited"}})"},
         EthRpcError::Kind::Rpc,
         "server returned an error response: error code -32005: rate limited"},
        // A node that could not read the request's id says so with null, or with none.
        {{.body = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"},
         EthRpcError::Kind::Rpc,
         "server returned an error response: error code -32700: parse error"},
        {{.body = R"({"jsonrpc":"2.0","error":{"message":"no id"}})"},
         EthRpcError::Kind::Rpc,
         "server returned an error response: no id"},
        {{.status = 502, .body = "<html>bad gateway</html>"},
         EthRpcError::Kind::Transport,
         "HTTP error 502 Bad Gateway with body: <html>bad gateway</html>"},
        {{.status = 502, .body = "line\none\xff" + std::string(300, 'x')},
         EthRpcError::Kind::Transport,
         "HTTP error 502 Bad Gateway with body: line\\x0Aone\\xFF" + std::string(185, 'x') + "…"},
        {{.body = "not json"},
         EthRpcError::Kind::Transport,
         "invalid JSON-RPC reply: not JSON: parse error at line 1, column 2: syntax error while parsing value - "
         "invalid literal; last read: 'no'"},
        {{.body = R"({"jsonrpc":"2.0","id":{id},"result":"0xzz"})"},
         EthRpcError::Kind::Transport,
         "invalid JSON-RPC reply: result is not hex data"},
        {{.body = R"({"jsonrpc":"2.0","id":{id},"result":7})"},
         EthRpcError::Kind::Transport,
         "invalid JSON-RPC reply: result is not hex data"},
        // A peer's malformed values are this client's errors, quoting at most 200 bytes of them.
        {{.body = R"({"jsonrpc":"2.0","id":{id},"error":{"code":3,"message":123}})"},
         EthRpcError::Kind::Transport,
         "invalid JSON-RPC reply: error message is not a text: 123"},
        {{.body = R"({"jsonrpc":"2.0","id":{id},"error":{"code":3,"message":"reverted","data":")" +
                  std::string(1000, 'd') + R"("}})"},
         EthRpcError::Kind::Rpc,
         "server returned an error response: error code 3: reverted, data: \"" + std::string(199, 'd') + "…"},
        {{.body = R"({"jsonrpc":"2.0","id":{id},"result":1e400})"},
         EthRpcError::Kind::Transport,
         "invalid JSON-RPC reply: not JSON: number overflow parsing '1e400'"},
        {{.body = R"({"jsonrpc":"2.0","id":{id},"error":{"code":3,"message":"x","data":)" + deep + "}}"},
         EthRpcError::Kind::Transport,
         "invalid JSON-RPC reply: not JSON: nested deeper than 256 levels"},
        // Only the answer to this request counts.
        {{.body = R"({"jsonrpc":"2.0","id":12345678901,"result":"0x01"})"},
         EthRpcError::Kind::Transport,
         "invalid JSON-RPC reply: id 12345678901 is not the request's id "},
        {{.body = R"({"jsonrpc":"2.0","id":"x","error":{"code":3,"message":"not ours"}})"},
         EthRpcError::Kind::Transport,
         "invalid JSON-RPC reply: id \"x\" is not the request's id "},
        {{.body = R"({"jsonrpc":"2.0","result":"0x01"})"},
         EthRpcError::Kind::Transport,
         "invalid JSON-RPC reply: a result without the request's id "},
    };
    for (const auto& c : cases) {
        testkit::FakeEthNode node;
        // The text {id} is not valid JSON as it stands, so the cases that contain it depend on the
        // node putting the request's id there before it replies.
        node.answer_any(contract, testkit::EthAnswer::replying(c.reply));
        auto result = call(node.url(), {});
        ASSERT_FALSE(result) << c.reply.body.substr(0, 200);
        EXPECT_EQ(result.error().kind, c.kind) << c.reply.body.substr(0, 200);
        // Only the start is compared, because the messages about a wrong id go on with the
        // request's own id, which the table cannot know.
        EXPECT_THAT(result.error().message, testing::StartsWith(c.message));
    }
}

TEST(EthRpcClient, ALosingCallOfARaceClosesItsConnectionAtOnce) {
    using namespace std::chrono_literals;
    testkit::TcpPeer silent(testkit::TcpPeer::silent());
    HttpServer answering;
    answering.handle("/", [](const testkit::LoggedRequest& request) {
        return Reply{
            .body = json{{"jsonrpc", "2.0"}, {"id", json::parse(request.body)["id"]}, {"result", "0x01"}}.dump(),
            .content_type = "application/json"};
    });
    HttpClient http(EthRpcClient::http_options());

    // The coroutine reaches http through the lambda's captures, so ask and http must both outlive
    // the tasks made here. The url is taken by value and therefore lives in the coroutine's own
    // frame.
    auto ask = [&](std::string url) -> Task<std::expected<Bytes, std::string>> {
        EthRpcClient rpc(std::move(url), http);
        auto result = co_await rpc.eth_call(contract, {});
        if (!result) co_return std::unexpected(result.error().message);
        co_return *result;
    };
    std::vector<Task<std::expected<Bytes, std::string>>> calls;
    // The silent peer goes first in the list: a race that merely awaited its calls in order would
    // hang here instead of returning the second one's answer.
    calls.push_back(ask(silent.url("/")));
    calls.push_back(ask(answering.url("/")));
    auto winner = runtime().block_on(race(std::move(calls), std::string("no endpoint answered")));

    ASSERT_TRUE(winner) << winner.error();
    EXPECT_EQ(*winner, Bytes{0x01});
    // The HttpClient is still alive at this point, so the close must come from cancelling the
    // losing call and not from tearing the client down.
    EXPECT_TRUE(silent.wait_for_closes(1, 2s));
}

}  // namespace
}  // namespace nerim::net
