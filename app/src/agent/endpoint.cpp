// The endpoint URL policy.
#include "agent/endpoint.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "store/text.hpp"

namespace nerim::agent {
namespace {

AgentError blocked(std::string message) { return AgentError::of(AgentErrorKind::BlockedUrl, std::move(message)); }

// Plain http reaches only this machine, named the three ways a serialised URL can name it.
bool is_loopback_name(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

}  // namespace

// Text that does not parse is an InvalidUrl. Everything else is left to the overload below, so
// texts and parsed URLs are held to one set of rules.
AgentResult<net::Url> validate_endpoint_url(std::string_view url) {
    auto parsed = net::Url::parse(store::trim_white_space(url));
    if (!parsed)
        return std::unexpected(
            AgentError::of(AgentErrorKind::InvalidUrl, fmt::format("Bad URL: {}", parsed.error().text)));
    return validate_endpoint_url(*parsed);
}

AgentResult<net::Url> validate_endpoint_url(const net::Url& url) {
    // The host is tested before the scheme, so a URL without one is reported as InvalidUrl rather
    // than as a blocked scheme.
    const auto host = url.host();
    if (!host) return std::unexpected(AgentError::of(AgentErrorKind::InvalidUrl, "URL has no host"));
    if (!url.username().empty() || !url.password().empty()) {
        return std::unexpected(blocked("Endpoint URLs may not carry credentials"));
    }
    if (url.scheme() == "https") return url;
    if (url.scheme() == "http") {
        if (is_loopback_name(*host)) return url;
        return std::unexpected(blocked("Only https endpoints are allowed (plain http is limited to localhost)"));
    }
    return std::unexpected(blocked(fmt::format("Unsupported URL scheme `{}`", url.scheme())));
}

// Empty text passes. Bytes from 0x80 up fail, and with them every non-ASCII UTF-8 character, as do
// DEL (0x7F) and control characters other than tab, including CR and LF.
bool is_visible_ascii_or_tab(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
    });
}

}  // namespace nerim::agent
