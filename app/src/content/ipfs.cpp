/*
 * Fetches a CID's content by asking gateways one at a time until one gives a usable answer. A
 * fetch makes one pass over the local node and then the public list, and a second pass for the
 * index page if the first answer is a generated directory listing. Within a pass, a refused
 * connection, an error status or a block page leads on to the next gateway, while a body that
 * fails during reading ends the pass with that error. The text checks that recognize block pages
 * and listings apply to HTML answers only.
 */
#include "content/ipfs.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ascii/ascii.hpp"
#include "content/unicode_text.hpp"
#include "log/log.hpp"

namespace nerim::content::ipfs {
namespace {

constexpr std::string_view LOG_TARGET = "nerim::content::ipfs";
constexpr std::string_view USER_AGENT = "Plexaro/0.1";
// Bytes, not characters: a blocking phrase that starts or ends beyond this point of the page is
// not seen.
constexpr std::size_t BLOCK_PAGE_WINDOW = 8192;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_html(std::string_view content_type) { return contains(content_type, "text/html"); }

std::string ipfs_url(std::string_view gateway, std::string_view cid, std::string_view path) {
    return fmt::format("{}/ipfs/{}{}", gateway, cid, path);
}

// What one accepted (2xx) answer turned into: content; a body that could not be read, which
// ends the whole fetch; or, with neither, a block page to skip.
struct Accepted {
    std::optional<FetchedContent> content;
    std::optional<FetchError> read_error;
};

// Callers test read_error first, then content; finding neither set is how they learn of a block
// page. The response is owned by this coroutine, so it stays alive while the body is read.
net::Task<Accepted> accept(net::HttpResponse response, std::string gateway, std::size_t cap) {
    auto content_type = response_content_type(response.headers());
    auto body = co_await read_capped_body(response, cap);
    Accepted accepted;
    if (!body) accepted.read_error = std::move(body.error());
    else if (!is_block_page(content_type, net::as_bytes(*body)))
        accepted.content = FetchedContent{std::move(*body), std::move(content_type), std::move(gateway)};
    co_return accepted;
}

// Without a connect_timeout the client options keep their own default for connecting, and only the
// total is set.
net::HttpClient make_client(std::optional<std::chrono::milliseconds> connect_timeout, std::chrono::milliseconds total) {
    net::HttpClientOptions options;
    if (connect_timeout) options.connect_timeout = *connect_timeout;
    options.total_timeout = total;
    options.user_agent = std::string(USER_AGENT);
    return net::HttpClient(std::move(options));
}

}  // namespace

// The order counts, since fetch_via_gateways asks them in sequence and stops at the first usable
// answer.
std::vector<std::string> default_public_gateways() {
    return {"https://ipfs.io", "https://dweb.link", "https://4everland.io"};
}

std::string response_content_type(const net::Headers& headers) {
    const auto value = net::find_header(headers, "content-type");
    // Bytes above 0x7e fail on either kind of char: as negative numbers they miss the lower bound,
    // as large ones the upper. A header that is present but empty passes, as there is no character
    // to reject.
    const auto printable = [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); };
    if (value && std::ranges::all_of(*value, printable)) return std::string(*value);
    return "text/html";
}

bool is_block_page(std::string_view content_type, net::ByteView body) {
    if (!is_html(content_type)) return false;
    // The min keeps first() within a body shorter than the window. The phrases below are lower
    // case because they are compared with lower-cased text.
    const auto text = lossy_utf8_lower(net::as_text(body.first(std::min(body.size(), BLOCK_PAGE_WINDOW))));
    return contains(text, "this content is blocked") || contains(text, "contact the site owner to fix the issue");
}

bool is_directory_listing(std::string_view body) {
    // A page without any marker is searched four times from start to end, which is why
    // is_html_listing moves large bodies off the calling thread.
    const auto has = [body](std::string_view marker) { return ascii::contains_ignoring_case(body, marker); };
    return has("<title>index of") || has("a directory of content-addressed files") || has("<title>/ipfs/") ||
           has("<title>/ipns/");
}

std::string listing_retry_path(std::string_view path) {
    while (path.ends_with('/')) path.remove_suffix(1);
    return std::string(path) + "/index.html";
}

IpfsFetcher::IpfsFetcher(std::vector<std::string> public_gateways, std::function<std::string()> local_gateway,
                         FetchTimeouts timeouts)
    : public_gateways_(std::move(public_gateways)), local_gateway_(std::move(local_gateway)), timeouts_(timeouts) {}

