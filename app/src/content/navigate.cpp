#include "content/navigate.hpp"

#include <fmt/format.h>

#include "content/request_path.hpp"
#include "content/scheme_prefix.hpp"
#include "log/log.hpp"
#include "net/eth_rpc.hpp"
#include "net/url.hpp"
#include "store/history.hpp"

namespace nerim::content {
namespace {

constexpr std::string_view LOG_TARGET = "nerim::content::navigate";

std::string describe(const resolver::ContentTarget& target) {
    return std::visit(
        [](const auto& kind) -> std::string {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, resolver::Ipfs>) return "ipfs://" + kind.cid;
            else if constexpr (std::is_same_v<Kind, resolver::IpnsPath>) return "ipns://" + kind.name;
            else if constexpr (std::is_same_v<Kind, resolver::Arweave>) return "ar://" + kind.id;
            else if constexpr (std::is_same_v<Kind, resolver::Http>) return kind.url;
            else return "an agent manifest";
        },
        target);
}

// A resolver's web address may carry user:password@, which stays out of the log; an agent card
// is summed up, its whole manifest left to the DEBUG line.
std::string loggable(const resolver::ContentTarget& target) {
    if (const auto* http = std::get_if<resolver::Http>(&target))
        return resolver::debug_text(resolver::Http{net::url_for_display(http->url)});
    if (const auto* agent = std::get_if<resolver::Agent>(&target)) return resolver::agent_summary(*agent->manifest);
    return resolver::debug_text(target);
}

// The one line a failed navigation leaves, so the diagnostics report can say what went wrong.
void log_failure(std::string_view name, std::string_view stage, std::string_view message) {
    log::info(LOG_TARGET, "nav: {} failed at {}: {}", name, stage, message);
}

// A prefixed name through its forced naming system only, any other on the normal road.
net::Task<resolver::ResolveResult> resolve_name(resolver::ResolverRegistry& registry, std::string_view domain) {
    const auto [forced, rest] = split_scheme_prefix(domain);
    if (forced) return registry.resolve_forced(std::string(rest), std::string(*forced));
    return registry.resolve_domain(std::string(rest));
}

// The cached resolution of the domain, or a fresh one that is cached at once.
net::Task<resolver::ResolveResult> resolution_of(Navigation& navigation, const std::string& domain) {
    if (auto cached = navigation.cache.get(domain)) {
        log::info(LOG_TARGET, "Cache hit for {}", domain);
        co_return std::move(*cached);
    }
    auto resolved = co_await resolve_name(navigation.registry, domain);
    if (!resolved) co_return resolved;
    log::info(LOG_TARGET, "Resolved {} via {} -> {}", domain, resolved->system, loggable(resolved->target));
    // The manifest in full is for DEBUG, and as long as the log's line bound lets it be.
    if (std::holds_alternative<resolver::Agent>(resolved->target) && log::enabled(log::Level::Debug, LOG_TARGET))
        log::debug(LOG_TARGET, "Agent card of {}: {}", domain, resolver::debug_text(resolved->target));
    navigation.cache.insert(domain, resolved->clone());
    co_return resolved;
}

// The visit is saved right after the answer, on the stores' writer: the page never waits for the
// disk, and a failed history save never fails the navigation that showed the page.
void record_shown_page(store::Stores& stores, const std::string& domain, const std::string& path,
                       const NavigateResult& result) {
    store::record_visit_later(stores, domain, path, result.title.value_or(domain), result.favicon);
}

// What a direct fetch asks for, checked before anything is fetched, logged or recorded: the
// CID (or IPNS name) becomes part of an upstream URL and of the history, and so does the path.
std::expected<resolver::ContentTarget, std::string> direct_target(std::string_view protocol, std::string cid,
                                                                  std::string_view path) {
    if (protocol != "ipfs" && protocol != "ipns") return std::unexpected(fmt::format("Unknown protocol: {}", protocol));
    if (protocol == "ipfs" && !resolver::is_cid_text(cid)) return std::unexpected("Not an IPFS CID");
    if (protocol == "ipns" && !resolver::is_ipns_name(cid))
        return std::unexpected("Not an IPNS name: neither a CID nor a host name");
    if (auto checked = check_path_argument(path); !checked) return std::unexpected(std::move(checked.error()));
    if (protocol == "ipfs") return resolver::Ipfs{std::move(cid)};
    return resolver::IpnsPath{std::move(cid)};
}

}  // namespace

NavigateError resolve_error(const resolver::ResolverError& error) {
    return {"resolve", error.display(), std::nullopt, std::nullopt};
}

NavigateError invalid_path(std::string message) { return {"resolve", std::move(message), std::nullopt, std::nullopt}; }

NavigateError content_fetch_error(std::string message, std::string system, const resolver::ContentTarget& target) {
    return {"fetch", std::move(message), std::move(system), describe(target)};
}

store::AnswerJson navigate_error_to_json(const NavigateError& error) {
    store::AnswerJson json = store::AnswerJson::object();
    json["stage"] = error.stage;
    json["message"] = error.message;
    json["system"] = store::text_or_null(error.system);
    json["content"] = store::text_or_null(error.content);
    return json;
}

void log_navigation(std::string_view domain, std::string_view path, const std::optional<std::string>& system,
                    const NavigateResult& result) {
    const std::string_view render = result.agent ? "agent" : result.direct_url ? "webview" : "blob";
    const std::string url = result.direct_url ? net::url_for_display(*result.direct_url) : "-";
    log::info(LOG_TARGET, "nav: domain={} path={} system={} content_system={} render={} url={}", domain, path,
              system.value_or("?"), result.content_system.empty() ? "?" : result.content_system, render, url);
}

net::Task<NavigateAnswer> navigate_to_domain(Navigation navigation, std::string domain, std::string path) {
    // The path becomes part of an upstream URL and of the history, as a direct fetch's does.
    if (auto checked = check_path_argument(path); !checked) co_return std::unexpected(invalid_path(checked.error()));
    domain = without_user_info(domain);
    log::info(LOG_TARGET, "Navigating to domain={} path={}", domain, path);
    auto resolution = co_await resolution_of(navigation, domain);
    if (!resolution) {
        auto failure = resolve_error(resolution.error());
        log_failure(domain, failure.stage, failure.message);
        co_return std::unexpected(std::move(failure));
    }

    auto page = co_await navigation.fetch(resolution->target, path);
    if (!page) {
        auto failure = content_fetch_error(std::move(page.error()), resolution->system, resolution->target);
        log_failure(domain, failure.stage, failure.message);
        co_return std::unexpected(std::move(failure));
    }

    page->system = resolution->system;
    log_navigation(domain, path, page->system, *page);
    record_shown_page(navigation.stores, domain, path, *page);
    co_return std::move(*page);
}

net::Task<NavigateOutcome> fetch_direct(FetchContent fetch, store::Stores& stores, std::string protocol,
                                        std::string cid, std::string path) {
    auto target = direct_target(protocol, cid, path);
    if (!target) co_return std::unexpected(std::move(target.error()));
    log::info(LOG_TARGET, "Direct fetch: {}://{}{}", protocol, cid, path);

    const auto domain = fmt::format("{}/{}", protocol, cid);
    auto page = co_await fetch(std::move(*target), path);
    if (!page) {
        log_failure(domain, "fetch", page.error());
        co_return page;
    }

    log_navigation(domain, path, std::nullopt, *page);
    record_shown_page(stores, domain, path, *page);
    co_return page;
}

}  // namespace nerim::content
