/*
 * Turns the browser's records into JSON and back. On the way in, a reader hands the JSON value and
 * the record's field table to read_fields, which gives the record or an error text. On the way
 * out, to_answer and to_store_value call the same write template with different JSON types, so
 * both forms share their member names. History entries have one more way out, lay_out_record,
 * which appends text to a buffer without building JSON. No state is kept between calls, but table,
 * writer and layout must agree on every member's name.
 */
#include "store/records.hpp"

#include <array>

#include "store/json_layout.hpp"

namespace nerim::store {
namespace {

using P = Presence;

// Each row ties a JSON name to a member and to the function that reads it. The names are spelled
// again in write below: a required name changed in one place only would leave saved bookmarks that
// no longer read back. The array's size is kept by hand, so a fifth row needs the 4 raised before
// it compiles.
constexpr std::array<Field<Bookmark>, 4> BOOKMARK_FIELDS{
    field<Bookmark, &Bookmark::domain, read_text>("domain", P::Required),
    field<Bookmark, &Bookmark::title, read_text>("title", P::Required),
    field<Bookmark, &Bookmark::favicon, read_optional_text>("favicon", P::Optional),
    field<Bookmark, &Bookmark::created_at, read_u64>("created_at", P::Required),
};

// A member added to HistoryEntry has to be added here, in write and in lay_out_record; the
// compiler reports none of these when forgotten, though the defaulted operator== picks the member
// up by itself. Times need the 64-bit reader: 32 bits of milliseconds last only about 50 days.
constexpr std::array<Field<HistoryEntry>, 6> HISTORY_ENTRY_FIELDS{
    field<HistoryEntry, &HistoryEntry::domain, read_text>("domain", P::Required),
    field<HistoryEntry, &HistoryEntry::path, read_text>("path", P::Required),
    field<HistoryEntry, &HistoryEntry::title, read_text>("title", P::Required),
    field<HistoryEntry, &HistoryEntry::favicon, read_optional_text>("favicon", P::Optional),
    field<HistoryEntry, &HistoryEntry::last_visited, read_u64>("last_visited", P::Required),
    field<HistoryEntry, &HistoryEntry::visit_count, read_u32>("visit_count", P::Required),
};

constexpr std::array<Field<FrequentVisit>, 4> FREQUENT_VISIT_FIELDS{
    field<FrequentVisit, &FrequentVisit::domain, read_text>("domain", P::Required),
    field<FrequentVisit, &FrequentVisit::title, read_text>("title", P::Required),
    field<FrequentVisit, &FrequentVisit::favicon, read_optional_text>("favicon", P::Optional),
    field<FrequentVisit, &FrequentVisit::visit_count, read_u32>("visit_count", P::Required),
};

constexpr std::array<Field<SessionTab>, 3> SESSION_TAB_FIELDS{
    field<SessionTab, &SessionTab::domain, read_text>("domain", P::Required),
    field<SessionTab, &SessionTab::path, read_text>("path", P::Required),
    field<SessionTab, &SessionTab::title, read_text>("title", P::Required),
};

// The position is read as signed numbers, because a window can begin left of or above the
// desktop's origin, for example at x = -8. The sizes are unsigned.
constexpr std::array<Field<WindowState>, 5> WINDOW_STATE_FIELDS{
    field<WindowState, &WindowState::x, read_i32>("x", P::Required),
    field<WindowState, &WindowState::y, read_i32>("y", P::Required),
    field<WindowState, &WindowState::width, read_u32>("width", P::Required),
    field<WindowState, &WindowState::height, read_u32>("height", P::Required),
    field<WindowState, &WindowState::maximized, read_bool>("maximized", P::Required),
};

// The width's range is not checked at this stage: read_u32 also reads visit counts and knows
// nothing of panels. A stored width of 5000 is brought down to 640 later, by normalize_side_panel.
constexpr std::array<Field<SidePanelState>, 4> SIDE_PANEL_FIELDS{
    field<SidePanelState, &SidePanelState::open, read_bool>("open", P::Defaulted),
    field<SidePanelState, &SidePanelState::pinned, read_bool>("pinned", P::Defaulted),
    field<SidePanelState, &SidePanelState::width, read_u32>("width", P::Defaulted),
    field<SidePanelState, &SidePanelState::agent, read_optional_text>("agent", P::Defaulted),
};

using A = InstalledAgent;
// Only name, label and installed_at are required; the other eleven rows are P::Defaulted. The
// endpoints are a nested list and so have a reader of their own.
constexpr std::array<Field<A>, 14> INSTALLED_AGENT_FIELDS{
    field<A, &A::name, read_text>("name", P::Required),
    field<A, &A::label, read_text>("label", P::Required),
    field<A, &A::display_name, read_optional_text>("display_name", P::Defaulted),
    field<A, &A::description, read_optional_text>("description", P::Defaulted),
    field<A, &A::icon, read_optional_text>("icon", P::Defaulted),
    field<A, &A::endpoints, agent_endpoints_from_value>("endpoints", P::Defaulted),
    field<A, &A::manifest_status, read_text>("manifest_status", P::Defaulted),
    field<A, &A::verified, read_bool>("verified", P::Defaulted),
    field<A, &A::manifest_uri, read_optional_text>("manifest_uri", P::Defaulted),
    field<A, &A::resolved_via, read_optional_text>("resolved_via", P::Defaulted),
    field<A, &A::installed_at, read_u64>("installed_at", P::Required),
    field<A, &A::last_used, read_u64>("last_used", P::Defaulted),
    field<A, &A::last_refreshed, read_u64>("last_refreshed", P::Defaulted),
    field<A, &A::order, read_u32>("order", P::Defaulted),
};

// One writer per record serves both written forms: the JSON type decides the member order.

template <class J>
J write(const Bookmark& b) {
    // The order of these assignments is the order the shell page gets, so a new member belongs at
    // its place in the struct. For the store's JSON type the order makes no difference.
    J out = J::object();
    out["domain"] = b.domain;
    out["title"] = b.title;
    // The key is set even when there is no favicon, so each written bookmark has the same four
    // keys; optional_text_value picks the value that stands for none.
    out["favicon"] = optional_text_value<J>(b.favicon);
    out["created_at"] = b.created_at;
    return out;
}

template <class J>
J write(const HistoryEntry& e) {
    J out = J::object();
    out["domain"] = e.domain;
    out["path"] = e.path;
    out["title"] = e.title;
    out["favicon"] = optional_text_value<J>(e.favicon);
    out["last_visited"] = e.last_visited;
    out["visit_count"] = e.visit_count;
    return out;
}

template <class J>
J write(const FrequentVisit& f) {
    J out = J::object();
    out["domain"] = f.domain;
    out["title"] = f.title;
    out["favicon"] = optional_text_value<J>(f.favicon);
    out["visit_count"] = f.visit_count;
    return out;
}

template <class J>
J write(const SessionTab& t) {
    J out = J::object();
    out["domain"] = t.domain;
    out["path"] = t.path;
    out["title"] = t.title;
    return out;
}

template <class J>
J write(const WindowState& w) {
    J out = J::object();
    out["x"] = w.x;
    out["y"] = w.y;
    out["width"] = w.width;
    out["height"] = w.height;
    out["maximized"] = w.maximized;
    return out;
}

// Writes the state as it is given. The width limits and the rule that an open panel is pinned have
// to be applied beforehand, as save_side_panel does.
template <class J>
J write(const SidePanelState& s) {
    J out = J::object();
    out["open"] = s.open;
    out["pinned"] = s.pinned;
    out["width"] = s.width;
    out["agent"] = optional_text_value<J>(s.agent);
    return out;
}

// The endpoints come in already converted, because the two forms use different converters for them
// and this template could not choose between them by itself.
template <class J>
J write(const InstalledAgent& a, J endpoints) {
    J out = J::object();
    out["name"] = a.name;
    out["label"] = a.label;
    out["display_name"] = optional_text_value<J>(a.display_name);
    out["description"] = optional_text_value<J>(a.description);
    out["icon"] = optional_text_value<J>(a.icon);
    // The parameter is this function's own copy and is not used again, so moving it spares
    // duplicating the whole list.
    out["endpoints"] = std::move(endpoints);
    out["manifest_status"] = a.manifest_status;
    out["verified"] = a.verified;
    out["manifest_uri"] = optional_text_value<J>(a.manifest_uri);
    out["resolved_via"] = optional_text_value<J>(a.resolved_via);
    out["installed_at"] = a.installed_at;
    out["last_used"] = a.last_used;
    out["last_refreshed"] = a.last_refreshed;
    out["order"] = a.order;
    return out;
}

}  // namespace

Read<Bookmark> bookmark_from_value(const Json& value) {
    return read_fields<Bookmark>(value, "Bookmark", BOOKMARK_FIELDS);
}

Read<HistoryEntry> history_entry_from_value(const Json& value) {
    return read_fields<HistoryEntry>(value, "HistoryEntry", HISTORY_ENTRY_FIELDS);
}

Read<FrequentVisit> frequent_visit_from_value(const Json& value) {
    return read_fields<FrequentVisit>(value, "FrequentVisit", FREQUENT_VISIT_FIELDS);
}

Read<SessionTab> session_tab_from_value(const Json& value) {
    return read_fields<SessionTab>(value, "SessionTab", SESSION_TAB_FIELDS);
}

Read<WindowState> window_state_from_value(const Json& value) {
    return read_fields<WindowState>(value, "WindowState", WINDOW_STATE_FIELDS);
}

Read<SidePanelState> side_panel_state_from_value(const Json& value) {
    return read_fields<SidePanelState>(value, "SidePanelState", SIDE_PANEL_FIELDS);
}

Read<InstalledAgent> installed_agent_from_value(const Json& value) {
    return read_fields<InstalledAgent>(value, "InstalledAgent", INSTALLED_AGENT_FIELDS);
}

// The JSON type is named in each call because it cannot be deduced from the record alone. The list
// and optional forms in the header build on these overloads: an empty list becomes [] and an
// absent record null.
AnswerJson to_answer(const Bookmark& bookmark) { return write<AnswerJson>(bookmark); }
AnswerJson to_answer(const HistoryEntry& entry) { return write<AnswerJson>(entry); }
AnswerJson to_answer(const FrequentVisit& visit) { return write<AnswerJson>(visit); }
AnswerJson to_answer(const SessionTab& tab) { return write<AnswerJson>(tab); }
AnswerJson to_answer(const WindowState& state) { return write<AnswerJson>(state); }
AnswerJson to_answer(const SidePanelState& state) { return write<AnswerJson>(state); }
AnswerJson to_answer(const InstalledAgent& agent) {
    return write<AnswerJson>(agent, list_value<AnswerJson>(agent.endpoints, agent_endpoint_to_json));
}

// Members in byte order, as in the JSON value of the record.
void lay_out_record(const HistoryEntry& entry, std::string& out, int indent) {
    // Members are written in the order of these calls, so the sorting is done by hand here. A new
    // member "note" would go between last_visited and path; put elsewhere, or left out, it would
    // make the text differ from that of to_store_value for the same entry.
    ObjectLayout object(out, indent);
    object.text("domain", entry.domain);
    object.optional_text("favicon", entry.favicon);
    object.integer("last_visited", entry.last_visited);
    object.text("path", entry.path);
    object.text("title", entry.title);
    object.integer("visit_count", entry.visit_count);
    object.end();
}

// The same writers as for the answers, but this JSON type sorts its keys: a bookmark comes out as
// created_at, domain, favicon, title.
Json to_store_value(const Bookmark& bookmark) { return write<Json>(bookmark); }
Json to_store_value(const HistoryEntry& entry) { return write<Json>(entry); }
Json to_store_value(const FrequentVisit& visit) { return write<Json>(visit); }
Json to_store_value(const SessionTab& tab) { return write<Json>(tab); }
Json to_store_value(const WindowState& state) { return write<Json>(state); }
Json to_store_value(const SidePanelState& state) { return write<Json>(state); }
Json to_store_value(const InstalledAgent& agent) {
    return write<Json>(agent, agent_endpoints_to_value(agent.endpoints));
}

}  // namespace nerim::store