// A listing: an HTML answer with a listing's markers. The check reads the whole body, so a large
// one is read on the worker pool.
net::Task<bool> is_html_listing(const FetchedContent& answer) {
    if (!is_html(answer.content_type)) co_return false;
    // This view points into the caller's answer, which must stay alive and unchanged until the
    // check has finished; fetch keeps both of its answers as locals for that reason.
    const std::string_view body = answer.bytes;
    auto check = net::runtime().offload_when_large(body.size(), [body] { return is_directory_listing(body); });
    co_return co_await std::move(check);
}

net::Task<FetchResult> IpfsFetcher::fetch(std::string cid, std::string path, std::size_t cap) const {
    auto first = co_await fetch_via_gateways(cid, path, cap);
    // A failed first pass is returned as it is; only a listing leads to a second one.
    if (!first || !co_await is_html_listing(*first)) co_return first;

    const auto retry_path = listing_retry_path(path);
    log::info(LOG_TARGET, "IPFS detected directory listing, trying {}", retry_path);
    auto retry = co_await fetch_via_gateways(cid, retry_path, cap);
    // The retry replaces the listing only if it is HTML and no listing itself. Otherwise, as when
    // the directory has no index page and the retry fails, the listing already in hand is returned
    // instead of an error.
    if (retry && is_html(retry->content_type) && !co_await is_html_listing(*retry)) co_return retry;
    co_return first;
}

net::Task<FetchResult> IpfsFetcher::fetch_via_gateways(std::string cid, std::string path, std::size_t cap) const {
    // Two clients, so that the short connect limit meant for the local node does not cut off
    // slower public gateways. The total applies to each request: with the defaults, one pass over
    // four gateways that never answer can take about 8 + 3 * 8 = 32 seconds.
    auto public_client = make_client(std::nullopt, timeouts_.total);
    auto local_client = make_client(timeouts_.local_connect, timeouts_.total);
    // Each later failure overwrites the earlier one, so the caller sees the reason of the last
    // gateway that recorded any.
    std::optional<FetchError> last_error;

    // The user's own node: when it is absent or has nothing, fall over without a trace.
    const auto local = local_gateway_();
    const auto local_url = ipfs_url(local, cid, path);
    log::info(LOG_TARGET, "IPFS trying local: {}", local_url);
    // A local node that cannot be reached or answers with an error status leaves last_error empty.
    if (auto response = co_await local_client.send(capped_get(local_url, cap)); response && response->is_success()) {
        auto accepted = co_await accept(std::move(*response), local, cap);
        // The public gateways are not tried after this, for example when the body exceeds the cap.
        if (accepted.read_error) co_return std::unexpected(std::move(*accepted.read_error));
        if (accepted.content) co_return std::move(*accepted.content);
        log::warn(LOG_TARGET, "IPFS local gateway returned a block page, falling over");
        last_error = FetchError{FetchError::Kind::BadAnswer, "local gateway returned a blocked content page"};
    }

    for (const auto& gateway : public_gateways_) {
        const auto url = ipfs_url(gateway, cid, path);
        log::info(LOG_TARGET, "IPFS trying gateway: {}", url);
        auto response = co_await public_client.send(capped_get(url, cap));
        if (!response) {
            log::warn(LOG_TARGET, "IPFS gateway {} failed: {}", gateway, response.error().message);
            last_error = fetch_error(response.error(), fmt::format("{}: {}", gateway, response.error().message));
            continue;
        }
        if (!response->is_success()) {
            const auto status = response->status_text();
            log::warn(LOG_TARGET, "IPFS gateway {} returned {}", gateway, status);
            last_error = status_error(response->status(), fmt::format("{} returned HTTP {}", gateway, status));
            continue;
        }
        auto accepted = co_await accept(std::move(*response), gateway, cap);
        if (accepted.read_error) co_return std::unexpected(std::move(*accepted.read_error));
        if (accepted.content) co_return std::move(*accepted.content);
        log::warn(LOG_TARGET, "IPFS gateway {} returned a block page, falling over", gateway);
        last_error =
            FetchError{FetchError::Kind::BadAnswer, fmt::format("{} returned a blocked content page", gateway)};
    }
    // The fallback applies when nothing was recorded, which takes an empty public list and a local
    // node that gave no success answer.
    co_return std::unexpected(last_error.value_or(FetchError{FetchError::Kind::NoSource, "all IPFS gateways failed"}));
}

net::Task<FetchResult> fetch_ipfs(std::string cid, std::string path) {
    // Built once, on the first call, and kept for the life of the process. The returned task goes
    // on using the fetcher after this function has returned, so a plain local would leave it
    // dangling.
    static const IpfsFetcher fetcher;
    return fetcher.fetch(std::move(cid), std::move(path));
}

}  // namespace nerim::content::ipfs
