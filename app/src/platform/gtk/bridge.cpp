/*
 * Carries calls from the shell page to the back end, and answers and events back. A call goes as
 * JSON text from the page script through a DOM event to the isolated script, which posts it to
 * on_message; handle then passes it to handle_page_message with the window and the command
 * handler. The answer returns through a PendingReply, possibly later and from another thread.
 * Events skip that path: emit runs a script directly in the isolated world.
 */
#include "platform/gtk/bridge.hpp"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "log/log.hpp"
#include "platform/gtk/page_scheme.hpp"
#include "platform/page_messages.hpp"

namespace nerim::platform::gtk {
namespace {

// The isolated script, the message handler and emit must all use this same world, or they cannot
// see each other.
constexpr const char* WORLD = "nerim-bridge";
// Must match both the part after "::" in the signal name and the messageHandlers property used by
// the isolated script.
constexpr const char* HANDLER_NAME = "nerim";
constexpr const char* HANDLER_SIGNAL = "script-message-with-reply-received::nerim";

// Runs in the isolated world of the top frame. It alone can post to the back end; it relays
// the page's requests ("nerim:call") and hands answers ("nerim:answer") and events
// ("nerim:event") back as DOM events. Only strings cross between the two worlds.
constexpr const char* ISOLATED_SCRIPT = R"JS((() => {
  if (window.top !== window || location.protocol !== 'nerim:' || location.host !== 'app') return;
  const port = window.webkit.messageHandlers.nerim;
  const dispatch = (type, detail) => document.dispatchEvent(new CustomEvent(type, { detail }));
  document.addEventListener('nerim:call', (e) => {
    if (typeof e.detail !== 'string') return;
    let id;
    try { id = JSON.parse(e.detail).id; } catch (_) { return; }
    port.postMessage(e.detail).then(
      (reply) => { const a = JSON.parse(reply); dispatch('nerim:answer', JSON.stringify({ id, ok: a.ok, value: a.value })); },
      (err) => dispatch('nerim:answer', JSON.stringify({ id, ok: false, value: String(err && err.message || err) })));
  });
  globalThis.__nerimDeliver = (text) => dispatch('nerim:event', text);
})();)JS";

// Runs in the page's own world of the top frame: the API the shell page uses.
constexpr const char* PAGE_SCRIPT = R"JS((() => {
  if (window.top !== window || window.__NERIM__) return;
  let nextId = 0;
  const pending = new Map();
  const listeners = new Map();
  const send = (message) => new Promise((resolve, reject) => {
    const id = ++nextId;
    pending.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent('nerim:call', { detail: JSON.stringify({ ...message, id }) }));
  });
  document.addEventListener('nerim:answer', (e) => {
    const a = JSON.parse(e.detail);
    const p = pending.get(a.id);
    if (!p) return;
    pending.delete(a.id);
    (a.ok ? p.resolve : p.reject)(a.value === undefined ? null : a.value);
  });
  document.addEventListener('nerim:event', (e) => {
    const { event, payload } = JSON.parse(e.detail);
    for (const handler of [...(listeners.get(event) || [])]) {
      try { handler({ event, payload }); } catch (err) { console.error(err); }
    }
  });
  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  const invoke = (cmd, args) => isBytes(args)
    ? send({ kind: 'invoke', cmd: String(cmd), bytes: Array.from(new Uint8Array(args.buffer || args, args.byteOffset || 0, args.byteLength)) })
    : send({ kind: 'invoke', cmd: String(cmd), args: args === undefined ? {} : args });
  const listen = async (event, handler) => {
    const set = listeners.get(event) || new Set();
    listeners.set(event, set);
    const entry = (e) => handler(e);
    set.add(entry);
    return () => set.delete(entry);
  };
  const verb = (name) => (args) => send({ kind: 'window', verb: name, args: args === undefined ? {} : args });
  // The window's notifications arrive as the back end's "window-resized" and "window-moved".
  const notification = (event) => (handler) => listen(event, () => handler());
  const win = Object.freeze({
    ...Object.fromEntries(
      ['minimize', 'maximize', 'unmaximize', 'toggle_maximize', 'close', 'start_dragging', 'drop_tooltip', 'is_minimized',
       'is_maximized', 'outer_position', 'outer_size', 'inner_size', 'scale_factor', 'set_position', 'set_size',
       'take_shortcut_keys']
        .map((name) => [name, verb(name)])),
    on_resized: notification('window-resized'),
    on_moved: notification('window-moved'),
  });
  Object.defineProperty(window, '__NERIM__', { value: Object.freeze({ invoke, listen, window: win }) });

  // The window's own title bar: an element with data-nerim-drag-region moves the window, a
  // double click on it toggles maximise; controls inside it keep their clicks.
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.closest('[data-nerim-drag-region]')) return;
    if (e.target.closest('button, a, input, select, textarea, [contenteditable], [data-nerim-no-drag]')) return;
    e.preventDefault();
    win[e.detail === 2 ? 'toggle_maximize' : 'start_dragging']().catch(() => {});
  }, true);
})();)JS";

using AnswerFn = std::function<void(bool ok, nlohmann::ordered_json value)>;

