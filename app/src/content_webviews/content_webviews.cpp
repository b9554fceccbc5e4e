/*
 * Puts a web page behind each tab and turns what that page does into events for the shell.
 * Requests go in by tab number: the number becomes a label, the label finds the webview, and the
 * webview is placed, navigated or handed a script. Reports come back through the callbacks bound
 * when the webview is created, which either answer the engine at once or emit an event. The
 * injected page script and the navigation handler are two halves of one path: the script writes a
 * wish for a new tab as a navigation to a sentinel host, and the handler cancels it and opens the
 * tab. The last placement is shared state behind a lock, and the tasks reach the webview through a
 * hop to the main thread.
 */
#include "content_webviews/content_webviews.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ascii/ascii.hpp"
#include "log/log.hpp"
#include "net/http_engine.hpp"
#include "net/url.hpp"
#include "state/app_state.hpp"

namespace nerim::content_webviews {
namespace {

constexpr const char* TARGET = "nerim::content_webviews";

// Filled in by plain text replacement in page_script, not by fmt, so its braces stay single. A
// new-window wish navigates the top window, which on_content_navigation then cancels, so the page
// stays where it is. encodeURIComponent keeps the target in one query value: "a?x=1&y=2" travels
// as "a%3Fx%3D1%26y%3D2", where a bare "&" would cut it short. The listeners use the capture
// phase, to run before handlers on the elements themselves. A window.open without an http or https
// address goes on to the engine's own function.
constexpr const char* PAGE_SCRIPT_TEMPLATE = R"JS((() => {
  const SENTINEL = 'https://@HOST@/newtab?u=';
  const BAR_STYLE = 'position:fixed;left:0;bottom:0;z-index:2147483647;max-width:70vw;overflow:hidden;' +
    'text-overflow:ellipsis;white-space:nowrap;background:#16181d;color:#e8e8e8;' +
    'font:12px/1.7 -apple-system,Segoe UI,Roboto,sans-serif;padding:1px 10px;border:1px solid #2a2d34;' +
    'border-left:none;border-bottom:none;border-top-right-radius:6px;pointer-events:none;display:none';
  let bar = null;
  const ensureBar = () => {
    if (bar && bar.isConnected) return bar;
    if (!document.body) return null;
    bar = document.createElement('div');
    bar.style.cssText = BAR_STYLE;
    document.body.appendChild(bar);
    return bar;
  };
  const linkOf = (target) => (target instanceof Element ? target.closest('a[href]') : null);
  document.addEventListener('mouseover', (e) => {
    const link = linkOf(e.target);
    if (!link || !link.href) return;
    const b = ensureBar();
    if (!b) return;
    b.textContent = String(link.href);
    b.style.display = 'block';
  }, true);
  document.addEventListener('mouseout', (e) => {
    if (linkOf(e.target) && bar) bar.style.display = 'none';
  }, true);

  const openExternal = (href) => {
    try { window.top.location.href = SENTINEL + encodeURIComponent(href); } catch (_) {}
  };
  document.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0) return;
    const link = linkOf(e.target);
    if (!link || link.target !== '_blank' || !/^https?:/i.test(String(link.href))) return;
    e.preventDefault();
    openExternal(String(link.href));
  }, true);
  const nativeOpen = window.open;
  window.open = function (...args) {
    if (args.length > 0 && /^https?:/i.test(String(args[0]))) {
      openExternal(String(args[0]));
      return null;
    }
    return nativeOpen ? nativeOpen.apply(window, args) : null;
  };

  window.__nerimFind = (text, forward) => {
    try { return window.find(String(text), false, !forward, true, false, false, false); } catch (_) { return false; }
  };
})();)JS";

