/*
 * Turns one text from the page into one call on the app: the text is parsed, and its kind picks
 * either a verb from a fixed table or the command dispatcher. Window verbs are run and answered
 * before handle_page_message returns, while a command is handed the reply to settle itself.
 * Requests refused here, such as an unknown name or text that is not a JSON object, are answered
 * as rejections that carry a message.
 */
#include "host/page_messages.hpp"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "platform/platform.hpp"

namespace nerim::test_host {
namespace {

using platform::Window;

// A missing member and one of another type count the same, so a numeric "cmd" is refused just like
// an absent one.
std::optional<std::string> text_member(const nlohmann::json& message, const char* key) {
    const auto it = message.find(key);
    if (it == message.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The page half sends a bytes payload as an array of byte values.
commands::Payload payload_of(const nlohmann::json& message) {
    // Bytes win when a message carries both members; a "bytes" that is not an array is passed over
    // in favour of args.
    if (const auto bytes = message.find("bytes"); bytes != message.end() && bytes->is_array()) {
        std::vector<std::uint8_t> data;
        for (const auto& b : *bytes) {
            // The length is kept: an element that is not an integer from 0 to 255 becomes 0, so
            // [1, 300, -2] gives 1, 0, 0.
            data.push_back(b.is_number_unsigned() && b.get<std::uint64_t>() <= 255 ? b.get<std::uint8_t>() : 0);
        }
        return data;
    }
    const auto args = message.find("args");
    return args == message.end() ? nlohmann::json::object() : *args;
}

// A whole number within the range of `Number`; the page sends pixels.
template <class Number>
Number number_arg(const nlohmann::json& args, const char* key) {
    const auto it = args.find(key);
    // On a value that is not an object find gives end(), so args sent as an array are refused here
    // too.
    if (it == args.end() || !it->is_number_integer())
        throw std::invalid_argument(fmt::format("{} must be a whole number", key));
    // The parser stores non-negative integers as unsigned and negative ones as signed, so each is
    // compared in its own 64-bit type. For std::uint32_t, -1 takes the signed branch and fails the
    // lower limit 0, while 4294967296 takes the unsigned branch and exceeds the maximum by one.
    const bool fits = it->is_number_unsigned()
                          ? it->get<std::uint64_t>() <= std::uint64_t{std::numeric_limits<Number>::max()}
                          : it->get<std::int64_t>() >= std::int64_t{std::numeric_limits<Number>::min()} &&
                                it->get<std::int64_t>() <= std::int64_t{std::numeric_limits<Number>::max()};
    if (!fits) throw std::invalid_argument(fmt::format("{} is out of range", key));
    return static_cast<Number>(it->is_number_unsigned() ? it->get<std::uint64_t>() : it->get<std::int64_t>());
}

// As it stands by default, it is the answer of a verb that succeeded and has no result to give.
struct VerbAnswer {
    bool ok = true;
    commands::Value value;
};

// A platform failure becomes a rejection carrying its error; to_json runs only on a result that
// holds a value.
template <class T, class ToJson>
VerbAnswer answer_of(const platform::Result<T>& result, ToJson to_json) {
    if (!result) return {false, result.error()};
    return {true, to_json(*result)};
}

commands::Value position_json(platform::Position p) { return {{"x", p.x}, {"y", p.y}}; }
commands::Value size_json(platform::Size s) { return {{"width", s.width}, {"height", s.height}}; }
commands::Value plain(auto value) { return value; }

using Verb = std::function<VerbAnswer(Window&, const nlohmann::json& args)>;

Verb action(void (Window::*verb)()) {
    return [verb](Window& w, const nlohmann::json&) {
        (w.*verb)();
        return VerbAnswer{};
    };
}

// The window operations the app's bridge offers the page, with the same answers.
const std::map<std::string, Verb, std::less<>>& window_verbs() {
    static const std::map<std::string, Verb, std::less<>> verbs{
        {"minimize", action(&Window::minimize)},
        {"maximize", action(&Window::maximize)},
        {"unmaximize", action(&Window::unmaximize)},
        {"toggle_maximize", action(&Window::toggle_maximize)},
        {"close", action(&Window::close)},
        {"start_dragging", action(&Window::start_dragging)},
        {"is_minimized", [](Window& w, const nlohmann::json&) { return answer_of(w.is_minimized(), plain<bool>); }},
        {"is_maximized", [](Window& w, const nlohmann::json&) { return answer_of(w.is_maximized(), plain<bool>); }},
        {"outer_position", [](Window& w, const nlohmann::json&) { return answer_of(w.outer_position(), position_json); }},
        {"outer_size", [](Window& w, const nlohmann::json&) { return answer_of(w.outer_size(), size_json); }},
        {"inner_size", [](Window& w, const nlohmann::json&) { return answer_of(w.inner_size(), size_json); }},
        {"scale_factor", [](Window& w, const nlohmann::json&) { return answer_of(w.scale_factor(), plain<double>); }},
        {"set_position", [](Window& w, const nlohmann::json& args) {
             // Braced initialisers are evaluated left to right, so a bad x is reported before a
             // bad y, and the window is not touched unless both pass.
             w.set_position({number_arg<std::int32_t>(args, "x"), number_arg<std::int32_t>(args, "y")});
             return VerbAnswer{}; }},
        {"set_size", [](Window& w, const nlohmann::json& args) {
             w.set_size({number_arg<std::uint32_t>(args, "width"), number_arg<std::uint32_t>(args, "height")});
             return VerbAnswer{}; }},
    };
    return verbs;
}

void run_window_verb(const nlohmann::json& message, Window* window, const Reply& reply) {
    const std::string name = text_member(message, "verb").value_or("");
    const auto verb = window_verbs().find(name);
    // The name is looked up before the window is checked, so an unknown verb gets its own message
    // even when there is no main window. A missing verb was turned into an empty name and ends
    // here as well.
    if (verb == window_verbs().end()) {
        reply(false, fmt::format("Window operation {} not found", name));
        return;
    }
    if (!window) {
        reply(false, "main window not found");
        return;
    }
    const auto args = message.find("args");
    // number_arg reports bad arguments by throwing; they are turned into a rejection here so that
    // the page's promise is still settled.
    try {
        auto answer = verb->second(*window, args == message.end() ? nlohmann::json::object() : *args);
        reply(answer.ok, std::move(answer.value));
    } catch (const std::exception& e) {
        reply(false, fmt::format("invalid args for window operation {}: {}", name, e.what()));
    }
}

}  // namespace

void handle_page_message(const std::string& text, commands::Shell shell, Reply reply) {
    // With exceptions switched off, malformed text yields a discarded value. That is not an object
    // either, so one test covers both cases.
    const auto message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object()) {
        reply(false, "the bridge message is not a JSON object");
        return;
    }
    const auto kind = text_member(message, "kind");
    if (kind == "window") {
        run_window_verb(message, shell.app.window("main"), reply);
        return;
    }
    const auto name = text_member(message, "cmd");
    if (kind != "invoke" || !name) {
        reply(false, "the bridge message names no command");
        return;
    }
    // False is taken to mean that no command has this name and that nothing has answered yet, so
    // the rejection is sent from here.
    if (!commands::invoke_handler({*name, payload_of(message), reply}, shell))
        reply(false, fmt::format("Command {} not found", *name));
}

}  // namespace nerim::test_host
