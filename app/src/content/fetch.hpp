// Navigation's one entry into content retrieval: a content target and a requested path turn
// into the record the shell page shows. IPFS pages come with their loopback address (and go
// into the loopback gateway's cache first), web pages with their final URL, IPNS and Arweave
// pages as a body rewritten for the sandboxed frame, agent cards at once.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "content/arweave.hpp"
#include "content/fetched_page.hpp"
#include "content/gateway.hpp"
#include "content/http.hpp"
#include "content/ipfs.hpp"
#include "content/ipns.hpp"
#include "content/page_html.hpp"
#include "net/runtime.hpp"
#include "resolver/resolver.hpp"
#include "store/agent_manifest.hpp"
#include "store/record_codec.hpp"

namespace nerim::content {

struct NavigateResult {
    std::string body = {};  // decoded text, rewritten for the frame when it has no direct URL; empty for an agent
    std::string content_type = {};
    std::optional<std::string> favicon = {};
    std::optional<std::string> title = {};
    std::optional<std::string> direct_url = {};  // loaded directly in a content webview (IPFS and HTTP)
    std::optional<store::AgentManifest> agent = {};
    std::optional<std::string> system = {};  // filled in by navigation
    std::string content_system = {};         // "ipfs", "ipns", "arweave", "http" or "agent"

    bool operator==(const NavigateResult&) const = default;
};

// Every key in field order, an absent value as null. The texts are moved into the value: a page's
// body becomes the answer without being copied.
store::AnswerJson navigate_result_to_json(NavigateResult result);
inline void to_json(store::AnswerJson& out, const NavigateResult& result) { out = navigate_result_to_json(result); }
inline void to_json(store::AnswerJson& out, NavigateResult&& result) {
    out = navigate_result_to_json(std::move(result));
}

using NavigateOutcome = std::expected<NavigateResult, std::string>;

// The public subdomain gateway's host: "https://<cidv1>.<host><path>".
inline constexpr std::string_view DEFAULT_SUBDOMAIN_GATEWAY = "ipfs.dweb.link";

// "https://<cidv1>.<host><path>" with "/" for an empty path; none for a text that is no CID.
std::optional<std::string> subdomain_gateway_url(std::string_view cid, std::string_view path,
                                                 std::string_view host = DEFAULT_SUBDOMAIN_GATEWAY);

// The directory of a path: up to and including its last slash, "/" without one.
std::string directory_of(std::string_view path);

// Where IPFS pages are handed to the loopback gateway.
struct Loopback {
    // The page's loopback URL, none when the gateway does not run or the CID does not parse.
    std::function<std::optional<std::string>(std::string_view cid, std::string_view path)> url =
        [](std::string_view cid, std::string_view path) { return gateway::gateway_url(cid, path); };
    std::function<void(std::string_view cid, std::string_view path, std::string content_type, std::string body)> cache =
        gateway::cache_gateway_content;
};

struct ContentSources {
    ipfs::IpfsFetcher ipfs = ipfs::IpfsFetcher();
    ipns::IpnsFetcher ipns = ipns::IpnsFetcher();
    arweave::ArweaveFetcher arweave = arweave::ArweaveFetcher();
    http::HttpFetcher http = http::HttpFetcher();
    Loopback loopback = {};
    std::string subdomain_gateway = std::string(DEFAULT_SUBDOMAIN_GATEWAY);
};

class ContentFetcher {
public:
    explicit ContentFetcher(ContentSources sources = {});

    // Fails with the branch's own error text. A path that is not empty and does not start
    // with "/" is read as if it did.
    net::Task<NavigateOutcome> fetch(resolver::ContentTarget target, std::string path) const;

    const ContentSources& sources() const { return sources_; }

private:
    net::Task<PageResult> fetch_ipfs_page(std::string cid, std::string path, std::string dir) const;

    ContentSources sources_;
};

// The fetch with the built-in gateways.
net::Task<NavigateOutcome> fetch_content(resolver::ContentTarget target, std::string path);

}  // namespace nerim::content
