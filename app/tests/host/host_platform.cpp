/*
 * Brings work from several threads onto one main thread and keeps a history of child webviews.
 * Workers queue closures with post_to_main and wait on a future, while the thread that built the
 * object runs them in run_main_loop. A webview gets a record when it is added and a snapshot when
 * it closes, and webview_records joins those snapshots with the live state of open views. Once
 * stopping_ is set, the loop ends and waiting workers give up.
 */
#include "host/host_platform.hpp"

#include <chrono>
#include <memory>

namespace nerim::test_host {
namespace {

// How often a waiting worker looks whether the host is stopping.
constexpr std::chrono::milliseconds STOP_POLL{50};

nlohmann::json position_json(platform::LogicalPosition p) { return {{"x", p.x}, {"y", p.y}}; }
nlohmann::json size_json(platform::LogicalSize s) { return {{"width", s.width}, {"height", s.height}}; }

// A future's wait cannot be cancelled, so it goes in slices of STOP_POLL and a worker notices a
// stop after about 50 ms. get() uses the future up and rethrows an exception stored in it.
template <class T>
std::optional<T> wait_for_main(std::future<T>& value, const HostPlatform& host) {
    while (value.wait_for(STOP_POLL) != std::future_status::ready) {
        if (host.stopping()) return std::nullopt;
    }
    return value.get();
}

}  // namespace

HostPlatform::HostPlatform(PageChannels& channels) : channels_(channels), main_thread_(std::this_thread::get_id()) {}

void HostPlatform::emit(const std::string& event, const nlohmann::json& payload) {
    if (!on_main_thread()) {
        // Captured by copy, since the caller's references may be gone when this runs.
        post_to_main([this, event, payload] { emit(event, payload); });
        return;
    }
    FakePlatform::emit(event, payload);
    channels_.broadcast(event, payload);
}

platform::Result<void> HostPlatform::add_child_webview(platform::Window& parent, platform::ChildWebviewSpec spec,
                                                       platform::LogicalPosition position, platform::LogicalSize size) {
    // Filled before the move below, which may empty spec.
    Record record{spec.label, parent.label(), spec.url, std::nullopt};
    auto added = FakePlatform::add_child_webview(parent, std::move(spec), position, size);
    if (added) records_.push_back(std::move(record));
    return added;
}

platform::Result<void> HostPlatform::close_webview(std::string_view label) {
    std::optional<ClosedWebview> last_state;
    // Taken before the close, while the view can still be looked up.
    if (const auto* view = fake_webview(label)) last_state = ClosedWebview{view->calls(), view->position, view->size};
    auto closed = FakePlatform::close_webview(label);
    if (!closed || !last_state) return closed;
    // A label may come back after a close, so the search runs from the newest record and skips
    // closed ones.
    for (auto record = records_.rbegin(); record != records_.rend(); ++record) {
        if (record->label != label || record->closed) continue;
        record->closed = std::move(last_state);
        break;
    }
    return closed;
}

void HostPlatform::run_main_loop() {
    while (!stopping()) run_main_until([this] { return stopping(); }, std::chrono::hours(24));
}

void HostPlatform::stop() {
    // Set before the post, so that the woken loop finds it.
    stopping_.store(true);
    post_to_main([] {});  // wakes the main loop
}

std::optional<nlohmann::json> HostPlatform::ask_main(std::function<nlohmann::json()> work) {
    // Shared because std::function needs a copyable closure, and because a worker that gives up
    // leaves the queued work behind with its promise.
    auto promise = std::make_shared<std::promise<nlohmann::json>>();
    auto value = promise->get_future();
    post_to_main([work = std::move(work), promise] {
        try {
            promise->set_value(work());
        } catch (...) {
            promise->set_exception(std::current_exception());  // the waiting worker rethrows it
        }
    });
    return wait_for_main(value, *this);
}

nlohmann::json HostPlatform::webview_records() {
    auto records = nlohmann::json::array();
    for (const auto& record : records_) {
        nlohmann::json entry{{"label", record.label},
                             {"window", record.parent},
                             {"url", record.url},
                             {"closed", record.closed.has_value()}};
        if (record.closed) {
            entry["position"] = position_json(record.closed->position);
            entry["size"] = size_json(record.closed->size);
            entry["calls"] = record.closed->calls;
        } else if (const auto* view = fake_webview(record.label)) {
            entry["position"] = position_json(view->position);
            entry["size"] = size_json(view->size);
            entry["calls"] = view->calls();
        }
        records.push_back(std::move(entry));
    }
    return records;
}

std::optional<std::string> wait_unless_stopping(std::future<std::string>& value, const HostPlatform& host) {
    return wait_for_main(value, host);
}

}  // namespace nerim::test_host
