// The keys of the store files and how a browser-data operation loads and saves one.
//
// Loads never fail: a key that is absent, of the wrong JSON kind or holding one unreadable record
// reads as the empty list (or no record) for the whole key. Saves write the key and the whole
// file before the operation answers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/json_layout.hpp"
#include "store/records.hpp"
#include "store/store.hpp"

namespace nerim::store {

template <class T>
struct ListKey {
    StoreFile file;
    const char* name;
    Read<T> (*read)(const Json&);
};

template <class T>
struct RecordKey {
    StoreFile file;
    const char* name;
    Read<T> (*read)(const Json&);
};

inline constexpr ListKey<Bookmark> BOOKMARKS_KEY{StoreFile::Bookmarks, "bookmarks", bookmark_from_value};
inline constexpr ListKey<HistoryEntry> ENTRIES_KEY{StoreFile::History, "entries", history_entry_from_value};
inline constexpr ListKey<FrequentVisit> FREQUENT_KEY{StoreFile::History, "frequent", frequent_visit_from_value};
inline constexpr ListKey<SessionTab> TABS_KEY{StoreFile::Session, "tabs", session_tab_from_value};
inline constexpr RecordKey<WindowState> WINDOW_KEY{StoreFile::Session, "window", window_state_from_value};
inline constexpr RecordKey<SidePanelState> SIDE_PANEL_KEY{StoreFile::Session, "sidePanel", side_panel_state_from_value};
inline constexpr ListKey<InstalledAgent> AGENTS_KEY{StoreFile::Agents, "agents", installed_agent_from_value};

// Records written straight into the file's layout; their lists are kept by the store as records.
template <class T>
concept LaidOutRecord = requires(const T& record, std::string& out) { lay_out_record(record, out, 0); };

template <LaidOutRecord T>
RecordList record_list(std::vector<T> items) {
    using List = std::vector<T>;
    return {std::make_shared<List>(std::move(items)), &typeid(List),
            [](const void* items, std::string& out, int indent) {
                append_list(*static_cast<const List*>(items), out, indent,
                            [](const T& item, std::string& o, int i) { lay_out_record(item, o, i); });
            },
            [](const void* items) {
                Json list = Json::array();
                for (const T& item : *static_cast<const List*>(items)) list.push_back(to_store_value(item));
                return list;
            }};
}

template <class T>
std::vector<T> load(Store& store, const ListKey<T>& key) {
    if constexpr (LaidOutRecord<T>) {
        auto kept = store.read_records<T>(
            key.name, [](const std::vector<T>* records) { return records ? std::optional(*records) : std::nullopt; });
        if (kept) {
            store.note_readable(key.name, true);
            return std::move(*kept);
        }
    }
    auto list = store.read(key.name, [&](const Json* value) -> Read<std::vector<T>> {
        if (!value) return std::vector<T>{};
        return read_list<T>(*value, key.read);
    });
    store.note_readable(key.name, list.has_value());
    return list ? std::move(*list) : std::vector<T>{};
}

template <class T>
std::vector<T> load(Stores& stores, const ListKey<T>& key) {
    auto store = stores.open(key.file);
    return store ? load(**store, key) : std::vector<T>{};
}

template <class T>
std::optional<T> load(Store& store, const RecordKey<T>& key) {
    auto record = store.read(key.name, [&](const Json* value) -> Read<std::optional<T>> {
        if (!value) return std::optional<T>{};
        auto read = key.read(*value);
        if (!read) return std::unexpected(std::move(read.error()));
        return std::optional<T>(std::move(*read));
    });
    store.note_readable(key.name, record.has_value());
    return record ? std::move(*record) : std::nullopt;
}

template <class T>
std::optional<T> load(Stores& stores, const RecordKey<T>& key) {
    auto store = stores.open(key.file);
    return store ? load(**store, key) : std::nullopt;
}

// Saves that replace a key without loading it first still learn whether they overwrite
// something unreadable, so that it can be kept aside.
template <class Key>
void learn_readability(Store& store, const Key& key) {
    if (!store.readability_known(key.name)) (void)load(store, key);
}

template <class T>
Saved save(Store& store, const ListKey<T>& key, std::vector<T> items) {
    learn_readability(store, key);
    if constexpr (LaidOutRecord<T>) return store.write_list_and_save(key.name, record_list(std::move(items)));
    Json list = Json::array();
    for (const T& item : items) list.push_back(to_store_value(item));
    return store.write_and_save(key.name, std::move(list));
}

template <class T>
Saved save(Store& store, const RecordKey<T>& key, const T& record) {
    learn_readability(store, key);
    return store.write_and_save(key.name, to_store_value(record));
}

}  // namespace nerim::store
