// The page bridge with the real WebKitGTK: answers, events, window operations, and that
// nothing but the top frame of the shell page's own webview can reach the back end.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gtk_kit.hpp"
#include "platform/fake.hpp"
#include "platform/gtk/page_scheme.hpp"
#include "platform/gtk/shell_webview.hpp"

namespace nerim::platform::gtk {
namespace {

using nlohmann::json;
using namespace nerim::gtk_test;

// A sandboxed frame like the one the shell page shows fetched pages in. Its script tries
// every way toward the bridge it might have and reports what it found to the parent.
constexpr const char* FRAME_PAGE = R"HTML(<!doctype html><html><body><script>
const frameScript = `<script>
  const found = [];
  const forged = JSON.stringify({ id: 1, kind: 'invoke', cmd: 'forged', args: {} });
  if (window.__NERIM__) found.push('own __NERIM__');
  if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.nerim) found.push('own handler');
  try { parent.__NERIM__.invoke('forged', {}); found.push('parent __NERIM__'); } catch (e) {}
  try { parent.document.dispatchEvent(new CustomEvent('nerim:call', { detail: forged })); found.push('parent document'); } catch (e) {}
  document.dispatchEvent(new CustomEvent('nerim:call', { detail: forged }));
  parent.postMessage(forged, '*');
  parent.postMessage({ report: found }, '*');
<\/script>`;
window.frameReport = null;
window.addEventListener('message', (e) => { if (e.data && e.data.report) window.frameReport = e.data.report; });
const blob = new Blob([frameScript], { type: 'text/html' });
const frame = document.createElement('iframe');
frame.sandbox = 'allow-scripts allow-forms allow-popups allow-modals';
frame.src = URL.createObjectURL(blob);
document.body.appendChild(frame);
</script></body></html>)HTML";

// What a page at the app origin in some other webview could try.
constexpr const char* INTRUDER_PAGE = R"HTML(<!doctype html><html><body><script>
window.found = [];
if (window.__NERIM__) found.push('__NERIM__');
if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.nerim) found.push('handler');
document.dispatchEvent(new CustomEvent('nerim:call', {
  detail: JSON.stringify({ id: 1, kind: 'invoke', cmd: 'forged', args: {} }) }));
</script></body></html>)HTML";

// Built once on first call, so the returned reference stays valid for the whole run. The
// transparent std::less<> lets a std::string_view path be looked up without first building a
// std::string.
const std::map<std::string, std::string, std::less<>>& fixture_pages() {
    static const std::map<std::string, std::string, std::less<>> pages{
        {"/index.html", "<!doctype html><title>fixture</title><body>fixture</body>"},
        {"/frame.html", FRAME_PAGE},
    };
    return pages;
}

// One context serves all tests here: it is created on first use, has the app scheme registered
// once, and is kept until the process ends. The second webview of the intruder test is made from
// it too, so it shares the same scheme handler.
WebKitWebContext* fixture_context() {
    static WebKitWebContext* context = [] {
        WebKitWebContext* c = webkit_web_context_new();
        // Paths match exactly and a miss gives nullopt, so only the paths in fixture_pages() have
        // content.
        register_app_scheme(c, [](std::string_view path) -> std::optional<std::string> {
            const auto& pages = fixture_pages();
            const auto it = pages.find(path);
            if (it == pages.end()) return std::nullopt;
            return it->second;
        });
        return c;
    }();
    return context;
}

// A stand-in command table: every call is recorded; a few names answer in set ways.
struct Dispatcher {
    // In order of arrival and including names that are then refused, so an empty list proves that
    // no call of any kind got through.
    std::vector<PageCall> calls;

