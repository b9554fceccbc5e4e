#include "store/history.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "store/keys.hpp"
#include "store/text.hpp"

namespace nerim::store {
namespace {

// Counts stop at the largest value their field holds rather than wrapping to a small one.
std::uint32_t add_visits(std::uint32_t count, std::uint32_t more) {
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    return more > max - count ? max : count + more;
}

void sort_newest_first(std::vector<HistoryEntry>& entries) {
    std::ranges::stable_sort(entries, std::ranges::greater{}, &HistoryEntry::last_visited);
}

std::vector<HistoryEntry> first(std::vector<HistoryEntry> entries, std::optional<std::uint64_t> limit) {
    auto keep = limit.value_or(DEFAULT_HISTORY_LIMIT);
    if (entries.size() > keep) entries.resize(static_cast<std::size_t>(keep));
    return entries;
}

bool same_page(const HistoryEntry& entry, const std::string& domain, const std::string& path) {
    return entry.domain == domain && entry.path == path;
}

// Moves the visits of a hidden entry into the domain's preserved count.
Saved preserve_visits(Store& store, const std::vector<HistoryEntry>& entries, const HistoryEntry& hidden) {
    auto frequent = load(store, frequent_key);
    auto item = std::ranges::find(frequent, hidden.domain, &FrequentVisit::domain);
    if (item != frequent.end()) {
        item->visit_count = add_visits(item->visit_count, hidden.visit_count);
    } else {
        const auto& newest = *std::ranges::find(entries, hidden.domain, &HistoryEntry::domain);
        frequent.push_back({hidden.domain, newest.title, newest.favicon, hidden.visit_count});
    }
    return save(store, frequent_key, frequent);
}

}  // namespace

Saved record_visit(Stores& stores, std::string domain, std::string path, std::string title,
                   std::optional<std::string> favicon) {
    stores.settle();
    auto store = stores.open(StoreFile::History);
    if (!store) return std::unexpected(store.error());
    auto lock = (*store)->lock_for_change();
    auto entries = load(**store, entries_key);
    auto now = stores.unix_millis_now();
    auto entry = std::ranges::find_if(entries, [&](const HistoryEntry& e) { return same_page(e, domain, path); });
    if (entry != entries.end()) {
        entry->visit_count = add_visits(entry->visit_count, 1);
        entry->last_visited = now;
        entry->title = std::move(title);
        entry->favicon = std::move(favicon);
    } else {
        entries.push_back({std::move(domain), std::move(path), std::move(title), std::move(favicon), now, 1});
    }
    sort_newest_first(entries);
    if (entries.size() > MAX_HISTORY_ENTRIES) entries.resize(MAX_HISTORY_ENTRIES);
    return save(**store, entries_key, std::move(entries));
}

void record_visit_later(Stores& stores, std::string domain, std::string path, std::string title,
                        std::optional<std::string> favicon) {
    stores.later([&stores, domain = std::move(domain), path = std::move(path), title = std::move(title),
                  favicon = std::move(favicon)]() mutable {
        (void)record_visit(stores, std::move(domain), std::move(path), std::move(title), std::move(favicon));
    });
}

std::vector<HistoryEntry> get_history(Stores& stores, std::optional<std::uint64_t> limit) {
    stores.settle();
    auto entries = load(stores, entries_key);
    sort_newest_first(entries);
    return first(std::move(entries), limit);
}

std::vector<HistoryEntry> search_history(Stores& stores, std::string query, std::optional<std::uint64_t> limit) {
    stores.settle();
    const auto needle = lower_case(query);
    auto entries = load(stores, entries_key);
    std::erase_if(entries, [&](const HistoryEntry& e) {
        return lower_case(e.domain).find(needle) == std::string::npos &&
               lower_case(e.title).find(needle) == std::string::npos;
    });
    sort_newest_first(entries);
    return first(std::move(entries), limit);
}

Saved hide_from_recent(Stores& stores, std::string domain, std::string path) {
    stores.settle();
    auto store = stores.open(StoreFile::History);
    if (!store) return std::unexpected(store.error());
    auto lock = (*store)->lock_for_change();
    auto entries = load(**store, entries_key);
    auto hidden = std::ranges::find_if(entries, [&](const HistoryEntry& e) { return same_page(e, domain, path); });
    if (hidden != entries.end() && hidden->visit_count != 0) {
        if (auto saved = preserve_visits(**store, entries, *hidden); !saved) return saved;
    }
    std::erase_if(entries, [&](const HistoryEntry& e) { return same_page(e, domain, path); });
    return save(**store, entries_key, std::move(entries));
}

Saved delete_history_entry(Stores& stores, std::string domain, std::string path) {
    stores.settle();
    auto store = stores.open(StoreFile::History);
    if (!store) return std::unexpected(store.error());
    auto lock = (*store)->lock_for_change();
    auto entries = load(**store, entries_key);
    std::erase_if(entries, [&](const HistoryEntry& e) { return same_page(e, domain, path); });
    return save(**store, entries_key, std::move(entries));
}

Saved delete_history_domain(Stores& stores, std::string domain) {
    stores.settle();
    auto store = stores.open(StoreFile::History);
    if (!store) return std::unexpected(store.error());
    auto lock = (*store)->lock_for_change();
    auto entries = load(**store, entries_key);
    std::erase_if(entries, [&](const HistoryEntry& e) { return e.domain == domain; });
    if (auto saved = save(**store, entries_key, std::move(entries)); !saved) return saved;
    auto frequent = load(**store, frequent_key);
    std::erase_if(frequent, [&](const FrequentVisit& f) { return f.domain == domain; });
    return save(**store, frequent_key, frequent);
}

Saved clear_history(Stores& stores) {
    stores.settle();
    auto store = stores.open(StoreFile::History);
    if (!store) return std::unexpected(store.error());
    auto lock = (*store)->lock_for_change();
    if (auto saved = save(**store, entries_key, {}); !saved) return saved;
    return save(**store, frequent_key, {});
}

std::vector<FrequentVisit> get_frequent_visited(Stores& stores) {
    stores.settle();
    auto entries = load(stores, entries_key);
    auto frequent = load(stores, frequent_key);

    std::unordered_map<std::string, std::uint64_t> latest;
    for (const auto& entry : entries) {
        auto& time = latest[entry.domain];
        time = std::max(time, entry.last_visited);
    }

    std::vector<FrequentVisit> items;
    std::unordered_map<std::string, std::size_t> item_of;
    auto item_for = [&](const std::string& domain, const std::string& title,
                        const std::optional<std::string>& favicon) -> FrequentVisit& {
        auto [at, added] = item_of.try_emplace(domain, items.size());
        if (added) items.push_back({domain, title, favicon, 0});
        return items[at->second];
    };
    for (const auto& entry : entries) {
        auto& item = item_for(entry.domain, entry.title, entry.favicon);
        item.visit_count = add_visits(item.visit_count, entry.visit_count);
        if (entry.last_visited >= latest[entry.domain]) {
            item.title = entry.title;
            item.favicon = entry.favicon;
        }
    }
    for (const auto& kept : frequent) {
        auto& item = item_for(kept.domain, kept.title, kept.favicon);
        item.visit_count = add_visits(item.visit_count, kept.visit_count);
    }
    std::ranges::stable_sort(items, std::ranges::greater{}, &FrequentVisit::visit_count);
    return items;
}

}  // namespace nerim::store
