#include "content/fetch.hpp"

#include <fmt/format.h>

#include "net/charset.hpp"
#include "net/cid.hpp"
#include "net/url_encoding.hpp"

namespace nerim::content {
namespace {

bool is_html(std::string_view content_type) { return content_type.find("text/html") != std::string_view::npos; }

NavigateResult agent_result(const store::AgentManifest& manifest) {
    NavigateResult result;
    result.content_type = "application/json";
    result.title = manifest.name;
    result.agent = manifest.clone();
    result.content_system = "agent";
    return result;
}

// What every fetched page goes through: decoding, the frame rewrite, title and icon.
NavigateResult page_result(const FetchedPage& page, std::string content_system) {
    NavigateResult result;
    result.body = net::charset::decode(net::as_bytes(page.bytes), page.content_type);
    if (is_html(page.content_type)) {
        // Pages with a direct URL are loaded by address; only framed pages are rewritten.
        if (!page.direct_url) result.body = rewrite_html(result.body, page.base_url);
        result.favicon = extract_favicon(result.body, page.base_url);
        result.title = extract_title(result.body);
    }
    result.content_type = page.content_type;
    result.direct_url = page.direct_url;
    result.content_system = std::move(content_system);
    return result;
}

std::string content_system_of(const resolver::ContentTarget& target) {
    return std::visit(
        [](const auto& kind) -> std::string {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, resolver::Ipfs>) return "ipfs";
            else if constexpr (std::is_same_v<Kind, resolver::IpnsPath>) return "ipns";
            else if constexpr (std::is_same_v<Kind, resolver::Arweave>) return "arweave";
            else if constexpr (std::is_same_v<Kind, resolver::Http>) return "http";
            else return "agent";
        },
        target);
}

}  // namespace

store::AnswerJson navigate_result_to_json(NavigateResult result) {
    store::AnswerJson json = store::AnswerJson::object();
    // Room for every member at once: a member list that grows copies its members (their keys are
    // constant, so they cannot be moved), the page's body among them.
    json.get_ref<store::AnswerJson::object_t&>().reserve(8);
    json["body"] = std::move(result.body);
    json["content_type"] = std::move(result.content_type);
    json["favicon"] = store::text_or_null(result.favicon);
    json["title"] = store::text_or_null(result.title);
    json["direct_url"] = store::text_or_null(result.direct_url);
    json["agent"] = result.agent ? store::agent_manifest_to_json(*result.agent) : store::AnswerJson(nullptr);
    json["system"] = store::text_or_null(result.system);
    json["content_system"] = std::move(result.content_system);
    return json;
}

std::optional<std::string> subdomain_gateway_url(std::string_view cid, std::string_view path, std::string_view host) {
    const auto v1 = net::cid_to_v1(cid);
    if (!v1) return std::nullopt;
    return fmt::format("https://{}.{}{}", *v1, host, path.empty() ? "/" : path);
}

std::string directory_of(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return "/";
    return std::string(path.substr(0, slash + 1));
}

ContentFetcher::ContentFetcher(ContentSources sources) : sources_(std::move(sources)) {}

net::Task<NavigateOutcome> ContentFetcher::fetch(resolver::ContentTarget target, std::string path) const {
    if (const auto* agent = std::get_if<resolver::Agent>(&target)) co_return agent_result(*agent->manifest);

    // A path as typed ("/find?q=a b") goes upstream, and to the webview, as a browser sends it.
    path = net::encode_like_a_browser(rooted_path(path));
    const auto dir = directory_of(path);
    auto content_system = content_system_of(target);

    PageResult page;
    const auto* ipfs = std::get_if<resolver::Ipfs>(&target);
    if (ipfs) page = co_await fetch_ipfs_page(ipfs->cid, path, dir);
    else if (const auto* ipns = std::get_if<resolver::IpnsPath>(&target))
        page = co_await sources_.ipns.fetch(ipns->name, path, dir);
    else if (const auto* arweave = std::get_if<resolver::Arweave>(&target))
        page = co_await sources_.arweave.fetch(arweave->id, path);
    else if (const auto* http = std::get_if<resolver::Http>(&target))
        page = co_await sources_.http.fetch(http->url, path);
    if (!page) co_return std::unexpected(std::move(page.error().message));

    // Reading a large page would hold up the I/O loop: it is read on the worker pool, and its
    // bytes are let go of there too. An IPFS page's bytes go into the loopback gateway's cache,
    // before its address is handed out, so the content webview's first request is answered
    // without a second fetch.
    auto prepared = net::runtime().offload_when_large(page->bytes.size(), [&] {
        auto read = std::move(*page);
        auto result = page_result(read, std::move(content_system));
        if (ipfs) sources_.loopback.cache(ipfs->cid, path, read.content_type, std::move(read.bytes));
        return result;
    });
    co_return co_await std::move(prepared);
}

// An IPFS page, its body held to the page cap while it arrives, with the addresses a webview can
// load it at.
net::Task<PageResult> ContentFetcher::fetch_ipfs_page(std::string cid, std::string path, std::string dir) const {
    auto content = co_await sources_.ipfs.fetch(cid, path, MAX_CONTENT_BYTES);
    if (!content) co_return std::unexpected(std::move(content.error()));

    // The address a webview can load: the loopback gateway, else the public subdomain
    // gateway, else the gateway that served it (a CID that does not parse has no subdomain).
    const auto address = [&](std::string_view where) {
        if (auto url = sources_.loopback.url(cid, where)) return std::move(*url);
        if (auto url = subdomain_gateway_url(cid, where, sources_.subdomain_gateway)) return std::move(*url);
        return fmt::format("{}/ipfs/{}{}", content->gateway, cid, where);
    };
    co_return FetchedPage{std::move(content->bytes), std::move(content->content_type), address(dir), address(path)};
}

net::Task<NavigateOutcome> fetch_content(resolver::ContentTarget target, std::string path) {
    static const ContentFetcher fetcher;
    return fetcher.fetch(std::move(target), std::move(path));
}

}  // namespace nerim::content
