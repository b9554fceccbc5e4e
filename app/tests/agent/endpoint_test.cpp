#include "agent/endpoint.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/http_server.hpp"

namespace nerim::agent {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;
using testkit::HttpServer;
using testkit::Reply;
using testkit::TcpConnection;
using testkit::TcpPeer;

constexpr std::string_view ONLY_HTTPS = "Only https endpoints are allowed (plain http is limited to localhost)";
constexpr std::string_view CREDENTIALS = "Endpoint URLs may not carry credentials";

struct PolicyCase {
    std::string url;
    std::optional<std::string> sent;  // the serialisation when accepted
    AgentErrorKind kind = AgentErrorKind::InvalidUrl;
    std::string message = {};
};

TEST(EndpointPolicy, AcceptsHttpsAndLoopbackHttpOnlyAndSendsTheNormalisedUrl) {
    const PolicyCase cases[] = {
        {"  https://Agent.Example/a2a \n", "https://agent.example/a2a"},
        {"https://agent.example:443", "https://agent.example/"},
        {"https://10.1.2.3:8443/x", "https://10.1.2.3:8443/x"},
        {"https://@agent.example/", "https://agent.example/"},
        {"http://LocalHost:8080/mcp", "http://localhost:8080/mcp"},
        {"http://127.0.0.1/", "http://127.0.0.1/"},
        {"http://[::1]:9/", "http://[::1]:9/"},
        {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://127.1:80/", "http://127.0.0.1/"},
        {"http://127.0.0.2/", {}, AgentErrorKind::BlockedUrl, std::string(ONLY_HTTPS)},
        {"http://a.localhost/", {}, AgentErrorKind::BlockedUrl, std::string(ONLY_HTTPS)},
        {"http://localhost./", {}, AgentErrorKind::BlockedUrl, std::string(ONLY_HTTPS)},
        {"http://[::ffff:127.0.0.1]/", {}, AgentErrorKind::BlockedUrl, std::string(ONLY_HTTPS)},
        {"http://10.1.2.3/", {}, AgentErrorKind::BlockedUrl, std::string(ONLY_HTTPS)},
        {"https://user@agent.example/", {}, AgentErrorKind::BlockedUrl, std::string(CREDENTIALS)},
        {"https://:pw@agent.example/", {}, AgentErrorKind::BlockedUrl, std::string(CREDENTIALS)},
        {"http://u:p@localhost/", {}, AgentErrorKind::BlockedUrl, std::string(CREDENTIALS)},
        {"ftp://u@h", {}, AgentErrorKind::BlockedUrl, std::string(CREDENTIALS)},
        {"ftp://files.example/", {}, AgentErrorKind::BlockedUrl, "Unsupported URL scheme `ftp`"},
        {"WSS://agent.example/", {}, AgentErrorKind::BlockedUrl, "Unsupported URL scheme `wss`"},
        {"mailto:agent@example.com", {}, AgentErrorKind::InvalidUrl, "URL has no host"},
        {"file:///x", {}, AgentErrorKind::InvalidUrl, "URL has no host"},
        {"http://", {}, AgentErrorKind::InvalidUrl, "Bad URL: empty host"},
    };
    for (const auto& c : cases) {
        auto url = validate_endpoint_url(c.url);
        if (c.sent) {
            ASSERT_TRUE(url) << c.url << ": " << url.error().message;
            EXPECT_EQ(url->href(), *c.sent) << c.url;
        } else {
            ASSERT_FALSE(url) << c.url;
            EXPECT_EQ(url.error(), AgentError::of(c.kind, c.message)) << c.url;
        }
    }
    auto schemeless = validate_endpoint_url("agent.example/a2a");
    ASSERT_FALSE(schemeless);
    EXPECT_EQ(schemeless.error().kind, AgentErrorKind::InvalidUrl);
    EXPECT_THAT(schemeless.error().message, StartsWith("Bad URL: "));
}

TEST(AgentErrors, WriteTheirStatusOnlyWhenTheyHaveOne) {
    const auto timeout = AgentError::of(AgentErrorKind::Timeout, "The agent did not answer in time");
    EXPECT_EQ(agent_error_to_json(timeout).dump(),
              R"({"kind":"timeout","message":"The agent did not answer in time"})");
    EXPECT_EQ(timeout.display(), "Timeout: The agent did not answer in time");
    const auto refused = AgentError::http(503, "busy");
    EXPECT_EQ(agent_error_to_json(refused).dump(), R"({"kind":"http","message":"busy","status":503})");
    // The status is said once: after the message, unless the message names it already.
    const std::pair<AgentError, const char*> shown[] = {
        {AgentError::http(404, "gone"), "Http: gone (HTTP 404)"},
        {AgentError::http(404, "`tools/list` failed with HTTP 404"), "Http: `tools/list` failed with HTTP 404"},
        {AgentError::http(404, "HTTP 404"), "Http: HTTP 404"},
        {AgentError::http(404, "HTTP 4040 from a proxy"), "Http: HTTP 4040 from a proxy (HTTP 404)"},
        {AgentError::http(500, "upstream said HTTP 404"), "Http: upstream said HTTP 404 (HTTP 500)"},
    };
    for (const auto& [error, text] : shown) EXPECT_EQ(error.display(), text);
    EXPECT_EQ(agent_error_to_json(AgentError::of(AgentErrorKind::UnsupportedTransport, "x"))["kind"],
              "unsupported_transport");
    EXPECT_EQ(response_too_large(std::size_t{8} << 20).message, "Response exceeded the 8192 KiB limit");
}

TEST(AgentErrors, ReadJsonRpcErrorsWhateverTheirShape) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"code":-32601,"message":"Method not found"})", "Method not found (code -32601)"},
        {R"({"code":"x"})", "Unknown error (code 0)"},
        {R"({"code":5.0,"message":7})", "Unknown error (code 0)"},
        {R"({"code":9223372036854775807,"message":"m"})", "m (code 9223372036854775807)"},
        {R"({"code":9223372036854775808,"message":"m"})", "m (code 0)"},
        {R"({"code":-9223372036854775809,"message":"m"})", "m (code 0)"},
        {"null", "Unknown error (code 0)"},
    };
    for (const auto& [error, message] : cases) {
        EXPECT_EQ(jsonrpc_error(nlohmann::json::parse(error)), AgentError::of(AgentErrorKind::Rpc, message)) << error;
    }
}

