// The host's HTTP server on 127.0.0.1: the shell page's files, the bridge endpoints the page half
// talks to, and the endpoints through which a test drives and reads the fake platform.
//
//   GET  /<file>               a file of the page directory, with the app's response headers
//   POST /__host/invoke        a page-half message. With header X-Nerim-Page: answered 202 at once,
//                              the back end's answer follows on that page's stream as
//                              {"answer": <the message's id>, "ok", "value"}. Without: answered
//                              {"ok","value"} once the back end has answered.
//   GET  /__host/events?page=  the page's stream (Server-Sent Events): {"hello":true} first, then
//                              answers and {"event","payload"} in the main thread's order
//   POST /__host/emit          {"event","payload"}: emitted by the platform as the back end would
//   GET  /__host/emitted       every event emitted so far: [{"event","payload"}]
//   GET  /__host/window        the main window's recorded verbs: ["minimize", "set_size 800x600", ...]
//   POST /__host/window        sets what the window answers ("minimized", "maximized", "position",
//                              "size", "inner", "scale") and fires "event" ("Resized", "ScaleChanged",
//                              "Moved") to the window's handlers
//   GET  /__host/webviews      every child webview so far, in order (HostPlatform::webview_records)
//   POST /__host/webview-event {"label","kind","url"[,"phase"]}: runs the webview's own handler, as
//                              the engine would: kind "navigation" (answers {"allowed"}),
//                              "page-load" with phase "started" or "finished", or "new-window"
//
// Test endpoints answer 400 with a text for a malformed request and 503 once the host is stopping.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "host/host_platform.hpp"
#include "host/page_channels.hpp"

namespace httplib {
class Server;
}
namespace nerim::state {
struct AppState;
}

namespace nerim::test_host {

class HostServer {
public:
    HostServer(HostPlatform& platform, state::AppState& state, PageChannels& channels, std::filesystem::path page_dir);
    ~HostServer();
    HostServer(const HostServer&) = delete;
    HostServer& operator=(const HostServer&) = delete;

    // Binds a free port of 127.0.0.1 and serves on a thread of its own.
    std::expected<int, std::string> start();
    void stop();

private:
    void add_page_routes();
    void add_bridge_routes();
    void add_control_routes();

    HostPlatform& platform_;
    state::AppState& state_;
    PageChannels& channels_;
    std::filesystem::path page_dir_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
};

}  // namespace nerim::test_host
