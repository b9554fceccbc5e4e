// What the agent panel may offer an agent about the page of a tab: its address, its title and
// the text the user selected. The page answers a small script run in its content webview; this
// is that script and the reading of its answer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nerim::content_webviews {

// The most selected text that leaves the page and that an answer holds.
inline constexpr std::size_t SELECTION_LIMIT = 4000;

// Each field is absent when the page did not give a usable text; all three absent whenever the
// context could not be read at all.
struct ContentContext {
    std::optional<std::string> url;
    std::optional<std::string> title;
    std::optional<std::string> selection;
    friend bool operator==(const ContentContext&, const ContentContext&) = default;
};

// {"url":…,"title":…,"selection":…}, each a text or null.
void to_json(nlohmann::ordered_json& out, const ContentContext& context);

// Run in the page; returns a JSON text of url, title and selection (cut to SELECTION_LIMIT
// UTF-16 units), or "{}" when the page throws.
const std::string& context_script();

// Reads the webview's answer to context_script(): the JSON text of the value the script
// returned. Never fails; whatever is unusable is absent.
ContentContext parse_content_context(std::string_view answer);

}  // namespace nerim::content_webviews
