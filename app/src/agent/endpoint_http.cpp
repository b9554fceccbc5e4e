// The HTTP side of agent requests: the client profile and the capped body reader.
#include "agent/endpoint.hpp"

#include "net/eth_rpc.hpp"
#include "net/url.hpp"

namespace nerim::agent {
net::HttpClient agent_client(std::chrono::milliseconds connect_timeout, std::chrono::milliseconds total_timeout) {
    return net::HttpClient({
        .connect_timeout = connect_timeout,
        .total_timeout = total_timeout,
        .user_agent = std::string(AGENT_USER_AGENT),
        .max_redirects = 0,
    });
}

// The response is taken by value so that it lives in the coroutine while the body is awaited. Its
// size is tested before, during and after the read.
net::Task<AgentResult<std::string>> read_body_capped(net::HttpResponse response, std::size_t cap) {
    if (const auto length = response.content_length(); length && *length > cap) {
        co_return std::unexpected(response_too_large(cap));
    }
    auto body = co_await response.body();
    if (!body) {
        // The client's own size stop must be caught here: agent_error_from_http has no case for
        // TooLarge and would report it as another kind.
        if (body.error().kind == net::HttpErrorKind::TooLarge) co_return std::unexpected(response_too_large(cap));
        co_return std::unexpected(agent_error_from_http(body.error()));
    }
    // Still enforces the cap when the request was sent with a larger `max_body_bytes`.
    if (body->size() > cap) co_return std::unexpected(response_too_large(cap));
    co_return std::move(*body);
}

std::string url_for_log(std::string_view url) { return net::url_for_display(url); }

}  // namespace nerim::agent
