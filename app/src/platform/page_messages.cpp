/*
 * Decodes one text message from the shell page, routes it by its `kind`, and reports the outcome
 * through the answer callback. Window operations are looked up in a fixed table, run at once and
 * answered here. Commands go to the caller's handler together with a copy of the callback, so they
 * may answer after this code has returned. Malformed messages, unknown names and exceptions
 * derived from `std::exception` are turned into rejections with a text, so the page's promise does
 * not hang on them.
 */
#include "platform/page_messages.hpp"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "outside_json/outside_json.hpp"

namespace nerim::platform {
namespace {

// The window operations the page may ask for: the title bar's buttons and drag area, the
// placement the page saves and restores, and the shortcuts it takes from web pages. Nothing else of the window shell is exposed.
using VerbFn = std::function<PageValue(Window&, const nlohmann::json& args, bool& ok)>;

// Sets `ok` from the result and returns either the converted value or the shell's error text, so
// the page gets a rejection with a plain string.
template <class T, class F>
PageValue answer_of(const Result<T>& result, F to_json, bool& ok) {
    ok = result.has_value();
    return ok ? PageValue(to_json(*result)) : PageValue(result.error());
}

// The JSON library reads a list of pairs that each start with a string as an object: {10, -4}
// becomes {"x":10,"y":-4}.
PageValue position_json(Position p) { return {{"x", p.x}, {"y", p.y}}; }
PageValue size_json(Size s) { return {{"width", s.width}, {"height", s.height}}; }
PageValue plain(auto value) { return value; }

// For operations that report nothing back: `ok` keeps the true it was given, and the page's
// promise is fulfilled with null.
VerbFn action(void (Window::*verb)()) {
    return [verb](Window& w, const nlohmann::json&, bool&) {
        (w.*verb)();
        return PageValue();
    };
}

// A whole number within the range of `Number`; the page sends pixels.
template <class Number>
Number number_arg(const nlohmann::json& args, const char* key) {
    // `find` gives `end()` when `args` is not an object, so that case fails here as a missing key
    // does. A number held as floating point is refused even when its value is whole.
    const auto it = args.find(key);
    if (it == args.end() || !it->is_number_integer())
        throw std::invalid_argument(fmt::format("{} must be a whole number", key));
    // The check is made in 64 bits before the cast, so nothing wraps: a width of 4294967296 is
    // refused instead of becoming 0, and -1 is refused because the minimum is 0. For a signed `x`,
    // -5 passes and 3000000000 does not. The braces reject narrowing, so a 64-bit unsigned
    // `Number` would not compile.
    const bool fits = it->is_number_unsigned()
                          ? it->get<std::uint64_t>() <= std::uint64_t{std::numeric_limits<Number>::max()}
                          : it->get<std::int64_t>() >= std::int64_t{std::numeric_limits<Number>::min()} &&
                                it->get<std::int64_t>() <= std::int64_t{std::numeric_limits<Number>::max()};
    if (!fits) throw std::invalid_argument(fmt::format("{} is out of range", key));
    return static_cast<Number>(it->is_number_unsigned() ? it->get<std::uint64_t>() : it->get<std::int64_t>());
}

// Built on the first call and then shared. A window method becomes reachable from the page only
// through an entry here.
const std::map<std::string, VerbFn, std::less<>>& window_verbs() {
    static const std::map<std::string, VerbFn, std::less<>> verbs{
        {"minimize", action(&Window::minimize)},
        {"maximize", action(&Window::maximize)},
        {"unmaximize", action(&Window::unmaximize)},
        {"toggle_maximize", action(&Window::toggle_maximize)},
        {"close", action(&Window::close)},
        {"start_dragging", action(&Window::start_dragging)},
        {"drop_tooltip", action(&Window::drop_tooltip)},
        {"is_minimized",
         [](Window& w, const nlohmann::json&, bool& ok) { return answer_of(w.is_minimized(), plain<bool>, ok); }},
        {"is_maximized",
         [](Window& w, const nlohmann::json&, bool& ok) { return answer_of(w.is_maximized(), plain<bool>, ok); }},
        {"outer_position",
         [](Window& w, const nlohmann::json&, bool& ok) { return answer_of(w.outer_position(), position_json, ok); }},
        {"outer_size",
         [](Window& w, const nlohmann::json&, bool& ok) { return answer_of(w.outer_size(), size_json, ok); }},
        {"inner_size",
         [](Window& w, const nlohmann::json&, bool& ok) { return answer_of(w.inner_size(), size_json, ok); }},
        {"scale_factor",
         [](Window& w, const nlohmann::json&, bool& ok) { return answer_of(w.scale_factor(), plain<double>, ok); }},
        {"set_position",
         [](Window& w, const nlohmann::json& args, bool&) {
             // Both numbers are read before the call, so one bad value throws and leaves the
             // window where it was.
             w.set_position({number_arg<std::int32_t>(args, "x"), number_arg<std::int32_t>(args, "y")});
             return PageValue();
         }},
        {"set_size",
         [](Window& w, const nlohmann::json& args, bool&) {
             w.set_size({number_arg<std::uint32_t>(args, "width"), number_arg<std::uint32_t>(args, "height")});
             return PageValue();
         }},
        {"take_shortcut_keys",
         [](Window& w, const nlohmann::json& args, bool&) {
             w.take_shortcut_keys(chords_from_json(args.value("chords", nlohmann::json())));
             return PageValue();
         }},
    };
    return verbs;
}

// A missing member and one of another type both give nothing, so callers handle them alike.
// `message` must already be known to be an object.
std::optional<std::string> text_member(const nlohmann::json& message, const char* key) {
    const auto it = message.find(key);
    if (it == message.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A bytes payload arrives as an array of byte values.
PagePayload payload_of(const nlohmann::json& message) {
    // An array under `bytes` wins over `args`; if `bytes` is anything else it is ignored and
    // `args` is used.
    if (const auto bytes = message.find("bytes"); bytes != message.end() && bytes->is_array()) {
        std::vector<std::uint8_t> data;
        data.reserve(bytes->size());
        for (const auto& b : *bytes) {
            // An element that is no byte becomes 0 instead of being dropped, which keeps the
            // length and the later offsets: [7, 256, 9] gives 7, 0, 9.
            data.push_back(b.is_number_unsigned() && b.get<std::uint64_t>() <= 255 ? b.get<std::uint8_t>() : 0);
        }
        return data;
    }
    const auto args = message.find("args");
    return args == message.end() ? nlohmann::json::object() : *args;
}

void run_window_verb(const nlohmann::json& message, Window* window, const PageAnswer& answer) {
    const std::string name = text_member(message, "verb").value_or("");
    const auto verb = window_verbs().find(name);
    // The name is checked before the window, so an unknown operation is reported as such even when
    // there is no window. A missing `verb` arrives here as an empty name.
    if (verb == window_verbs().end()) {
        answer(false, fmt::format("Window operation {} not found", name));
        return;
    }
    if (!window) {
        answer(false, "main window not found");
        return;
    }
    const auto args = message.find("args");
    try {
        bool ok = true;
        // The operation runs in a statement of its own because it may change `ok`; inside the
        // argument list of `answer`, the order of the two would not be fixed.
        auto value = verb->second(*window, args == message.end() ? nlohmann::json::object() : *args, ok);
        answer(ok, std::move(value));
    } catch (const std::exception& e) {
        answer(false, fmt::format("invalid args for window operation {}: {}", name, e.what()));
    }
}

}  // namespace

void handle_page_message(const std::string& text, Window* window, const PageCallHandler& commands,
                         const PageAnswer& answer) {
    const auto parsed = outside_json::parse(text);
    if (!parsed) {
        answer(false, fmt::format("the bridge message is not JSON: {}", parsed.error()));
        return;
    }
    const nlohmann::json& message = *parsed;
    if (!message.is_object()) {
        answer(false, "the bridge message is not a JSON object");
        return;
    }
    const auto kind = text_member(message, "kind");
    if (kind == "window") {
        run_window_verb(message, window, answer);
        return;
    }
    const auto name = text_member(message, "cmd");
    // Reached by a missing or unknown `kind` as well as by an `invoke` without a text `cmd`.
    if (kind != "invoke" || !name) {
        answer(false, "the bridge message names no command");
        return;
    }
    try {
        // A handler that returns false must not have used the answer, since the rejection is sent
        // here. One that returns true takes over settling the promise.
        if (!commands({*name, payload_of(message), answer})) answer(false, fmt::format("Command {} not found", *name));
    } catch (const std::exception& e) {
        answer(false, std::string(e.what()));  // ignored by the page when the command had answered already
    }
}

}  // namespace nerim::platform