// A notice over the top of the page, in the link status bar's colours; it goes by itself. {} is
// the text as a JSON string literal.
constexpr const char* DOWNLOAD_NOTICE_TEMPLATE = R"JS((() => {{
  const notice = document.createElement('div');
  notice.textContent = {};
  notice.setAttribute('role', 'status');
  notice.style.cssText = 'position:fixed;left:50%;top:16px;transform:translateX(-50%);z-index:2147483647;' +
    'max-width:80vw;overflow:hidden;text-overflow:ellipsis;white-space:nowrap;background:#16181d;color:#e8e8e8;' +
    'font:13px/1.6 -apple-system,Segoe UI,Roboto,sans-serif;padding:8px 14px;border:1px solid #2a2d34;' +
    'border-radius:8px;pointer-events:none';
  (document.body || document.documentElement).appendChild(notice);
  setTimeout(() => notice.remove(), 6000);
}})();)JS";

// Logical pixels from the window's top left corner, used both for what the shell asked and for
// what was applied.
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
};

// The window's size after division by `scale`, the number of physical pixels to a logical one. All
// the bounds arithmetic here is done in logical units.
struct WindowMetrics {
    double width = 0;  // logical
    double height = 0;
    double scale = 1;
};

// Form-data decoding: "+" is a space, %XX a byte, a broken escape stays as it is.
std::string form_decode(std::string_view text) {
    std::string spaced(text);
    // The plus signs must go before the percent decoding, or an encoded plus would turn into a
    // space as well: "a+b%2Bc" becomes "a b+c".
    std::ranges::replace(spaced, '+', ' ');
    return ascii::percent_decode(spaced);
}

// Takes pairs off the front of the query until a key decodes to "u", so the first one wins:
// "x=1&u=a%26b&u=c" gives "a&b". Splitting comes before decoding, which is why the encoded "&"
// stays inside the value.
std::optional<std::string> first_u_value(std::string_view query) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        const std::string key = form_decode(pair.substr(0, eq));
        if (key != "u") continue;
        // A bare "u" without "=" counts as present with an empty value, which differs from the
        // null returned when no pair has that key.
        return form_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    }
    return std::nullopt;
}

// Physical size divided by scale: 1600x1200 at scale 2 gives 800x600. Every failure has a
// fallback, so callers get no error; a height of 0 means unknown, and sanitise_bounds then leaves
// the requested height alone.
WindowMetrics window_metrics(platform::Platform& app) {
    platform::Window* main = app.window("main");
    if (main == nullptr) return {0, 0, 1};
    const auto queried_scale = main->scale_factor();
    // A missing or non-positive scale counts as 1, which keeps the divisions below from dividing
    // by zero.
    const double scale = queried_scale && *queried_scale > 0 ? *queried_scale : 1;
    platform::Size physical{};
    // An inner size with a zero side is treated like a failed query, and the current monitor's
    // size stands in for it. When that is missing too, the size stays 0x0.
    if (const auto inner = main->inner_size(); inner && inner->width != 0 && inner->height != 0) {
        physical = *inner;
    } else if (const auto monitor = main->current_monitor(); monitor && monitor->has_value()) {
        physical = (*monitor)->size;
    }
    return {physical.width / scale, physical.height / scale, scale};
}

// Brings one coordinate or length into 0 to MAX_EXTENT. `clamped` is set but never cleared here,
// so one flag can gather the outcome of several calls; the caller starts it at false.
double sanitise(double value, bool& clamped) {
    // The finiteness test comes first because NaN compares false with everything and would pass
    // both range checks. Infinity ends as 0 too, not as MAX_EXTENT.
    if (!std::isfinite(value) || value < 0) {
        clamped = true;
        return 0;
    }
    if (value > MAX_EXTENT) {
        clamped = true;
        return MAX_EXTENT;
    }
    return value;
}

// Cleans the four numbers, then stretches the height: with y 80, height 300 and a window 600 high,
// the applied height is 520. The stretch does not set `clamped`, being normal placement. A top
// edge less than one logical pixel above the bottom, or below it, keeps its own height.
Rect sanitise_bounds(const Rect& requested, double window_height, bool& clamped) {
    Rect applied{sanitise(requested.x, clamped), sanitise(requested.y, clamped), sanitise(requested.width, clamped),
                 sanitise(requested.height, clamped)};
    // The content area always reaches the window's bottom edge, whatever height the page measured.
    if (applied.y + 1 < window_height) applied.height = window_height - applied.y;
    return applied;
}

