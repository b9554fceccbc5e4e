// What every agent request shares: the policy that decides which endpoint URLs the browser
// contacts at all, the HTTP client profile of agent commands, and the capped body reader.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "agent/agent_error.hpp"
#include "net/http_client.hpp"
#include "net/runtime.hpp"
#include "net/url.hpp"

namespace nerim::agent {

// Sent on every agent request; the program's version is 0.1.22.
inline constexpr std::string_view AGENT_USER_AGENT = "NERIM/0.1.22";

// The time limits of the agent commands (each total limit covers one request, body included),
// and the clock that message ids are made from. Tests shorten the limits and set the clock.
struct AgentProfile {
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
    std::chrono::milliseconds card_timeout = std::chrono::seconds(10);
    std::chrono::milliseconds send_timeout = std::chrono::seconds(60);
    std::chrono::milliseconds list_tools_timeout = std::chrono::seconds(20);
    std::chrono::milliseconds call_tool_timeout = std::chrono::seconds(60);
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

// The endpoint policy: trimmed, parsed as browsers parse URLs, then refused unless it names a
// host, carries no credentials and is https, or plain http to localhost, 127.0.0.1 or [::1].
// Callers send the URL's serialisation, exactly the text that passed.
AgentResult<net::Url> validate_endpoint_url(std::string_view url);
// The same policy for a URL already parsed (a redirect target, a URL read from a card).
AgentResult<net::Url> validate_endpoint_url(const net::Url& url);

// A header value the agent sent (a Location, a session id): visible ASCII and tabs only.
bool is_visible_ascii_or_tab(std::string_view text);

// A client for one command run: no automatic redirects (every hop must pass the policy), the
// command's time limits and the agent User-Agent.
net::HttpClient agent_client(std::chrono::milliseconds connect_timeout, std::chrono::milliseconds total_timeout);

// The whole body, at most `cap` bytes (a body of exactly `cap` bytes is read). A declared
// length over the cap fails before reading; the request must have been sent with
// `max_body_bytes = cap`, so that a body without one stops at the chunk that crosses the cap.
// The response is dropped on return, which closes a transfer still running.
net::Task<AgentResult<std::string>> read_body_capped(net::HttpResponse response, std::size_t cap);

// The URL as given with any user:password@ removed: the form log lines show.
std::string url_for_log(std::string_view url);

}  // namespace nerim::agent
