// The platform seam: the verbs the back end needs of the window shell and its webviews.
// The GTK + WebKitGTK implementation lives in platform/gtk, a recording fake in platform/fake.
// Nothing outside app/src/platform includes GTK or WebKit headers.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shortcut_keys.hpp"

namespace nerim::platform {

// Positions and sizes in physical (device) pixels, as the saved window state keeps them.
struct Position {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// A logical (device-independent) size, what the window's default and minimum sizes are given in.
struct LogicalSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct Monitor {
    std::string name;
    Position position;       // the whole monitor
    Size size;
    Position work_position;  // the part not taken by panels and docks
    Size work_size;
    double scale_factor = 1;
};

// The window events the back end reacts to. Resized carries the new inner size.
enum class WindowEvent { Resized, ScaleChanged, Moved };

// A failed window-shell query or operation, with the shell's own text.
using Error = std::string;

template <class T>
using Result = std::expected<T, Error>;

struct NavigationRequest;

// One top-level window of the application, looked up by its label.
// Every verb runs on the main thread.
class Window {
public:
    virtual ~Window() = default;

    virtual std::string label() const = 0;

    virtual void minimize() = 0;
    virtual void unminimize() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual void toggle_maximize() = 0;
    virtual void show() = 0;
    virtual void set_focus() = 0;
    virtual void set_always_on_top(bool on_top) = 0;
    virtual void center() = 0;
    // Asks the window to close, as its close button would.
    virtual void close() = 0;
    // Starts a user move of the window with the pointer button that is down now.
    virtual void start_dragging() = 0;

    virtual Result<bool> is_minimized() const = 0;
    virtual Result<bool> is_maximized() const = 0;
    virtual Result<Position> outer_position() const = 0;
    virtual Result<Size> outer_size() const = 0;
    virtual Result<Size> inner_size() const = 0;
    virtual Result<double> scale_factor() const = 0;
    virtual Result<std::optional<Monitor>> current_monitor() const = 0;

    virtual void set_position(Position physical) = 0;
    virtual void set_size(Size physical) = 0;
    virtual void set_logical_size(LogicalSize logical) = 0;

    // Takes the web engine's own browser shortcuts (reload, print, zoom, inspector keys and the
    // like) away from this window's webview; the page still sees every key.
    virtual void disable_browser_accelerator_keys() = 0;

    // The page took the title off the element under the pointer: the engine's tooltip of it goes
    // now and comes back only with the next title the pointer meets. The engine would keep it
    // until the pointer next moves over the page, which, once a press has moved or resized the
    // window under a still pointer, may not happen before the tooltip shows over the page.
    virtual void drop_tooltip() = 0;

    // The shell page's shortcuts that this window takes before whichever widget has the keyboard
    // focus (a web page in a content webview too) and hands to the page as SHORTCUT_KEY_EVENT,
    // giving the page the focus; replaces the chords given before. Other keys reach the focused
    // widget as ever.
    virtual void take_shortcut_keys(std::vector<KeyChord> chords) = 0;

    // Registers a handler for this window's events; handlers run on the main thread.
    virtual void on_event(std::function<void(WindowEvent)> handler) = 0;

