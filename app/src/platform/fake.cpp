/*
 * Calls made on the fake window become text lines, and calls on the fake platform become stored
 * values, so a test can compare what was asked for. Work given to post_to_main waits in a queue
 * until the test's thread drains it with run_pending or run_main_until. Events go the other way:
 * fire and request_new_window call the handlers registered earlier. Both classes guard their
 * recorded lists with a mutex of their own and release it before they run handlers or posted work,
 * so these may call back into the fake. The public answer and failure fields have no such guard.
 */
#include "platform/fake.hpp"

#include <fmt/format.h>

namespace nerim::platform {

// Takes mutex_ itself, and std::mutex is not recursive, so a verb must call this before it takes
// the lock for its own fields.
void FakeWindow::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

void FakeWindow::minimize() { record("minimize"); }
void FakeWindow::unminimize() { record("unminimize"); }
void FakeWindow::maximize() { record("maximize"); }
void FakeWindow::unmaximize() { record("unmaximize"); }
void FakeWindow::toggle_maximize() { record("toggle_maximize"); }
void FakeWindow::show() { record("show"); }
void FakeWindow::set_focus() { record("set_focus"); }
// The flag is written as a word: true gives "set_always_on_top true".
void FakeWindow::set_always_on_top(bool on_top) { record(fmt::format("set_always_on_top {}", on_top)); }
void FakeWindow::center() { record("center"); }
void FakeWindow::close() { record("close"); }
void FakeWindow::start_dragging() { record("start_dragging"); }

void FakeWindow::set_position(Position physical) { record(fmt::format("set_position {},{}", physical.x, physical.y)); }

void FakeWindow::set_size(Size physical) { record(fmt::format("set_size {}x{}", physical.width, physical.height)); }

void FakeWindow::set_logical_size(LogicalSize logical) {
    record(fmt::format("set_logical_size {}x{}", logical.width, logical.height));
}

void FakeWindow::disable_browser_accelerator_keys() { record("disable_browser_accelerator_keys"); }

void FakeWindow::drop_tooltip() { record("drop_tooltip"); }

void FakeWindow::take_shortcut_keys(std::vector<KeyChord> chords) {
    // Only the count goes into the line, so two chords give "take_shortcut_keys 2"; the chords
    // themselves replace the earlier set.
    record(fmt::format("take_shortcut_keys {}", chords.size()));
    std::lock_guard lock(mutex_);
    shortcut_keys_ = std::move(chords);
}

std::vector<KeyChord> FakeWindow::shortcut_keys() const {
    std::lock_guard lock(mutex_);
    return shortcut_keys_;
}

void FakeWindow::on_event(std::function<void(WindowEvent)> handler) {
    record("on_event");
    std::lock_guard lock(mutex_);
    // Handlers add up here, while on_new_window keeps just the latest one.
    handlers_.push_back(std::move(handler));
}

void FakeWindow::on_new_window(std::function<void(const NavigationRequest&)> handler) {
    record("on_new_window");
    std::lock_guard lock(mutex_);
    new_window_ = std::move(handler);
}

void FakeWindow::request_new_window(const NavigationRequest& request) {
    // The copy lets the handler run without the lock and keeps it alive even if it registers a
    // replacement for itself.
    std::function<void(const NavigationRequest&)> handler;
    {
        std::lock_guard lock(mutex_);
        handler = new_window_;
    }
    if (handler) handler(request);
}

void FakeWindow::fire(WindowEvent event) {
    std::vector<std::function<void(WindowEvent)>> handlers;
    {
        std::lock_guard lock(mutex_);
        // A handler registered during delivery lands in handlers_, not in this copy, so it first
        // sees the next event.
        handlers = handlers_;
    }
    for (auto& handler : handlers) handler(event);
}

std::vector<std::string> FakeWindow::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

FakePlatform::FakePlatform() : main_(std::make_unique<FakeWindow>("main")) {}

void FakePlatform::post_to_main(std::function<void()> work) {
    // Notified under the lock: a test that sees the work done may destroy the platform at once,
    // and a notify still running after the unlock would touch a destroyed condition variable.
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    posted_.notify_all();
}

void FakePlatform::emit(const std::string& event, const nlohmann::json& payload) {
    std::lock_guard lock(mutex_);
    emitted_.push_back({event, payload});
}

Window* FakePlatform::window(std::string_view label) {
    // The caller borrows the pointer; it dangles after remove_main_window(), from when on this
    // returns null for "main" too.
    if (main_ && label == main_->label()) return main_.get();
    return nullptr;
}

void FakePlatform::run_pending() {
    std::deque<std::function<void()>> now;
    {
        std::lock_guard lock(mutex_);
        // Work posted by the running work goes into the emptied queue_ and waits for the next
        // call, so a task that posts itself again cannot keep this call going.
        now.swap(queue_);
    }
    for (auto& work : now) work();
}

bool FakePlatform::run_main_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // One deadline covers all rounds, so a steady stream of posted work does not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        run_pending();
        // Asked before waiting, so a condition that already holds returns true even with a zero
        // timeout.
        if (done()) return true;
        std::unique_lock lock(mutex_);
        // The predicate looks at the queue, so work posted since the drain is not missed. A
        // condition that becomes true without a post is noticed only at the deadline.
        if (!posted_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) {
            // run_pending locks the same mutex, so it must be free here; the last drain still
            // counts work that arrived right at the deadline.
            lock.unlock();
            run_pending();
            return done();
        }
    }
}

Result<void> FakePlatform::build_tray(Tray built) {
    // A failure leaves the earlier tray in place.
    if (tray_failure) return std::unexpected(*tray_failure);
    tray = std::move(built);
    return {};
}

Result<void> FakePlatform::set_launch_tasks(const std::vector<LaunchTask>& tasks) {
    if (tasks_failure) return std::unexpected(*tasks_failure);
    launch_tasks = tasks;
    return {};
}

Result<void> FakePlatform::add_child_webview(Window& parent, ChildWebviewSpec spec, LogicalPosition position,
                                             LogicalSize size) {
    if (add_webview_failure) return std::unexpected(*add_webview_failure);
    std::lock_guard lock(mutex_);
    // Copied first because spec is moved from on the next line, before the map is indexed.
    auto label = spec.label;
    // A label already in use gets the new webview, and the old one is destroyed along with the
    // pointers handed out for it.
    webviews_[label] = Child{parent.label(), std::make_unique<FakeWebview>(std::move(spec), position, size)};
    return {};
}

Result<void> FakePlatform::close_webview(std::string_view label) {
    if (close_webview_failure) return std::unexpected(*close_webview_failure);
    std::lock_guard lock(mutex_);
    // Closing an unknown label is a success as well.
    if (const auto it = webviews_.find(label); it != webviews_.end()) webviews_.erase(it);
    return {};
}

FakeWebview* FakePlatform::fake_webview(std::string_view label) {
    std::lock_guard lock(mutex_);
    const auto it = webviews_.find(label);
    // The lock covers the lookup only; the map owns the webview, so the pointer lasts until it is
    // closed or replaced.
    return it == webviews_.end() ? nullptr : it->second.view.get();
}

std::map<std::string, std::string, std::less<>> FakePlatform::webview_parents() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::string, std::less<>> parents;
    for (const auto& [label, child] : webviews_) parents.emplace(label, child.parent);
    return parents;
}

std::vector<FakePlatform::Emitted> FakePlatform::emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}

}  // namespace nerim::platform
