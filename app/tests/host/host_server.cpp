/*
 * Turns HTTP requests into work on the platform's main thread and its results into responses.
 * Handlers run on pool workers, which check the request, hand a closure to ask_main or
 * post_to_main, and translate the outcome: a missing value means the host is stopping, and for the
 * endpoints that set or run something a JSON string means a refusal. Answers to a page's calls
 * leave through its channel, which the event stream of that page drains. The constructor registers
 * the routes, start() binds and serves, and stop() ends the serving thread.
 */
#include "host/host_server.hpp"

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <httplib.h>

#include "commands/dispatch.hpp"
#include "platform/gtk/page_scheme.hpp"
#include "platform/page_messages.hpp"

namespace nerim::test_host {
namespace {

using nlohmann::json;

// Every page's stream and every direct call waiting for its answer holds a worker.
constexpr std::size_t WORKERS = 64;
// How long an event stream waits for a message before it writes a comment, which finds out
// whether the page is still there.
constexpr std::chrono::milliseconds STREAM_IDLE{1000};

// The error_code overload makes a missing file or an unreadable path a plain "none" instead of an
// exception. An empty file still gives a value, an empty string.
std::optional<std::string> read_file(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// No value and a JSON null differ here: the first answers 503, the second is a result and answers
// 200 with the text null.
void reply_json(httplib::Response& res, const std::optional<json>& value) {
    if (!value) {
        res.status = 503;
        res.set_content("the test host is stopping", "text/plain");
        return;
    }
    // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
    // would make dump() throw.
    res.set_content(value->dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void reply_bad_request(httplib::Response& res, const std::string& why) {
    res.status = 400;
    res.set_content(why, "text/plain");
}

// The body of a test endpoint as a JSON object, or a 400 answer.
std::optional<json> request_object(const httplib::Request& req, httplib::Response& res) {
    // With exceptions off, malformed text parses to a discarded value, which is not an object
    // either, so the one check below covers both cases.
    auto body = json::parse(req.body, nullptr, false);
    if (!body.is_object()) {
        reply_bad_request(res, "the request body is not a JSON object");
        return std::nullopt;
    }
    return body;
}

std::optional<platform::WindowEvent> window_event_named(std::string_view name) {
    if (name == "Resized") return platform::WindowEvent::Resized;
    if (name == "ScaleChanged") return platform::WindowEvent::ScaleChanged;
    if (name == "Moved") return platform::WindowEvent::Moved;
    return std::nullopt;
}

// Sets what the fake main window answers from the members present; throws on a wrong type.
void set_window_answers(platform::FakeWindow& window, const json& body) {
    // operator[] on a const json requires the key to exist, hence the contains() before each use.
    // at() throws when a part such as "y" is missing, so a position or size has to come complete.
    if (body.contains("minimized")) window.minimized = body["minimized"].get<bool>();
    if (body.contains("maximized")) window.maximized = body["maximized"].get<bool>();
    if (body.contains("position"))
        window.position = platform::Position{body["position"].at("x").get<std::int32_t>(),
                                             body["position"].at("y").get<std::int32_t>()};
    if (body.contains("size"))
        window.size = platform::Size{body["size"].at("width").get<std::uint32_t>(),
                                     body["size"].at("height").get<std::uint32_t>()};
    if (body.contains("inner"))
        window.inner = platform::Size{body["inner"].at("width").get<std::uint32_t>(),
                                      body["inner"].at("height").get<std::uint32_t>()};
    if (body.contains("scale")) window.scale = body["scale"].get<double>();
}

// Runs a child webview's own handler as the engine would; an error text when it cannot.
// "gesture" says whether the engine reports the request as the user's; "title" is the title of
// a finished page (absent or null: none).
json run_webview_handler(platform::FakeWebview& view, const json& body) {
    // The result's type tells the caller what happened: a string is an error text, while null or
    // an object is success.
    const auto kind = body.value("kind", "");
    const platform::NavigationRequest request{body.value("url", ""), body.value("gesture", false)};
    // A view without a navigation handler allows everything.
    if (kind == "navigation") return {{"allowed", !view.spec.on_navigation || view.spec.on_navigation(request)}};
    if (kind == "page-load") {
        const auto phase = body.value("phase", "");
        if (phase != "started" && phase != "finished") return "phase must be \"started\" or \"finished\"";
        std::optional<std::string> title;
        // A title of another type also counts as none; it is not an error.
        if (const auto it = body.find("title"); it != body.end() && it->is_string()) title = it->get<std::string>();
        if (view.spec.on_page_load)
            view.spec.on_page_load(
                request.url, phase == "started" ? platform::PageLoad::Started : platform::PageLoad::Finished, title);
        return nullptr;
    }
    if (kind == "new-window") {
        if (view.spec.on_new_window) view.spec.on_new_window(request);
        return nullptr;
    }
    return "kind must be \"navigation\", \"page-load\" or \"new-window\"";
}

}  // namespace

HostServer::HostServer(HostPlatform& platform, state::AppState& state, PageChannels& channels,
                       std::filesystem::path page_dir)
    : platform_(platform),
      state_(state),
      channels_(channels),
      page_dir_(std::move(page_dir)),
      server_(std::make_unique<httplib::Server>()) {
    // The server takes ownership of the pool returned here.
    server_->new_task_queue = [] { return new httplib::ThreadPool(WORKERS); };
    // One request per connection: an idle kept-alive connection would hold up stopping.
    server_->set_keep_alive_max_count(1);
    // A request a test endpoint cannot use (a member of the wrong type, say) is the test's mistake.
    server_->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
        // Rethrowing is the way to get at the message in an exception_ptr. Exceptions from
        // main-thread work arrive here too, because ask_main rethrows them in the worker: a
        // "label" of 5 makes value() throw there and ends as a 400 here.
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            reply_bad_request(res, e.what());
        } catch (...) {
            reply_bad_request(res, "the request failed");
        }
    });
    add_bridge_routes();
    add_control_routes();
    // Routes are tried in the order they were added, and this one matches every GET path, so it
    // has to come after the other GET routes.
    add_page_routes();
}

// A std::thread destroyed while joinable terminates the process, so the join in stop() has to
// happen before the members go.
HostServer::~HostServer() { stop(); }

std::expected<int, std::string> HostServer::start() {
    // Binding happens on the caller's thread, so the port is known, or the failure reported,
    // before start() returns. Only the blocking accept loop moves to the new thread.
    const int port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0) return std::unexpected(std::string("cannot bind a port of 127.0.0.1"));
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    return port;
}

