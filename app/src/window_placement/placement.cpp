/*
 * Judges whether the main window can still be grabbed on some monitor, and brings it back when it
 * cannot. ensure_window_visible either serves a pending reset request or measures the window
 * against the monitors' work areas; both ways can lead to reset_main_window, which finishes in
 * focus_window. Measuring is done in physical pixels, while the default size is logical.
 */
#include "window_placement/placement.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "log/log.hpp"

namespace nerim::window_placement {
namespace {

constexpr const char* TARGET = "nerim::window_placement";
constexpr platform::LogicalSize DEFAULT_SIZE{1024, 768};
constexpr std::int64_t MINIMUM_OVERLAP = 100;  // pixels of the window's width
constexpr std::int64_t TOP_STRIP = 40;         // rows at the window's top: where a title bar is grabbed
constexpr std::int64_t STRIP_OVERLAP = 20;     // of those rows

Rect work_area(const platform::Monitor& monitor) {
    return {monitor.work_position.x, monitor.work_position.y, monitor.work_size.width, monitor.work_size.height};
}

// On an area of 1920 x 1080 at 0,0, a window 1024 wide at x 1820 has min(2844, 1920) - 1820 = 100
// columns inside and passes; at x 1821 it has 99 and fails. A window wholly beside the area gives
// a negative overlap, which fails too.
bool holds(const Rect& area, const Rect& window) {
    const std::int64_t strip = std::min(window.h, TOP_STRIP);
    // A window only 10 rows high needs all 10 of them, as 20 could never be met.
    const std::int64_t need = std::min(window.h, STRIP_OVERLAP);
    const std::int64_t across = std::min(window.x + window.w, area.x + area.w) - std::max(window.x, area.x);
    const std::int64_t down = std::min(window.y + strip, area.y + area.h) - std::max(window.y, area.y);
    return across >= MINIMUM_OVERLAP && down >= need;
}

// The window shell's answer, or false when it could not say.
bool reports(const platform::Result<bool>& answer) { return answer.value_or(false); }

}  // namespace

std::string to_string(const Rect& r) {
    return fmt::format("Rect {{ x: {}, y: {}, w: {}, h: {} }}", r.x, r.y, r.w, r.h);
}

std::string to_string(std::span<const Rect> rects) {
    std::string text = "[";
    for (std::size_t i = 0; i < rects.size(); ++i) {
        if (i > 0) text += ", ";
        text += to_string(rects[i]);
    }
    return text + "]";
}

std::optional<Rect> reachable_on(const Rect& window, std::span<const Rect> work_areas) {
    // One area has to satisfy the rule alone: parts of a window spread over two monitors are not
    // added up.
    const auto found = std::ranges::find_if(work_areas, [&](const Rect& area) { return holds(area, window); });
    if (found == work_areas.end()) return std::nullopt;
    return *found;
}

void focus_window(platform::Window& window) {
    // A state that cannot be read counts as not minimized, and the window is still shown and
    // focused.
    if (reports(window.is_minimized())) window.unminimize();
    window.show();
    window.set_focus();
    // Pinned on top and released at once: the window ends above other applications' windows
    // without staying pinned there.
    window.set_always_on_top(true);
    window.set_always_on_top(false);
}

void reset_main_window(platform::Platform& app) {
    platform::Window* main = app.window("main");
    if (!main) return;
    log::info(TARGET, "window: reset to default size, centered");
    // The maximized and minimized states are left first, so that the size and position below are
    // given to a normal window. The size comes before centring, which depends on it.
    main->unmaximize();
    main->unminimize();
    main->set_logical_size(DEFAULT_SIZE);
    // The whole primary monitor, not its work area: centring then picks that monitor.
    if (auto primary = app.primary_monitor(); primary && *primary) main->set_position((*primary)->position);
    main->center();
    focus_window(*main);
}

void ensure_window_on_screen(platform::Platform& app) {
    platform::Window* main = app.window("main");
    if (!main) return;
    if (reports(main->is_maximized()) || reports(main->is_minimized())) return;

    const auto position = main->outer_position();
    const auto size = main->outer_size();
    const auto monitors = app.available_monitors();
    // Without this return an empty monitor list would give no areas, and the window would be reset
    // as unreachable.
    if (!position || !size || !monitors || monitors->empty()) return;

    const Rect window{position->x, position->y, size->width, size->height};
    std::vector<Rect> areas;
    for (const auto& monitor : *monitors) areas.push_back(work_area(monitor));
    if (reachable_on(window, areas)) return;

    log::warn(TARGET, "window: {} is off every monitor {}; resetting", to_string(window), to_string(areas));
    reset_main_window(app);
}

void ensure_window_visible(platform::Platform& app) {
    // exchange reads and clears the flag atomically, so two checks at once cannot both serve one
    // request. A served request resets even a window that is well in view.
    if (reset_window_requested.exchange(false)) reset_main_window(app);
    else ensure_window_on_screen(app);
}

}  // namespace nerim::window_placement
