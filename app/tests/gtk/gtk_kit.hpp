// Shared pieces of the GTK suites: the toolkit started once, a main loop that runs until a
// condition holds, and scripts run in a webview's page.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace nerim::gtk_test {

// Starts GTK on the X11 display once per process.
inline void ensure_gtk() {
    static const bool ready = [] {
        gdk_set_allowed_backends("x11");
        return gtk_init_check(nullptr, nullptr);
    }();
    if (!ready) throw std::runtime_error("no X11 display; run under xvfb-run");
}

// Starts a program with its standard streams on /dev/null; it is stopped when this process ends.
inline pid_t spawn_quiet(std::vector<std::string> args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// An X server of this process's own (Xvfb, 1280 x 1024), for a test that reads the screen back
// or moves its window: no other suite's window can cover its own. From start() on, DISPLAY names
// it; it ends with this object, or with the process.
class PrivateDisplay {
public:
    // `window_manager`: openbox manages the display too.
    bool start(bool window_manager = false) {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) return false;
        xvfb_ = spawn_quiet(
            {"Xvfb", "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        ::close(pipe_fds[1]);
        std::string number;
        char c;
        while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(pipe_fds[0]);
        if (number.empty()) return false;
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        if (window_manager) wm_ = spawn_quiet({"openbox", "--sm-disable"});
        return true;
    }

    ~PrivateDisplay() {
        for (pid_t pid : {wm_, xvfb_}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }

private:
    pid_t xvfb_ = -1;
    pid_t wm_ = -1;
};

// Iterates the default main context until `done` holds or `timeout` passes.
inline bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

namespace detail {

struct LoadWait {
    bool finished = false;
    bool failed = false;
};

}  // namespace detail

// Loads `uri` and waits for the load to finish; false when it failed or timed out.
inline bool load_and_wait(WebKitWebView* view, const std::string& uri) {
    detail::LoadWait wait;
    const gulong changed =
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                             if (event == WEBKIT_LOAD_FINISHED) static_cast<detail::LoadWait*>(p)->finished = true;
                         }),
                         &wait);
    const gulong failed = g_signal_connect(
        view, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer p) {
            static_cast<detail::LoadWait*>(p)->failed = true;
            return FALSE;
        }),
        &wait);
    webkit_web_view_load_uri(view, uri.c_str());
    const bool done = run_until([&] { return wait.finished; });
    g_signal_handler_disconnect(view, changed);
    g_signal_handler_disconnect(view, failed);
    return done && !wait.failed;
}

// Runs `body` as an async function in the page's own world of the top frame and answers its
// result as text (the body returns a string), or "error: <message>".
inline std::string run_js(WebKitWebView* view, const std::string& body) {
    std::optional<std::string> result;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer p) {
            auto* out = static_cast<std::optional<std::string>*>(p);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), async, &error);
            if (!value) {
                *out = std::string("error: ") + (error ? error->message : "unknown");
                if (error) g_error_free(error);
                return;
            }
            char* text = jsc_value_to_string(value);
            *out = text ? text : "";
            g_free(text);
            g_object_unref(value);
        },
        &result);
    if (!run_until([&] { return result.has_value(); })) return "error: timed out";
    return *result;
}

}  // namespace nerim::gtk_test
