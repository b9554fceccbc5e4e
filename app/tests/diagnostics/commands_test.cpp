// The two diagnostics commands as the page reaches them through the command table.
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "commands/calls.hpp"
#include "kit/scoped_env.hpp"
#include "kit/temp_dir.hpp"

namespace nerim::diagnostics {
namespace {

using commands::testing::Calls;
using testkit::ScopedEnv;
using testkit::TempDir;

TEST(DiagnosticsCommands, CollectDiagnosticsAnswersTheReportAndWhereItWasSaved) {
    TempDir state_home;
    // Has to be in place before the command runs, since the saved path checked below is expected
    // under this temporary directory.
    ScopedEnv xdg("XDG_STATE_HOME", state_home.path().string());
    Calls calls;

    const auto reply = calls.call("collect_diagnostics", nlohmann::json{{"clientInfo", {{"onLine", false}}}});

    ASSERT_EQ(reply.answers.size(), 1u);
    const auto& answer = reply.answers[0];
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    ASSERT_EQ(answer.value.size(), 2u);
    // With exactly two members in the answer, this check and the saved_path lookup below settle
    // the whole set of keys.
    EXPECT_EQ(answer.value.begin().key(), "markdown");
    const auto saved = state_home.path() / "ai.nerim.browser" / "logs" / "diagnostics.md";
    EXPECT_EQ(answer.value["saved_path"], saved.string());
    // The page and the file on disk must hold the same report, byte for byte.
    EXPECT_EQ(testkit::read_file(saved), answer.value["markdown"].get<std::string>());
    EXPECT_TRUE(answer.value["markdown"].get<std::string>().starts_with("# NERIM Diagnostics\n"));
}

TEST(DiagnosticsCommands, OpenLogsFolderWithoutAnOpenerNamesTheMissingProgram) {
    TempDir state_home;
    TempDir empty_bin;
    ScopedEnv xdg("XDG_STATE_HOME", state_home.path().string());
    // PATH names a single empty directory, so the lookup fails even on a machine that has xdg-open
    // installed.
    ScopedEnv path("PATH", empty_bin.path().string());
    Calls calls;

    const auto reply = calls.call("open_logs_folder", nlohmann::json::object());

    ASSERT_EQ(reply.answers.size(), 1u);
    EXPECT_FALSE(reply.answers[0].ok);
    // A failed command answers a plain string, not an object. It names both the folder and the
    // program that was looked for.
    EXPECT_EQ(reply.answers[0].value, "failed to open " + (state_home.path() / "ai.nerim.browser" / "logs").string() +
                                          ": xdg-open was not found on the PATH (it comes with xdg-utils)");
}

}  // namespace
}  // namespace nerim::diagnostics
