// The GTK 3 + WebKitGTK window shell behind the platform seam. This header is free of GTK
// types so that start-up code can build the shell without seeing the toolkit.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/facts.hpp"
#include "platform/page_messages.hpp"
#include "platform/platform.hpp"

namespace nerim::platform::gtk {

// How the web engine reaches web pages when a test puts its own peers in place of the internet;
// both empty in normal use.
struct WebNetwork {
    // Every address but loopback goes through this proxy ("http://127.0.0.1:<port>").
    std::optional<std::string> proxy;
    // A PEM certificate that servers may show for the DNS names it carries.
    std::optional<std::string> trusted_certificate;
};

class GtkPlatform final : public Platform {
public:
    // Opens the display (X11 preferred: window placement needs real positions) and creates
    // window "main" showing the shell page. Fails with the toolkit's text.
    // Local files dropped on the shell page reach it as the file-drop event; dropped on a content
    // webview, only when `document` accepts one of them (a page keeps its other file drops).
    static Result<std::unique_ptr<GtkPlatform>> build(int& argc, char**& argv, PageCallHandler commands,
                                                      const WebNetwork& network = {},
                                                      std::function<bool(std::string_view path)> document = {});
    ~GtkPlatform() override;

    void post_to_main(std::function<void()> work) override;
    void emit(const std::string& event, const nlohmann::json& payload) override;
    Window* window(std::string_view label) override;
    Result<std::vector<Monitor>> available_monitors() const override;
    Result<std::optional<Monitor>> primary_monitor() const override;
    PlatformFacts facts() const override;  // in facts.cpp
    Webview* webview(std::string_view label) override;
    Result<void> add_child_webview(Window& parent, ChildWebviewSpec spec, LogicalPosition position,
                                   LogicalSize size) override;
    Result<void> close_webview(std::string_view label) override;
    Result<void> build_tray(Tray tray) override;
    Result<void> set_launch_tasks(const std::vector<LaunchTask>& tasks) override;
    void exit(int code) override;

    // Runs the event loop on the calling thread until the main window has closed or exit() was
    // called; answers the process's exit code.
    int run();

private:
    struct Impl;
    explicit GtkPlatform(std::unique_ptr<Impl> impl);
    void watch_file_drops(std::function<bool(std::string_view path)> document);
    std::unique_ptr<Impl> impl_;
};

}  // namespace nerim::platform::gtk
