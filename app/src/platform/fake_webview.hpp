// A recording stand-in for a child webview, for tests that run without a display.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace nerim::platform {

// Records every verb as one text line ("set_position 10,20", "navigate https://a.test/") and
// keeps what it was built with, so a test can call its handlers as the engine would.
class FakeWebview : public Webview {
public:
    FakeWebview(ChildWebviewSpec spec, LogicalPosition position, LogicalSize size)
        : spec(std::move(spec)), position(position), size(size) {}

    std::string label() const override { return spec.label; }
    Result<void> set_position(LogicalPosition logical) override;
    Result<void> set_size(LogicalSize logical) override;
    Result<void> navigate(const std::string& url) override;
    Result<void> focus() override;
    Result<void> evaluate_script(const std::string& script, std::function<void(Result<std::string>)> done) override;

    std::vector<std::string> calls() const;

    ChildWebviewSpec spec;
    LogicalPosition position;
    LogicalSize size;
    // A set text makes that verb fail with it.
    std::optional<Error> position_failure;
    std::optional<Error> size_failure;
    std::optional<Error> navigate_failure;
    // A set text makes evaluate_script fail to start with it.
    std::optional<Error> evaluate_failure;
    // What evaluate_script hands its callback, at once; with `hold_results` the callbacks wait
    // for release_results() instead (a page that answers late, or never).
    Result<std::string> script_result = std::string("null");
    bool hold_results = false;
    // Hands `script_result` to every held callback; answers how many there were.
    std::size_t release_results();

private:
    void record(std::string call);

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::function<void(Result<std::string>)>> held_;
};

}  // namespace nerim::platform