// These words are the "command" values the shell page receives, so changing one changes the
// event's contract. The return after the switch answers for a value outside the three enumerators.
const char* command_name(platform::HistoryCommand command) {
    switch (command) {
    case platform::HistoryCommand::Back: return "back";
    case platform::HistoryCommand::Forward: return "forward";
    case platform::HistoryCommand::Reload: return "reload";
    }
    return "reload";
}

// Pages may carry user:password@ in their address; logs never do.
std::string loggable(const std::string& url) { return net::url_for_display(url); }

std::string not_found(std::uint32_t tab_id) { return fmt::format("content webview {} not found", label_of(tab_id)); }

// Measures the window anew on each call, cleans the request, then moves and sizes the view. The
// shared record is written only after both calls succeed, so a failure leaves the previous
// placement on record. It keeps requested and applied numbers side by side and marks the tab
// visible; hide is the counterpart that clears that mark.
Done apply_bounds(platform::Platform& app, state::AppState& state, platform::Webview& view, std::uint32_t tab_id,
                  const Rect& requested) {
    const WindowMetrics window = window_metrics(app);
    bool clamped = false;
    const Rect applied = sanitise_bounds(requested, window.height, clamped);
    if (auto placed = view.set_position({applied.x, applied.y}); !placed) return std::unexpected(placed.error());
    if (auto sized = view.set_size({applied.width, applied.height}); !sized) return std::unexpected(sized.error());
    *state.content_bounds.lock() = state::LastContentBounds{
        requested.x,    requested.y,  requested.width, requested.height, applied.x, applied.y, applied.width,
        applied.height, window.width, window.height,   window.scale,     tab_id,    true,      clamped};
    if (clamped) {
        nerim::log::warn(TARGET,
                         "content webview {} bounds sanitized: requested [{:.1f},{:.1f},{:.1f},{:.1f}] -> applied "
                         "[{:.1f},{:.1f},{:.1f},{:.1f}] (window logical {}x{}, scale {})",
                         tab_id, requested.x, requested.y, requested.width, requested.height, applied.x, applied.y,
                         applied.width, applied.height, window.width, window.height, window.scale);
    } else {
        nerim::log::info(
            TARGET, "content webview {} bounds [{:.1f},{:.1f},{:.1f},{:.1f}] (window logical {}x{}, scale {})", tab_id,
            applied.x, applied.y, applied.width, applied.height, window.width, window.height, window.scale);
    }
    return {};
}

// Hiding is a move off the screen: the webview keeps its size and its page, and showing it again
// needs no reload.
Done hide(platform::Platform& app, state::AppState& state, std::uint32_t tab_id) {
    platform::Webview* view = app.webview(label_of(tab_id));
    if (view == nullptr) return std::unexpected(not_found(tab_id));
    if (auto placed = view->set_position(OFF_SCREEN); !placed) return std::unexpected(placed.error());
    auto record = state.content_bounds.lock();
    // The record describes the last tab placed, which may be another one. If tab 3 was shown and
    // tab 2 is hidden afterwards, tab 3 must stay marked visible.
    if (record->has_value() && (*record)->tab_id == tab_id) (*record)->visible = false;
    return {};
}

// The scheme of a URL, lower-cased; empty when the text does not start with one.
std::string scheme_of(std::string_view url) {
    const auto colon = url.find(':');
    // A scheme has to begin with a letter, so ":x" and "/a:b" have none. The cast matters because
    // std::isalpha is undefined for negative char values.
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return {};
    std::string scheme;
    for (const char c : url.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
        scheme += ascii::lower(c);
    }
    return scheme;
}

// The program's own files: local ones, the engine's compiled-in resources, the shell page's
// origin. No frame of a web page loads them, whatever the engine itself would allow; blob:,
// data: and about: frames, which pages make of their own, stay theirs.
bool is_local_scheme(std::string_view scheme) {
    // Compares exactly, so it relies on the lower-casing done by scheme_of.
    return scheme == "file" || scheme == "resource" || scheme == platform::APP_SCHEME;
}

