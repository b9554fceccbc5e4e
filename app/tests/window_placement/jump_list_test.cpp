// The two window tasks offered beside the launcher, and the log lines that tell whether the
// desktop took them.
#include <gtest/gtest.h>

#include "kit/captured_log.hpp"
#include "platform/fake.hpp"
#include "window_placement/jump_list.hpp"

namespace nerim::window_placement::jump_list {
namespace {

using testkit::CapturedLog;

// Calls register_jump_list on a fake platform and checks both results a user or maintainer could
// see: the tasks handed to the platform and the line left in the log. Each test empties the shared
// log capture first, so the take() at its end holds only the lines of its own call.
TEST(JumpList, OffersBringToFrontAboveResetWindowAndSaysSo) {
    CapturedLog::get().take();
    platform::FakePlatform app;
    register_jump_list(app);
    // ASSERT stops the test here on a wrong count, because the two references below index the
    // list.
    ASSERT_EQ(app.launch_tasks.size(), 2u);
    const auto& front = app.launch_tasks[0];
    const auto& reset = app.launch_tasks[1];
    EXPECT_EQ((std::vector<std::string>{front.id, front.title, front.arguments, front.description}),
              (std::vector<std::string>{"bring-to-front", "Bring to front", "--bring-to-front",
                                        "Bring the NERIM window in front of other windows"}));
    EXPECT_EQ((std::vector<std::string>{reset.id, reset.title, reset.arguments, reset.description}),
              (std::vector<std::string>{"reset-window", "Reset window", "--reset-window",
                                        "Move the NERIM window back to the main screen at its default size"}));
    EXPECT_EQ(
        CapturedLog::get().take(),
        std::vector<std::string>{
            "INFO nerim::window_placement::jump_list: jump list: Bring to front and Reset window tasks registered"});
}

TEST(JumpList, AFailureLeavesOneWarningAndNoSuccessLine) {
    CapturedLog::get().take();
    platform::FakePlatform app;
    // Makes the fake refuse the tasks with this text, which the warning must repeat whole after
    // its own prefix.
    app.tasks_failure = "cannot write /x/applications/ai.nerim.browser.desktop.tmp: Permission denied";
    register_jump_list(app);
    // Comparing with a list of one line also proves that the success line was not written.
    EXPECT_EQ(CapturedLog::get().take(),
              std::vector<std::string>{"WARN nerim::window_placement: jump list: could not add window tasks: cannot "
                                       "write /x/applications/ai.nerim.browser.desktop.tmp: Permission denied"});
}

}  // namespace
}  // namespace nerim::window_placement::jump_list