// Stopping the server makes the accept loop return, which the join waits for. A worker waiting for
// the main thread returns only with an answer or once the platform is stopping, so
// HostPlatform::stop() should come first. The joinable() check lets the destructor call this
// again, or without a start().
void HostServer::stop() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void HostServer::add_page_routes() {
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        // The mapped path serves both the file lookup and the content type, so "/" is read and
        // typed as index.html.
        const std::string path = req.path == "/" ? "/index.html" : req.path;
        auto bytes = path.find("..") == std::string::npos ? read_file(page_dir_ / path.substr(1)) : std::nullopt;
        if (!bytes) {
            res.status = 404;
            res.set_content("no such page file", "text/plain");
            return;
        }
        res.set_header("Content-Security-Policy", std::string(platform::gtk::CONTENT_SECURITY_POLICY));
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Cache-Control", "no-store");
        res.set_content(std::move(*bytes), platform::gtk::page_file_content_type(path));
    });
}

void HostServer::add_bridge_routes() {
    // A page's call is answered on its stream, with the message's "id"; the request itself is
    // answered as soon as the call is handed to the main thread. A call without a page (a test
    // calling directly) waits for the answer in the response: {"ok","value"}.
    server_->Post("/__host/invoke", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string page = req.get_header_value("X-Nerim-Page");
        auto promise = std::make_shared<std::promise<std::string>>();
        auto answer = promise->get_future();
        // Page name and body are copied into the closure, because a page's request is answered and
        // gone possibly before the main thread gets to it.
        platform_.post_to_main([this, page, promise, text = req.body] {
            const auto message = json::parse(text, nullptr, false);
            // The id is picked out here so that the answer can carry it; a message that is not an
            // object gets a null id.
            const auto id = message.is_object() ? message.value("id", json(nullptr)) : json(nullptr);
            const commands::Shell shell{platform_, state_};
            const auto dispatch = [shell](commands::Call call) {
                return commands::invoke_handler(std::move(call), shell);
            };
            platform::handle_page_message(
                text, platform_.window("main"), dispatch, [this, page, promise, id](bool ok, commands::Value value) {
                    if (!page.empty())
                        return channels_.send(page, {{"answer", id}, {"ok", ok}, {"value", std::move(value)}});
                    const commands::Value direct{{"ok", ok}, {"value", std::move(value)}};
                    // A promise takes one value, so a second answer to the same direct call would
                    // throw.
                    promise->set_value(direct.dump(-1, ' ', false, json::error_handler_t::replace));
                });
        });
        // Nothing is awaited here, so the answer can reach the stream before this 202 reaches the
        // page. The id, not the order of arrival, pairs an answer with its call.
        if (!page.empty()) {
            res.status = 202;
            return;
        }
        // The text is already serialized JSON; sending it through reply_json would quote it a
        // second time.
        const auto text = wait_unless_stopping(answer, platform_);
        if (!text) return reply_json(res, std::nullopt);
        res.set_content(*text, "application/json");
    });

    server_->Get("/__host/events", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string page = req.get_param_value("page");
        if (page.empty()) return reply_bad_request(res, "the page parameter is missing");
        // The channel is opened before the provider can send its greeting, which is what makes the
        // greeting's promise hold.
        channels_.open(page);
        res.set_header("Cache-Control", "no-store");
        // The server calls the provider again and again until it returns false, so the flag lives
        // outside the closure, where copies of it share one value.
        auto greeted = std::make_shared<bool>(false);
        res.set_chunked_content_provider(
            "text/event-stream", [this, page, greeted](std::size_t, httplib::DataSink& sink) {
                if (!*greeted) {
                // Tells the page that events emitted from now on reach it.
                    *greeted = true;
                    const std::string hello = "data: {\"hello\":true}\n\n";
                    return sink.write(hello.data(), hello.size());
                }
                const auto message = channels_.next_message(page, STREAM_IDLE);
                // Checked after the wait, since the stop may have come during it; a message
                // fetched in that round is dropped. Returning false ends the stream.
                if (platform_.stopping()) return false;
                // A blank line ends an event, so {"ok":true} goes out as "data: {"ok":true}" plus
                // two line breaks, and a message must not contain a line break itself. A line
                // starting with a colon is a comment that clients ignore.
                const std::string chunk = message ? "data: " + *message + "\n\n" : std::string(":\n\n");
                return sink.write(chunk.data(), chunk.size());
            });
    });
}

