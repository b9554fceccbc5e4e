/*
 * Each verb writes its text line first and only then looks at the failure field set by the test,
 * so a refused call still shows up in calls(). Script callbacks are either answered on the spot or
 * parked in held_ until release_results, and in both cases they run with the mutex released.
 */
#include "platform/fake_webview.hpp"

#include <fmt/format.h>

namespace nerim::platform {

void FakeWebview::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

std::vector<std::string> FakeWebview::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

Result<void> FakeWebview::set_position(LogicalPosition logical) {
    record(fmt::format("set_position {},{}", logical.x, logical.y));
    if (position_failure) return std::unexpected(*position_failure);
    // Reached only on success, so a refused move keeps the old position; set_size works alike.
    position = logical;
    return {};
}

Result<void> FakeWebview::set_size(LogicalSize logical) {
    record(fmt::format("set_size {}x{}", logical.width, logical.height));
    if (size_failure) return std::unexpected(*size_failure);
    size = logical;
    return {};
}

Result<void> FakeWebview::focus() {
    record("focus");
    return {};
}

Result<void> FakeWebview::navigate(const std::string& url) {
    record("navigate " + url);
    if (navigate_failure) return std::unexpected(*navigate_failure);
    return {};
}

Result<void> FakeWebview::evaluate_script(const std::string& script, std::function<void(Result<std::string>)> done) {
    record("evaluate_script " + script);
    if (evaluate_failure) return std::unexpected(*evaluate_failure);
    // Without a callback nothing is held, so release_results does not count this script.
    if (!done) return {};
    if (hold_results) {
        std::lock_guard lock(mutex_);
        held_.push_back(std::move(done));
    } else {
        done(script_result);
    }
    return {};
}

std::size_t FakeWebview::release_results() {
    std::vector<std::function<void(Result<std::string>)>> held;
    {
        std::lock_guard lock(mutex_);
        held.swap(held_);
    }
    // The result is read now, not when the script was started. A callback that starts another held
    // script adds it to held_ for the next release.
    for (auto& done : held) done(script_result);
    return held.size();
}

}  // namespace nerim::platform
