/*
 * Loads and saves the three parts of the session through the shared Stores. Saves go through
 * replace, which opens the store, takes its change lock and writes the value under its key. Loads
 * cut the tab list to its limit and normalise the side panel before the caller sees them.
 */
#include "store/session.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "log/log.hpp"
#include "log/log_line.hpp"
#include "store/keys.hpp"
#include "store/text.hpp"

namespace nerim::store {
namespace {

constexpr std::string_view SESSION_LOG_TARGET = "nerim::store::session";

// "a.eth/x, b.com/": the addresses of the tabs left out, so that the user can open them again,
// as many lines as it takes for each to stay under the log's cut of a line.
std::vector<std::string> address_lines(std::span<const SessionTab> tabs) {
    constexpr std::size_t LINE_BYTES = log::MAX_MESSAGE_BYTES - 256;  // room for the line's own words
    // Starts with one empty line, so that back() is valid from the first tab on.
    std::vector<std::string> lines{""};
    for (const auto& tab : tabs) {
        const auto address = tab.domain + tab.path;
        // The 2 is for the separator: "a.eth/x" and "b.com/" need 7 + 2 + 6 = 15 bytes. An address
        // too long for any line still gets one to itself.
        if (!lines.back().empty() && lines.back().size() + 2 + address.size() > LINE_BYTES) lines.emplace_back();
        if (!lines.back().empty()) lines.back() += ", ";
        lines.back() += address;
    }
    return lines;
}

template <class Key, class Value>
Saved replace(Stores& stores, const Key& key, const Value& value) {
    auto store = stores.open(key.file);
    if (!store) return std::unexpected(store.error());
    // Held until save returns, so that no other holder of this lock changes the store in between.
    auto lock = (*store)->lock_for_change();
    return save(**store, key, value);
}

}  // namespace

SidePanelState normalize_side_panel(SidePanelState state) {
    state.width = std::clamp(state.width, PANEL_MIN_WIDTH, PANEL_MAX_WIDTH);
    state.open = state.open && state.pinned;
    if (state.agent && trim_white_space(*state.agent).empty()) state.agent.reset();
    return state;
}

std::vector<SessionTab> get_session(Stores& stores) {
    auto tabs = load(stores, TABS_KEY);
    if (tabs.size() > MAX_RESTORED_TABS) {
        log::warn(SESSION_LOG_TARGET,
                  "session: {} tabs were saved; the first {} are restored, these {} are not:", tabs.size(),
                  MAX_RESTORED_TABS, tabs.size() - MAX_RESTORED_TABS);
        // Has to come before the resize, which destroys the tabs this span points at.
        for (const auto& line : address_lines(std::span(tabs).subspan(MAX_RESTORED_TABS)))
            log::warn(SESSION_LOG_TARGET, "session: not restored: {}", line);
        tabs.resize(MAX_RESTORED_TABS);
    }
    return tabs;
}

// Saving has no limit: 600 tabs are stored whole and cut to 500 when read.
Saved save_session(Stores& stores, std::vector<SessionTab> tabs) { return replace(stores, TABS_KEY, tabs); }

std::optional<WindowState> get_window_state(Stores& stores) { return load(stores, WINDOW_KEY); }

Saved save_window_state(Stores& stores, WindowState state) { return replace(stores, WINDOW_KEY, state); }

// Normalised again on loading, since the file can hold what save_side_panel never wrote.
SidePanelState get_side_panel(Stores& stores) {
    return normalize_side_panel(load(stores, SIDE_PANEL_KEY).value_or(SidePanelState{}));
}

Saved save_side_panel(Stores& stores, SidePanelState state) {
    return replace(stores, SIDE_PANEL_KEY, normalize_side_panel(std::move(state)));
}

}  // namespace nerim::store