bool is_web_address(const std::string& url) {
    const auto parsed = net::Url::parse(url);
    return parsed && (parsed->scheme() == "http" || parsed->scheme() == "https");
}

// A page opens a tab only for a web address, and only when the engine reports the request as
// the user's own click or key: a page cannot open tabs by itself (from a hidden frame, a timer,
// a script at load). `source` names the asking page in the log ("tab 7").
void open_in_new_tab(platform::Platform& app, std::string_view source, const std::string& target, bool user_gesture) {
    // Applies to each route into this function, the sentinel navigation as well as the engine's
    // own request. A dropped request leaves only a debug line, and the page is told nothing.
    if (!user_gesture) {
        nerim::log::debug(TARGET, "New-window request from {} dropped: not the user's own action", source);
        return;
    }
    // The target is text the page chose, so it is checked here even when the page script has
    // already tested for http or https.
    if (!is_web_address(target)) {
        nerim::log::debug(TARGET, "New-window request from {} dropped: not a web address", source);
        return;
    }
    nerim::log::info(TARGET, "New-window request from {} -> {}", source, loggable(target));
    // The event carries the full address, because the new tab has to load it; just the log line
    // above gets the display form.
    app.emit("open-url", target);
}

std::string tab_named(std::uint32_t tab_id) { return fmt::format("tab {}", tab_id); }

// Only web pages (and the blank page a tab starts with) belong in a content webview: a file:
// or app-scheme address there would show local files or the shell's own page to the web.
Done check_openable(const std::string& url) {
    // Compared as a whole string, since its scheme is not one of the two accepted below. Any other
    // about: address is refused.
    if (url == "about:blank") return {};
    const auto parsed = net::Url::parse(url);
    if (!parsed) return std::unexpected(parsed.error().text);
    const auto& scheme = parsed->scheme();
    if (scheme == "http" || scheme == "https") return {};
    return std::unexpected(fmt::format("a tab opens only http, https and about:blank addresses, not {}:", scheme));
}

// Runs `work` on the main thread, where every webview call is made, and resumes the awaiting
// task on its own executor with what `work` answered.
template <class T>
net::Task<T> on_main(platform::Platform& app, std::function<T()> work) {
    // The awaitable's completion handler is what wakes the task. `work` is passed as an argument
    // of the initiation and so is kept with the operation until it starts. `app` is held by
    // reference and must outlive the wait.
    return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(T)>(
        [&app](auto handler, std::function<T()> work) {
            // Read before the next statement moves the handler away. It is the executor of the
            // awaiting task, to which the result has to return.
            auto executor = boost::asio::get_associated_executor(handler);
            // Shared, because the main thread's queue holds copyable work only.
            auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
            app.post_to_main([executor, waiting, work = std::move(work)] {
                // `work()` runs while the inner lambda's capture is being built, which is still on
                // the main thread. Only its finished result is posted to the task's executor;
                // calling it inside the lambda's body would run webview calls on the wrong thread.
                boost::asio::post(executor,
                                  [waiting, result = work()]() mutable { std::move (*waiting)(std::move(result)); });
            });
        },
        boost::asio::use_awaitable, std::move(work));
}

// The search text travels as a JSON string literal, so that no text can end the literal early
// and become script of its own.
std::string find_script(const std::string& text, bool forward) {
    // Quotes and backslashes are escaped, so a"b becomes "a\"b". The replace handler swaps invalid
    // UTF-8 for the replacement character, where the default handler would throw.
    const std::string literal = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The guard makes the script do nothing on a page where the find function is not defined,
    // instead of raising an error there.
    return fmt::format("window.__nerimFind && window.__nerimFind({}, {})", literal, forward ? "true" : "false");
}

// The page's answer to the context script travels from the main thread to the waiting task.
// One answer at most; closed when the wait is over, so that a late answer is dropped.
using ContextAnswer = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;

