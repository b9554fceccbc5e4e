#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "diagnostics/logs_folder.hpp"
#include "kit/scoped_env.hpp"
#include "kit/temp_dir.hpp"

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
    // A stand-in for xdg-open that records its arguments, one per line.
    void install_stand_in() {
        const auto script = bin.path() / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\n"
                              << "printf '%s\\n' \"$#\" \"$@\" > '" << record.string() << ".part'\n"
                              << "mv '" << record.string() << ".part' '" << record.string() << "'\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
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

    ASSERT_TRUE(open_logs_folder());

    EXPECT_TRUE(std::filesystem::is_directory(dir));
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(record); }));
    EXPECT_EQ(read_file(record), "1\n" + dir.string() + "\n");
    EXPECT_TRUE(wait_for([] { return zombie_children() == 0; }));
}

TEST_F(LogsFolder, FailsWithTheSystemTextWhenThereIsNoXdgOpen) {
    ScopedEnv only_bin("PATH", bin.path().string());
    const auto opened = open_in_file_manager("/var/log/nerim");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "failed to open /var/log/nerim: No such file or directory");
}

}  // namespace
}  // namespace nerim::diagnostics