    // Sets the handler of the engine's requests for a new window from this window's page or any
    // of its frames (a link with a target, window.open, with or without the user's gesture): no
    // window is ever opened, the handler decides what happens. It runs on the main thread.
    virtual void on_new_window(std::function<void(const NavigationRequest&)> handler) = 0;
};

// A task the desktop offers beside the application's own launcher: the program started again
// with `arguments` (which a running instance then receives as a second launch).
struct LaunchTask {
    std::string id;  // lower kebab case, unique among the tasks
    std::string title;
    std::string arguments;
    std::string description;
};

// A click on the tray icon: the mouse button (1 is the left one) and whether it was released.
struct TrayClick {
    int button = 1;
    bool released = true;
};

// The tray icon and its menu. A menu entry with an empty id is a separator.
struct Tray {
    struct Entry {
        std::string id;
        std::string label;
    };
    std::string id;
    std::string tooltip;
    std::vector<Entry> menu;
    bool menu_on_left_click = false;
    std::function<void(const std::string& id)> on_menu;
    std::function<void(TrayClick)> on_click;
};

// A logical (device-independent) position inside a window.
struct LogicalPosition {
    double x = 0;
    double y = 0;
    friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

enum class PageLoad { Started, Finished };

// What a page's own menu asks of its tab's history.
enum class HistoryCommand { Back, Forward, Reload };

// The URI scheme on which the shell page is served, the app's own origin.
inline constexpr std::string_view APP_SCHEME = "nerim";

// A navigation or a new window a page asks for: the target address, and whether the engine
// reports it as coming from the user's own click or key rather than from the page's script.
// The engine does not say which frame asks.
struct NavigationRequest {
    std::string url;
    bool user_gesture = false;
};

// What a child webview is built with. The script runs in the main frame only, before the
// page's own scripts, on every page. The handlers run on the main thread.
struct ChildWebviewSpec {
    std::string label;
    std::string url;
    std::string init_script;
    // Asked before each navigation of any frame; false cancels it.
    std::function<bool(const NavigationRequest& request)> on_navigation;
    // A page started (its address after redirects) or finished loading; when finished, with the
    // page's title (none when it has none).
    std::function<void(const std::string& url, PageLoad phase, const std::optional<std::string>& title)> on_page_load;
    // The engine's own request for a new window (middle click, context menu, a window.open the
    // page script let through). No window is ever opened; the handler decides what to do. The
    // page's menu offers "Open Link in New Tab" in place of the engine's new-window item and
    // hands its choice here as the user's own action.
    std::function<void(const NavigationRequest& request)> on_new_window;
    // The page's menu asked to go back or forward or to reload. The engine's own items would walk
    // the webview's history behind the shell page's back; these replace them.
    std::function<void(HistoryCommand command)> on_history_command;
    // The page led to a file the engine would save rather than show (one it cannot show, one its
    // server sends as an attachment, a link to download): nothing is saved, and this is told the
    // file's address. The page's menu offers no download items.
    std::function<void(const std::string& url)> on_download_refused;
};

// A child webview laid over a window's content, looked up by its label. Every verb runs on
// the main thread.
class Webview {
public:
    virtual ~Webview() = default;

    virtual std::string label() const = 0;
    virtual Result<void> set_position(LogicalPosition logical) = 0;
    virtual Result<void> set_size(LogicalSize logical) = 0;
    virtual Result<void> navigate(const std::string& url) = 0;
    // Gives the webview the keyboard focus.
    virtual Result<void> focus() = 0;
    // Runs script in the page's main frame; `done` receives the result as JSON text.
    virtual Result<void> evaluate_script(const std::string& script, std::function<void(Result<std::string>)> done) = 0;
};

struct PlatformFacts;

class Platform {
public:
    virtual ~Platform() = default;

    // Runs `work` on the main (event-loop) thread, in posting order. Safe from any thread.
    virtual void post_to_main(std::function<void()> work) = 0;

    // Emits an event with a JSON payload to every listener of the shell page.
    virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;

    // The window with this label, or null when there is none (the main window is "main").
    virtual Window* window(std::string_view label) = 0;

    virtual Result<std::vector<Monitor>> available_monitors() const = 0;
    virtual Result<std::optional<Monitor>> primary_monitor() const = 0;

    // The child webview with this label, or null when there is none.
    virtual Webview* webview(std::string_view label) = 0;

    // Builds a child webview and lays it over `parent` at a logical position and size.
    virtual Result<void> add_child_webview(Window& parent, ChildWebviewSpec spec, LogicalPosition position,
                                           LogicalSize size) = 0;

    // Closes a child webview; its label is free again afterwards.
    virtual Result<void> close_webview(std::string_view label) = 0;

    // Versions, machine and child-webview placements, for the diagnostics report (facts.hpp).
    virtual PlatformFacts facts() const = 0;

    // Puts the icon in the desktop's tray; it stays for the life of the application.
    virtual Result<void> build_tray(Tray tray) = 0;

    // Replaces the tasks the desktop offers beside the application's launcher.
    virtual Result<void> set_launch_tasks(const std::vector<LaunchTask>& tasks) = 0;

    // Ends the event loop; the process then ends with `code`.
    virtual void exit(int code) = 0;
};

}  // namespace nerim::platform
