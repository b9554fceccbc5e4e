// Opening the log directory with a stand-in for xdg-open: the argument it gets, the failures
// it reports with their reasons, and that every child is collected.
#include <chrono>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "diagnostics/logs_folder.hpp"
#include "kit/scoped_env.hpp"
#include "kit/temp_dir.hpp"
#include "net/runtime.hpp"

namespace nerim::diagnostics {
namespace {

using namespace std::chrono_literals;
using testkit::read_file;
using testkit::ScopedEnv;
using testkit::TempDir;

// Children of this process that have ended but were never collected.
int zombie_children() {
    int zombies = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long parent = 0;
        std::istringstream rest(line.substr(close + 1));
        rest >> state >> parent;
        if (parent == ::getpid() && state == 'Z') ++zombies;
    }
    return zombies;
}

bool wait_for(const std::function<bool()>& done) {
    for (auto waited = 0ms; waited < 10s; waited += 10ms) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

class LogsFolder : public ::testing::Test {
protected:
    // A stand-in for xdg-open that records its arguments, one per line, and then runs `then`.
    void install_stand_in(const std::string& then = "") {
        const auto script = bin.path() / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\n"
                              << "printf '%s\\n' \"$#\" \"$@\" > '" << record.string() << ".part'\n"
                              << "mv '" << record.string() << ".part' '" << record.string() << "'\n"
                              << then << "\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }

    static std::expected<void, std::string> open(const std::filesystem::path& dir,
                                                 std::chrono::milliseconds limit = OPENER_WAIT_LIMIT) {
        return net::runtime().block_on(open_in_file_manager(dir, limit));
    }

    TempDir bin;
    TempDir state_home;
    std::filesystem::path record = state_home.path() / "xdg-open-arguments";
    ScopedEnv path{"PATH", bin.path().string() + ":/usr/bin:/bin"};
};

TEST_F(LogsFolder, OpensTheCreatedLogDirectoryAsOneArgumentAndCollectsTheChild) {
    install_stand_in();
    const auto odd_home = state_home.path() / "it's a \"state\" $(dir); rm -rf x";
    ScopedEnv xdg("XDG_STATE_HOME", odd_home.string());
    const auto dir = odd_home / "ai.nerim.browser" / "logs";

    ASSERT_TRUE(net::runtime().block_on(open_logs_folder()));

    EXPECT_TRUE(std::filesystem::is_directory(dir));
    ASSERT_TRUE(std::filesystem::exists(record));
    EXPECT_EQ(read_file(record), "1\n" + dir.string() + "\n");
    EXPECT_TRUE(wait_for([] { return zombie_children() == 0; }));
}

// An opener that ends unsuccessfully is a failure with its reason: what its status means and
// the last line it wrote to its error output.
TEST_F(LogsFolder, AnOpenerThatFailsIsReportedWithItsReason) {
    const std::string dir = "/var/log/nerim";
    const struct {
        const char* script;
        std::string error;
    } cases[] = {
        {"echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3",
         "xdg-open exited with status 3 (a required tool could not be found): "
         "xdg-open: no method available for opening '/var/log/nerim'"},
        {"echo 'gio: first line' >&2; printf 'kfmclient: the last one\\n\\n' >&2; exit 4",
         "xdg-open exited with status 4 (the action failed): kfmclient: the last one"},
        {"exit 2", "xdg-open exited with status 2 (one of the files passed on the command line did not exist)"},
        {"exit 9", "xdg-open exited with status 9 (an unknown failure)"},
        {"kill -9 $$", "xdg-open was ended by signal 9"},
    };
    for (const auto& c : cases) {
        install_stand_in(c.script);
        const auto opened = open(dir);
        ASSERT_FALSE(opened) << c.script;
        EXPECT_EQ(opened.error(), "failed to open " + dir + ": " + c.error) << c.script;
    }
    EXPECT_TRUE(wait_for([] { return zombie_children() == 0; }));
}

// The program an opener starts may keep its error output open, and the opener itself may stay
// (a file manager in its place): neither holds the answer back, and the child is still collected.
TEST_F(LogsFolder, AnOpenerThatStaysOrLeavesAProgramBehindCountsAsOpened) {
    install_stand_in("sleep 15 & exit 0");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(open("/var/log/nerim"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

    const auto pid_file = state_home.path() / "opener-pid";
    install_stand_in("echo $$ > '" + pid_file.string() + "'; exec sleep 1");
    EXPECT_TRUE(open("/var/log/nerim", 100ms));
    const std::filesystem::path process = "/proc/" + read_file(pid_file).substr(0, read_file(pid_file).find('\n'));
    EXPECT_TRUE(std::filesystem::exists(process)) << "still running when the answer came";
    EXPECT_TRUE(wait_for([&] { return !std::filesystem::exists(process); })) << "collected once it ended";
}

// Without an opener that can run, the failure names the program, not the folder's path alone.
TEST_F(LogsFolder, AnOpenerThatIsMissingOrCannotRunIsNamed) {
    ScopedEnv only_bin("PATH", bin.path().string());
    auto opened = open("/var/log/nerim");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(),
              "failed to open /var/log/nerim: xdg-open was not found on the PATH (it comes with xdg-utils)");

    install_stand_in();
    std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_read);
    opened = open("/var/log/nerim");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "failed to open /var/log/nerim: could not start xdg-open: Permission denied");
}

}  // namespace
}  // namespace nerim::diagnostics
