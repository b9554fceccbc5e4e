/*
 * Turns a web address and a requested path into one GET and returns the answer as a page. The
 * joined address is parsed first, and its normalized form is the one requested. The page carries
 * two addresses taken from the URL reached after redirects: that URL itself and its directory. A
 * bad address, a failed request, an error status and an unreadable body each end the fetch with an
 * error.
 */
#include "content/http.hpp"

#include <fmt/format.h>

#include "content/ipfs.hpp"
#include "log/log.hpp"
#include "net/eth_rpc.hpp"
#include "net/url.hpp"

namespace nerim::content::http {
namespace {

constexpr std::string_view LOG_TARGET = "nerim::content::http";

}  // namespace

std::string request_url(std::string_view url, std::string_view path) {
    if (path == "/") return std::string(url);
    while (url.ends_with('/')) url.remove_suffix(1);
    return std::string(url) + rooted_path(path);
}

std::string base_of(std::string_view final_url) {
    const auto slash = final_url.rfind('/');
    if (slash == std::string_view::npos) return std::string(final_url);
    return std::string(final_url.substr(0, slash + 1));
}

HttpFetcher::HttpFetcher(std::chrono::milliseconds total_timeout, std::optional<std::string> ca_file,
                         std::optional<std::string> proxy)
    : total_timeout_(total_timeout), ca_file_(std::move(ca_file)), proxy_(std::move(proxy)) {}

// The parameters are taken by value because the coroutine still needs them after it has suspended.
net::Task<PageResult> HttpFetcher::fetch(std::string url, std::string path) const {
    // Read as a browser reads it, so that a name in Unicode script is asked for by its A-label.
    const auto joined = request_url(url, path);
    const auto parsed = net::Url::parse(joined);
    if (!parsed)
        co_return std::unexpected(FetchError{
            FetchError::Kind::BadAnswer,
            fmt::format("{} is not a valid web address: {}", net::url_for_display(joined), parsed.error().text)});
    const auto target = parsed->href();
    log::info(LOG_TARGET, "HTTP fetching: {}", net::url_for_display(target));

    net::HttpClient client({.total_timeout = total_timeout_,
                            .user_agent = std::string(CONTENT_USER_AGENT),
                            .proxy = proxy_,
                            .ca_file = ca_file_});
    auto response = co_await client.send(capped_get(target));
    if (!response) co_return std::unexpected(fetch_error(response.error()));
    // Only client and server errors fail: a 304, or a redirect without a location, is a page.
    if (auto error = response->error_for_status()) co_return std::unexpected(fetch_error(*error));

    auto direct_url = response->final_url();
    auto content_type = ipfs::response_content_type(response->headers());
    auto body = co_await read_capped_body(*response);
    if (!body) co_return std::unexpected(std::move(body.error()));
    // base_of reads direct_url, so it has to run before the next statement moves that string into
    // the page.
    auto base_url = base_of(direct_url);
    co_return FetchedPage{std::move(*body), std::move(content_type), std::move(base_url), std::move(direct_url)};
}

}  // namespace nerim::content::http
