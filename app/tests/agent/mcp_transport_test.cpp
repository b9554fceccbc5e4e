// The MCP transport: id matching, endpoint checks, JSON and event-stream answers against
// scripted peers on loopback (exact bytes from a raw TCP peer where the answer's form matters).
#include "agent/mcp.hpp"

#include <sys/socket.h>

#include <numeric>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/endpoint.hpp"
#include "mcp_fake.hpp"

namespace nerim::agent {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeMcp;
using testkit::Clock;
using testkit::TcpConnection;
using testkit::TcpPeer;

// Expected in two places: when the endpoint's path gives the old transport away, and when an event
// stream opens with an endpoint event.
constexpr std::string_view LEGACY =
    "This agent publishes the legacy HTTP+SSE transport; NERIM speaks MCP Streamable HTTP only";

// Flattens three outcomes into one string. An empty optional means that the message does not
// answer our request and reading may go on; a filled one ends the wait with either a result or an
// error.
std::string outcome(const std::optional<AgentResult<json>>& read) {
    if (!read) return "not an answer";
    return *read ? "result " + read->value().dump() : agent_error_to_json(read->error()).dump();
}

// The request's id is 5 throughout. A string id counts if it is plain digits with an optional plus
// sign, so "+5" and "005" match, while a sign alone, a blank, a fraction or a number too large to
// hold does not. The JSON number 5.0 is refused as well, although it equals 5.
TEST(McpMessages, AnswerARequestOnlyByItsOwnId) {
    // Once the id matches, the message is taken as the answer whatever else it holds. An error
    // member wins over a result even when it is null, which yields the default text and code 0,
    // and a message with a method but no result becomes a protocol error. A batch array is not
    // unpacked at this level.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"id":5,"result":{"ok":true}})", R"(result {"ok":true})"},
        {R"({"id":"+5","result":1})", "result 1"},
        {R"({"id":"005","result":1})", "result 1"},
        {R"({"id":5,"result":null})", "result null"},
        {R"({"id":"-5","result":1})", "not an answer"},
        {R"({"id":" 5","result":1})", "not an answer"},
        {R"({"id":"5.0","result":1})", "not an answer"},
        {R"({"id":"","result":1})", "not an answer"},
        {R"({"id":"+","result":1})", "not an answer"},
        {R"({"id":"99999999999999999999999","result":1})", "not an answer"},
        {R"({"id":5.0,"result":1})", "not an answer"},
        {R"({"id":-5,"result":1})", "not an answer"},
        {R"({"id":6,"result":1})", "not an answer"},
        {R"({"id":null,"result":1})", "not an answer"},
        {R"({"result":1})", "not an answer"},
        {R"([{"id":5,"result":1}])", "not an answer"},
        {R"({"id":5,"error":null,"result":1})", R"j({"kind":"rpc","message":"Unknown error (code 0)"})j"},
        {R"({"id":5,"error":{"code":-32602,"message":"bad"}})", R"j({"kind":"rpc","message":"bad (code -32602)"})j"},
        {R"({"id":5,"method":"sampling/createMessage","params":{}})",
         R"({"kind":"protocol","message":"JSON-RPC response has neither result nor error"})"},
        {R"({"id":6,"method":"sampling/createMessage","params":{}})", "not an answer"},
    };
    for (const auto& [message, expected] : cases)
        EXPECT_EQ(outcome(read_jsonrpc_response(json::parse(message), 5)), expected) << message;
}

TEST(McpEndpoints, AreRefusedWhenTheyPublishTheLegacyTransport) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://agent.example/mcp/", "https://agent.example/mcp/"},
        {"https://Agent.Example:443", "https://agent.example/"},
        {"https://agent.example/SSE", "https://agent.example/SSE"},
        {"https://agent.example/ssefoo", "https://agent.example/ssefoo"},
        {"https://agent.example/sse", nullptr},
        {"https://agent.example/v1/sse/", nullptr},
        {"https://agent.example/sse//", nullptr},
        {"https://agent.example/sse?session=1", nullptr},
    };
    for (const auto& [url, accepted] : cases) {
        auto endpoint = check_mcp_endpoint(url);
        if (accepted) {
            ASSERT_TRUE(endpoint) << url;
            EXPECT_EQ(endpoint->href(), accepted);
        } else {
            ASSERT_FALSE(endpoint) << url;
            EXPECT_EQ(endpoint.error(), AgentError::of(AgentErrorKind::UnsupportedTransport, std::string(LEGACY)));
        }
    }
    // A private address is refused with a kind of its own, so the page can tell it from the old
    // transport.
    EXPECT_EQ(check_mcp_endpoint("http://10.0.0.1/mcp").error().kind, AgentErrorKind::BlockedUrl);
}