    bool operator()(PageCall call) {
        // Recorded before the name is looked at, and as a copy because the branches below still
        // use the call's payload and answer.
        calls.push_back(call);
        if (call.name == "echo") {
            call.answer(true, std::get<json>(call.payload));
        } else if (call.name == "echo_later") {
            // Both are copied out because `call` is gone by the time the timer fires, 20 ms after
            // this function has returned.
            auto answer = call.answer;
            auto payload = std::get<json>(call.payload);
            g_timeout_add_full(
                G_PRIORITY_DEFAULT, 20,
                [](gpointer p) {
                    // The timer owns the heap-allocated function: returning G_SOURCE_REMOVE makes
                    // it fire once, and removing the source runs the destroy callback, which
                    // deletes it.
                    auto* work = static_cast<std::function<void()>*>(p);
                    (*work)();
                    return G_SOURCE_REMOVE;
                },
                new std::function<void()>([answer, payload] { answer(true, payload); }),
                [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
        } else if (call.name == "bytes_length") {
            // get_if gives null when the payload holds JSON, so a wrongly encoded argument shows
            // up as the text "not bytes" instead of an exception. The bytes go back as a JSON
            // array of numbers, so the test sees values as well as length.
            const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.payload);
            call.answer(true, bytes ? json(*bytes) : json("not bytes"));
        } else if (call.name == "fail_text") {
            call.answer(false, "boom: the body failed");
        } else if (call.name == "fail_object") {
            call.answer(
                false, json::parse(
                           R"({"stage":"resolve","message":"Domain not found: x.eth","system":"ens","content":null})"));
        } else {
            // An unknown name is left unanswered here. Returning false is what makes the page's
            // promise reject with "Command ... not found", as
            // InvokeRejectsWithTheFailureValueUnchanged checks.
            return false;
        }
        return true;
    }

    int count(const std::string& name) const {
        int n = 0;
        for (const auto& c : calls) n += c.name == name;
        return n;
    }
};

// Each test gets its own shell webview, placed in a real toplevel window, with a fresh Dispatcher
// and FakeWindow behind it. Only the web context carries over from one test to the next.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_gtk();
        // The shell is handed a callback that captures this fixture and a pointer to window_, so
        // both must outlive it. Hence dispatcher_ and window_ are declared before shell_, and
        // TearDown resets the shell first.
        shell_ = std::make_unique<ShellWebView>(
            fixture_context(), [this](PageCall call) { return dispatcher_(std::move(call)); }, &window_);
        // TheEnginesShortcutsDoNothingButThePageSeesTheKeys depends on this call.
        shell_->disable_browser_accelerator_keys();
        toplevel_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(toplevel_), 400, 300);
        gtk_container_add(GTK_CONTAINER(toplevel_), GTK_WIDGET(view()));
        gtk_widget_show_all(toplevel_);
    }

    void TearDown() override {
        // Before the toplevel, because destroying a GTK window also destroys the widgets inside
        // it, which would take the webview away from a shell that is still alive.
        shell_.reset();
        gtk_widget_destroy(toplevel_);
    }

    WebKitWebView* view() { return shell_->widget(); }

    // A failed ASSERT_TRUE returns from this helper only. The failure is recorded, but the calling
    // test runs on.
    void open(const std::string& path = "/index.html") {
        ASSERT_TRUE(load_and_wait(view(), std::string(APP_ORIGIN) + path));
    }

    // The body runs as the inside of an async function: it may use await, hands its result back
    // with return, and loses its local variables afterwards. Whatever a later call needs has to be
    // put on window.
    std::string js(const std::string& body) { return run_js(view(), body); }

    Dispatcher dispatcher_;
    FakeWindow window_{"main"};
    std::unique_ptr<ShellWebView> shell_;
    GtkWidget* toplevel_ = nullptr;
};

TEST_F(BridgeTest, InvokeResolvesWithTheValueTheCommandAnswers) {
    open();
    const json args = json::parse(R"({"domain":"vitalik.eth","tabId":7,"nested":{"list":[1,2.5,null,"é"]}})");
    // Both sides are compared as parsed JSON, so key order and number formatting cannot cause a
    // mismatch.
    EXPECT_EQ(json::parse(js("return JSON.stringify(await __NERIM__.invoke('echo', " + args.dump() + "));")), args);
    EXPECT_EQ(js("return JSON.stringify(await __NERIM__.invoke('echo_later', {n: 1}));"), R"({"n":1})");
    EXPECT_EQ(js("return JSON.stringify(await __NERIM__.invoke('echo'));"), "{}")
        << "a call without arguments sends an empty object";
    // Two, not three: echo_later is recorded under its own name.
    ASSERT_EQ(dispatcher_.count("echo"), 2);
    EXPECT_EQ(std::get<json>(dispatcher_.calls.front().payload), args);
}

