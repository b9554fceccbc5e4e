// The platform seam: the verbs the back end needs of the window shell and its webviews.
// The GTK + WebKitGTK implementation lives in platform/gtk, a recording fake in platform/fake.
// Nothing outside app/src/platform includes GTK or WebKit headers.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace nerim::platform {

class Platform {
public:
    virtual ~Platform() = default;

    // Runs `work` on the main (event-loop) thread, in posting order. Safe from any thread.
    virtual void post_to_main(std::function<void()> work) = 0;

    // Emits an event with a JSON payload to every listener of the shell page.
    virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
};

}  // namespace nerim::platform
