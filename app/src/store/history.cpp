/*
 * Keeps visited pages as one list, newest first, plus a per-domain count of visits whose entries
 * were hidden. A visit first tries a fast path that works out the entry's new place, writes the
 * changed list's JSON and then adjusts the kept records; if that is not possible, the list is
 * loaded, changed, sorted and saved. Public functions other than record_visit_later call
 * stores.settle() before they touch the store, and those that change it then hold its change lock
 * from load to save. get_frequent_visited joins both lists into totals per domain.
 */
#include "store/history.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "store/json_layout.hpp"
#include "store/keys.hpp"
#include "store/text.hpp"

namespace nerim::store {
namespace {

// Counts stop at the largest value their field holds rather than wrapping to a small one.
std::uint32_t add_visits(std::uint32_t count, std::uint32_t more) {
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    // Compares with the room left, since the sum itself could wrap: with count 4294967290 and more
    // 10 the room is 5, so the result is the maximum.
    return more > max - count ? max : count + more;
}

void sort_newest_first(std::vector<HistoryEntry>& entries) {
    // Stable, so entries with equal times keep their order; place_visit relies on the same rule.
    std::ranges::stable_sort(entries, std::ranges::greater{}, &HistoryEntry::last_visited);
}

std::vector<HistoryEntry> first(std::vector<HistoryEntry> entries, std::optional<std::uint64_t> limit) {
    auto keep = limit.value_or(DEFAULT_HISTORY_LIMIT);
    // The cast cannot lose bits, because keep is below the list's size here. A limit of 0 gives an
    // empty list.
    if (entries.size() > keep) entries.resize(static_cast<std::size_t>(keep));
    return entries;
}

bool same_page(const HistoryEntry& entry, const std::string& domain, const std::string& path) {
    return entry.domain == domain && entry.path == path;
}

// Moves the visits of a hidden entry into the domain's preserved count.
Saved preserve_visits(Store& store, const std::vector<HistoryEntry>& entries, const HistoryEntry& hidden) {
    auto frequent = load(store, FREQUENT_KEY);
    auto item = std::ranges::find(frequent, hidden.domain, &FrequentVisit::domain);
    if (item != frequent.end()) {
        item->visit_count = add_visits(item->visit_count, hidden.visit_count);
    } else {
        // The search cannot fail as long as hidden is itself an element of entries, which callers
        // must ensure. It takes the domain's first entry, the newest in a list sorted newest
        // first.
        const auto& newest = *std::ranges::find(entries, hidden.domain, &HistoryEntry::domain);
        frequent.push_back({hidden.domain, newest.title, newest.favicon, hidden.visit_count});
    }
    return save(store, FREQUENT_KEY, frequent);
}

// A visit to a list that is newest first but for the visited entry (every list this program
// saved is) changes it without sorting or copying it: the entry, stamped with the visit's time,
// goes where a stable sort by time puts it (after the entries visited later, and after those of
// the same time that came before it), and the list keeps at most MAX_HISTORY_ENTRIES.
struct Placement {
    std::size_t from;  // the visited entry's index; the list's size for a new entry
    std::size_t to;    // its index in the changed list, which holds `size` entries
    std::size_t size;
};

// Finds the new place in one pass, as if the visited entry were taken out and put back. With times
// 50, 40, 30 and from 2, a visit at 60 gives to 0 and size 3; a new entry (from 3) at 45 gives to
// 1 and size 4.
std::optional<Placement> place_visit(const std::vector<HistoryEntry>& entries, std::size_t from, std::uint64_t time) {
    Placement placement{from, 0, 0};
    const HistoryEntry* previous = nullptr;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The visited entry's old time is about to be replaced, so it counts neither for the order
        // check nor for the place.
        if (i == from) continue;
        const auto& entry = entries[i];
        if (previous && previous->last_visited < entry.last_visited) return std::nullopt;  // not in order
        previous = &entry;
        if (entry.last_visited > time || (entry.last_visited == time && i < from)) ++placement.to;
        ++placement.size;
    }
    // One is added for the visited entry itself, then the limit applies. In a full list, to can
    // equal size, which means that the new entry falls off the end.
    placement.size = std::min(placement.size + 1, MAX_HISTORY_ENTRIES);
    return placement;
}

// The changed list's JSON, written from the kept list before it changes.
void lay_out_visit(const std::vector<HistoryEntry>& entries, const Placement& placement, const HistoryEntry& visited,
                   std::string& out, int indent) {
    // Holds pointers, so no entry is copied to show the list in its new order; they are valid only
    // while entries stays unchanged.
    std::vector<const HistoryEntry*> changed;
    changed.reserve(entries.size() + 1);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i != placement.from) changed.push_back(&entries[i]);
    }
    changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(placement.to), &visited);
    // Cuts after the insertion, so whatever stands last goes, be it the oldest entry or the
    // visited one.
    changed.resize(placement.size);
    append_list(changed, out, indent,
                [](const HistoryEntry* entry, std::string& o, int i) { lay_out_record(*entry, o, i); });
}

