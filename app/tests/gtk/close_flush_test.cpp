// Closing the main window in the real web engine: the page first gets to save what it still
// holds (its flush function may call the back end and wait for the answer), within a bound
// that a hung page cannot stretch; a page with unsaved edits keeps the window open and closes
// it itself once the user has answered.
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gtk_kit.hpp"
#include "platform/gtk/main_window.hpp"
#include "platform/gtk/page_scheme.hpp"

namespace nerim::platform::gtk {
namespace {

using namespace nerim::gtk_test;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Each page's flush function stands for the shell page's: the one that saves awaits the back
// end's answer to its call.
const std::map<std::string, std::string, std::less<>>& pages() {
    static const std::map<std::string, std::string, std::less<>> files{
        {"/saves.html", R"(<!doctype html><script>
            window.__nerimFlushBeforeClose = async () => {
              await window.__NERIM__.invoke('save_session', { tabs: [{ domain: 'site.eth', path: '/', title: 'Site' }] });
            };</script>)"},
        {"/hangs.html", R"(<!doctype html><script>
            window.__nerimFlushBeforeClose = () => new Promise(() => {});</script>)"},
        {"/plain.html", "<!doctype html><title>no flush</title>"},
        // Says no the first time (as the shell page does while it asks about a draft), then
        // closes the window itself a moment later, as after the user's answer.
        {"/asks.html", R"(<!doctype html><script>
            let asked = 0;
            window.__nerimMayClose = () => {
              asked += 1;
              if (asked > 1) return true;
              window.__NERIM__.invoke('question_asked', {});
              setTimeout(() => window.__NERIM__.window.close(), 1500);
              return false;
            };
            window.__nerimFlushBeforeClose = async () => {
              await window.__NERIM__.invoke('save_session', { tabs: [] });
            };</script>)"},
    };
    return files;
}

WebKitWebContext* context() {
    static WebKitWebContext* context = [] {
        WebKitWebContext* c = webkit_web_context_new();
        register_app_scheme(c, [](std::string_view path) -> std::optional<std::string> {
            const auto it = pages().find(path);
            if (it == pages().end()) return std::nullopt;
            return it->second;
        });
        return c;
    }();
    return context;
}

// Runs `work` on the main loop after `delay`, as a command that answers later does.
void later(std::chrono::milliseconds delay, std::function<void()> work) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer p) {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

class CloseFlush : public ::testing::Test {
protected:
    void SetUp() override { ensure_gtk(); }

    // A main window showing `page`; its commands are recorded with whether the window was
    // still there when each arrived, and answered after 300 ms.
    void open(const std::string& page, std::chrono::milliseconds limit = CLOSE_FLUSH_LIMIT) {
        window_ = std::make_unique<MainWindow>(
            context(),
            [this](PageCall call) {
                events_.push_back(call.name +
                                  (window_->closed() ? " after the window went" : " while the window was open"));
                later(300ms, [this, answer = call.answer] {
                    events_.push_back("answered");
                    answer(true, nullptr);
                });
                return true;
            },
            limit);
        window_->on_destroyed([this] {
            events_.push_back("window destroyed");
            destroyed_at_ = Clock::now();
        });
        window_->show();
        ASSERT_TRUE(load_and_wait(window_->shell().widget(), std::string(APP_ORIGIN) + page));
    }

    // Asks the window to close as the page's close button does, and waits until it has gone.
    Clock::duration close() {
        const auto asked = Clock::now();
        window_->close();
        EXPECT_TRUE(run_until([&] { return window_->closed(); }, 10s));
        return destroyed_at_ - asked;
    }

    std::unique_ptr<MainWindow> window_;
    std::vector<std::string> events_;
    Clock::time_point destroyed_at_{};
};

TEST_F(CloseFlush, ThePagesSaveReachesTheBackEndAndIsAnsweredBeforeTheWindowGoes) {
    open("/saves.html");
    const auto took = close();
    EXPECT_EQ(events_,
              (std::vector<std::string>{"save_session while the window was open", "answered", "window destroyed"}));
    EXPECT_GE(took, 300ms);
}

TEST_F(CloseFlush, APageWhoseSaveNeverSettlesStillClosesAtTheBound) {
    open("/hangs.html", 400ms);
    const auto took = close();
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 3s);
    EXPECT_EQ(events_, std::vector<std::string>{"window destroyed"});
}

TEST_F(CloseFlush, APageWithoutAFlushFunctionClosesAtOnceAndTheClosingIsAskedOnlyOnce) {
    open("/plain.html");
    window_->close();
    EXPECT_LT(close(), 1s) << "no wait for the bound";
    run_until([] { return false; }, 200ms);
    EXPECT_EQ(events_, std::vector<std::string>{"window destroyed"});
}

TEST_F(CloseFlush, APageThatSaysNoKeepsTheWindowUntilItClosesItItself) {
    open("/asks.html");
    window_->close();
    ASSERT_TRUE(run_until([&] { return events_.size() == 2; }, 10s));
    EXPECT_FALSE(window_->closed()) << "no save and no close while the page asks";
    EXPECT_EQ(events_, (std::vector<std::string>{"question_asked while the window was open", "answered"}));
    ASSERT_TRUE(run_until([&] { return window_->closed(); }, 10s));
    EXPECT_EQ(events_,
              (std::vector<std::string>{"question_asked while the window was open", "answered",
                                        "save_session while the window was open", "answered", "window destroyed"}));
}

TEST_F(CloseFlush, ThePagesOwnCloseVerbGoesThroughTheSameSave) {
    open("/saves.html");
    run_js(window_->shell().widget(), "window.__NERIM__.window.close(); return 'asked';");
    ASSERT_TRUE(run_until([&] { return window_->closed(); }, 10s));
    EXPECT_EQ(events_,
              (std::vector<std::string>{"save_session while the window was open", "answered", "window destroyed"}));
}

}  // namespace
}  // namespace nerim::platform::gtk
