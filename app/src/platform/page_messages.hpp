// The messages the shell page's half of the bridge sends, handled the same way wherever the
// page runs: {"kind":"invoke","cmd":...,"args"|"bytes":...} goes to the command dispatcher,
// {"kind":"window","verb":...,"args":...} to one of the window operations the page may use.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"

namespace nerim::platform {

// An answer to the page. Ordered, so that records keep their members in field order.
using PageValue = nlohmann::ordered_json;

// Fulfils (ok = true) or rejects (ok = false) the page's promise with a JSON value.
using PageAnswer = std::function<void(bool ok, PageValue value)>;

// A command's arguments: a JSON object, or the bytes of a binary call.
using PagePayload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// One command call of the page, with the answer that settles its promise.
struct PageCall {
    std::string name;
    PagePayload payload;
    PageAnswer answer;
};

// The hook the shell webview hands each command call to; false when no command has that name.
using PageCallHandler = std::function<bool(PageCall)>;

// Call on the main thread. `answer` settles the page's promise: now, or later for an asynchronous
// command. `window` answers the window operations; null makes them fail.
void handle_page_message(const std::string& text, Window* window, const PageCallHandler& commands,
                         const PageAnswer& answer);

}  // namespace nerim::platform