// The kept list turned into the changed one, once the file holds it.
void apply_visit(std::vector<HistoryEntry>& entries, const Placement& placement, HistoryEntry visited) {
    const auto at = [&](std::size_t index) { return entries.begin() + static_cast<std::ptrdiff_t>(index); };
    if (placement.from < entries.size()) {
        *at(placement.from) = std::move(visited);
        // Rotating shifts only the entries between the two places. With A B C D, from 2 and to 0
        // give C A B D. The other branch moves an entry back, as when the clock was set back: from
        // 1 and to 2 give A C B D; equal places change nothing.
        if (placement.to < placement.from) std::rotate(at(placement.to), at(placement.from), at(placement.from + 1));
        else std::rotate(at(placement.from), at(placement.from + 1), at(placement.to + 1));
    } else if (placement.to < placement.size) {
        // Skipped when to lies past the kept size: the entry is older than everything that fits,
        // and lay_out_visit left it out too.
        entries.insert(at(placement.to), std::move(visited));
    }
    // Drops the entry pushed over the limit by the insertion; the min keeps resize from ever
    // adding blank entries.
    entries.resize(std::min(entries.size(), placement.size));
}

// Records the visit in the list kept as records; nothing when it is not kept so or not in order.
std::optional<Saved> record_visit_in_place(Store& store, HistoryEntry& visited) {
    // Only reads and decides. The caller holds the change lock, so the indexes found here are
    // meant to stay valid for the change below.
    auto placement = store.read_records<HistoryEntry>(ENTRIES_KEY.name, [&](const std::vector<HistoryEntry>* entries) {
        if (!entries) return std::optional<Placement>();
        auto found = std::ranges::find_if(
            *entries, [&](const HistoryEntry& e) { return same_page(e, visited.domain, visited.path); });
        // When the page is not in the list, found is the end and the index equals the list's size,
        // which place_visit takes as a new entry.
        auto place = place_visit(*entries, static_cast<std::size_t>(found - entries->begin()), visited.last_visited);
        if (place && found != entries->end()) visited.visit_count = add_visits(found->visit_count, 1);
        return place;
    });
    // visited has not been moved from at this point, so record_visit can still use it on the
    // slower path.
    if (!placement) return std::nullopt;
    return store.change_records_and_save<HistoryEntry>(
        ENTRIES_KEY.name,
        [&](const std::vector<HistoryEntry>& entries, std::string& out, int indent) {
            // Has to run before the second callback, which moves visited into the list.
            lay_out_visit(entries, *placement, visited, out, indent);
        },
        [&](std::vector<HistoryEntry>& entries) { apply_visit(entries, *placement, std::move(visited)); });
}

}  // namespace

Saved record_visit(Stores& stores, std::string domain, std::string path, std::string title,
                   std::optional<std::string> favicon) {
    stores.settle();
    auto store = stores.open(StoreFile::History);
    if (!store) return std::unexpected(store.error());
    auto lock = (*store)->lock_for_change();
    // Starts with a count of 1, right for a first visit; both paths replace it with the old count
    // plus one when the page is known. The new title and favicon replace the old ones.
    HistoryEntry visited{std::move(domain),  std::move(path),          std::move(title),
                         std::move(favicon), stores.unix_millis_now(), 1};
    // An empty result means the fast path did not apply. A failed save is a result too and is
    // returned, not tried again below.
    if (auto saved = record_visit_in_place(**store, visited)) return *saved;

    auto entries = load(**store, ENTRIES_KEY);
    auto entry = std::ranges::find_if(
        entries, [&](const HistoryEntry& e) { return same_page(e, visited.domain, visited.path); });
    if (entry != entries.end()) {
        // The old count must be read before the assignment below overwrites the entry.
        visited.visit_count = add_visits(entry->visit_count, 1);
        *entry = std::move(visited);
    } else {
        entries.push_back(std::move(visited));
    }
    sort_newest_first(entries);
    // Comes after the sort, so the entries cut are the oldest.
    if (entries.size() > MAX_HISTORY_ENTRIES) entries.resize(MAX_HISTORY_ENTRIES);
    return save(**store, ENTRIES_KEY, std::move(entries));
}

void record_visit_later(Stores& stores, std::string domain, std::string path, std::string title,
                        std::optional<std::string> favicon) {
    // The texts are moved into the task because it may run after this function has returned;
    // stores is held by reference and must outlive it. The outcome is dropped, so a failed save
    // does not reach the caller.
    stores.later([&stores, domain = std::move(domain), path = std::move(path), title = std::move(title),
                  favicon = std::move(favicon)]() mutable {
        (void)record_visit(stores, std::move(domain), std::move(path), std::move(title), std::move(favicon));
    });
}

std::vector<HistoryEntry> get_history(Stores& stores, std::optional<std::uint64_t> limit) {
    stores.settle();
    auto entries = load(stores, ENTRIES_KEY);
    sort_newest_first(entries);
    return first(std::move(entries), limit);
}

