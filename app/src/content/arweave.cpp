/*
 * Fetches an Arweave transaction by asking each gateway in turn until one answers with a success
 * status. The loop keeps two failures apart: an exchange that broke is remembered as an error,
 * while an error status is only logged. After the loop a remembered error ends the fetch, and only
 * without one does the bare request run. Both ways to success end in page_of, which reads the body
 * under the shared cap and attaches the base URL.
 */
#include "content/arweave.hpp"

#include <fmt/format.h>

#include "content/ipfs.hpp"
#include "log/log.hpp"
#include "net/eth_rpc.hpp"
#include "net/url.hpp"

namespace nerim::content::arweave {
namespace {

constexpr std::string_view LOG_TARGET = "nerim::content::arweave";

// "abc" with path "/" gives "{gateway}/abc", and with "img/a.png" gives "{gateway}/abc/img/a.png".
std::string transaction_url(std::string_view gateway, std::string_view tx, std::string_view path) {
    if (path.empty() || path == "/") return fmt::format("{}/{}", gateway, tx);
    return fmt::format("{}/{}{}", gateway, tx, rooted_path(path));
}

// The page once a status has been accepted; a body that cannot be read ends the whole fetch.
net::Task<PageResult> page_of(net::HttpResponse response, std::string base_url) {
    auto content_type = ipfs::response_content_type(response.headers());
    auto body = co_await read_capped_body(response);
    if (!body) co_return std::unexpected(std::move(body.error()));
    co_return FetchedPage{std::move(*body), std::move(content_type), std::move(base_url), std::nullopt};
}

}  // namespace

std::vector<std::string> default_gateways() { return {"https://arweave.net", "https://ar-io.net"}; }

ArweaveFetcher::ArweaveFetcher(std::vector<std::string> gateways, std::chrono::milliseconds total_timeout)
    : gateways_(std::move(gateways)), total_timeout_(total_timeout) {}

// The coroutine reads gateways_ after it has been suspended, so the fetcher must outlive the task.
net::Task<PageResult> ArweaveFetcher::fetch(std::string tx, std::string path) const {
    if (gateways_.empty())
        co_return std::unexpected(FetchError{FetchError::Kind::NoSource, "no Arweave gateway configured"});
    net::HttpClient client({.total_timeout = total_timeout_, .user_agent = std::string(CONTENT_USER_AGENT)});
    // Built from the first gateway whichever one answers, and without the requested path.
    const auto base_url = fmt::format("{}/{}/", gateways_.front(), tx);
    std::optional<FetchError> last_transport_error;

    for (const auto& gateway : gateways_) {
        const auto url = transaction_url(gateway, tx, path);
        log::info(LOG_TARGET, "Arweave trying gateway: {}", net::url_for_display(url));
        auto response = co_await client.send(capped_get(url));
        if (!response) {
            log::warn(LOG_TARGET, "Arweave gateway {} failed: {}", net::url_for_display(gateway),
                      response.error().message);
            // Overwrites an earlier one, so the caller sees the last broken exchange.
            last_transport_error = fetch_error(response.error());
            continue;
        }
        if (!response->is_success()) {
            log::warn(LOG_TARGET, "Arweave gateway {} returned {}", net::url_for_display(gateway),
                      response->status_text());
            continue;
        }
        co_return co_await page_of(std::move(*response), base_url);
    }
    // One broken exchange is enough to skip the bare request: a timeout at the first gateway and a
    // 404 at the second report the timeout.
    if (last_transport_error) co_return std::unexpected(std::move(*last_transport_error));
    co_return co_await fetch_bare(client, std::move(tx));
}

// Every gateway had the transaction's path answered with an error status: the transaction
// itself may still exist, so ask the first gateway for it, without the path.
net::Task<PageResult> ArweaveFetcher::fetch_bare(net::HttpClient client, std::string tx) const {
    auto response = co_await client.send(capped_get(fmt::format("{}/{}", gateways_.front(), tx)));
    if (!response) co_return std::unexpected(fetch_error(response.error()));
    if (auto error = response->error_for_status()) co_return std::unexpected(fetch_error(*error));
    co_return co_await page_of(std::move(*response), fmt::format("{}/{}/", gateways_.front(), tx));
}

}  // namespace nerim::content::arweave
