#include "content/fetched_page.hpp"


#include <fmt/format.h>

#include "net/eth_rpc.hpp"
#include "net/url.hpp"

namespace nerim::content {
std::string rooted_path(std::string_view path) {
    if (path.empty() || path.starts_with('/')) return std::string(path);
    return fmt::format("/{}", path);
}

std::string too_large_text(std::string_view url, std::optional<std::size_t> size) {
    const auto shown = net::url_for_display(url);
    if (size) {
        return fmt::format("content from {} is {} bytes, more than the limit of {} bytes (64 MiB)", shown, *size,
                           MAX_CONTENT_BYTES);
    }
    return fmt::format("content from {} is more than the limit of {} bytes (64 MiB)", shown, MAX_CONTENT_BYTES);
}

net::HttpRequest capped_get(std::string url) {
    net::HttpRequest request;
    request.url = std::move(url);
    request.max_body_bytes = MAX_CONTENT_BYTES;
    return request;
}

net::Task<std::expected<std::string, std::string>> read_capped_body(net::HttpResponse& response) {
    if (const auto length = response.content_length(); length && *length > MAX_CONTENT_BYTES)
        co_return std::unexpected(too_large_text(response.final_url(), length));
    auto body = co_await response.body();
    if (body) co_return std::move(*body);
    if (body.error().kind == net::HttpErrorKind::TooLarge)
        co_return std::unexpected(too_large_text(response.final_url(), std::nullopt));
    co_return std::unexpected(std::move(body.error().message));
}

net::Bytes to_bytes(std::string_view text) { return net::Bytes(text.begin(), text.end()); }

}  // namespace nerim::content