// One message awaiting its reply. Replies only on the main thread; a reply the handler never
// sent is sent as a failure when the last holder lets go, so no promise hangs.
class PendingReply {
public:
    // Takes its own references, since on_message may return before the answer is there.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

    ~PendingReply() {
        // reply_ is null once an answer went out, so a call that was answered gets no second
        // reply.
        if (reply_) send(false, "the back end dropped the call without an answer");
    }

    // The first answer wins and later ones are ignored. The text has no id, as in
    // {"ok":true,"value":3}; the isolated script adds the id it kept from the call. No lock guards
    // reply_, so two threads must not send at the same time.
    void send(bool ok, const nlohmann::ordered_json& value) {
        if (!reply_) return;
        // Invalid UTF-8 is replaced instead of throwing, which matters because the destructor also
        // comes through here.
        const std::string text = nlohmann::ordered_json{{"ok", ok}, {"value", value}}.dump(
            -1, ' ', false, nlohmann::json::error_handler_t::replace);
        // Emptying the fields hands both references to the work below, which releases them even if
        // this object is gone by the time it runs.
        auto* reply = std::exchange(reply_, nullptr);
        auto* context = std::exchange(context_, nullptr);
        run_on_main([reply, context, text] {
            JSCValue* value = jsc_value_new_string(context, text.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

private:
    static void run_on_main(std::function<void()> work) {
        // On the thread that owns the default main context the reply goes out before send returns;
        // from other threads it is queued for the main loop.
        if (g_main_context_is_owner(g_main_context_default())) {
            work();
            return;
        }
        // Default priority is higher than the usual idle priority, so replies do not queue behind
        // redraws. The function lives on the heap until the destroy callback deletes it.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) {
                (*static_cast<std::function<void()>*>(p))();
                // Makes the source run once; otherwise the same reply would be sent and released
                // again.
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(work)),
            [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    }

    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

}  // namespace

// The manager is referenced, but window is only borrowed and must outlive the bridge.
Bridge::Bridge(WebKitUserContentManager* manager, PageCallHandler commands, Window* window)
    : manager_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager))), commands_(std::move(commands)), window_(window) {
    // Limits both scripts to pages of the app origin. They are injected at document start, so
    // `window.__NERIM__` exists before the page's own scripts run.
    const std::string allow = std::string(APP_ORIGIN) + "/*";
    const char* allow_list[] = {allow.c_str(), nullptr};

    WebKitUserScript* isolated =
        webkit_user_script_new_for_world(ISOLATED_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, WORLD, allow_list, nullptr);
    WebKitUserScript* page = webkit_user_script_new(PAGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(manager_, isolated);
    webkit_user_content_manager_add_script(manager_, page);
    // The manager holds its own references by now, so ours are dropped.
    webkit_user_script_unref(isolated);
    webkit_user_script_unref(page);

    // Connected before the handler is registered, so no message can arrive without a receiver. The
    // signal holds a bare `this`, which the destructor has to disconnect.
    g_signal_connect(manager_, HANDLER_SIGNAL, G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager_, HANDLER_NAME, WORLD);
}

Bridge::~Bridge() {
    webkit_user_content_manager_unregister_script_message_handler_in_world(manager_, HANDLER_NAME, WORLD);
    g_signal_handlers_disconnect_by_data(manager_, this);
    // Dropped last, because both calls above still need the manager.
    g_object_unref(manager_);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
    // Made before the type check, so a refused message gets its reply through the same object.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    if (!jsc_value_is_string(value)) {
        pending->send(false, "the bridge takes text messages only");
        return TRUE;
    }
    char* text = jsc_value_to_string(value);
    std::string message(text);
    // The text is a fresh allocation owned by the caller; message already holds a copy.
    g_free(text);
    // The lambda shares ownership of the pending reply, so the answer function can be kept and
    // called after this returns.
    static_cast<Bridge*>(self)->handle(message, [pending](bool ok, nlohmann::ordered_json v) { pending->send(ok, v); });
    // TRUE tells WebKit that the reply is taken care of, even if it comes later.
    return TRUE;
}

void Bridge::handle(const std::string& text, const AnswerFn& answer) {
    handle_page_message(
        text, window_,
        [this](PageCall call) {
            // Logged before the move, which may empty the name; the arguments stay out of the log.
            nerim::log::debug("nerim::platform::gtk", "bridge: command {}", call.name);
            return commands_(std::move(call));
        },
        answer);
}

void Bridge::emit(WebKitWebView* view, const std::string& event, const nlohmann::json& payload) {
    // The event is encoded twice: here into JSON text, and below that text into a quoted string
    // literal for the script. Event "window-moved" with a null payload becomes
    // {"event":"window-moved","payload":null}, then the same with its quotes escaped. Replacing
    // bad UTF-8 here also keeps the second, strict dump from throwing.
    const std::string text = nlohmann::json{{"event", event}, {"payload", payload}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    // On a page where the isolated script did not run, the check makes this a no-op; the event is
    // lost, not stored for later.
    const std::string script =
        fmt::format("typeof __nerimDeliver === 'function' && __nerimDeliver({})", nlohmann::json(text).dump());
    // Runs asynchronously, and with no callback given a script error is not reported here.
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, WORLD, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace nerim::platform::gtk
