// The command dispatcher: the one way the shell page reaches the back end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace nerim::platform { class Platform; }
namespace nerim::state { struct AppState; }

namespace nerim::commands {

// An answer to the page. Ordered, so that records keep their members in field order.
using Value = nlohmann::ordered_json;

// Fulfils (ok = true) or rejects (ok = false) the page's promise with a JSON value.
// The dispatcher calls it exactly once per handled call, always on the main thread.
using Answer = std::function<void(bool ok, Value value)>;

using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

struct Call {
    std::string name;
    Payload payload;
    Answer answer;
};

// What the shell supplies to commands: the application handle and the managed state.
struct Shell {
    platform::Platform& app;
    state::AppState& state;
};

// Matches the name against the command table. Returns false, without answering, when the
// name is no command (the bridge then rejects with "Command {} not found").
bool invoke_handler(Call call, Shell shell);

}  // namespace nerim::commands
