/*
 * Holds the helpers that content fetches share for building requests, reading bodies and naming
 * failures. A request from capped_get carries the size limit into the HTTP client, and
 * read_capped_body then reads the answer under it. Failures of the client pass through
 * fetch_error, which sorts them into the kinds that callers decide by, with statuses left to
 * status_error.
 */
#include "content/fetched_page.hpp"

#include <fmt/format.h>

#include "net/eth_rpc.hpp"
#include "net/url.hpp"

namespace nerim::content {
std::string rooted_path(std::string_view path) {
    if (path.empty() || path.starts_with('/')) return std::string(path);
    return fmt::format("/{}", path);
}

FetchError fetch_error(const net::HttpError& error) { return fetch_error(error, error.message); }

FetchError fetch_error(const net::HttpError& error, std::string message) {
    using Kind = FetchError::Kind;
    switch (error.kind) {
    case net::HttpErrorKind::Connect:
    case net::HttpErrorKind::Transport: return {Kind::Network, std::move(message)};
    case net::HttpErrorKind::Timeout: return {Kind::TimedOut, std::move(message)};
    case net::HttpErrorKind::TooLarge: return {Kind::TooLarge, std::move(message)};
    // A missing status becomes 0, which status_error files under BadAnswer.
    case net::HttpErrorKind::Status: return status_error(error.status.value_or(0), std::move(message));
    case net::HttpErrorKind::InvalidRequest:
    // Leaves the switch for the BadAnswer return below.
    case net::HttpErrorKind::Redirect: break;
    }
    return {Kind::BadAnswer, std::move(message)};
}

FetchError status_error(int status, std::string message) {
    const bool not_found = status == 404 || status == 410;
    return {not_found ? FetchError::Kind::NotFound : FetchError::Kind::BadAnswer, std::move(message)};
}

FetchError too_large(std::string_view url, std::optional<std::size_t> size, std::size_t cap) {
    const auto shown = net::url_for_display(url);
    // The shift rounds down to whole MiB: 67108864 bytes shows as 64.
    const auto limit = fmt::format("the limit of {} bytes ({} MiB)", cap, cap >> 20);
    if (size)
        return {FetchError::Kind::TooLarge,
                fmt::format("content from {} is {} bytes, more than {}", shown, *size, limit)};
    return {FetchError::Kind::TooLarge, fmt::format("content from {} is more than {}", shown, limit)};
}

net::HttpRequest capped_get(std::string url, std::size_t cap) {
    net::HttpRequest request;
    request.url = std::move(url);
    request.max_body_bytes = cap;
    return request;
}

// Pass the cap the request was made with: the client enforces the request's own limit while the
// body arrives, and this one only checks the announced length and words the error.
net::Task<std::expected<std::string, FetchError>> read_capped_body(net::HttpResponse& response, std::size_t cap) {
    // A length equal to the cap is accepted, and an answer that announces none goes on to the
    // read.
    if (const auto length = response.content_length(); length && *length > cap)
        co_return std::unexpected(too_large(response.final_url(), length, cap));
    auto body = co_await response.body();
    if (body) co_return std::move(*body);
    // The client stopped partway, so the full size is unknown and the text says only "more than".
    if (body.error().kind == net::HttpErrorKind::TooLarge)
        co_return std::unexpected(too_large(response.final_url(), std::nullopt, cap));
    co_return std::unexpected(fetch_error(body.error()));
}

}  // namespace nerim::content
