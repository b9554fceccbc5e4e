#include "content/navigate.hpp"

// GCC 12 misreads Asio's coroutine frame allocator (aligned_alloc paired with its own
// operator delete) as a mismatched pair; the pairing is Asio's and correct.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fmt/format.h>

#include "content/scheme_prefix.hpp"
#include "log/log.hpp"
#include "net/eth_rpc.hpp"
#include "store/history.hpp"

namespace nerim::content {
namespace {

constexpr std::string_view LOG_TARGET = "nerim::commands";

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
    log::info(LOG_TARGET, "Resolved {} via {} -> {}", domain, resolved->system, resolver::debug_text(resolved->target));
    navigation.cache.insert(domain, resolved->clone());
    co_return resolved;
}

// A failed history save never fails the navigation that showed the page.
void record_shown_page(store::Stores& stores, const std::string& domain, const std::string& path,
                       const NavigateResult& result) {
    (void)store::record_visit(stores, domain, path, result.title.value_or(domain), result.favicon);
}

std::optional<resolver::ContentTarget> direct_target(std::string_view protocol, std::string cid) {
    if (protocol == "ipfs") return resolver::Ipfs{std::move(cid)};
    if (protocol == "ipns") return resolver::IpnsPath{std::move(cid)};
    return std::nullopt;
}

}  // namespace

NavigateError resolve_error(const resolver::ResolverError& error) {
    return {"resolve", error.display(), std::nullopt, std::nullopt};
}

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
    log::info(LOG_TARGET, "Navigating to domain={} path={}", domain, path);
    auto resolution = co_await resolution_of(navigation, domain);
    if (!resolution) co_return std::unexpected(resolve_error(resolution.error()));

    auto page = co_await navigation.fetch(resolution->target, path);
    if (!page)
        co_return std::unexpected(content_fetch_error(std::move(page.error()), resolution->system, resolution->target));

    page->system = resolution->system;
    log_navigation(domain, path, page->system, *page);
    record_shown_page(navigation.stores, domain, path, *page);
    co_return std::move(*page);
}

net::Task<NavigateOutcome> fetch_direct(FetchContent fetch, store::Stores& stores, std::string protocol,
                                        std::string cid, std::string path) {
    log::info(LOG_TARGET, "Direct fetch: {}://{}{}", protocol, cid, path);
    auto target = direct_target(protocol, cid);
    if (!target) co_return std::unexpected(fmt::format("Unknown protocol: {}", protocol));

    auto page = co_await fetch(std::move(*target), path);
    if (!page) co_return page;

    const auto domain = fmt::format("{}/{}", protocol, cid);
    log_navigation(domain, path, std::nullopt, *page);
    record_shown_page(stores, domain, path, *page);
    co_return page;
}

}  // namespace nerim::content
