#include "store/session.hpp"

#include <algorithm>

#include "store/keys.hpp"
#include "store/text.hpp"

namespace nerim::store {
namespace {

template <class Key, class Value>
Saved replace(Stores& stores, const Key& key, const Value& value) {
    auto store = stores.open(key.file);
    if (!store) return std::unexpected(store.error());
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

std::vector<SessionTab> get_session(Stores& stores) { return load(stores, TABS_KEY); }

Saved save_session(Stores& stores, std::vector<SessionTab> tabs) { return replace(stores, TABS_KEY, tabs); }

std::optional<WindowState> get_window_state(Stores& stores) { return load(stores, WINDOW_KEY); }

Saved save_window_state(Stores& stores, WindowState state) { return replace(stores, WINDOW_KEY, state); }

SidePanelState get_side_panel(Stores& stores) {
    return normalize_side_panel(load(stores, SIDE_PANEL_KEY).value_or(SidePanelState{}));
}

Saved save_side_panel(Stores& stores, SidePanelState state) {
    return replace(stores, SIDE_PANEL_KEY, normalize_side_panel(std::move(state)));
}

}  // namespace nerim::store
