/*
 * Handles a repeated start inside the instance that is already running. on_second_instance looks
 * for a Markdown path among the new arguments, completes it against the new launch's directory and
 * passes it to open_markdown_in_ui, which stores it and notifies the page. The reset switch is
 * handled after that, so one launch can both open a file and reset the window. Without the switch,
 * the main window is focused and checked to be on screen.
 */
#include "shell/second_launch.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

#include "log/log.hpp"
#include "shell/lib.hpp"
#include "state/app_state.hpp"
#include "window_placement/placement.hpp"

namespace nerim {
namespace {

constexpr const char* kTarget = "nerim";
// Entries must be lower-case, since the extension is lower-cased before the search.
constexpr std::array<std::string_view, 6> kMarkdownExtensions{"md", "mkd", "mdwn", "mdown", "mdtext", "markdown"};

// The last path component; "/" and "\" both separate, and a trailing separator starts no
// empty component.
std::string_view last_component(std::string_view path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    const auto cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Nothing for "..", a name without a dot or one whose only dot leads (".md").
std::optional<std::string_view> extension(std::string_view path) {
    const std::string_view name = last_component(path);
    // The last dot of ".." is at index 1, so the leading-dot test below would let it through with
    // an empty extension.
    if (name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return lower;
}

bool is_markdown(std::string_view arg) {
    const auto ext = extension(arg);
    return ext && !ext->empty() && std::ranges::find(kMarkdownExtensions, ascii_lower(*ext)) != kMarkdownExtensions.end();
}

// The running instance has its own working directory: a path typed relative to the new
// launch's directory must be made whole before it crosses over.
std::string against(const std::string& cwd, const std::string& path) {
    const std::filesystem::path p(path);
    if (p.is_absolute() || cwd.empty()) return path;
    return (std::filesystem::path(cwd) / p).string();
}

}  // namespace

std::optional<std::string> find_markdown_arg(std::span<const std::string> args) {
    // subspan(1) needs at least one element, so an empty list has to be turned away first.
    if (args.size() < 2) return std::nullopt;
    const auto found = std::ranges::find_if(args.subspan(1), [](const std::string& arg) { return is_markdown(arg); });
    if (found == args.end()) return std::nullopt;
    return *found;
}

void open_markdown_in_ui(platform::Platform& app, state::AppState* state, const std::string& path) {
    // Stored before the event goes out, so that a page not listening yet can still pick the path
    // up. Without a state, only the event carries it.
    if (state) state->pending_markdown.exchange(path);
    app.emit("open-markdown-file", path);
    if (platform::Window* main = app.window("main")) window_placement::focus_window(*main);
}

void on_second_instance(platform::Platform& app, state::AppState* state, std::span<const std::string> args,
                        const std::string& cwd) {
    if (auto markdown = find_markdown_arg(args)) {
        const std::string path = against(cwd, *markdown);
        log::info(kTarget, "second launch: opening {}", path);
        open_markdown_in_ui(app, state, path);
    }
    // A reset takes the place of the plain focus and on-screen check below, hence the early
    // return.
    if (has_reset_window_switch(args)) {
        window_placement::reset_main_window(app);
        return;
    }
    if (platform::Window* main = app.window("main")) window_placement::focus_window(*main);
    window_placement::ensure_window_on_screen(app);
}

}  // namespace nerim
