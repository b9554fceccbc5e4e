// The saved session in "session.json": the open tabs, the main window's placement and the agent
// side panel, stored as the shell page sends them (the side panel normalised both ways).
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "store/records.hpp"
#include "store/store.hpp"

namespace nerim::store {

// The most tabs a start brings back: each costs the page a tab of its own, and a session that grew
// without end (or a file made so) must not keep the window from answering for minutes.
inline constexpr std::size_t MAX_RESTORED_TABS = 500;

// The first MAX_RESTORED_TABS saved tabs; a warning names the address of every tab left out.
std::vector<SessionTab> get_session(Stores& stores);
Saved save_session(Stores& stores, std::vector<SessionTab> tabs);
std::optional<WindowState> get_window_state(Stores& stores);
Saved save_window_state(Stores& stores, WindowState state);
// Never absent: the default state when nothing readable is stored.
SidePanelState get_side_panel(Stores& stores);
Saved save_side_panel(Stores& stores, SidePanelState state);

// Width within 300..640, open only when pinned, a blank agent name dropped.
SidePanelState normalize_side_panel(SidePanelState state);

}  // namespace nerim::store
