// The records of the browser-data files, their readers and their two written forms:
// `to_answer` for the shell page (members in field order) and `to_value` for the store files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "store/agent_manifest.hpp"
#include "store/record_codec.hpp"

namespace nerim::store {

struct Bookmark {
    std::string domain;  // the bookmark's identity, exactly as the page sent it
    std::string title;
    std::optional<std::string> favicon;
    std::uint64_t created_at = 0;  // ms since 1970

    bool operator==(const Bookmark&) const = default;
};

struct HistoryEntry {
    std::string domain;
    std::string path;  // (domain, path) identifies the entry
    std::string title;
    std::optional<std::string> favicon;
    std::uint64_t last_visited = 0;  // ms since 1970
    std::uint32_t visit_count = 0;

    bool operator==(const HistoryEntry&) const = default;
};

// A preserved per-domain visit count, and an item of the frequent-sites answer.
struct FrequentVisit {
    std::string domain;
    std::string title;
    std::optional<std::string> favicon;
    std::uint32_t visit_count = 0;

    bool operator==(const FrequentVisit&) const = default;
};

struct SessionTab {
    std::string domain;
    std::string path;
    std::string title;

    bool operator==(const SessionTab&) const = default;
};

// The main window's outer frame in physical pixels.
struct WindowState {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool maximized = false;

    bool operator==(const WindowState&) const = default;
};

inline constexpr std::uint32_t PANEL_MIN_WIDTH = 300;
inline constexpr std::uint32_t PANEL_MAX_WIDTH = 640;
inline constexpr std::uint32_t PANEL_DEFAULT_WIDTH = 380;

struct SidePanelState {
    bool open = false;
    bool pinned = false;
    std::uint32_t width = PANEL_DEFAULT_WIDTH;
    std::optional<std::string> agent;

    bool operator==(const SidePanelState&) const = default;
};

// An agent on the toolbar's strip: a snapshot of its manifest plus the user's bookkeeping.
struct InstalledAgent {
    std::string name;   // normalised; the record's key
    std::string label;  // the part of `name` before its first "."
    std::optional<std::string> display_name;
    std::optional<std::string> description;
    std::optional<std::string> icon;
    std::vector<AgentEndpoint> endpoints;
    std::string manifest_status;
    bool verified = false;
    std::optional<std::string> manifest_uri;
    std::optional<std::string> resolved_via;  // the naming system that resolved it ("kiv")
    std::uint64_t installed_at = 0;
    std::uint64_t last_used = 0;  // 0: never used
    std::uint64_t last_refreshed = 0;
    std::uint32_t order = 0;  // place in the strip; smaller first

    bool operator==(const InstalledAgent&) const = default;
};

// ---- readers: object or array form; the reading text on failure ----
Read<Bookmark> bookmark_from_value(const Json& value);
Read<HistoryEntry> history_entry_from_value(const Json& value);
Read<FrequentVisit> frequent_visit_from_value(const Json& value);
Read<SessionTab> session_tab_from_value(const Json& value);
Read<WindowState> window_state_from_value(const Json& value);
Read<SidePanelState> side_panel_state_from_value(const Json& value);
Read<InstalledAgent> installed_agent_from_value(const Json& value);

// ---- answers to the shell page: members in field order ----
AnswerJson to_answer(const Bookmark& bookmark);
AnswerJson to_answer(const HistoryEntry& entry);
AnswerJson to_answer(const FrequentVisit& visit);
AnswerJson to_answer(const SessionTab& tab);
AnswerJson to_answer(const WindowState& state);
AnswerJson to_answer(const SidePanelState& state);
AnswerJson to_answer(const InstalledAgent& agent);
inline AnswerJson to_answer(const AgentManifest& manifest) { return agent_manifest_to_json(manifest); }

template <class T>
AnswerJson to_answer(const std::vector<T>& items) {
    AnswerJson list = AnswerJson::array();
    for (const T& item : items) list.push_back(to_answer(item));
    return list;
}

template <class T>
AnswerJson to_answer(const std::optional<T>& value) {
    return value ? to_answer(*value) : AnswerJson(nullptr);
}

// ---- store values: members in byte order ----
Json to_store_value(const Bookmark& bookmark);
Json to_store_value(const HistoryEntry& entry);
Json to_store_value(const FrequentVisit& visit);
Json to_store_value(const SessionTab& tab);
Json to_store_value(const WindowState& state);
Json to_store_value(const SidePanelState& state);
Json to_store_value(const InstalledAgent& agent);

// ---- store values written straight into the file's layout, without building their JSON ----
// The same bytes as laying out `to_store_value(record)`; lists of these records are kept by the
// store as records (see `Store::write_list_and_save`).
void lay_out_record(const HistoryEntry& entry, std::string& out, int indent);

// ---- hooks of the command dispatcher, found by argument-dependent lookup ----
// Record arguments read by the record rules; answers written in field order.
inline Read<SessionTab> read_record(const Json& v, std::type_identity<SessionTab>) { return session_tab_from_value(v); }
inline Read<WindowState> read_record(const Json& v, std::type_identity<WindowState>) {
    return window_state_from_value(v);
}
inline Read<SidePanelState> read_record(const Json& v, std::type_identity<SidePanelState>) {
    return side_panel_state_from_value(v);
}
inline void to_json(AnswerJson& out, const Bookmark& record) { out = to_answer(record); }
inline void to_json(AnswerJson& out, const HistoryEntry& record) { out = to_answer(record); }
inline void to_json(AnswerJson& out, const FrequentVisit& record) { out = to_answer(record); }
inline void to_json(AnswerJson& out, const SessionTab& record) { out = to_answer(record); }
inline void to_json(AnswerJson& out, const WindowState& record) { out = to_answer(record); }
inline void to_json(AnswerJson& out, const SidePanelState& record) { out = to_answer(record); }
inline void to_json(AnswerJson& out, const InstalledAgent& record) { out = to_answer(record); }

}  // namespace nerim::store
