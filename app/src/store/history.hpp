// The visit history ("history.json" key `entries`, newest first, at most MAX_HISTORY_ENTRIES)
// and the preserved per-domain visit counts of entries hidden from the recent list (`frequent`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/records.hpp"
#include "store/store.hpp"

namespace nerim::store {

inline constexpr std::size_t MAX_HISTORY_ENTRIES = 1000;
inline constexpr std::uint64_t DEFAULT_HISTORY_LIMIT = 100;

// Every operation here first settles the stores' writer, so it sees the visits given to
// record_visit_later before it.

// Records one shown page: one more visit of the entry with exactly this domain and path (its
// title and icon replaced), or a new entry. Safe to call from any thread.
Saved record_visit(Stores& stores, std::string domain, std::string path, std::string title,
                   std::optional<std::string> favicon);
// The same on the stores' writer, still saved durably; the caller does not wait for the disk.
// A failed save is the writer's alone: nothing waits for its outcome.
void record_visit_later(Stores& stores, std::string domain, std::string path, std::string title,
                        std::optional<std::string> favicon);

std::vector<HistoryEntry> get_history(Stores& stores, std::optional<std::uint64_t> limit);
// Entries whose domain or title contains the query, compared in Unicode lower case.
std::vector<HistoryEntry> search_history(Stores& stores, std::string query, std::optional<std::uint64_t> limit);
// Takes the entry out of the history while its visits keep counting for its domain.
Saved hide_from_recent(Stores& stores, std::string domain, std::string path);
Saved delete_history_entry(Stores& stores, std::string domain, std::string path);
Saved delete_history_domain(Stores& stores, std::string domain);
Saved clear_history(Stores& stores);
// One item per domain: visits of its entries plus its preserved count, most visited first.
std::vector<FrequentVisit> get_frequent_visited(Stores& stores);

}  // namespace nerim::store
