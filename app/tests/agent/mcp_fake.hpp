// A scripted MCP server on loopback for the MCP suites: each JSON-RPC method answers from a
// function of the request; by default a well-behaved server with a session id.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/http_server.hpp"

namespace nerim::agent::testing {

using nlohmann::json;

// One request the server received: its JSON body and headers.
struct McpCall {
    json body;
    net::Headers headers;
    std::optional<std::string> header(std::string_view name) const {
        // An absent header becomes nullopt, which a test can tell from an empty one. The value is
        // copied into a string of its own.
        auto value = net::find_header(headers, name);
        return value ? std::optional<std::string>(*value) : std::nullopt;
    }
    std::string method() const { return body.value("method", ""); }
};

class FakeMcp {
public:
    using Handler = std::function<testkit::Reply(const json& request)>;

    FakeMcp() {
        // These defaults go through on() like a test's own handlers, so a test replaces just the
        // methods it cares about.
        on("initialize", [](const json& request) {
            return answer(request,
                          {{"protocolVersion", "2025-06-18"}, {"serverInfo", {{"name", "fake"}, {"version", "1"}}}},
                          {{"mcp-session-id", "session-1"}});
        });
        // A notification has no id to answer, so it gets a bare 202 and does not go through
        // answer().
        on("notifications/initialized", [](const json&) { return testkit::Reply{.status = 202}; });
        on("tools/list", [](const json& request) {
            return answer(request,
                          {{"tools", json::array({{{"name", "echo"}, {"inputSchema", {{"type", "object"}}}}})}});
        });
        on("tools/call", [](const json& request) {
            return answer(request, {{"content", json::array({{{"type", "text"}, {"text", "called"}}})}});
        });
        server.handle("/mcp", [this](const testkit::LoggedRequest& request) {
            const auto body = json::parse(request.body, nullptr, false);
            Handler handler;
            {
                // The call is recorded and the handler copied under the lock, but the handler runs
                // after it is released. Slow handlers can thus overlap, and a handler may itself
                // use on() or calls() without deadlock.
                std::lock_guard lock(mutex_);
                calls_.push_back({body, request.headers});
                // An unknown method inserts an empty function here, which the return below turns
                // into HTTP 500.
                handler = handlers_[body.value("method", "")];
            }
            return handler ? handler(body) : testkit::Reply{.status = 500};
        });
    }

    void on(const std::string& method, Handler handler) {
        std::lock_guard lock(mutex_);
        // Takes effect from the next request; one already running keeps its copy of the old
        // handler.
        handlers_[method] = std::move(handler);
    }

    std::vector<McpCall> calls() {
        std::lock_guard lock(mutex_);
        // A copy in order of arrival, so later requests do not change what a test is looking at.
        return calls_;
    }
    std::vector<std::string> methods() {
        std::vector<std::string> names;
        // Locks only through calls(); taking the mutex here as well would deadlock, as it is not
        // recursive.
        for (const auto& call : calls()) names.push_back(call.method());
        return names;
    }

    std::string url() const { return server.url("/mcp"); }

    // A JSON body answering the request with this result.
    static testkit::Reply answer(const json& request, json result, net::Headers headers = {}) {
        // The request must have an "id": reading a missing key of a const json is undefined.
        return {.body = json{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", std::move(result)}}.dump(),
                .content_type = "application/json",
                .headers = std::move(headers)};
    }

    testkit::HttpServer server;

private:
    std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    std::vector<McpCall> calls_;
};

}  // namespace nerim::agent::testing