void HostServer::add_control_routes() {
    server_->Post("/__host/emit", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = request_object(req, res);
        if (!body) return;
        if (!body->contains("event") || !(*body)["event"].is_string())
            return reply_bad_request(res, "event must be a text");
        // Already on the main thread, emit() records and broadcasts at once, so the response
        // leaves after the event is in the list that /__host/emitted reads. The body is captured
        // by copy, as the closure may outlive a worker that gave up.
        reply_json(res, platform_.ask_main([this, body] {
            platform_.emit((*body)["event"].get<std::string>(), body->value("payload", json(nullptr)));
            return json(nullptr);
        }));
    });

    server_->Get("/__host/emitted", [this](const httplib::Request&, httplib::Response& res) {
        // The list is copied on the main thread, where emit() also fills it, so no lock is needed
        // here.
        reply_json(res, platform_.ask_main([this] {
            auto all = json::array();
            for (const auto& e : platform_.emitted()) all.push_back({{"event", e.event}, {"payload", e.payload}});
            return all;
        }));
    });

    server_->Get("/__host/window", [this](const httplib::Request&, httplib::Response& res) {
        reply_json(res, platform_.ask_main([this] {
            auto* window = platform_.main_window();
            return window ? json(window->calls()) : json::array();
        }));
    });

    server_->Post("/__host/window", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = request_object(req, res);
        if (!body) return;
        // The name is checked before any work is posted, so an unknown event leaves the window's
        // answers as they were. Without "event" the answers are set and nothing fires.
        const auto event = window_event_named(body->value("event", ""));
        if (body->contains("event") && !event)
            return reply_bad_request(res, "event must be \"Resized\", \"ScaleChanged\" or \"Moved\"");
        const auto outcome = platform_.ask_main([this, body, event]() -> json {
            auto* window = platform_.main_window();
            if (!window) return "there is no main window";
            try {
                set_window_answers(*window, *body);
            } catch (const json::exception& e) {
                return e.what();
            }
            // Fired after the answers are set, so handlers read the new values: with a size of 800
            // by 600 and "Resized", a handler asking for the size gets 800 by 600.
            if (event) window->fire(*event);
            return nullptr;
        });
        // A string is a refusal and becomes a 400; an outcome without a value falls through to the
        // 503 in reply_json.
        if (outcome && outcome->is_string()) return reply_bad_request(res, outcome->get<std::string>());
        reply_json(res, outcome);
    });

    server_->Get("/__host/webviews", [this](const httplib::Request&, httplib::Response& res) {
        reply_json(res, platform_.ask_main([this] { return platform_.webview_records(); }));
    });

    server_->Post("/__host/webview-event", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = request_object(req, res);
        if (!body) return;
        // The lookup and the handler run in one piece of main-thread work, so no other posted work
        // can close the view between them.
        const auto outcome = platform_.ask_main([this, body]() -> json {
            auto* view = platform_.fake_webview(body->value("label", ""));
            if (!view) return "no child webview has that label";
            return run_webview_handler(*view, *body);
        });
        if (outcome && outcome->is_string()) return reply_bad_request(res, outcome->get<std::string>());
        reply_json(res, outcome);
    });
}

}  // namespace nerim::test_host
