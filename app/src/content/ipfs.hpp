// IPFS content over HTTP gateways: the user's own node first, then public path gateways in
// order, skipping block pages and retrying a directory listing on its index page.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "content/fetched_page.hpp"
#include "content/local_node.hpp"
#include "net/bytes.hpp"
#include "net/http_client.hpp"
#include "net/runtime.hpp"

namespace nerim::content::ipfs {

struct FetchedContent {
    std::string bytes;  // the body as received
    std::string content_type;
    std::string gateway;  // base URL of the gateway that served it
};

using FetchResult = std::expected<FetchedContent, FetchError>;

// Public path gateways ("{origin}/ipfs/{cid}{path}" over TLS), tried in this order.
std::vector<std::string> default_public_gateways();

struct FetchTimeouts {
    std::chrono::milliseconds local_connect{300};
    std::chrono::milliseconds total{8'000};  // per request, connect to last body byte
};

// Bodies are held whole in memory (and in the loopback gateway's cache), so they are capped: at
// this for what the loopback gateway serves, at MAX_CONTENT_BYTES for a page.
inline constexpr std::size_t MAX_BODY_BYTES = std::size_t{256} << 20;

// The content type of an accepted answer: the first Content-Type value when it is printable
// ASCII (or TAB), else "text/html".
std::string response_content_type(const net::Headers& headers);

// Does a gateway's answer say that the content is blocked? Looks at the first 8 KiB of HTML.
bool is_block_page(std::string_view content_type, net::ByteView body);

// Does the body look like a gateway's generated directory listing? Its markers are ASCII, which
// no other character turns into when text is lower-cased, so the bytes are searched as they are
// with ASCII letters in either case: what decoding and lower-casing the whole body would find.
bool is_directory_listing(std::string_view body);

// "/docs//" -> "/docs/index.html"; "" and "/" -> "/index.html".
std::string listing_retry_path(std::string_view path);

class IpfsFetcher {
public:
    explicit IpfsFetcher(std::vector<std::string> public_gateways = default_public_gateways(),
                         std::function<std::string()> local_gateway = local_gateway_url, FetchTimeouts timeouts = {});

    // One fetch, with one retry on "index.html" when the answer is a directory listing. A body
    // over `cap` bytes ends the fetch as it arrives (a TooLarge error).
    net::Task<FetchResult> fetch(std::string cid, std::string path, std::size_t cap = MAX_BODY_BYTES) const;

    // One pass: the local node, then each public gateway.
    net::Task<FetchResult> fetch_via_gateways(std::string cid, std::string path,
                                              std::size_t cap = MAX_BODY_BYTES) const;

private:
    std::vector<std::string> public_gateways_;
    std::function<std::string()> local_gateway_;
    FetchTimeouts timeouts_;
};

// The fetch with the built-in gateways: what navigation and the loopback gateway use.
net::Task<FetchResult> fetch_ipfs(std::string cid, std::string path);

}  // namespace nerim::content::ipfs
