// The set-up hook against the recording platform: its switch, the engine shortcuts, the
// window events it turns into "webview-resync" and the window's new-window requests.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fake.hpp"
#include "startup/lib.hpp"
#include "state/app_state.hpp"
#include "window_placement/placement.hpp"

namespace nerim {
namespace {

using platform::FakePlatform;
using platform::WindowEvent;

TEST(ResetWindowSwitch, CountsOnlyTheExactSwitchAfterTheProgramPath) {
    struct Case {
        std::vector<std::string> args;
        bool expected;
    };
    const std::vector<Case> cases{
        {{"nerim"}, false},
        {{"nerim", "--reset-window"}, true},
        {{"nerim", "notes.md", "--reset-window", "--bring-to-front"}, true},
        {{"--reset-window"}, false},
        {{"--reset-window", "notes.md"}, false},
        {{"nerim", "--RESET-WINDOW"}, false},
        {{"nerim", "--reset-window=1"}, false},
        {{"nerim", " --reset-window"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(has_reset_window_switch(c.args), c.expected) << ::testing::PrintToString(c.args);
    }
}

class SetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto logs = std::filesystem::temp_directory_path() / "nerim-setup-test";
        ::setenv("XDG_STATE_HOME", logs.c_str(), 1);
        window_placement::reset_window_requested.store(false);
    }

    // The events emitted so far, as "name payload".
    std::vector<std::string> events() {
        std::vector<std::string> emitted;
        for (const auto& e : platform_.emitted()) emitted.push_back(e.event + " " + e.payload.dump());
        return emitted;
    }

    FakePlatform platform_;
    std::unique_ptr<state::AppState> state_ = state::AppState::create();
};

TEST_F(SetupTest, SetsTheResetRequestAndTakesTheEngineShortcutsAway) {
    App app{platform_, *state_, {"nerim", "--reset-window"}, "/home/u"};
    setup_app(app);
    EXPECT_TRUE(window_placement::reset_window_requested.load());
    EXPECT_EQ(platform_.main_window()->calls(),
              (std::vector<std::string>{"disable_browser_accelerator_keys", "on_event", "on_new_window"}));
}

TEST_F(SetupTest, ResizesAndScaleChangesAskThePageToResyncAndResizesAndMovesAreNotified) {
    App app{platform_, *state_, {"nerim"}, "/home/u"};
    setup_app(app);
    EXPECT_FALSE(window_placement::reset_window_requested.load());
    auto& window = *platform_.main_window();

    window.fire(WindowEvent::Moved);
    EXPECT_EQ(events(), std::vector<std::string>{"window-moved null"});
    window.fire(WindowEvent::Resized);
    window.fire(WindowEvent::ScaleChanged);
    EXPECT_EQ(events(), (std::vector<std::string>{"window-moved null", "webview-resync null", "window-resized null",
                                                  "webview-resync null"}));
}

// The shell page's frame asks for new windows through the main window: a tab opens only for
// the user's own click or key and only for a web address, as for a content webview's page.
TEST_F(SetupTest, TheMainWindowsNewWindowRequestsOpenATabOnlyByTheUsersOwnAction) {
    App app{platform_, *state_, {"nerim"}, "/home/u"};
    setup_app(app);
    auto& window = *platform_.main_window();
    window.request_new_window({"https://at-load.example/", false});
    window.request_new_window({"javascript:alert(1)", true});
    window.request_new_window({"file:///etc/passwd", true});
    EXPECT_EQ(events(), std::vector<std::string>{});
    window.request_new_window({"https://clicked.example/a?b=c", true});
    EXPECT_EQ(events(), std::vector<std::string>{R"(open-url "https://clicked.example/a?b=c")"});
}

TEST_F(SetupTest, GoesOnWithoutAMainWindow) {
    platform_.remove_main_window();
    App app{platform_, *state_, {"nerim", "--reset-window"}, "/home/u"};
    setup_app(app);
    EXPECT_TRUE(window_placement::reset_window_requested.load());
    EXPECT_TRUE(platform_.emitted().empty());
}

// The page opens the file later, maybe after a restart from elsewhere: the path it is handed
// is the one the launch meant.
TEST_F(SetupTest, AMarkdownPathOfTheFirstLaunchIsKeptWholeForThePage) {
    for (const auto& [arg, kept] :
         {std::pair{"notes/a.md", "/home/u/work/notes/a.md"}, std::pair{"/tmp/b.md", "/tmp/b.md"}}) {
        App app{platform_, *state_, {"nerim", arg}, "/home/u/work"};
        setup_app(app);
        EXPECT_EQ(state_->pending_markdown.take().first, kept) << arg;
        EXPECT_TRUE(platform_.emitted().empty()) << "the page is not listening yet";
    }
}

}  // namespace
}  // namespace nerim
