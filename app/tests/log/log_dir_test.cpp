/*
 * Pins down where logs go and how that directory is made ready. resolve_log_dir turns environment
 * variables into a path and the flag from_platform, and create_log_dir takes such a pair and
 * answers success or an error text. The flag decides the rules: a platform directory is made with
 * its parents, while a fallback must be a real directory of this user and ends with mode 0700.
 */
#include <cstdlib>
#include <ostream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kit/scoped_env.hpp"
#include "kit/temp_dir.hpp"
#include "log/logging.hpp"

namespace nerim::log {
namespace {

using testkit::ScopedEnv;
using testkit::TempDir;

struct DirCase {
    const char* xdg_state_home;
    const char* home;
    const char* expected;  // null: the fallback
};

// Streaming a null const char* is undefined, so an unset variable gets a word of its own, which
// also tells it from an empty value in a failure message.
void PrintTo(const DirCase& c, std::ostream* out) {
    *out << "XDG_STATE_HOME=" << (c.xdg_state_home ? c.xdg_state_home : "(unset)")
         << " HOME=" << (c.home ? c.home : "(unset)");
}

class ResolveLogDir : public ::testing::TestWithParam<DirCase> {};

TEST_P(ResolveLogDir, FollowsTheXdgStateDirectoryElseFallsBackToTheTemporaryDirectory) {
    const auto& c = GetParam();
    TempDir temp;
    ScopedEnv env;
    env.set("XDG_STATE_HOME", c.xdg_state_home);
    env.set("HOME", c.home);
    env.set("TMPDIR", temp.path().c_str());

    const auto dir = resolve_log_dir();
    if (c.expected) {
        EXPECT_EQ(dir.path, c.expected);
        EXPECT_TRUE(dir.from_platform);
    } else {
        // The effective user id in the name keeps users of one temporary directory apart: id 1000
        // gives nerim-logs-1000.
        EXPECT_EQ(dir.path, temp.path() / ("nerim-logs-" + std::to_string(::geteuid())));
        EXPECT_FALSE(dir.from_platform);
    }
}

// A relative or empty XDG_STATE_HOME counts as unset and HOME is tried next. HOME must be absolute
// too, so the last row ends at the fallback.
INSTANTIATE_TEST_SUITE_P(Table, ResolveLogDir,
                         ::testing::Values(DirCase{"/state", "/home/u", "/state/ai.nerim.browser/logs"},
                                           DirCase{nullptr, "/home/u", "/home/u/.local/state/ai.nerim.browser/logs"},
                                           DirCase{"relative/state", "/home/u",
                                                   "/home/u/.local/state/ai.nerim.browser/logs"},
                                           DirCase{"", "/home/u", "/home/u/.local/state/ai.nerim.browser/logs"},
                                           DirCase{nullptr, nullptr, nullptr}, DirCase{"", "relative", nullptr}));

TEST(CreateLogDir, MakesThePlatformDirectoryWithItsParents) {
    TempDir temp;
    const LogDir dir{temp.path() / "a" / "b" / "logs", true};
    ASSERT_TRUE(create_log_dir(dir));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path));
}

TEST(CreateLogDir, ReportsWhyThePlatformDirectoryCannotBeMade) {
    TempDir temp;
    { std::ofstream(temp.path() / "file") << "x"; }
    const auto created = create_log_dir({temp.path() / "file" / "logs", true});
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "Not a directory");
}

// lstat looks at the path itself, not at a link's target, and the mask drops the file type bits so
// that the result compares directly with 0700.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(CreateLogDir, MakesTheFallbackPrivateAndTightensAnOwnOpenOne) {
    TempDir temp;
    const LogDir fresh{temp.path() / "nerim-logs-1", false};
    ASSERT_TRUE(create_log_dir(fresh));
    EXPECT_EQ(mode_of(fresh.path), 0700u);

    // The umask cuts mkdir's mode, 0777 becoming 0755 under 022, so chmod sets the fully open mode
    // that create_log_dir has to tighten.
    const LogDir open{temp.path() / "nerim-logs-2", false};
    ::mkdir(open.path.c_str(), 0777);
    ::chmod(open.path.c_str(), 0777);
    ASSERT_TRUE(create_log_dir(open));
    EXPECT_EQ(mode_of(open.path), 0700u);
}

TEST(CreateLogDir, RefusesAFallbackThatIsASymbolicLinkOrAFile) {
    TempDir temp;
    std::filesystem::create_directory(temp.path() / "elsewhere");
    // The link leads to a real directory made by the same user, so being a link is the only ground
    // for refusal.
    const LogDir link{temp.path() / "nerim-logs-1", false};
    std::filesystem::create_directory_symlink(temp.path() / "elsewhere", link.path);
    const auto through_link = create_log_dir(link);
    ASSERT_FALSE(through_link);
    EXPECT_EQ(through_link.error(), link.path.string() + " is not a directory of this user");

    const LogDir file{temp.path() / "nerim-logs-2", false};
    { std::ofstream(file.path) << "x"; }
    EXPECT_FALSE(create_log_dir(file));
}

TEST(CreateLogDir, RefusesAFallbackOwnedByAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a directory to another user";
    TempDir temp;
    const LogDir planted{temp.path() / "nerim-logs-0", false};
    ::mkdir(planted.path.c_str(), 0700);
    // The mode is already 0700, so the foreign owner alone decides the refusal.
    ASSERT_EQ(::chown(planted.path.c_str(), 65534, 65534), 0);
    const auto created = create_log_dir(planted);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), planted.path.string() + " is not a directory of this user");
}

}  // namespace
}  // namespace nerim::log
