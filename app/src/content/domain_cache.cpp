/*
 * Keeps resolutions in a map guarded by one shared mutex, with age and last use measured on an
 * injected clock. A lookup copies a fresh entry under the shared lock, then takes the exclusive
 * lock to record the use or drop a stale entry. An insert first sweeps out stale entries and
 * evicts a live one only if the map is still full.
 */
#include "content/domain_cache.hpp"

#include <algorithm>
#include <mutex>

namespace nerim::content {
namespace {

// A lifetime that no steady clock reaches. Caps outside TTLs so that comparing them with
// the clock's nanoseconds cannot overflow.
constexpr std::uint64_t MAX_TTL_SECONDS = std::uint64_t{100} * 365 * 24 * 3600;

}  // namespace

DomainCache::DomainCache(std::chrono::seconds default_ttl, resolver::Clock clock)
    : default_ttl_(default_ttl), clock_(std::move(clock)) {}

bool DomainCache::is_fresh(const Entry& entry, resolver::Instant now) {
    // A reading earlier than the insertion counts as age zero. An age equal to the lifetime is
    // still fresh.
    const auto elapsed = std::max(now - entry.inserted_at, resolver::Instant::duration::zero());
    return elapsed <= entry.ttl;
}

std::chrono::seconds DomainCache::lifetime_of(const resolver::Resolution& resolution) const {
    if (!resolution.ttl) return default_ttl_;
    // The cap comes before the cast, as a huge unsigned value would turn negative. The cap is
    // 3,153,600,000 seconds, about 3.15e18 nanoseconds, which fits in 64 signed bits.
    return std::chrono::seconds(static_cast<std::int64_t>(std::min(*resolution.ttl, MAX_TTL_SECONDS)));
}

std::optional<resolver::Resolution> DomainCache::get(const std::string& domain) {
    std::optional<resolver::Resolution> copy;
    {
        std::shared_lock read(mutex_);
        const auto found = entries_.find(domain);
        if (found == entries_.end()) return std::nullopt;
        if (is_fresh(found->second, clock_())) copy = found->second.resolution.clone();
    }
    // A shared lock cannot be upgraded, so it is released first. The entry may have gone or been
    // replaced in between, hence the second find; a copy already made is returned either way.
    std::unique_lock write(mutex_);
    const auto found = entries_.find(domain);
    if (found == entries_.end()) return copy;
    const auto now = clock_();
    if (copy) {
        found->second.last_used = now;
    } else if (!is_fresh(found->second, now)) {
        // Checked again: another task may have put a fresh entry here since the read.
        entries_.erase(found);
    }
    return copy;
}

void DomainCache::insert(std::string domain, resolver::Resolution resolution) {
    const auto ttl = lifetime_of(resolution);
    std::unique_lock write(mutex_);
    const auto now = clock_();
    // Sweeping first keeps expired entries from costing a live one its place.
    std::erase_if(entries_, [&](const auto& item) { return !is_fresh(item.second, now); });
    // Replacing a known name does not grow the map, so at 500 entries only a new name evicts.
    if (entries_.size() >= CAPACITY && !entries_.contains(domain)) evict_least_recently_used();
    entries_.insert_or_assign(std::move(domain), Entry{std::move(resolution), now, now, ttl});
}

// The caller must hold the exclusive lock. Scans the whole map, which CAPACITY keeps small.
void DomainCache::evict_least_recently_used() {
    const auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return a.second.last_used < b.second.last_used;
    });
    if (oldest != entries_.end()) entries_.erase(oldest);
}

void DomainCache::remove(const std::string& domain) {
    std::unique_lock write(mutex_);
    entries_.erase(domain);
}

std::size_t DomainCache::size() const {
    std::shared_lock read(mutex_);
    return entries_.size();
}

}  // namespace nerim::content