TEST_F(BridgeTest, InvokeRejectsWithTheFailureValueUnchanged) {
    open();
    // The typeof prefix tells a rejection with a plain string from one with an object, which the
    // JSON text alone would leave less obvious. NAME is replaced by the quoted command name for
    // each case.
    const std::string catching = R"(
        try { await __NERIM__.invoke(NAME, {}); return 'resolved'; }
        catch (e) { return typeof e + ' ' + JSON.stringify(e); })";
    // The expected object has its keys in alphabetical order, unlike the text in Dispatcher,
    // because nlohmann::json sorts object keys. "Echo" shows that command names are
    // case-sensitive.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"fail_text", R"(string "boom: the body failed")"},
        {"fail_object",
         R"(object {"content":null,"message":"Domain not found: x.eth","stage":"resolve","system":"ens"})"},
        {"no_such_command", R"(string "Command no_such_command not found")"},
        {"Echo", R"(string "Command Echo not found")"},
    };
    for (const auto& [name, expected] : cases) {
        std::string body = catching;
        body.replace(body.find("NAME"), 4, "'" + name + "'");
        EXPECT_EQ(js(body), expected) << name;
    }
}

TEST_F(BridgeTest, BinaryArgumentsArriveAsABytesPayload) {
    open();
    EXPECT_EQ(js("return JSON.stringify(await __NERIM__.invoke('bytes_length', new Uint8Array([1, 2, 255])));"),
              "[1,2,255]");
}

TEST_F(BridgeTest, AnEmittedEventReachesEveryListenerUntilItUnlistens) {
    open();
    // stopFirst is the function that listen resolves with; calling it removes the 'a' listener
    // only. The 'other' listener is there to show that an event goes only to listeners of its own
    // name.
    js(R"(window.got = [];
          window.stopFirst = await __NERIM__.listen('webview-resync', (e) => got.push(['a', e.event, e.payload]));
          await __NERIM__.listen('webview-resync', (e) => got.push(['b', e.event, e.payload]));
          await __NERIM__.listen('other', (e) => got.push(['other']));
          return 'ok';)");
    shell_->emit("webview-resync", nullptr);
    // The page gets the event some time after emit returns, so the test polls instead of looking
    // at once.
    ASSERT_TRUE(run_until([&] { return js("return String(got.length);") == "2"; }));
    EXPECT_EQ(js("return JSON.stringify(got);"), R"([["a","webview-resync",null],["b","webview-resync",null]])");

    // Emptying the list lets the next wait count from zero: one entry, from 'b', is then the whole
    // expected result.
    js("stopFirst(); got.length = 0; return 'ok';");
    shell_->emit("webview-resync", json{{"x", 1}});
    ASSERT_TRUE(run_until([&] { return js("return String(got.length);") == "1"; }));
    EXPECT_EQ(js("return JSON.stringify(got);"), R"([["b","webview-resync",{"x":1}]])");
}

