// The saved session in "session.json": the open tabs, the main window's placement and the agent
// side panel, stored as the shell page sends them (the side panel normalised both ways).
#pragma once

#include <optional>
#include <vector>

#include "store/records.hpp"
#include "store/store.hpp"

namespace nerim::store {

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
