// Navigation of what the user typed: a name (with or without a scheme prefix) is taken from
// the domain cache or resolved, its content fetched, the visit recorded. A failure names the
// stage it happened at, so the page can show the right error view.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "content/domain_cache.hpp"
#include "content/fetch.hpp"
#include "net/runtime.hpp"
#include "resolver/registry.hpp"
#include "resolver/resolver.hpp"
#include "store/record_codec.hpp"
#include "store/store.hpp"

namespace nerim::content {

// The failure of a navigation of a typed name.
struct NavigateError {
    std::string stage;                   // "resolve" or "fetch"
    std::string message;                 // the resolver's or the fetch's own text
    std::optional<std::string> system;   // fetch only: the naming system that resolved the name
    std::optional<std::string> content;  // fetch only: what the name points at, e.g. "ipfs://<cid>"

    bool operator==(const NavigateError&) const = default;
};

// No naming system produced a resolution.
NavigateError resolve_error(const resolver::ResolverError& error);

// The path argument was refused before anything was resolved: nothing was.
NavigateError invalid_path(std::string message);

// The name resolved but its content could not be fetched.
NavigateError content_fetch_error(std::string message, std::string system, const resolver::ContentTarget& target);

// {"stage","message","system","content"}, an absent member as null.
store::AnswerJson navigate_error_to_json(const NavigateError& error);

using NavigateAnswer = std::expected<NavigateResult, NavigateError>;

// Where content comes from: the built-in fetch unless a test gives another.
using FetchContent = std::function<net::Task<NavigateOutcome>(resolver::ContentTarget target, std::string path)>;

// What a navigation works with; the referenced parts outlive every navigation.
struct Navigation {
    resolver::ResolverRegistry& registry;
    DomainCache& cache;
    store::Stores& stores;
    FetchContent fetch = fetch_content;
};

// The path is held to the rule of check_path_argument before anything else happens; a refused
// one is answered at stage "resolve" and leaves no trace. The cache key and the history domain
// are the domain as given, prefix included, less any user-info (without_user_info). A failure
// leaves one INFO line "nav: {name} failed at {stage}: {message}".
// A resolution is cached before its content is fetched, so a failed fetch is retried later
// without resolving again. Only a shown page is recorded in the history, on the stores' writer
// right after the answer (see store::record_visit_later).
net::Task<NavigateAnswer> navigate_to_domain(Navigation navigation, std::string domain, std::string path);

// An IPFS CID ("ipfs") or IPNS name ("ipns", a CID or a host name) given directly: no
// resolution, no cache. The path is empty or starts with "/" and climbs nowhere; arguments
// that fail these checks are refused before anything is fetched, logged or recorded. The visit
// is recorded under "<protocol>/<cid>"; the answer carries no naming system.
net::Task<NavigateOutcome> fetch_direct(FetchContent fetch, store::Stores& stores, std::string protocol,
                                        std::string cid, std::string path);

// The one "nav: ..." summary line of a page handed to the shell page.
void log_navigation(std::string_view domain, std::string_view path, const std::optional<std::string>& system,
                    const NavigateResult& result);

}  // namespace nerim::content