// How the context script got going on the main thread.
enum class ContextStart { Running, NoWebview, Failed };
// The default state is Running, so an empty value reports success. `error` is filled only for
// Failed.
struct ContextStarted {
    ContextStart state = ContextStart::Running;
    std::string error;
};

// Has to run on the main thread; read_content_context sends it there through on_main. It returns
// once the script is handed over, and the page's answer comes later through `answer`.
ContextStarted start_context_script(platform::Platform& app, std::uint32_t tab_id,
                                    const std::shared_ptr<ContextAnswer>& answer) {
    platform::Webview* view = app.webview(label_of(tab_id));
    if (view == nullptr) return {ContextStart::NoWebview, {}};
    // The callback shares ownership of the channel, which therefore still exists if the page
    // answers after the waiting task has gone.
    auto started = view->evaluate_script(context_script(), [answer](platform::Result<std::string> result) {
        if (result) answer->try_send(boost::system::error_code{}, std::move(*result));
        else answer->close();
    });
    if (!started) return {ContextStart::Failed, started.error()};
    return {};
}

// The answer, or none when `wait` passes or the webview gave no value.
net::Task<std::optional<std::string>> receive_within(std::shared_ptr<ContextAnswer> answer,
                                                     std::chrono::milliseconds wait) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
    // A cancelled timer calls this with an error, so the channel is closed here only when the time
    // has really run out. That close is what wakes the receive below.
    timer.async_wait([answer](boost::system::error_code error) {
        if (!error) answer->close();
    });
    // as_tuple delivers the error as a value, so a closed channel leads to the null answer and not
    // to an exception.
    auto receive = answer->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    auto [error, text] = co_await std::move(receive);
    timer.cancel();
    answer->close();
    if (error) co_return std::nullopt;
    co_return std::move(text);
}

}  // namespace

std::string label_of(std::uint32_t tab_id) { return fmt::format("content-{}", tab_id); }

const std::string& page_script() {
    // Built once, on the first call, and returned by reference from then on; the language makes
    // that first initialisation thread-safe.
    static const std::string script = [] {
        std::string text = PAGE_SCRIPT_TEMPLATE;
        const std::string placeholder = "@HOST@";
        // Replaces the first occurrence, and the template has just one. The placeholder must stay
        // in the template: without it, find gives npos and replace throws std::out_of_range.
        text.replace(text.find(placeholder), placeholder.size(), NEW_WINDOW_SENTINEL_HOST);
        return text;
    }();
    return script;
}

// Asking again for a tab that has its webview succeeds and changes nothing. A new one starts blank
// and off the screen until show_content_webview places it. The callbacks hold `app` by reference
// and the tab number by value, so `app` must outlive the webview.
Done create_content_webview(platform::Platform& app, std::uint32_t tab_id) {
    const std::string label = label_of(tab_id);
    if (app.webview(label) != nullptr) return {};
    platform::Window* main = app.window("main");
    if (main == nullptr) return std::unexpected("main window not found");
    platform::ChildWebviewSpec spec{
        .label = label,
        .url = "about:blank",
        .init_script = page_script(),
        .on_navigation =
            [&app, tab_id](const platform::NavigationRequest& request) {
                return on_content_navigation(app, tab_id, request);
            },
        .on_page_load =
            [&app, tab_id](const std::string& url, platform::PageLoad phase, const std::optional<std::string>& title) {
                on_content_page_load(app, tab_id, url, phase, title);
            },
        .on_new_window =
            [&app, tab_id](const platform::NavigationRequest& request) { on_new_window_request(app, tab_id, request); },
        .on_history_command = [&app,
                               tab_id](platform::HistoryCommand command) { on_history_command(app, tab_id, command); },
        .on_download_refused = [&app, tab_id](const std::string& url) { on_download_refused(app, tab_id, url); },
    };
    if (auto added = app.add_child_webview(*main, std::move(spec), OFF_SCREEN, INITIAL_SIZE); !added)
        return std::unexpected(added.error());
    return {};
}

