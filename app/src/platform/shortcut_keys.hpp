// The shell page's keyboard shortcuts as the window sees them. The page hands the window the
// chords of its shortcut table that also act while a web page has the keyboard focus; the
// window takes those keys before the focused widget does and hands each to the page, whose own
// key handler runs them. Keys are named as the page names them ("t", "T", "Tab", "ArrowLeft",
// "F12").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nerim::platform {

// Any of `keys`, with each modifier held (true), not held (false) or either (none).
struct KeyChord {
    std::vector<std::string> keys;
    std::optional<bool> ctrl;
    std::optional<bool> shift;
    std::optional<bool> alt;
    friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

// One key pressed, with the modifiers held.
struct KeyPress {
    std::string key;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
};

// The event the window hands a taken key to the page with.
inline constexpr const char* SHORTCUT_KEY_EVENT = "shortcut-key";

bool takes(const KeyChord& chord, const KeyPress& press);
bool takes(const std::vector<KeyChord>& chords, const KeyPress& press);

// The chords as the page sends them: [{"keys": [...], "ctrl"?: bool, "shift"?: bool, "alt"?: bool}].
// Throws std::invalid_argument naming what is wrong.
std::vector<KeyChord> chords_from_json(const nlohmann::json& chords);

// The payload of SHORTCUT_KEY_EVENT, shaped as the page's key events are:
// {"key", "ctrlKey", "shiftKey", "altKey"}.
nlohmann::json key_event_json(const KeyPress& press);

}  // namespace nerim::platform
