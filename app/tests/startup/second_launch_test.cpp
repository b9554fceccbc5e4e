// A second launch handed to the running instance: which argument is a Markdown path, and what
// the running instance does, in which order.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/shell_commands.hpp"
#include "platform/fake.hpp"
#include "startup/second_launch.hpp"
#include "state/app_state.hpp"

namespace nerim {
namespace {

using platform::FakePlatform;
using Args = std::vector<std::string>;

// Index 0 is the program path and is skipped, so a program that is itself named notes.md yields
// nothing. After it, switches are passed over and the first match wins: with --bring-to-front,
// first.md and second.md the result is first.md.
TEST(FindMarkdownArg, TakesTheFirstArgumentAfterTheProgramPathWithAMarkdownExtension) {
    struct Case {
        Args args;
        std::optional<std::string> found;
    };
    // The extension matches whatever its case, and the argument comes back in its own spelling, so
    // notes.MD stays notes.MD. A trailing slash does not hide the extension (dir.md/), but a name
    // that is nothing except .md counts as having none. Only the end of the path matters:
    // notes.md/.. ends in .. and v1.md\notes does not end in a Markdown extension.
    const std::vector<Case> cases{
        {{"nerim", "notes.MD"}, "notes.MD"},
        {{"nerim", "C:\\docs\\Read Me.Markdown"}, "C:\\docs\\Read Me.Markdown"},
        {{"nerim", "/home/u/docs/todo.mdtext"}, "/home/u/docs/todo.mdtext"},
        {{"nerim", "a.mkd"}, "a.mkd"},
        {{"nerim", "a.mdwn"}, "a.mdwn"},
        {{"nerim", "a.mdown"}, "a.mdown"},
        {{"nerim", "dir.md/"}, "dir.md/"},
        {{"nerim", "--bring-to-front", "first.md", "second.md"}, "first.md"},
        {{"nerim", "notes.md.txt"}, std::nullopt},
        {{"nerim", ".md"}, std::nullopt},
        {{"nerim", "docs/.md"}, std::nullopt},
        {{"nerim", "README"}, std::nullopt},
        {{"nerim", "notes."}, std::nullopt},
        {{"nerim", "notes.md/.."}, std::nullopt},
        {{"nerim", "v1.md\\notes"}, std::nullopt},
        {{"notes.md"}, std::nullopt},
        {{"notes.md", "--reset-window"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_markdown_arg(c.args), c.found) << ::testing::PrintToString(c.args);
}

class SecondLaunchTest : public ::testing::Test {
protected:
    // Gives each event as its name and its payload in JSON, which is why a path appears in quotes
    // in the expectations. The list grows over the whole test and is not emptied by reading it.
    std::vector<std::string> events() {
        std::vector<std::string> out;
        for (const auto& e : app_.emitted()) out.push_back(e.event + " " + e.payload.dump());
        return out;
    }
    // Reads through the main window, so a test that has removed the window has to look at events()
    // instead.
    Args calls() { return app_.main_window()->calls(); }
    // The page takes what waits as it starts, and the work it posted runs.
    std::optional<std::string> take() {
        auto taken = commands::take_pending_markdown_file(app_, *state_);
        // The command only posts the announcements of the remaining files; they become events when
        // the pending work runs. The answer is already held in taken by then, which keeps it ahead
        // of them.
        app_.run_pending();
        return taken;
    }

    FakePlatform app_;
    // A new state counts as a page that is still starting, so paths wait in it. A test that needs
    // a running page calls take() once before its first launch.
    std::unique_ptr<state::AppState> state_ = state::AppState::create();
};

// The calls of one raise of the window. Switching always-on-top on and off again lifts it without
// leaving it pinned above other windows. The tests count raises by repeating this group.
const Args FOCUS{"show", "set_focus", "set_always_on_top true", "set_always_on_top false"};

Args concat(std::initializer_list<Args> parts) {
    Args all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(SecondLaunchTest, WithoutAnythingKnownTheWindowComesToTheFrontAndIsChecked) {
    // No path, the plain switch and an unknown switch are all treated alike: one raise and no
    // event.
    for (const Args& args : {Args{"nerim"}, Args{"nerim", "--bring-to-front"}, Args{"nerim", "--what"}}) {
        // A new platform for each argument list, since the recorded calls would otherwise add up
        // and the comparison with a single FOCUS would fail.
        FakePlatform app;
        app.main_window()->position = platform::Position{-5000, -5000};  // off the (unreadable) monitors
        on_second_instance(app, state_.get(), args, "/home/u");
        EXPECT_EQ(app.main_window()->calls(), FOCUS) << ::testing::PrintToString(args);
        EXPECT_TRUE(app.emitted().empty());
    }
}

TEST_F(SecondLaunchTest, ForAStartedPageAMarkdownPathIsKeptAnnouncedAndRaisedBeforeTheWindowIsChecked) {
    // Nothing waits yet, so the answer is empty, but this call marks the page as started. Without
    // it the path below would be held back and events() would stay empty.
    EXPECT_EQ(take(), std::nullopt);
    on_second_instance(app_, state_.get(), Args{"nerim", "/tmp/a.md"}, "/home/u");
    EXPECT_EQ(events(), Args{"open-markdown-file \"/tmp/a.md\""});
    // A launch with a path raises the window twice: once with the hand-over of the file and once
    // for the launch itself. A launch without a path raises it once.
    EXPECT_EQ(calls(), concat({FOCUS, FOCUS}));
    // The announced path is also kept for a page that starts again. Taking it removes it, so the
    // next take() finds nothing.
    EXPECT_EQ(take(), "/tmp/a.md");
    EXPECT_EQ(take(), std::nullopt);
}

TEST_F(SecondLaunchTest, ARelativePathIsReadAgainstTheNewLaunchsDirectory) {
    EXPECT_EQ(take(), std::nullopt);
    on_second_instance(app_, state_.get(), Args{"nerim", "notes/a.md"}, "/home/u/work");
    on_second_instance(app_, state_.get(), Args{"nerim", "../b.md"}, "/home/u/work");
    EXPECT_EQ(events(),
              (Args{"open-markdown-file \"/home/u/work/notes/a.md\"", "open-markdown-file \"/home/u/work/../b.md\""}));
    // Two hand-offs to a page that runs: it opened both, and one that starts again takes the later.
    EXPECT_EQ(take(), "/home/u/work/../b.md");
}

// Launches close together: the page of the first is still starting when the later ones arrive.
// It opens the first launch's file itself and hears of the others, in order, after its answer.
TEST_F(SecondLaunchTest, FilesOfLaunchesWhileThePageStartsWaitAndFollowTheFirstInOrder) {
    // Puts the first launch's file in place directly. No take() comes before it, so the page still
    // counts as starting and the launches below must queue behind this file.
    state_->pending_markdown.hand_over("/w/a.md");
    on_second_instance(app_, state_.get(), Args{"nerim", "b.md"}, "/w");
    on_second_instance(app_, state_.get(), Args{"nerim", "--bring-to-front"}, "/w");
    on_second_instance(app_, state_.get(), Args{"nerim", "c.md"}, "/w");
    EXPECT_TRUE(events().empty()) << "nobody listens yet";
    // Five raises: two for b.md, one for --bring-to-front and two for c.md. Holding a file back
    // does not hold back the raise.
    EXPECT_EQ(calls(), concat({FOCUS, FOCUS, FOCUS, FOCUS, FOCUS}));

    // Calls the command itself, because take() would also run the posted work and the order of
    // answer and events could no longer be seen.
    EXPECT_EQ(commands::take_pending_markdown_file(app_, *state_), "/w/a.md");
    EXPECT_TRUE(events().empty()) << "the answer goes first";
    app_.run_pending();
    EXPECT_EQ(events(), (Args{"open-markdown-file \"/w/b.md\"", "open-markdown-file \"/w/c.md\""}));
    EXPECT_EQ(take(), std::nullopt);
}

TEST_F(SecondLaunchTest, ThePageStartingWithoutAFileTakesTheFirstOfTheLaterLaunches) {
    on_second_instance(app_, state_.get(), Args{"nerim", "b.md"}, "/w");
    on_second_instance(app_, state_.get(), Args{"nerim", "c.md"}, "/w");
    // With no file from the first launch, the oldest waiting path becomes the answer and is not
    // announced as well; only c.md follows as an event.
    EXPECT_EQ(take(), "/w/b.md");
    EXPECT_EQ(events(), Args{"open-markdown-file \"/w/c.md\""});
}

TEST_F(SecondLaunchTest, WhatWaitsForAStartingPageIsBounded) {
    // The oldest files are kept and those past the limit are dropped. With a limit of 4, for
    // example, launches 0 to 6 would leave 0.md to 3.md: 0.md as the answer, then three events,
    // the last of them for 3.md.
    for (std::size_t i = 0; i < state::PendingMarkdown::MAX_WAITING + 3; ++i)
        on_second_instance(app_, state_.get(), Args{"nerim", std::to_string(i) + ".md"}, "/w");
    EXPECT_EQ(take(), "/w/0.md");
    ASSERT_EQ(events().size(), state::PendingMarkdown::MAX_WAITING - 1);
    EXPECT_EQ(events().back(), fmt::format("open-markdown-file \"/w/{}.md\"", state::PendingMarkdown::MAX_WAITING - 1));
}

TEST_F(SecondLaunchTest, ResetWindowHandsThePathOverFirstThenResetsWithoutACheck) {
    EXPECT_EQ(take(), std::nullopt);
    // A list that can be read but is empty, unlike the fake's default, which cannot be read.
    app_.monitors = std::vector<platform::Monitor>{};
    on_second_instance(app_, state_.get(), Args{"nerim", "--reset-window", "/tmp/a.md"}, "/");
    EXPECT_EQ(events(), Args{"open-markdown-file \"/tmp/a.md\""});
    // The hand-over raises the window first, then the reset runs and raises it again. The window
    // leaves its maximized or minimized state before it is sized and centred, and no further
    // placement calls follow.
    EXPECT_EQ(calls(), concat({FOCUS, {"unmaximize", "unminimize", "set_logical_size 1024x768", "center"}, FOCUS}));
}

TEST_F(SecondLaunchTest, WithoutStateOrWindowTheEventIsStillEmitted) {
    app_.remove_main_window();
    // With no state there is nowhere to keep the path, so it is announced at once instead of
    // waiting for a page to start. The raise and the reset have no window to act on and are passed
    // over. The switch follows the path here, so their order does not matter.
    on_second_instance(app_, nullptr, Args{"nerim", "/tmp/a.md", "--reset-window"}, "/");
    EXPECT_EQ(events(), Args{"open-markdown-file \"/tmp/a.md\""});
}

}  // namespace
}  // namespace nerim