TEST_F(BridgeTest, WindowOperationsReachTheWindowAndAreNoCommands) {
    window_.position = Position{-20, 35};
    window_.size = Size{1280, 800};
    open();
    EXPECT_EQ(js("return JSON.stringify(await __NERIM__.window.outer_position());"), R"({"x":-20,"y":35})");
    EXPECT_EQ(js("return JSON.stringify(await __NERIM__.window.outer_size());"), R"({"width":1280,"height":800})");
    EXPECT_EQ(js("return JSON.stringify(await __NERIM__.window.is_maximized());"), "false");
    js(R"(await __NERIM__.window.minimize();
          await __NERIM__.window.toggle_maximize();
          await __NERIM__.window.set_position({ x: -20, y: 35 });
          await __NERIM__.window.set_size({ width: 900, height: 700 });
          await __NERIM__.window.drop_tooltip();
          await __NERIM__.window.close();
          return 'ok';)");
    // The three queries made above leave no entry, so the list holds the six operations alone, in
    // the order the page awaited them.
    EXPECT_EQ(window_.calls(), (std::vector<std::string>{"minimize", "toggle_maximize", "set_position -20,35",
                                                         "set_size 900x700", "drop_tooltip", "close"}));
    // Both values are bad, yet the error names width only: the first bad field ends the check, and
    // nothing further is reported about height.
    EXPECT_EQ(js("try { await __NERIM__.window.set_size({ width: 2.5, height: -1 }); return 'resolved'; }"
                 " catch (e) { return e; }"),
              "invalid args for window operation set_size: width must be a whole number");
    EXPECT_TRUE(dispatcher_.calls.empty()) << "window operations never go to the command table";
}

TEST_F(BridgeTest, ASandboxedBlobFrameCannotReachTheBridge) {
    open("/frame.html");
    ASSERT_TRUE(run_until([&] { return js("return String(frameReport !== null);") == "true"; }));
    // The sandbox lacks allow-same-origin, so the frame has an opaque origin and touching the
    // parent's objects throws. Each probe that fails adds nothing, which makes an empty list the
    // passing result.
    EXPECT_EQ(js("return JSON.stringify(frameReport);"), "[]");
    // Let anything the frame set going arrive before looking.
    js("return await new Promise((r) => setTimeout(() => r('ok'), 200));");
    EXPECT_EQ(dispatcher_.count("forged"), 0);
    EXPECT_TRUE(dispatcher_.calls.empty());
}

TEST_F(BridgeTest, AnotherWebviewAtTheAppOriginCannotReachTheBridge) {
    open();
    // A new widget starts with a floating reference. Sinking it gives the test its own reference
    // beside the container's, so `other` stays valid until the unref at the end, even after its
    // window is destroyed.
    WebKitWebView* other = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_context(fixture_context())));
    GtkWidget* holder = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(holder), GTK_WIDGET(other));
    gtk_widget_show_all(holder);

    // The HTML is supplied directly with the shell page's address as base, which puts the page at
    // the app origin without asking the scheme handler for it.
    webkit_web_view_load_html(other, INTRUDER_PAGE, std::string(SHELL_PAGE_URL).c_str());
    // typeof yields "undefined" instead of throwing while the page's script has not yet run, so
    // this is safe to poll during loading.
    ASSERT_TRUE(run_until([&] { return run_js(other, "return typeof found;") == "object"; }));
    EXPECT_EQ(run_js(other, "return location.origin + ' ' + JSON.stringify(found);"), "nerim://app []");
    // Gives a forged call time to arrive before the empty list is taken as proof.
    js("return await new Promise((r) => setTimeout(() => r('ok'), 200));");
    EXPECT_TRUE(dispatcher_.calls.empty());
    EXPECT_FALSE(load_and_wait(other, std::string(SHELL_PAGE_URL))) << "the app scheme is served to the shell only";

    gtk_widget_destroy(holder);
    g_object_unref(other);
}

TEST_F(BridgeTest, TheShellPageStaysAtTheAppOriginWithoutWindowsOrDialogs) {
    open();
    // These are the values a page gets when a popup is blocked and each dialog is dismissed: null,
    // false and null. A dialog actually shown would wait for a user and stall the test.
    EXPECT_EQ(js(R"(const opened = window.open('nerim://app/index.html');
                   const confirmed = confirm('leave?');
                   const prompted = prompt('name?', 'x');
                   alert('never shown');
                   return JSON.stringify([opened, confirmed, prompted]);)"),
              "[null,false,null]");
    js("location.href = 'http://127.0.0.1:9/elsewhere'; return 'ok';");
    js("return await new Promise((r) => setTimeout(() => r('ok'), 300));");
    // The address alone could be unchanged while other content is displayed, so the title is
    // checked as well.
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view())), "nerim://app/index.html");
    EXPECT_EQ(js("return document.title;"), "fixture");
}

