// Calls commands the way the bridge does and collects their answers on the test's main thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/table.hpp"
#include "platform/fake.hpp"
#include "state/app_state.hpp"

namespace nerim::commands::testing {

struct Answered {
    bool ok = false;
    Value value;
    std::thread::id thread;
};

struct Reply {
    bool handled = false;
    std::vector<Answered> answers;  // more than one would be a fault
};

class Calls {
public:
    platform::FakePlatform app;
    std::unique_ptr<state::AppState> state = state::AppState::create();

    Shell shell() { return {app, *state}; }

    // Dispatches and, when handled, runs the main loop until the call is answered.
    Reply call(const CommandTable& table, const std::string& name, Payload payload) {
        auto reply = std::make_shared<Reply>();
        reply->handled = table.dispatch(Call{name, std::move(payload), recorder(reply)}, shell());
        if (reply->handled) app.run_main_until([&] { return !reply->answers.empty(); });
        app.run_pending();
        return *reply;
    }

    Reply call(const std::string& name, Payload payload) { return call(command_table(), name, std::move(payload)); }

    static Answer recorder(const std::shared_ptr<Reply>& reply) {
        return [reply](bool ok, Value value) {
            reply->answers.push_back({ok, std::move(value), std::this_thread::get_id()});
        };
    }
};

inline nlohmann::json parse(const std::string& text) { return nlohmann::json::parse(text); }

}  // namespace nerim::commands::testing
