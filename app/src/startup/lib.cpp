/*
 * Performs the start-up steps that follow the creation of the main window and routes that window's
 * later events. setup_app starts logging, then the gateway, tray and jump list, records what the
 * launch arguments ask for, and finally hooks up the main window. From then on resizes, moves and
 * scale changes reach the page as emitted events, while new-window requests go to
 * content_webviews.
 */
#include "startup/lib.hpp"

#include <algorithm>

#include "content/gateway.hpp"
#include "content_webviews/content_webviews.hpp"
#include "log/log.hpp"
#include "log/logging.hpp"
#include "startup/second_launch.hpp"
#include "startup/tray.hpp"
#include "state/app_state.hpp"
#include "window_placement/jump_list.hpp"
#include "window_placement/placement.hpp"

namespace nerim {
namespace {

constexpr const char* TARGET = "nerim";

void disable_browser_accelerator_keys(platform::Platform& platform) {
    platform::Window* main = platform.window("main");
    if (!main) {
        log::warn(TARGET, "window: main window not found; engine shortcuts stay on");
        return;
    }
    main->disable_browser_accelerator_keys();
}

// Cache misses go to the same IPFS gateways as navigation. The gateway outlives the state, so
// it keeps a fetcher of its own.
void start_gateway(state::AppState& state) {
    content::gateway::start_gateway([ipfs = state.content_fetcher.sources().ipfs](std::string cid, std::string path) {
        return ipfs.fetch(std::move(cid), std::move(path));
    });
}

void watch_main_window(platform::Platform& platform) {
    platform::Window* main = platform.window("main");
    if (!main) return;
    // Both handlers keep a reference to the platform, so it must stay alive for as long as they
    // can be called.
    main->on_event([&platform](platform::WindowEvent event) { on_main_window_event(platform, event); });
    main->on_new_window([&platform](const platform::NavigationRequest& request) {
        content_webviews::on_frame_new_window_request(platform, request);
    });
}

}  // namespace

bool has_reset_window_switch(std::span<const std::string> args) {
    // The match is exact and skips the program path; the size test keeps subspan(1) within its
    // range.
    return args.size() > 1 && std::ranges::find(args.subspan(1), "--reset-window") != args.end();
}

void setup_app(App& app) {
    // Comes before the warnings below, which go through the log.
    log::init_logging();
    if (app.state.test_endpoints)
        log::warn(TARGET, "endpoint tables replaced by the file of {}", TEST_ENDPOINTS_VARIABLE);
    if (app.state.settings_warning)
        log::warn(TARGET, "settings: {}; the built-in settings are used", *app.state.settings_warning);
    start_gateway(app.state);
    // A missing tray is tolerated: the reason is logged and start-up goes on.
    if (auto tray = build_tray(app.platform); !tray) log::warn(TARGET, "tray icon unavailable: {}", tray.error());
    window_placement::jump_list::register_jump_list(app.platform);
    // Only a request is recorded at this point, whereas a second launch resets the window
    // directly.
    if (has_reset_window_switch(app.args)) window_placement::reset_window_requested.store(true);
    // The page is not listening yet: it takes the path itself once it is ready.
    if (auto markdown = markdown_path_of_launch(app.args, app.cwd)) app.state.pending_markdown.hand_over(*markdown);
    disable_browser_accelerator_keys(app.platform);
    watch_main_window(app.platform);
}

void on_main_window_event(platform::Platform& platform, platform::WindowEvent event) {
    switch (event) {
    // A resize sends two events, the bounds request first; a scale change needs only that request,
    // and a move only its own notification.
    case platform::WindowEvent::Resized:
        platform.emit("webview-resync", nullptr);
        platform.emit("window-resized", nullptr);
        break;
    case platform::WindowEvent::ScaleChanged: platform.emit("webview-resync", nullptr); break;
    case platform::WindowEvent::Moved: platform.emit("window-moved", nullptr); break;
    }
}

}  // namespace nerim
