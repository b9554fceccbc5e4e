/*
 * Turns the page's JSON chord list into KeyChord values, matches key presses against them and
 * builds the JSON payload for a press. chords_from_json runs chord_of on each entry and throws at
 * the first malformed one, so a caller gets the whole list or nothing. Both forms of takes then
 * compare a press with the parsed chords and validate nothing again.
 */
#include "platform/shortcut_keys.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace nerim::platform {
namespace {

// An unset wish accepts either state; a set one must equal the held state, so false refuses a
// press with that modifier down.
bool held_as_wanted(const std::optional<bool>& wanted, bool held) { return !wanted || *wanted == held; }

std::optional<bool> modifier_of(const nlohmann::json& chord, const char* name) {
    const auto it = chord.find(name);
    // Absent and null both mean "either"; any other value that is not a boolean, such as 0 or
    // "true", throws.
    if (it == chord.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean()) throw std::invalid_argument(fmt::format("a chord's {} must be true, false or absent", name));
    return it->get<bool>();
}

KeyChord chord_of(const nlohmann::json& chord) {
    if (!chord.is_object()) throw std::invalid_argument("a chord must be an object");
    const auto keys = chord.find("keys");
    if (keys == chord.end() || !keys->is_array() || keys->empty())
        throw std::invalid_argument("a chord's keys must be a list of key names");
    KeyChord out{.keys = {},
                 .ctrl = modifier_of(chord, "ctrl"),
                 .shift = modifier_of(chord, "shift"),
                 .alt = modifier_of(chord, "alt")};
    for (const auto& key : *keys) {
        if (!key.is_string() || key.get<std::string>().empty())
            throw std::invalid_argument("a chord's keys must be a list of key names");
        out.keys.push_back(key.get<std::string>());
    }
    return out;
}

}  // namespace

bool takes(const KeyChord& chord, const KeyPress& press) {
    // Names compare exactly, so a chord listing only "t" does not take a press named "T".
    return std::ranges::find(chord.keys, press.key) != chord.keys.end() && held_as_wanted(chord.ctrl, press.ctrl) &&
           held_as_wanted(chord.shift, press.shift) && held_as_wanted(chord.alt, press.alt);
}

bool takes(const std::vector<KeyChord>& chords, const KeyPress& press) {
    return std::ranges::any_of(chords, [&press](const KeyChord& chord) { return takes(chord, press); });
}

std::vector<KeyChord> chords_from_json(const nlohmann::json& chords) {
    if (!chords.is_array()) throw std::invalid_argument("chords must be a list");
    std::vector<KeyChord> out;
    for (const auto& chord : chords) out.push_back(chord_of(chord));
    return out;
}

nlohmann::json key_event_json(const KeyPress& press) {
    return {{"key", press.key}, {"ctrlKey", press.ctrl}, {"shiftKey", press.shift}, {"altKey", press.alt}};
}

}  // namespace nerim::platform
