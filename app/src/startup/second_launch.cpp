/*
 * Finds the Markdown file a launch names and, for a launch handed to the running instance, opens
 * it and brings the window forward. setup_app uses markdown_path_of_launch for the first launch,
 * and on_second_instance uses it for later ones. The result of hand_over decides whether the page
 * is told at once.
 */
#include "startup/second_launch.hpp"

#include <algorithm>
#include <filesystem>

#include "content/markdown_files.hpp"
#include "log/log.hpp"
#include "startup/lib.hpp"
#include "state/app_state.hpp"
#include "window_placement/placement.hpp"

namespace nerim {
namespace {

constexpr const char* SECOND_LAUNCH_LOG = "nerim";

}  // namespace

std::optional<std::string> find_markdown_arg(std::span<const std::string> args) {
    if (args.size() < 2) return std::nullopt;
    const auto found = std::ranges::find_if(
        args.subspan(1), [](const std::string& arg) { return content::markdown_files::has_markdown_extension(arg); });
    if (found == args.end()) return std::nullopt;
    return *found;
}

std::optional<std::string> markdown_path_of_launch(std::span<const std::string> args, const std::string& cwd) {
    auto markdown = find_markdown_arg(args);
    if (!markdown) return std::nullopt;
    const std::filesystem::path path(*markdown);
    // A typed notes.md with the directory /home/u becomes /home/u/notes.md; ".." parts are joined
    // as they stand. An absolute path, or an empty directory, leaves the argument as typed.
    if (path.is_absolute() || cwd.empty()) return markdown;
    return (std::filesystem::path(cwd) / path).string();
}

void open_markdown_in_ui(platform::Platform& app, state::AppState* state, const std::string& path) {
    // With no state there is nothing to hold the path, so the event is the only way to deliver it.
    const auto handed = state ? state->pending_markdown.hand_over(path) : state::PendingMarkdown::Handed::TellThePage;
    if (handed == state::PendingMarkdown::Handed::NotKept) {
        log::warn(SECOND_LAUNCH_LOG, "second launch: {} not opened: {} files wait for the page already", path,
                  state::PendingMarkdown::MAX_WAITING);
    }
    // The event is sent on this result alone, but the window is raised whatever the result was.
    if (handed == state::PendingMarkdown::Handed::TellThePage) app.emit("open-markdown-file", path);
    if (platform::Window* main = app.window("main")) window_placement::focus_window(*main);
}

void on_second_instance(platform::Platform& app, state::AppState* state, std::span<const std::string> args,
                        const std::string& cwd) {
    if (auto path = markdown_path_of_launch(args, cwd)) {
        log::info(SECOND_LAUNCH_LOG, "second launch: opening {}", *path);
        open_markdown_in_ui(app, state, *path);
    }
    // Checked after the file, so a launch that asks for both gets both.
    if (has_reset_window_switch(args)) {
        window_placement::reset_main_window(app);
        return;
    }
    if (platform::Window* main = app.window("main")) window_placement::focus_window(*main);
    window_placement::ensure_window_on_screen(app);
}

}  // namespace nerim