// Answers a POST with the head and the body pieces as given (each after a short pause), then
// ends the body, or keeps the connection open with `hold`.
TcpPeer::Script answer_with(std::string head, std::vector<std::string> pieces, bool hold = false) {
    // Captured by value, because the peer runs the script after the arguments of answer_with are
    // gone.
    return [head, pieces, hold](TcpConnection& connection) {
        if (connection.read_head().empty()) return;
        connection.send(head);
        for (const auto& piece : pieces) {
            connection.send(piece);
            // The pause makes it likely that the pieces reach the client in separate reads, which
            // the cases with a cut answer rely on. A client that has already closed ends the
            // script early.
            if (connection.wait_closed(30ms)) return;
        }
        // Shutting down just the sending side marks the end of the body for the client, while the
        // peer can still notice the client's own close in the wait below.
        if (!hold) ::shutdown(connection.socket(), SHUT_WR);
        connection.wait_closed(20s);
    };
}

// There is no Content-Length, so the body lasts until the connection ends; a stream can therefore
// stop at any byte.
const std::string EVENT_STREAM = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";

// The answer to request 7 read from the peer's reply to a POST.
AgentResult<json> read_answer(const std::string& url, std::size_t cap = MCP_ANSWER_CAP,
                              std::chrono::milliseconds total = 20s) {
    // The coroutine reaches url, cap and total through the lambda's captures. That holds because
    // block_on returns after the task is done, while the temporary lambda still exists.
    return net::runtime().block_on([&]() -> net::Task<AgentResult<json>> {
        auto client = agent_client(5s, total);
        // The cap is given twice: here to the HTTP client for the body, and below to
        // mcp_read_response for its own reading.
        net::HttpRequest request{.method = net::HttpMethod::Post, .url = url, .body = "{}", .max_body_bytes = cap};
        auto response = co_await client.send(std::move(request));
        if (!response) co_return std::unexpected(agent_error_from_http(response.error()));
        co_return co_await mcp_read_response(std::move(*response), 7, cap);
    }());
}

std::string page_sees(const AgentResult<json>& read) {
    return read ? "result " + read->dump() : agent_error_to_json(read.error()).dump();
}

