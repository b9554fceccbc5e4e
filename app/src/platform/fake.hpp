// A recording stand-in for the platform, for tests that run without a display.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/facts.hpp"
#include "platform/fake_webview.hpp"
#include "platform/platform.hpp"

namespace nerim::platform {

// A window that records every verb as one text line ("set_position 10,20") and answers
// queries from fields the test sets.
class FakeWindow : public Window {
public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}

    std::string label() const override { return label_; }

    void minimize() override;
    void unminimize() override;
    void maximize() override;
    void unmaximize() override;
    void toggle_maximize() override;
    void show() override;
    void set_focus() override;
    void set_always_on_top(bool on_top) override;
    void center() override;
    void close() override;
    void start_dragging() override;

    Result<bool> is_minimized() const override { return minimized; }
    Result<bool> is_maximized() const override { return maximized; }
    Result<Position> outer_position() const override { return position; }
    Result<Size> outer_size() const override { return size; }
    Result<Size> inner_size() const override { return inner; }
    Result<double> scale_factor() const override { return scale; }
    Result<std::optional<Monitor>> current_monitor() const override { return monitor; }

    void set_position(Position physical) override;
    void set_size(Size physical) override;
    void set_logical_size(LogicalSize logical) override;

    void disable_browser_accelerator_keys() override;
    void drop_tooltip() override;
    void take_shortcut_keys(std::vector<KeyChord> chords) override;
    void on_event(std::function<void(WindowEvent)> handler) override;
    void on_new_window(std::function<void(const NavigationRequest&)> handler) override;

    // Delivers an event to every registered handler, as the window shell would.
    void fire(WindowEvent event);
    // Hands a new-window request to the handler, as the engine would; none set: dropped.
    void request_new_window(const NavigationRequest& request);

    std::vector<std::string> calls() const;

    // Query answers; an unexpected value makes the query fail with that text.
    Result<bool> minimized = false;
    Result<bool> maximized = false;
    Result<Position> position = Position{0, 0};
    Result<Size> size = Size{1024, 768};
    Result<Size> inner = Size{1024, 768};
    Result<double> scale = 1.0;
    Result<std::optional<Monitor>> monitor = std::optional<Monitor>{};

    std::vector<KeyChord> shortcut_keys() const;

private:
    void record(std::string call);

    std::string label_;
    std::vector<KeyChord> shortcut_keys_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::function<void(WindowEvent)>> handlers_;
    std::function<void(const NavigationRequest&)> new_window_;
};

class FakePlatform : public Platform {
public:
    struct Emitted {
        std::string event;
        nlohmann::json payload;
    };

    FakePlatform();

    void post_to_main(std::function<void()> work) override;
    void emit(const std::string& event, const nlohmann::json& payload) override;
    Window* window(std::string_view label) override;
    Result<std::vector<Monitor>> available_monitors() const override { return monitors; }
    Result<std::optional<Monitor>> primary_monitor() const override { return primary; }
    PlatformFacts facts() const override { return platform_facts; }
    Webview* webview(std::string_view label) override { return fake_webview(label); }
    Result<void> add_child_webview(Window& parent, ChildWebviewSpec spec, LogicalPosition position,
                                   LogicalSize size) override;
    Result<void> close_webview(std::string_view label) override;
    Result<void> build_tray(Tray tray) override;
    Result<void> set_launch_tasks(const std::vector<LaunchTask>& tasks) override;
    void exit(int code) override { exit_code = code; }

    // Runs posted work on the calling thread (the test's "main thread") until `done` holds
    // or `timeout` passes. Returns whether `done` held.
    bool run_main_until(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Runs whatever is queued now.
    void run_pending();

    std::vector<Emitted> emitted() const;

    // The child webview with this label as the fake built it, or null.
    FakeWebview* fake_webview(std::string_view label);
    // The labels of the child webviews, each with the label of the window it was added to.
    std::map<std::string, std::string, std::less<>> webview_parents() const;

    // The window "main", present from construction; null after remove_main_window().
    FakeWindow* main_window() { return main_.get(); }
    void remove_main_window() { main_.reset(); }

    Result<std::vector<Monitor>> monitors = std::vector<Monitor>{};
    Result<std::optional<Monitor>> primary = std::optional<Monitor>{};
    // The tray as built, when building succeeded; `tray_failure` makes building fail.
    std::optional<Tray> tray;
    std::optional<Error> tray_failure;
    // The launch tasks last set; `tasks_failure` makes setting them fail.
    std::vector<LaunchTask> launch_tasks;
    std::optional<Error> tasks_failure;
    // The code the application was asked to end with.
    std::optional<int> exit_code;
    // A set text makes adding or closing a child webview fail with it.
    std::optional<Error> add_webview_failure;
    std::optional<Error> close_webview_failure;
    PlatformFacts platform_facts{.shell_name = "GTK",
                                 .shell_version = "3.24.38",
                                 .webview_engine = "WebKitGTK 2.50.1",
                                 .os = "linux",
                                 .arch = "x86_64",
                                 .webviews = {}};

private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
    std::vector<Emitted> emitted_;
    std::unique_ptr<FakeWindow> main_;
    struct Child {
        std::string parent;
        std::unique_ptr<FakeWebview> view;
    };
    std::map<std::string, Child, std::less<>> webviews_;
};

}  // namespace nerim::platform
