#include "resolver/registry.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include <idn2.h>

#include "ascii/ascii.hpp"
#include "log/log.hpp"
#include "resolver/tld_tables.hpp"

namespace nerim::resolver {
namespace {

constexpr std::string_view LOG_TARGET = "nerim::resolver";

// The failures of one resolution, and which of them the caller reads. A system that owns the
// TLD speaks for the name: the first owner's failure is the answer, whatever the candidates
// said, so an outage of a system that merely accepts every uncommon TLD never hides the owner's
// own reason. Without an owner, a candidate that merely has no record of the name must not hide
// why another one failed: the first failure more specific than "not found" is kept.
class Failures {
public:
    void add(bool owner, ResolverError failure) {
        if (owner) {
            if (!owner_) owner_ = std::move(failure);
        } else if (!candidate_ || candidate_->kind() == ResolverError::Kind::NotFound) {
            candidate_ = std::move(failure);
        }
    }

    // The owner's failure as it came; a candidate's "not found" kinds name the name only.
    ResolverError answer(const std::string& name) && {
        if (owner_) return std::move(*owner_);
        if (!candidate_) return ResolverError::not_found(name);
        switch (candidate_->kind()) {
        case ResolverError::Kind::NotFound: return ResolverError::not_found(name);
        case ResolverError::Kind::NoContentHash: return ResolverError::no_content_hash(name);
        default: return std::move(*candidate_);
        }
    }

private:
    std::optional<ResolverError> owner_;
    std::optional<ResolverError> candidate_;
};

// A record's identifier goes into a gateway's URL: a target that could not be fetched as it is
// is the answering system's own failure, before anything is fetched or cached.
ResolveResult checked(ResolveResult result) {
    if (!result) return result;
    if (auto fault = unfetchable(result->target))
        return std::unexpected(ResolverError::unsupported_content_type(std::move(*fault)));
    return result;
}

}  // namespace

std::string_view tld_of(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

std::string routing_tld(std::string_view name) {
    const std::string tld(tld_of(name));
    if (std::ranges::all_of(tld, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return tld;
    char* out = nullptr;
    if (idn2_to_ascii_8z(tld.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK) return tld;
    std::unique_ptr<char, decltype(&idn2_free)> owned(out, &idn2_free);
    return out;
}

ResolverRegistry::ResolverRegistry(std::vector<std::shared_ptr<NameResolver>> resolvers, Clock clock)
    : resolvers_(std::move(resolvers)), clock_(std::move(clock)) {}

void ResolverRegistry::route_pin(std::string_view tld, std::string_view system) {
    std::unique_lock lock(routes_mutex_);
    routes_.insert_or_assign(ascii::lower(tld), RouteEntry{std::string(system), std::nullopt});
}

net::Task<ResolveResult> ResolverRegistry::resolve_domain(std::string name) {
    if (auto no_content = negative_lookup(name)) {
        log::debug(LOG_TARGET, "Negative cache hit for {}", name);
        co_return std::unexpected(*no_content ? ResolverError::no_content_hash("Cached no-content: " + name)
                                              : ResolverError::not_found("Cached not-found: " + name));
    }
    const std::string tld = routing_tld(name);
    Failures failures;

    // The routed system goes first. Its failure is kept like any other, so an outage of the
    // only system that takes the TLD is reported as such instead of as a cached "not found".
    std::optional<std::string> hinted = route_lookup(tld);
    if (hinted) {
        auto resolver = find(*hinted);
        if (resolver && resolver->can_resolve(tld)) {
            auto result = checked(co_await resolver->resolve(name));
            if (result) co_return result;
            log::debug(LOG_TARGET, "Hinted resolver {} failed for {}: {}", *hinted, name, result.error().display());
            failures.add(resolver->owns(tld), std::move(result.error()));
        } else {
            hinted.reset();
        }
    }

    for (const auto& resolver : resolvers_) {
        if (hinted && resolver->name() == *hinted) continue;
        if (!resolver->can_resolve(tld)) continue;
        auto result = checked(co_await resolver->resolve(name));
        if (result) {
            route_learn(tld, result->system);
            co_return result;
        }
        log::debug(LOG_TARGET, "{} did not resolve {}: {}", resolver->name(), name, result.error().display());
        failures.add(resolver->owns(tld), std::move(result.error()));
    }

    ResolverError error = std::move(failures).answer(name);
    negative_store(name, error);
    co_return std::unexpected(std::move(error));
}

net::Task<ResolveResult> ResolverRegistry::resolve_forced(std::string name, std::string system) {
    auto resolver = find(system);
    if (!resolver) co_return std::unexpected(ResolverError::not_found("Unknown naming system: " + system));
    log::info(LOG_TARGET, "Forced-resolve {} via {} (scheme-prefix override)", name, system);
    co_return checked(co_await resolver->resolve(std::move(name)));
}

std::optional<RouteEntry> ResolverRegistry::route(std::string_view tld) const {
    std::shared_lock lock(routes_mutex_);
    auto it = routes_.find(std::string(tld));
    if (it == routes_.end()) return std::nullopt;
    return it->second;
}

std::size_t ResolverRegistry::route_count() const {
    std::shared_lock lock(routes_mutex_);
    return routes_.size();
}

std::size_t ResolverRegistry::negative_count() const {
    std::shared_lock lock(negative_mutex_);
    return negative_.size();
}

std::shared_ptr<NameResolver> ResolverRegistry::find(std::string_view system) const {
    for (const auto& resolver : resolvers_)
        if (resolver->name() == system) return resolver;
    return nullptr;
}

// Keys are lower-case, so a TLD typed with an upper-case letter finds no route.
std::optional<std::string> ResolverRegistry::route_lookup(std::string_view tld) const {
    const Instant now = clock_();
    std::shared_lock lock(routes_mutex_);
    auto it = routes_.find(std::string(tld));
    if (it == routes_.end()) return std::nullopt;
    const RouteEntry& entry = it->second;
    if (entry.expires && now >= *entry.expires) return std::nullopt;
    return entry.system;
}

void ResolverRegistry::route_learn(std::string_view tld, std::string_view system) {
    const Instant expires = clock_() + ROUTE_TTL;
    std::unique_lock lock(routes_mutex_);
    RouteEntry learned{std::string(system), expires};
    auto [it, inserted] = routes_.try_emplace(ascii::lower(tld), learned);
    if (!inserted && it->second.expires) it->second = std::move(learned);  // pinned routes stay
}

std::optional<bool> ResolverRegistry::negative_lookup(const std::string& name) const {
    const Instant now = clock_();
    std::shared_lock lock(negative_mutex_);
    auto it = negative_.find(name);
    if (it == negative_.end() || now - it->second.inserted_at > NEGATIVE_TTL) return std::nullopt;
    return it->second.no_content;
}

void ResolverRegistry::negative_store(const std::string& name, const ResolverError& error) {
    bool no_content;
    switch (error.kind()) {
    case ResolverError::Kind::NotFound: no_content = false; break;
    case ResolverError::Kind::NoContentHash: no_content = true; break;
    default: return;
    }
    const Instant now = clock_();
    std::unique_lock lock(negative_mutex_);
    if (auto old = negative_.find(name); old != negative_.end()) {
        negative_by_age_.erase(old->second.age_order);
        negative_.erase(old);
    }
    // Entries are stored in time order, so the expired ones are at the front.
    while (!negative_by_age_.empty()) {
        auto oldest = negative_.find(negative_by_age_.front());
        const bool expired = now - oldest->second.inserted_at > NEGATIVE_TTL;
        if (!expired && negative_.size() < NEGATIVE_CAPACITY) break;
        negative_.erase(oldest);
        negative_by_age_.pop_front();
    }
    negative_by_age_.push_back(name);
    negative_.emplace(name, NegativeEntry{now, no_content, std::prev(negative_by_age_.end())});
}

}  // namespace nerim::resolver