TEST(McpTransport, ReadsJsonBodiesAndEventStreamsByTheirContentType) {
    const std::string answer = R"({"jsonrpc":"2.0","id":7,"result":{"n":1}})";
    // The type argument is a complete header line with its CR LF, or empty to leave the header
    // out. The length has to equal the body's size, or the client would wait for bytes or cut the
    // answer short.
    const auto json_head = [](std::string_view type, std::size_t length) {
        return fmt::format("HTTP/1.1 200 OK\r\n{}Content-Length: {}\r\n\r\n", type, length);
    };
    struct Case {
        const char* what;
        std::string head;
        std::vector<std::string> pieces;
        std::string expected;
    };
    const std::string notification = R"({"jsonrpc":"2.0","method":"notifications/message","params":{}})";
    const std::string batch = "[" + notification + "," + answer + "]";
    // Parsed on the runtime's worker pool rather than on its loop.
    const std::string large =
        R"({"jsonrpc":"2.0","id":7,"result":{"n":1},"pad":")" + std::string(net::LARGE_INPUT_BYTES, 'x') + R"("})";
    // The cut case splits the answer after 9 characters: the first piece ends in {"jsonrpc and the
    // next goes on with the closing quote. It also mixes line endings, LF after the notification
    // and CR LF after the answer. In a stream, data that does not parse is skipped, but a message
    // carrying our id ends the read even if it is a request from the server.
    const Case cases[] = {
        {"no content type is JSON", json_head("", answer.size()), {answer}, R"(result {"n":1})"},
        {"a batch: a notification, then the answer",
         json_head("Content-Type: application/json\r\n", batch.size()),
         {batch},
         R"(result {"n":1})"},
        {"a large answer", json_head("Content-Type: application/json\r\n", large.size()), {large}, R"(result {"n":1})"},
        {"an empty batch",
         json_head("Content-Type: application/json\r\n", 2),
         {"[]"},
         R"({"kind":"protocol","message":"Response did not contain an answer to our request"})"},
        {"an empty body",
         json_head("Content-Type: application/json\r\n", 0),
         {},
         R"({"kind":"protocol","message":"Empty response to a JSON-RPC request"})"},
        {"an event stream in mixed case with a charset",
         "HTTP/1.1 200 OK\r\nContent-Type: Text/Event-Stream; charset=utf-8\r\nConnection: close\r\n\r\n",
         {"data: " + answer + "\n\n"},
         R"(result {"n":1})"},
        {"a notification, then the answer cut mid-line",
         EVENT_STREAM,
         {"event: message\ndata: " + notification + "\n\n", "data: " + answer.substr(0, 9),
          answer.substr(9) + "\r\n\r\n"},
         R"(result {"n":1})"},
        {"a large event", EVENT_STREAM, {"data: " + large + "\n\n"}, R"(result {"n":1})"},
        {"data that is no JSON is passed over",
         EVENT_STREAM,
         {"data: {oops\n\n", "data: " + answer + "\n\n"},
         R"(result {"n":1})"},
        {"an endpoint event, even with empty data",
         EVENT_STREAM,
         {"event: endpoint\ndata:\n\n"},
         fmt::format(R"({{"kind":"unsupported_transport","message":"{}"}})", LEGACY)},
        {"a last event without its blank line",
         EVENT_STREAM,
         {"data: " + answer + "\n"},
         R"({"kind":"protocol","message":"The event stream ended before the agent answered"})"},
        {"a server request with our id",
         EVENT_STREAM,
         {R"(data: {"jsonrpc":"2.0","id":7,"method":"ping"})"
          "\n\n"},
         R"({"kind":"protocol","message":"JSON-RPC response has neither result nor error"})"},
    };
    // A new peer for each case keeps one case's connection from affecting the next.
    for (const auto& c : cases) {
        TcpPeer peer(answer_with(c.head, c.pieces));
        EXPECT_EQ(page_sees(read_answer(peer.url("/mcp"))), c.expected) << c.what;
    }
}

TEST(McpTransport, CountsEveryStreamedByteTowardTheCap) {
    constexpr std::size_t cap = MCP_ANSWER_CAP;
    // Comment lines only, exactly `size` bytes in all.
    auto comments = [](std::size_t size) {
        std::vector<std::string> pieces;
        // 2 + 1021 + 1 bytes. Whole lines fill the size and single line feeds fill the rest, so
        // cap + 1 is 1024 such lines and one line feed.
        const std::string line = ": " + std::string(1021, 'k') + "\n";  // 1024 bytes
        for (std::size_t i = 0; i < size / line.size(); ++i) pieces.push_back(line);
        pieces.push_back(std::string(size % line.size(), '\n'));
        // Joined into one piece because answer_with pauses 30 ms after each: 1024 pieces would
        // take about 30 s, longer than the 20 s that read_answer allows by default.
        return std::vector<std::string>{std::accumulate(pieces.begin(), pieces.end(), std::string())};
    };
    // Comments yield no events but still count. Exactly the cap is allowed, so this read fails
    // merely because the stream ends without an answer; one byte more, below, gives the size
    // error.
    TcpPeer exact(answer_with(EVENT_STREAM, comments(cap)));
    EXPECT_EQ(page_sees(read_answer(exact.url("/mcp"), cap)),
              R"({"kind":"protocol","message":"The event stream ended before the agent answered"})");
    TcpPeer over(answer_with(EVENT_STREAM, comments(cap + 1)));
    EXPECT_EQ(page_sees(read_answer(over.url("/mcp"), cap)),
              R"({"kind":"too_large","message":"Response exceeded the 1024 KiB limit"})");
}

