// A recording stand-in for the platform, for tests that run without a display.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/platform.hpp"

namespace nerim::platform {

class FakePlatform : public Platform {
public:
    struct Emitted {
        std::string event;
        nlohmann::json payload;
    };

    void post_to_main(std::function<void()> work) override;
    void emit(const std::string& event, const nlohmann::json& payload) override;

    // Runs posted work on the calling thread (the test's "main thread") until `done` holds
    // or `timeout` passes. Returns whether `done` held.
    bool run_main_until(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Runs whatever is queued now.
    void run_pending();

    std::vector<Emitted> emitted() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
    std::vector<Emitted> emitted_;
};

}  // namespace nerim::platform