// Unlike destroy_content_webview, this reports a missing webview as an error. The address is
// checked before the webview sees it, so a refused one leaves the current page in place.
Done navigate_content_webview(platform::Platform& app, std::uint32_t tab_id, const std::string& url) {
    platform::Webview* view = app.webview(label_of(tab_id));
    if (view == nullptr) return std::unexpected(not_found(tab_id));
    if (auto openable = check_openable(url); !openable) return openable;
    if (auto navigated = view->navigate(url); !navigated) return std::unexpected(navigated.error());
    return {};
}

// The four numbers are ignored when hiding. Showing is just placing, so resize_content_webview on
// a hidden tab also brings it onto the screen and marks it visible.
Done show_content_webview(platform::Platform& app, state::AppState& state, std::uint32_t tab_id, bool visible, double x,
                          double y, double width, double height) {
    if (!visible) return hide(app, state, tab_id);
    return resize_content_webview(app, state, tab_id, x, y, width, height);
}

Done resize_content_webview(platform::Platform& app, state::AppState& state, std::uint32_t tab_id, double x, double y,
                            double width, double height) {
    platform::Webview* view = app.webview(label_of(tab_id));
    if (view == nullptr) return std::unexpected(not_found(tab_id));
    return apply_bounds(app, state, *view, tab_id, Rect{x, y, width, height});
}

Done focus_content_webview(platform::Platform& app, std::uint32_t tab_id) {
    platform::Webview* view = app.webview(label_of(tab_id));
    if (view == nullptr) return std::unexpected(not_found(tab_id));
    return view->focus();
}

Done destroy_content_webview(platform::Platform& app, std::uint32_t tab_id) {
    const std::string label = label_of(tab_id);
    // The lookup comes first so that closing twice is answered with success, while a real failure
    // to close still reaches the caller.
    if (app.webview(label) == nullptr) return {};
    if (auto closed = app.close_webview(label); !closed) return std::unexpected(closed.error());
    return {};
}

// Not a coroutine itself: the script is built during the call, so nothing refers to `text`
// afterwards. The webview is looked up inside the main-thread work, because the tab may close
// before that work runs.
net::Task<Done> find_in_content_webview(platform::Platform& app, std::uint32_t tab_id, std::string text, bool forward) {
    return on_main<Done>(app, [&app, tab_id, script = find_script(text, forward)]() -> Done {
        platform::Webview* view = app.webview(label_of(tab_id));
        if (view == nullptr) return std::unexpected(not_found(tab_id));
        if (auto started = view->evaluate_script(script, nullptr); !started) return std::unexpected(started.error());
        return {};
    });
}

net::Task<ContentContext> get_content_context(platform::Platform& app, std::uint32_t tab_id) {
    return read_content_context(app, tab_id, CONTEXT_WAIT);
}

// Two waits in a row: the first for the main thread to start the script, the second for the page's
// answer. `wait` limits only the second. Each failure ends in an empty context, so the caller has
// no error to handle.
net::Task<ContentContext> read_content_context(platform::Platform& app, std::uint32_t tab_id,
                                               std::chrono::milliseconds wait) {
    // Room for one message lets the page's answer be stored even if it arrives before this task
    // has begun to receive; without that room, try_send would have nobody to hand it to.
    auto answer = std::make_shared<ContextAnswer>(co_await boost::asio::this_coro::executor, 1);
    // Named before the wait: GCC 12 mishandles temporaries that live across a co_await.
    auto start =
        on_main<ContextStarted>(app, [&app, tab_id, answer] { return start_context_script(app, tab_id, answer); });
    const auto started = co_await std::move(start);
    // A tab without a webview is an ordinary case and is not logged, unlike a script that could
    // not start.
    if (started.state == ContextStart::NoWebview) co_return ContentContext{};
    if (started.state == ContextStart::Failed) {
        nerim::log::debug(TARGET, "agent panel: content context eval failed for tab {}: {}", tab_id, started.error);
        co_return ContentContext{};
    }
    auto receive = receive_within(answer, wait);
    const auto text = co_await std::move(receive);
    if (!text) {
        nerim::log::debug(TARGET, "agent panel: content context for tab {} timed out", tab_id);
        co_return ContentContext{};
    }
    co_return parse_content_context(*text);
}