TEST(McpTransport, StopsReadingAtTheAnswerAndIsBoundedByTheTotalLimit) {
    // After the answer the stream never ends: the read returns at once and the peer sees the close.
    TcpPeer chatty([](TcpConnection& connection) {
        if (connection.read_head().empty()) return;
        connection.send(EVENT_STREAM);
        connection.send("data: {\"jsonrpc\":\"2.0\",\"id\":7,\"result\":\"first\"}\n\n");
        while (!connection.wait_closed(50ms)) connection.send(": still here\n\n");
    });
    const auto start = Clock::now();
    EXPECT_EQ(page_sees(read_answer(chatty.url("/mcp"))), R"(result "first")");
    // Returning the answer is not enough: the connection has to be dropped too, or the peer would
    // go on sending. The 5 s bounds lie well under the 20 s total, so a timeout cannot pass for
    // success.
    EXPECT_TRUE(chatty.wait_for_closes(1, 5s));
    EXPECT_LT(Clock::now() - start, 5s);

    // Keep-alive comments and no answer: the total limit ends the read.
    TcpPeer stalling([](TcpConnection& connection) {
        if (connection.read_head().empty()) return;
        connection.send(EVENT_STREAM);
        while (!connection.wait_closed(50ms)) connection.send(": keep-alive\n\n");
    });
    const auto stalled = Clock::now();
    // A comment arrives about every 50 ms, so the connection is never idle for long; a limit on
    // silence alone would not end this read, but the 600 ms total does.
    EXPECT_EQ(page_sees(read_answer(stalling.url("/mcp"), MCP_ANSWER_CAP, 600ms)),
              R"({"kind":"timeout","message":"The agent did not answer in time"})");
    EXPECT_LT(Clock::now() - stalled, 10s);
}

TEST(McpTransport, SendsOneEnvelopePerRequestAndRefusesStatusesOutsideSuccess) {
    FakeMcp fake;
    const auto client = build_mcp_client(*check_mcp_endpoint(fake.url()), 5s, 20s);
    // The first two values are the protocol version and the session id, as the headers checked
    // below show.
    const McpSession session{"2025-03-26", "abc", std::nullopt};
    auto listed = net::runtime().block_on(mcp_send(client, "tools/list", json::object(), &session, MCP_ANSWER_CAP));
    ASSERT_TRUE(listed) << listed.error().message;
    const auto call = fake.calls().back();
    EXPECT_EQ(call.body.dump().substr(0, 6), R"({"id":)");
    EXPECT_EQ(call.body["jsonrpc"], "2.0");
    EXPECT_EQ(call.body["params"], json::object());
    EXPECT_EQ(call.header("accept"), "application/json, text/event-stream");
    EXPECT_EQ(call.header("content-type"), "application/json");
    // The expected text includes the program's version and has to follow when that changes.
    EXPECT_EQ(call.header("user-agent"), "NERIM/0.1.22");
    EXPECT_EQ(call.header("mcp-protocol-version"), "2025-03-26");
    EXPECT_EQ(call.header("mcp-session-id"), "abc");

    // Request ids come from one counter: later requests carry larger ones.
    auto again = net::runtime().block_on(mcp_send(client, "tools/list", json::object(), nullptr, MCP_ANSWER_CAP));
    ASSERT_TRUE(again);
    // The test asks for a larger id, not the next one, so other requests may draw from the counter
    // in between.
    EXPECT_GT(fake.calls().back().body["id"].get<std::uint64_t>(), call.body["id"].get<std::uint64_t>());
    // Without a session, mcp_send leaves the version header out.
    EXPECT_FALSE(fake.calls().back().header("mcp-protocol-version"));

    // The redirect points back at the fake, so following it would show up as a further recorded
    // request. The three expected are the two sends above and this one.
    fake.on("tools/list", [&](const json&) {
        return testkit::Reply{.status = 302, .headers = {{"Location", fake.url()}}};
    });
    auto redirected = net::runtime().block_on(mcp_send(client, "tools/list", json::object(), nullptr, MCP_ANSWER_CAP));
    ASSERT_FALSE(redirected);
    EXPECT_EQ(redirected.error(), AgentError::http(302, "`tools/list` failed with HTTP 302"));
    EXPECT_EQ(fake.methods().size(), 3u) << "the redirect is not followed";
}

}  // namespace
}  // namespace nerim::agent