AgentResult<std::string> fetch_capped(const std::string& url, std::size_t cap, std::chrono::milliseconds total = 10s) {
    return net::runtime().block_on([&]() -> net::Task<AgentResult<std::string>> {
        auto client = agent_client(5s, total);
        net::HttpRequest request{.url = url, .max_body_bytes = cap};
        auto response = co_await client.send(std::move(request));
        if (!response) co_return std::unexpected(agent_error_from_http(response.error()));
        co_return co_await read_body_capped(std::move(*response), cap);
    }());
}

TEST(AgentHttp, MapsClientFailuresToTheAgentsWords) {
    std::string closed_url;
    {
        TcpPeer gone(TcpPeer::silent());
        closed_url = gone.url("/");
    }
    auto refused = fetch_capped(closed_url, 1024);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, AgentErrorKind::Network);
    EXPECT_THAT(refused.error().message, StartsWith("Could not reach the agent: "));

    TcpPeer silent(TcpPeer::silent());
    EXPECT_EQ(fetch_capped(silent.url("/"), 1024, 300ms).error(),
              AgentError::of(AgentErrorKind::Timeout, "The agent did not answer in time"));

    HttpServer server;
    server.reply("/cut", {.body = std::string(1000, 'x'), .cut_after = 10});
    auto cut = fetch_capped(server.url("/cut"), 4096);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, AgentErrorKind::Protocol);
    EXPECT_THAT(cut.error().message, StartsWith("Malformed response from the agent: "));

    EXPECT_EQ(agent_error_from_http({net::HttpErrorKind::Redirect, false, "too many", {}}),
              AgentError::of(AgentErrorKind::Network, "too many"));
    EXPECT_EQ(agent_error_from_http({net::HttpErrorKind::Transport, false, "reset", {}}),
              AgentError::of(AgentErrorKind::Network, "Could not reach the agent: reset"));
}

// Answers with the given head and body, then waits for the client to hang up.
TcpPeer::Script raw_answer(std::string head, std::string body) {
    return [head, body](TcpConnection& connection) {
        if (connection.read_head().empty()) return;
        connection.send(head);
        connection.send(body);
        connection.wait_closed(10s);
    };
}

TEST(AgentHttp, ReadsABodyOfExactlyTheCapAndDropsOneThatPassesIt) {
    constexpr std::size_t cap = 4096;
    const auto declared = [](std::size_t length) {
        return fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", length);
    };
    TcpPeer exact(raw_answer(declared(cap), std::string(cap, 'a')));
    auto read = fetch_capped(exact.url("/"), cap);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->size(), cap);

    // Announced one byte over: refused before anything is read, the connection closed.
    TcpPeer over(raw_answer(declared(cap + 1), ""));
    EXPECT_EQ(fetch_capped(over.url("/"), cap).error(), response_too_large(cap));
    EXPECT_TRUE(over.wait_for_closes(1, 5s));
    EXPECT_EQ(response_too_large(cap).message, "Response exceeded the 4 KiB limit");

    // Without a length: the chunk that crosses the cap ends the transfer.
    const auto chunk = [](std::size_t size) { return fmt::format("{:x}\r\n{}\r\n", size, std::string(size, 'b')); };
    TcpPeer chunked(raw_answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunk(cap - 10) + chunk(11)));
    EXPECT_EQ(fetch_capped(chunked.url("/"), cap).error(), response_too_large(cap));
    EXPECT_TRUE(chunked.wait_for_closes(1, 5s));
}

}  // namespace
}  // namespace nerim::agent