// The two levels of optional mean different things. Null is an ordinary address; a request without
// a target is a sentinel address lacking "u", which the caller must still cancel. Only the host is
// compared, not the scheme or path.
std::optional<SentinelRequest> parse_sentinel(std::string_view text) {
    const auto url = net::Url::parse(text);
    if (!url || url->host() != NEW_WINDOW_SENTINEL_HOST) return std::nullopt;
    return SentinelRequest{first_u_value(url->query().value_or(""))};
}

// The result tells the engine whether to go on with the load. The sentinel test comes first and
// answers false whether or not a tab was opened, since that address is a message and not a page.
bool on_content_navigation(platform::Platform& app, std::uint32_t tab_id, const platform::NavigationRequest& request) {
    if (const auto sentinel = parse_sentinel(request.url)) {
        if (sentinel->target) open_in_new_tab(app, tab_named(tab_id), *sentinel->target, request.user_gesture);
        return false;
    }
    if (is_local_scheme(scheme_of(request.url))) {
        nerim::log::debug(TARGET, "Content webview tab {} refused to load {}", tab_id, loggable(request.url));
        return false;
    }
    nerim::log::debug(TARGET, "Content webview tab {} navigation: {}", tab_id, loggable(request.url));
    return true;
}

// The start of a load announces the address, and the other phase announces the title. The shell
// can thus update the address before the page is ready. A missing title is sent as JSON null, so
// the key is present either way.
void on_content_page_load(platform::Platform& app, std::uint32_t tab_id, const std::string& url,
                          platform::PageLoad phase, const std::optional<std::string>& title) {
    if (phase == platform::PageLoad::Started) {
        nerim::log::info(TARGET, "Content webview tab {} loaded: {}", tab_id, loggable(url));
        app.emit("content-url-changed", nlohmann::json{{"tab_id", tab_id}, {"url", url}});
    } else {
        app.emit("content-page-loaded",
                 nlohmann::json{
                     {"tab_id", tab_id}, {"url", url}, {"title", title ? nlohmann::json(*title) : nlohmann::json()}});
    }
}

// Middle clicks and the engine's own "open in new window" arrive here, under the same rule.
void on_new_window_request(platform::Platform& app, std::uint32_t tab_id, const platform::NavigationRequest& request) {
    open_in_new_tab(app, tab_named(tab_id), request.url, request.user_gesture);
}

void on_frame_new_window_request(platform::Platform& app, const platform::NavigationRequest& request) {
    open_in_new_tab(app, "the sandboxed frame", request.url, request.user_gesture);
}

// Only passes the wish on; no history step is taken here.
void on_history_command(platform::Platform& app, std::uint32_t tab_id, platform::HistoryCommand command) {
    app.emit("content-history-command", nlohmann::json{{"tab_id", tab_id}, {"command", command_name(command)}});
}

void on_download_refused(platform::Platform& app, std::uint32_t tab_id, const std::string& url) {
    nerim::log::info(TARGET, "Content webview tab {} did not download {}: NERIM does not download files", tab_id,
                     loggable(url));
    // The webview may be gone by now, and then the log line above is the whole answer. A notice
    // that cannot be shown is noted at debug level and changes nothing else, because the download
    // was refused already.
    if (platform::Webview* view = app.webview(label_of(tab_id))) {
        if (auto shown = view->evaluate_script(download_notice_script(url), nullptr); !shown)
            nerim::log::debug(TARGET, "Content webview tab {}: the download notice was not shown: {}", tab_id,
                              shown.error());
    }
}

// Uses the display form of the address, as the logs do, so a user name and password in it do not
// appear on the page.
std::string download_notice_script(const std::string& url) {
    const std::string text = fmt::format("NERIM does not download files: {}", loggable(url));
    // The doubled braces in the template come out single, and the JSON literal fills the one free
    // slot. fmt does not scan inserted text again, so braces within the address stay as they are.
    return fmt::format(DOWNLOAD_NOTICE_TEMPLATE,
                       nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace nerim::content_webviews
