// The recording fake platform with a main thread of its own, as the app's event loop has one:
// posted work runs there in posting order, events reach the open pages, and every child webview
// is remembered after it closes so a test can read what happened to it.
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/page_channels.hpp"
#include "platform/fake.hpp"

namespace nerim::test_host {

class HostPlatform : public platform::FakePlatform {
public:
    // The constructing thread is the main thread.
    explicit HostPlatform(PageChannels& channels);

    // Called from any thread, as in the app: the event leaves from the main thread.
    void emit(const std::string& event, const nlohmann::json& payload) override;
    platform::Result<void> add_child_webview(platform::Window& parent, platform::ChildWebviewSpec spec,
                                             platform::LogicalPosition position, platform::LogicalSize size) override;
    platform::Result<void> close_webview(std::string_view label) override;

    // Runs posted work until stop(); call it on the main thread.
    void run_main_loop();
    // From any thread: the main loop ends after the work it is running.
    void stop();
    bool stopping() const { return stopping_.load(); }

    // Runs `work` on the main thread and hands back its value; none when the host stops first.
    std::optional<nlohmann::json> ask_main(std::function<nlohmann::json()> work);

    // Every child webview added so far, in order: label, window, address it was built with,
    // whether it is closed, its logical position and size and the verbs it recorded (up to its
    // close). Main thread only.
    nlohmann::json webview_records();

private:
    struct ClosedWebview {
        std::vector<std::string> calls;
        platform::LogicalPosition position;
        platform::LogicalSize size;
    };
    struct Record {
        std::string label;
        std::string parent;
        std::string url;
        std::optional<ClosedWebview> closed;
    };

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

    PageChannels& channels_;
    std::thread::id main_thread_;
    std::atomic<bool> stopping_{false};
    std::vector<Record> records_;  // main thread only
};

// Waits for a value from the main thread, giving up when the host stops.
std::optional<std::string> wait_unless_stopping(std::future<std::string>& value, const HostPlatform& host);

}  // namespace nerim::test_host
