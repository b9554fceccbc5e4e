#include "content/ipns.hpp"

#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log/log.hpp"
#include "net/charset.hpp"
#include "net/eth_rpc.hpp"
#include "net/race.hpp"
#include "net/url.hpp"
#include "net/url_encoding.hpp"
#include "outside_json/outside_json.hpp"
#include "resolver/resolver.hpp"

namespace nerim::content::ipns {
namespace {

// IPNS is part of the IPFS side of the program, and its log lines read together with the
// IPFS fetch's.
constexpr std::string_view LOG_TARGET = "nerim::content::ipfs";
constexpr std::string_view IPFS_PREFIX = "/ipfs/";
// The node's answer is one small JSON object.
constexpr std::size_t MAX_RESOLVE_ANSWER_BYTES = std::size_t{1} << 20;

std::string ipns_url(std::string_view gateway, std::string_view name, std::string_view path) {
    return fmt::format("{}/ipns/{}{}", gateway, name, path);
}

// The path that an answer of the node names, when it is an IPFS path with something after
// the prefix; a bare "/ipfs/" names no content.
std::optional<std::string> ipfs_path_of(std::string_view answer) {
    const auto json = outside_json::parse(answer);
    if (!json || !json->is_object()) return std::nullopt;
    const auto path = json->find("Path");
    if (path == json->end() || !path->is_string()) return std::nullopt;
    const auto& text = path->get_ref<const std::string&>();
    if (text.size() <= IPFS_PREFIX.size() || !text.starts_with(IPFS_PREFIX)) return std::nullopt;
    return text.substr(IPFS_PREFIX.size());
}

enum class Entrant { Local, Public };

// One gateway of the race; a failure is "{gateway}: ..." or "{gateway} returned ...".
net::Task<ipfs::FetchResult> try_gateway(Entrant entrant, std::string url, std::string gateway,
                                         net::HttpClient client) {
    const auto shown_gateway = net::url_for_display(gateway);
    if (entrant == Entrant::Local) log::info(LOG_TARGET, "IPNS trying local: {}", net::url_for_display(url));
    else log::info(LOG_TARGET, "IPNS trying gateway: {}", net::url_for_display(url));
    auto response = co_await client.send(capped_get(url));
    if (!response)
        co_return std::unexpected(
            fetch_error(response.error(), fmt::format("{}: {}", gateway, response.error().message)));
    if (!response->is_success()) {
        const auto status = response->status_text();
        if (entrant == Entrant::Local) log::warn(LOG_TARGET, "IPNS local returned {}", status);
        else log::warn(LOG_TARGET, "IPNS gateway {} returned {}", shown_gateway, status);
        co_return std::unexpected(
            status_error(response->status(), fmt::format("{} returned HTTP {}", gateway, status)));
    }
    auto content_type = ipfs::response_content_type(response->headers());
    auto body = co_await read_capped_body(*response);
    if (!body)
        co_return std::unexpected(FetchError{body.error().kind, fmt::format("{}: {}", gateway, body.error().message)});
    if (ipfs::is_block_page(content_type, net::as_bytes(*body)))
        co_return std::unexpected(
            FetchError{FetchError::Kind::BadAnswer, fmt::format("{} returned a blocked content page", gateway)});
    co_return ipfs::FetchedContent{std::move(*body), std::move(content_type), std::move(gateway)};
}

}  // namespace

IpnsFetcher::IpnsFetcher(IpnsEndpoints endpoints, ipfs::IpfsFetcher ipfs, IpnsTimeouts timeouts)
    : endpoints_(std::move(endpoints)), ipfs_(std::move(ipfs)), timeouts_(timeouts) {}

net::Task<PageResult> IpnsFetcher::fetch(std::string name, std::string path, std::string dir) const {
    path = rooted_path(path);
    log::info(LOG_TARGET, "IPNS resolving: {}", name);

    ipfs::FetchResult content;
    if (auto resolved = co_await resolve_local(name))
        content = co_await ipfs_.fetch(std::move(*resolved), path, MAX_CONTENT_BYTES);
    else content = co_await race_gateways(name, path);
    if (!content) co_return std::unexpected(std::move(content.error()));

    // The base stays on "/ipns/<name>" even when the node resolved it: links are relative to
    // the name the user asked for.
    auto base_url = ipns_url(content->gateway, name, rooted_path(dir));
    co_return FetchedPage{std::move(content->bytes), std::move(content->content_type), std::move(base_url),
                          std::nullopt};
}

net::Task<std::optional<std::string>> IpnsFetcher::resolve_local(std::string name) const {
    // The node's RPC API gets no program headers: no User-Agent, nothing on the empty POST.
    net::HttpClient client({.connect_timeout = timeouts_.local_connect, .total_timeout = timeouts_.local_total});
    const auto url =
        fmt::format("{}/api/v0/name/resolve?arg={}&nocache=false", endpoints_.local_api(), net::percent_encode(name));
    log::info(LOG_TARGET, "IPNS local resolve: {}", net::url_for_display(url));

    net::HttpRequest request{.method = net::HttpMethod::Post, .url = url};
    request.max_body_bytes = MAX_RESOLVE_ANSWER_BYTES;
    auto response = co_await client.send(std::move(request));
    if (!response) {
        log::info(LOG_TARGET, "IPNS local resolve unavailable: {}", response.error().message);
        co_return std::nullopt;
    }
    if (!response->is_success()) {
        log::warn(LOG_TARGET, "IPNS local resolve returned {}", response->status_text());
        co_return std::nullopt;
    }
    const auto content_type = ipfs::response_content_type(response->headers());
    const auto body = co_await response->body();
    if (!body) co_return std::nullopt;
    auto read = net::runtime().offload_when_large(
        body->size(), [&] { return ipfs_path_of(net::charset::decode(net::as_bytes(*body), content_type)); });
    auto resolved = co_await std::move(read);
    if (!resolved) co_return std::nullopt;
    // The node's path goes into the IPFS gateways' URLs as a record's CID does, and is parsed as
    // one: a path that is no CID, or climbs out of it, is no usable answer.
    if (auto fault = resolver::unfetchable(resolver::Ipfs{*resolved})) {
        log::warn(LOG_TARGET, "IPNS local resolve of {} is not usable: {}", name, *fault);
        co_return std::nullopt;
    }
    log::info(LOG_TARGET, "IPNS local resolve: {} -> {}", name, *resolved);
    co_return resolved;
}

net::Task<ipfs::FetchResult> IpnsFetcher::race_gateways(std::string name, std::string path) const {
    log::info(LOG_TARGET, "IPNS no local node, racing gateways in parallel");
    net::HttpClient client(
        {.total_timeout = timeouts_.race_total, .user_agent = std::string(CONTENT_USER_AGENT), .max_redirects = 3});

    std::vector<net::Task<ipfs::FetchResult>> tries;
    const auto local = endpoints_.local_gateway();
    tries.push_back(try_gateway(Entrant::Local, ipns_url(local, name, path), local, client));
    for (const auto& gateway : endpoints_.public_gateways)
        tries.push_back(try_gateway(Entrant::Public, ipns_url(gateway, name, path), gateway, client));
    FetchError none_answered{FetchError::Kind::NoSource, "all IPNS gateways failed"};
    co_return co_await net::race(std::move(tries), std::move(none_answered));
}

}  // namespace nerim::content::ipns