std::vector<HistoryEntry> search_history(Stores& stores, std::string query, std::optional<std::uint64_t> limit) {
    stores.settle();
    const auto needle = lower_case(query);
    auto entries = load(stores, ENTRIES_KEY);
    // Keeps an entry if its domain or title contains the query in any case; the path is not
    // searched. An empty query is found at position 0 of any text, so it keeps everything.
    std::erase_if(entries, [&](const HistoryEntry& e) {
        return lower_case(e.domain).find(needle) == std::string::npos &&
               lower_case(e.title).find(needle) == std::string::npos;
    });
    sort_newest_first(entries);
    // The limit comes last, so it counts matches, newest first, not entries looked at.
    return first(std::move(entries), limit);
}

Saved hide_from_recent(Stores& stores, std::string domain, std::string path) {
    stores.settle();
    auto store = stores.open(StoreFile::History);
    if (!store) return std::unexpected(store.error());
    auto lock = (*store)->lock_for_change();
    auto entries = load(**store, ENTRIES_KEY);
    auto hidden = std::ranges::find_if(entries, [&](const HistoryEntry& e) { return same_page(e, domain, path); });
    // An entry with no visits has nothing to preserve and would only add a domain with a count of
    // zero.
    if (hidden != entries.end() && hidden->visit_count != 0) {
        // Runs before the erase, which would invalidate hidden. If it fails, the entry stays in
        // the history.
        if (auto saved = preserve_visits(**store, entries, *hidden); !saved) return saved;
    }
    std::erase_if(entries, [&](const HistoryEntry& e) { return same_page(e, domain, path); });
    return save(**store, ENTRIES_KEY, std::move(entries));
}

Saved delete_history_entry(Stores& stores, std::string domain, std::string path) {
    stores.settle();
    auto store = stores.open(StoreFile::History);
    if (!store) return std::unexpected(store.error());
    auto lock = (*store)->lock_for_change();
    auto entries = load(**store, ENTRIES_KEY);
    // Unlike hide_from_recent, the entry's visits are not moved to the preserved counts and so
    // leave the domain's total.
    std::erase_if(entries, [&](const HistoryEntry& e) { return same_page(e, domain, path); });
    return save(**store, ENTRIES_KEY, std::move(entries));
}

Saved delete_history_domain(Stores& stores, std::string domain) {
    stores.settle();
    auto store = stores.open(StoreFile::History);
    if (!store) return std::unexpected(store.error());
    auto lock = (*store)->lock_for_change();
    auto entries = load(**store, ENTRIES_KEY);
    std::erase_if(entries, [&](const HistoryEntry& e) { return e.domain == domain; });
    if (auto saved = save(**store, ENTRIES_KEY, std::move(entries)); !saved) return saved;
    // Visits preserved from hidden pages must go as well, or the domain would still appear in
    // get_frequent_visited.
    auto frequent = load(**store, FREQUENT_KEY);
    std::erase_if(frequent, [&](const FrequentVisit& f) { return f.domain == domain; });
    return save(**store, FREQUENT_KEY, frequent);
}

Saved clear_history(Stores& stores) {
    stores.settle();
    auto store = stores.open(StoreFile::History);
    if (!store) return std::unexpected(store.error());
    auto lock = (*store)->lock_for_change();
    // An error here returns before the preserved counts are touched.
    if (auto saved = save(**store, ENTRIES_KEY, {}); !saved) return saved;
    return save(**store, FREQUENT_KEY, {});
}

std::vector<FrequentVisit> get_frequent_visited(Stores& stores) {
    stores.settle();
    auto entries = load(stores, ENTRIES_KEY);
    auto frequent = load(stores, FREQUENT_KEY);

    // Newest visit time per domain, gathered first so that the loop below can pick titles whatever
    // order the entries come in.
    std::unordered_map<std::string, std::uint64_t> latest;
    for (const auto& entry : entries) {
        auto& time = latest[entry.domain];
        time = std::max(time, entry.last_visited);
    }

    std::vector<FrequentVisit> items;
    // Maps a domain to its index rather than to a pointer, because push_back may move the items.
    // For the same reason, a reference from item_for is good only until its next call.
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
        // Title and favicon come from the domain's newest entry; among equal times the one later
        // in the list wins.
        if (entry.last_visited >= latest[entry.domain]) {
            item.title = entry.title;
            item.favicon = entry.favicon;
        }
    }
    // Adds the hidden visits: entries with 3 and 2 visits and a preserved count of 4 give 9. The
    // preserved title and favicon are used only when the domain has no entry left.
    for (const auto& kept : frequent) {
        auto& item = item_for(kept.domain, kept.title, kept.favicon);
        item.visit_count = add_visits(item.visit_count, kept.visit_count);
    }
    // Most visited first; domains with equal counts stay in the order they were first met, those
    // with entries before those with preserved counts alone.
    std::ranges::stable_sort(items, std::ranges::greater{}, &FrequentVisit::visit_count);
    return items;
}

}  // namespace nerim::store
