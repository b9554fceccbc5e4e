// Content webviews: one child webview of window "main" per tab that shows a page by URL, laid
// over the shell page's content area. The shell page decides when each is created, navigated,
// shown, hidden, resized and closed; these are the bodies of those commands and the handlers
// through which the webviews report back (events "open-url", "content-url-changed",
// "content-page-loaded" and "content-history-command"). The window shell's registry of webviews by label is the only table.
//
// The five placing bodies run on the main thread, so that webview calls happen in the order they
// arrive. Find and page context run as tasks that make their webview call on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "content_webviews/content_context.hpp"
#include "net/runtime.hpp"
#include "platform/platform.hpp"

namespace nerim::state {
struct AppState;
}

namespace nerim::content_webviews {

// The host of the sentinel address the page script navigates to for a new window. Under the
// reserved top-level domain "invalid", so it can never resolve should a navigation slip through.
inline constexpr std::string_view NEW_WINDOW_SENTINEL_HOST = "newtab.nerim.invalid";

// Where a content webview waits while its tab is not shown, and its size until first shown.
inline constexpr platform::LogicalPosition OFF_SCREEN{-10000, -10000};
inline constexpr platform::LogicalSize INITIAL_SIZE{800, 600};
inline constexpr double MAX_EXTENT = 20000.0;

using Done = std::expected<void, std::string>;

// "content-7" for tab 7.
std::string label_of(std::uint32_t tab_id);

// The script every page of a content webview runs first: the link status bar, new windows
// turned into a sentinel navigation, and the find function `__nerimFind`.
const std::string& page_script();

Done create_content_webview(platform::Platform& app, std::uint32_t tab_id);
// Opens only http, https and about:blank.
Done navigate_content_webview(platform::Platform& app, std::uint32_t tab_id, const std::string& url);
Done show_content_webview(platform::Platform& app, state::AppState& state, std::uint32_t tab_id, bool visible, double x,
                          double y, double width, double height);
Done resize_content_webview(platform::Platform& app, state::AppState& state, std::uint32_t tab_id, double x, double y,
                            double width, double height);
// Gives the tab's page the keyboard focus.
Done focus_content_webview(platform::Platform& app, std::uint32_t tab_id);
// A tab without a webview is no error.
Done destroy_content_webview(platform::Platform& app, std::uint32_t tab_id);

// Searches the tab's page with the page script's find function (not case-sensitive, wrapping
// around, backwards when `forward` is false). Done once the search is handed to the webview;
// whether it matched is not read.
net::Task<Done> find_in_content_webview(platform::Platform& app, std::uint32_t tab_id, std::string text, bool forward);

// How long the agent panel waits for a page's context: an unresponsive page must not stall it.
inline constexpr std::chrono::milliseconds CONTEXT_WAIT{1500};

// The address, title and selection of the tab's page; all absent when there is no webview, the
// script cannot run or the page does not answer within CONTEXT_WAIT. Never fails.
net::Task<ContentContext> get_content_context(platform::Platform& app, std::uint32_t tab_id);
// The same with the wait given (tests wait less).
net::Task<ContentContext> read_content_context(platform::Platform& app, std::uint32_t tab_id,
                                               std::chrono::milliseconds wait);

// What a navigation to the sentinel host asks for: the first "u" value of its query, if any.
struct SentinelRequest {
    std::optional<std::string> target;
};
// Null when `url` is not addressed to the sentinel host.
std::optional<SentinelRequest> parse_sentinel(std::string_view url);

// The handlers each content webview is built with (public for tests). A page opens a tab (the
// sentinel navigation, or the engine's own new-window request) only by the user's own action
// and only for an http or https address; no frame loads file:, resource: or the app's scheme.
// "content-page-loaded" carries the page's title ({"tab_id","url","title"}, title text or null).
bool on_content_navigation(platform::Platform& app, std::uint32_t tab_id, const platform::NavigationRequest& request);
void on_content_page_load(platform::Platform& app, std::uint32_t tab_id, const std::string& url,
                          platform::PageLoad phase, const std::optional<std::string>& title = std::nullopt);
void on_new_window_request(platform::Platform& app, std::uint32_t tab_id, const platform::NavigationRequest& request);
// The page's menu asked for Back, Forward or Reload: "content-history-command"
// {"tab_id", "command": "back" | "forward" | "reload"}, for the shell page to carry out.
void on_history_command(platform::Platform& app, std::uint32_t tab_id, platform::HistoryCommand command);
// The page led to a file that would be saved rather than shown: the browser downloads nothing,
// logs the refusal and says so on the page, where the user looks, for a few seconds.
void on_download_refused(platform::Platform& app, std::uint32_t tab_id, const std::string& url);
// The script that shows that notice on the page: the text is carried as a JSON string literal.
std::string download_notice_script(const std::string& url);

// The main window's new-window requests, all of them from the page in the shell page's
// sandboxed frame: the engine's own (its links, its window.open) and the frame helper's
// "nerim-open-url" messages, which the shell page hands the engine as window.open. The engine
// carries the user's gesture in the frame through the message, never one of the shell page's
// own. Under the same rule as a content webview's page.
void on_frame_new_window_request(platform::Platform& app, const platform::NavigationRequest& request);

}  // namespace nerim::content_webviews
