// The last resolution of each name as the page typed it, kept for its lifetime so that
// repeated visits, reloads and restored tabs skip resolving. In memory only, bounded in
// entries (least recently used goes first), shared by every navigation on every thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "resolver/registry.hpp"
#include "resolver/resolver.hpp"

namespace nerim::content {

class DomainCache {
public:
    static constexpr std::size_t CAPACITY = 500;
    static constexpr std::chrono::seconds DEFAULT_TTL{3600};

    // `default_ttl` is the lifetime of a resolution that names none of its own.
    explicit DomainCache(std::chrono::seconds default_ttl = DEFAULT_TTL,
                         resolver::Clock clock = std::chrono::steady_clock::now);

    DomainCache(const DomainCache&) = delete;
    DomainCache& operator=(const DomainCache&) = delete;

    // A copy of the fresh resolution under exactly this key; a stale one is dropped.
    // A lookup never extends an entry's life.
    std::optional<resolver::Resolution> get(const std::string& domain);

    // Replaces any entry of the key, whose lifetime then starts afresh.
    void insert(std::string domain, resolver::Resolution resolution);

    void remove(const std::string& domain);

    std::size_t size() const;

private:
    struct Entry {
        resolver::Resolution resolution;
        resolver::Instant inserted_at;
        resolver::Instant last_used;  // orders eviction only
        std::chrono::seconds ttl;
    };

    static bool is_fresh(const Entry& entry, resolver::Instant now);
    std::chrono::seconds lifetime_of(const resolver::Resolution& resolution) const;
    void evict_least_recently_used();

    std::chrono::seconds default_ttl_;
    resolver::Clock clock_;
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace nerim::content
