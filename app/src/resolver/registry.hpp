// The front of name resolution: routes a name by its top-level domain to the naming systems,
// asks them one after another, and remembers which system answered for a TLD (routes, with
// pinned defaults) and which names recently failed (the negative cache).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net/runtime.hpp"
#include "resolver/resolver.hpp"

namespace nerim::resolver {

using Instant = std::chrono::steady_clock::time_point;
using Clock = std::function<Instant()>;

struct RouteEntry {
    std::string system;
    std::optional<Instant> expires;  // absent: pinned, never expires and is never replaced by learning
};

class ResolverRegistry {
public:
    static constexpr std::chrono::seconds NEGATIVE_TTL{60};
    static constexpr std::chrono::seconds ROUTE_TTL{3600};
    // Names come from outside, so the negative cache keeps at most this many.
    static constexpr std::size_t NEGATIVE_CAPACITY = 10'000;

    // `resolvers` in trial order.
    explicit ResolverRegistry(std::vector<std::shared_ptr<NameResolver>> resolvers,
                              Clock clock = std::chrono::steady_clock::now);

    ResolverRegistry(const ResolverRegistry&) = delete;
    ResolverRegistry& operator=(const ResolverRegistry&) = delete;

    // A route that never expires; replaces any earlier route of the TLD (ASCII lower-cased).
    void route_pin(std::string_view tld, std::string_view system);

    // The normal way to resolve a name as the user typed it. The registry must outlive the task.
    // Either way, a system's answer whose target cannot be fetched as it is (`unfetchable`) counts
    // as that system's UnsupportedContentType failure.
    net::Task<ResolveResult> resolve_domain(std::string name);

    // Through the resolver named `system` only, whatever the TLD; no cache is read or written.
    net::Task<ResolveResult> resolve_forced(std::string name, std::string system);

    const std::vector<std::shared_ptr<NameResolver>>& resolvers() const { return resolvers_; }

    // The stored route of a TLD exactly as given (expired ones included), for start-up checks.
    std::optional<RouteEntry> route(std::string_view tld) const;
    std::size_t route_count() const;
    std::size_t negative_count() const;

private:
    struct NegativeEntry {
        Instant inserted_at;
        bool no_content = false;
        std::list<std::string>::iterator age_order;
    };

    std::shared_ptr<NameResolver> find(std::string_view system) const;
    std::optional<std::string> route_lookup(std::string_view tld) const;
    void route_learn(std::string_view tld, std::string_view system);
    std::optional<bool> negative_lookup(const std::string& name) const;
    void negative_store(const std::string& name, const ResolverError& error);

    std::vector<std::shared_ptr<NameResolver>> resolvers_;
    Clock clock_;

    mutable std::shared_mutex routes_mutex_;
    std::unordered_map<std::string, RouteEntry> routes_;

    mutable std::shared_mutex negative_mutex_;
    std::unordered_map<std::string, NegativeEntry> negative_;
    std::list<std::string> negative_by_age_;  // oldest first
};

// The top-level domain as the registry cuts it: the text after the last ".", case kept; a name
// without a dot is its own TLD and a name ending in "." has the empty TLD.
std::string_view tld_of(std::string_view name);

// The TLD a name is routed by: tld_of, and for a TLD beyond ASCII its A-label (IDNA), so that a
// name in Unicode script goes where its ASCII form goes ("рф" routes as "xn--p1ai"). A TLD that
// IDNA refuses is routed as typed.
std::string routing_tld(std::string_view name);

}  // namespace nerim::resolver
