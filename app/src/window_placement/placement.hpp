// Bringing the main window back: to the front, to its default size and place, or onto a
// monitor when it has been left off every one (a monitor unplugged since its placement was saved).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace nerim::window_placement {

// Set at start-up by the "--reset-window" switch; read and cleared in one step by the
// command that checks the window's placement.
inline std::atomic<bool> reset_window_requested{false};

// A rectangle in physical pixels, wide enough that sums of positions and sizes never overflow.
struct Rect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t w = 0;
    std::int64_t h = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// "Rect { x: 10, y: 20, w: 1024, h: 768 }"
std::string to_string(const Rect& rect);
// "[Rect { ... }, Rect { ... }]"
std::string to_string(std::span<const Rect> rects);

// The work area of the first monitor on which the window can still be grabbed: at least 100
// pixels of its width and 20 of its top 40 rows (all rows of a lower window) inside it.
std::optional<Rect> reachable_on(const Rect& window, std::span<const Rect> work_areas);

// Raises the window in front of every other one; each step's failure is ignored.
void focus_window(platform::Window& window);

// Window "main" back to 1024 x 768 logical pixels, centred on the primary monitor, in front.
void reset_main_window(platform::Platform& app);

// Resets window "main" when it cannot be reached on any monitor; a maximised or minimised window
// and unreadable geometry are left alone.
void ensure_window_on_screen(platform::Platform& app);

// The page's check once it has restored the saved placement: a pending "--reset-window"
// request is served (once), otherwise the window is only checked.
void ensure_window_visible(platform::Platform& app);

}  // namespace nerim::window_placement
