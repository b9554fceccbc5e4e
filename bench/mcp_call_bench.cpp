// 1,000 sequential tool calls (the echo tool) through the MCP client with a warm session, against
// a real MCP server on loopback (tests/mcp/sdk_server.mjs), with JSON answers and with
// event-stream answers, each call made as the agent panel's command makes it (handed to the
// runtime's I/O thread and its answer handed back). The reference is a plain blocking libcurl
// handle POSTing the same JSON-RPC body with the same headers 1,000 times over one kept-alive
// connection.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/mcp_tools.hpp"
#include "kit/node_script.hpp"

namespace {

using namespace std::chrono_literals;
using Millis = std::chrono::duration<double, std::milli>;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int CALLS = 1000;
constexpr int ROUNDS = 5;

size_t keep(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The same exchange by hand: one handle, one connection, the session's headers.
Millis curl_loop(const std::string& url, const nerim::agent::McpSession& session) {
    CURL* easy = curl_easy_init();
    curl_slist* headers = nullptr;
    for (const std::string& header :
         {std::string("Accept: application/json, text/event-stream"), std::string("Content-Type: application/json"),
          "mcp-protocol-version: " + session.protocol_version, "mcp-session-id: " + session.session_id.value_or("")}) {
        headers = curl_slist_append(headers, header.c_str());
    }
    std::string answer;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "NERIM/0.1.22");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &keep);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    const auto start = Clock::now();
    for (int i = 0; i < CALLS; ++i) {
        const std::string body = json{{"id", 1'000'000 + i},
                                      {"jsonrpc", "2.0"},
                                      {"method", "tools/call"},
                                      {"params", {{"arguments", {{"message", "hi"}}}, {"name", "echo"}}}}
                                     .dump();
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
        answer.clear();
        if (curl_easy_perform(easy) != CURLE_OK || answer.find("echo: hi") == std::string::npos) {
            std::fprintf(stderr, "curl call failed\n");
        }
    }
    const Millis took = Clock::now() - start;
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return took;
}

// Each call a command of its own, as the agent panel makes it: handed from this thread to the
// runtime's I/O thread, and its answer handed back (the figure).
Millis client_loop(nerim::agent::McpSessions& sessions, const std::string& url) {
    nerim::agent::AgentProfile profile;
    const auto start = Clock::now();
    for (int i = 0; i < CALLS; ++i) {
        auto called = nerim::net::runtime().block_on(
            nerim::agent::call_mcp_tool(sessions, url, "echo", json{{"message", "hi"}}, profile));
        if (!called || called->content.empty()) std::fprintf(stderr, "client call failed\n");
    }
    return Clock::now() - start;
}

nerim::net::Task<void> call_in_turn(nerim::agent::McpSessions& sessions, std::string url) {
    nerim::agent::AgentProfile profile;
    for (int i = 0; i < CALLS; ++i) {
        auto call = nerim::agent::call_mcp_tool(sessions, url, "echo", json{{"message", "hi"}}, profile);
        auto called = co_await std::move(call);
        if (!called || called->content.empty()) std::fprintf(stderr, "client call failed\n");
    }
}

// The same calls awaited one after another by one task on the I/O thread, without the two
// hand-offs between threads a command makes: for information.
Millis one_task_loop(nerim::agent::McpSessions& sessions, const std::string& url) {
    const auto start = Clock::now();
    nerim::net::runtime().block_on(call_in_turn(sessions, url));
    return Clock::now() - start;
}

Millis median(std::vector<Millis> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

double ratio_for(const char* answers) {
    nerim::testkit::NodeScript server({NERIM_SOURCE_DIR "/tests/mcp/sdk_server.mjs", "--answers", answers});
    const std::string url = server.ready().value("url", "");
    if (url.empty()) {
        std::fprintf(stderr, "the MCP server did not start\n");
        std::exit(1);
    }
    nerim::agent::McpSessions sessions;
    client_loop(sessions, url);  // warms the session, the connection and the server's code paths
    const auto session = sessions.get().at(url);
    curl_loop(url, session);
    // The server keeps getting faster for thousands of calls (its JIT compiler): the ways take
    // turns round by round, so none is measured on a warmer server than the others.
    std::vector<Millis> ours_rounds, one_task_rounds, reference_rounds;
    for (int round = 0; round < ROUNDS; ++round) {
        ours_rounds.push_back(client_loop(sessions, url));
        one_task_rounds.push_back(one_task_loop(sessions, url));
        reference_rounds.push_back(curl_loop(url, session));
    }
    const Millis ours = median(ours_rounds), in_one_task = median(one_task_rounds),
                 reference = median(reference_rounds);
    const double ratio = ours / reference;
    std::printf(
        "%s answers, medians of %d rounds: %d calls in %.0f ms (%.3f ms each; %.3f ms each in one task); "
        "libcurl loop %.0f ms (%.3f ms each); ratio %.2f\n",
        answers, ROUNDS, CALLS, ours.count(), ours.count() / CALLS, in_one_task.count() / CALLS, reference.count(),
        reference.count() / CALLS, ratio);
    return ratio;
}

}  // namespace

int main() {
    const double json_ratio = ratio_for("json");
    const double sse_ratio = ratio_for("sse");
    std::printf("mcp_call: %.2f (target <= 1.2)\n", std::max(json_ratio, sse_ratio));
    return 0;
}