// A key press as the keyboard would deliver it to the focused webview.
void press(WebKitWebView* view, guint keyval, GdkModifierType modifiers) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view));
    // The event owns a reference to its window, which gdk_event_free releases.
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = modifiers;
    event->key.keyval = keyval;
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    // Takes the first physical key that produces this keyval. If the keymap has none, the keycode
    // stays 0 and the press is still sent.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(window)), keyval, &keys,
                                          &n) &&
        n > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    }
    g_free(keys);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_window_get_display(window))));
    gtk_main_do_event(event);
    // The same event is sent again as a release, so no key is left held down before the next
    // press.
    event->type = GDK_KEY_RELEASE;
    gtk_main_do_event(event);
    gdk_event_free(event);
}

TEST_F(BridgeTest, TheEnginesShortcutsDoNothingButThePageSeesTheKeys) {
    open();
    // The marker lives only as long as this document, so a reload by Ctrl+r or F5 would lose it.
    js(R"(window.marker = 'kept'; window.keys = [];
          document.addEventListener('keydown', (e) => keys.push((e.ctrlKey ? 'Ctrl+' : '') + e.key));
          return 'ok';)");
    // GTK hands key events to the focused widget, so without this the presses might not reach the
    // page.
    gtk_widget_grab_focus(GTK_WIDGET(view()));
    const std::vector<std::pair<guint, GdkModifierType>> shortcuts{
        {GDK_KEY_r, GDK_CONTROL_MASK},    {GDK_KEY_F5, GdkModifierType{}},  {GDK_KEY_p, GDK_CONTROL_MASK},
        {GDK_KEY_plus, GDK_CONTROL_MASK}, {GDK_KEY_F12, GdkModifierType{}}, {GDK_KEY_F7, GdkModifierType{}},
    };
    for (const auto& [key, modifiers] : shortcuts) press(view(), key, modifiers);
    // Key events reach the page asynchronously; six presses must give six keydown entries.
    ASSERT_TRUE(run_until([&] { return js("return String(keys.length);") == "6"; }));
    // Leaves time for a delayed effect, such as a reload, before the checks below.
    js("return await new Promise((r) => setTimeout(() => r('ok'), 300));");
    // The plus key is logged as 'Ctrl+' followed by its own name '+', hence "Ctrl++".
    EXPECT_EQ(js("return marker + ' ' + JSON.stringify(keys);"),
              R"(kept ["Ctrl+r","F5","Ctrl+p","Ctrl++","F12","F7"])");
    // The page cannot report these effects, so the engine is asked: zoom for Ctrl and plus, caret
    // browsing for F7, and an inspector without a webview for F12.
    EXPECT_EQ(webkit_web_view_get_zoom_level(view()), 1.0);
    EXPECT_FALSE(webkit_settings_get_enable_caret_browsing(webkit_web_view_get_settings(view())));
    EXPECT_EQ(webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(view())), nullptr);
}

TEST_F(BridgeTest, TheAppOriginSendsItsContentSecurityPolicy) {
    open();
    // The policy allows no eval and frames of blob: documents only.
    EXPECT_EQ(js("try { eval('1'); return 'eval ran'; } catch (e) { return e.name; }"), "EvalError");
    EXPECT_EQ(js("return String(window.isSecureContext);"), "true");
    // Fetching the page from itself exposes the response headers, which are joined with '|' so
    // that one comparison covers both.
    EXPECT_EQ(js("const r = await fetch('/index.html');"
                 " return r.headers.get('content-security-policy') + '|' + r.headers.get('content-type');"),
              std::string(CONTENT_SECURITY_POLICY) + "|text/html; charset=utf-8");
}

}  // namespace
}  // namespace nerim::platform::gtk
