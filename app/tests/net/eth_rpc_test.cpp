#include "net/eth_rpc.hpp"

#include <nlohmann/json.hpp>

#include "kit/http_server.hpp"
#include "net/hex.hpp"
#include "net/race.hpp"

#include <gtest/gtest.h>

namespace nerim::net {
namespace {

using nlohmann::json;
using testkit::HttpServer;
using testkit::Reply;

const Address contract = *Address::from_hex("0x00000000000C2E074eC69A0dFb2997BA6C7d2e1e");

std::expected<Bytes, EthRpcError> call(const std::string& url, Bytes input,
                                       std::optional<std::string> block = std::nullopt) {
    EthRpcClient rpc(url, HttpClient(EthRpcClient::http_options()));
    return runtime().block_on(rpc.eth_call(contract, std::move(input), std::move(block)));
}

TEST(EthRpcClient, PostsAJsonRpcEthCallAtTheLatestBlockAndReadsTheHexResult) {
    HttpServer server;
    server.handle("/rpc", [](const testkit::LoggedRequest& request) {
        json body = json::parse(request.body);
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
        std::string message;  // a prefix of the error text
    };
    const Case cases[] = {
        {{.body = R"({"jsonrpc":"2.0","id":1,"error":{"code":3,"message":"execution reverted","data":"0x08c379a0"}})"},
         EthRpcError::Kind::Rpc,
         "server returned an error response: error code 3: execution reverted, data: \"0x08c379a0\""},
        {{.status = 429, .body = R"({"jsonrpc":"2.0","id":1,"error":{"code":-32005,"message":"rate limited"}})"},
         EthRpcError::Kind::Rpc, "server returned an error response: error code -32005: rate limited"},
        {{.status = 502, .body = "<html>bad gateway</html>"}, EthRpcError::Kind::Transport,
         "HTTP error 502 Bad Gateway with body: <html>bad gateway</html>"},
        {{.body = "not json"}, EthRpcError::Kind::Transport, "invalid JSON-RPC reply: no result"},
        {{.body = R"({"jsonrpc":"2.0","id":1,"result":"0xzz"})"}, EthRpcError::Kind::Transport,
         "invalid JSON-RPC reply: result is not hex data"},
        {{.body = R"({"jsonrpc":"2.0","id":1,"result":7})"}, EthRpcError::Kind::Transport,
         "invalid JSON-RPC reply: result is not hex data"},
    };
    for (const auto& c : cases) {
        HttpServer server;
        server.reply("/rpc", c.reply);
        auto result = call(server.url("/rpc"), {});
        ASSERT_FALSE(result) << c.reply.body;
        EXPECT_EQ(result.error().kind, c.kind) << c.reply.body;
        EXPECT_EQ(result.error().message, c.message);
    }
}

TEST(EthRpcClient, ALosingCallOfARaceClosesItsConnectionAtOnce) {
    using namespace std::chrono_literals;
    testkit::TcpPeer silent(testkit::TcpPeer::silent());
    HttpServer answering;
    answering.reply("/", {.body = R"({"jsonrpc":"2.0","id":1,"result":"0x01"})", .content_type = "application/json"});
    HttpClient http(EthRpcClient::http_options());

    auto ask = [&](std::string url) -> Task<std::expected<Bytes, std::string>> {
        EthRpcClient rpc(std::move(url), http);
        auto result = co_await rpc.eth_call(contract, {});
        if (!result) co_return std::unexpected(result.error().message);
        co_return *result;
    };
    std::vector<Task<std::expected<Bytes, std::string>>> calls;
    calls.push_back(ask(silent.url("/")));
    calls.push_back(ask(answering.url("/")));
    auto winner = runtime().block_on(race(std::move(calls), std::string("no endpoint answered")));

    ASSERT_TRUE(winner) << winner.error();
    EXPECT_EQ(*winner, Bytes{0x01});
    EXPECT_TRUE(silent.wait_for_closes(1, 2s));
}

TEST(EthRpcClient, KeepsUserInfoOutOfDisplayedUrls) {
    EXPECT_EQ(url_for_display("https://user:secret@rpc.example/v1?x=a@b"), "https://rpc.example/v1?x=a@b");
    EXPECT_EQ(url_for_display("https://rpc.example/a@b"), "https://rpc.example/a@b");
    EXPECT_EQ(url_for_display("http://127.0.0.1:8545"), "http://127.0.0.1:8545");
}

}  // namespace
}  // namespace nerim::net
