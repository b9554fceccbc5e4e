// The process-wide installation happens once per process, so this file holds the only test
// that installs; it walks through the set-up in order.
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "kit/temp_dir.hpp"
#include "log/log.hpp"
#include "log/log_file.hpp"
#include "log/log_outputs.hpp"
#include "log/logging.hpp"

namespace nerim::log {
namespace {

using testkit::read_file;
using testkit::read_stream;
using testkit::TempDir;

TEST(InitLogging, InstallsOnceWarnsAboutTheFallbackAndRecordsTheStatus) {
    // The installed outputs keep writing to these until the process ends.
    static auto& terminal = *new std::ostringstream;
    static std::FILE* const errors = std::tmpfile();
    static TempDir& temp = *new TempDir;
    const auto dir = temp.path() / "nerim-logs-7";

    EXPECT_FALSE(log_status());
    nerim::log::info("nerim", "before set-up: not recorded");

    LogEnvironment environment;
    environment.dir = {dir, false};
    environment.filter = "info,nerim::store=debug";
    environment.colour = false;
    environment.terminal = std::make_shared<spdlog::sinks::ostream_sink_mt>(terminal);
    environment.errors = errors;
    const auto status = init_logging(environment);

    EXPECT_EQ(status.log_dir, dir);
    EXPECT_FALSE(status.platform_dir_resolved);
    EXPECT_EQ(status.dir_error, std::nullopt);
    EXPECT_EQ(status.init_error, std::nullopt);
    EXPECT_EQ(read_stream(errors), "");

    nerim::log::debug("nerim::commands", "hidden");
    nerim::log::debug("nerim::store::history", "history: {} entries", 3);
    nerim::log::installed()->drain();

    const auto text = terminal.str();
    EXPECT_NE(text.find(" WARN nerim::diagnostics: platform log directory unavailable; logging to the fallback "
                        "directory " +
                        dir.string() + "\n"),
              std::string::npos);
    EXPECT_NE(text.find(" INFO nerim::diagnostics: NERIM logging initialized (dir: " + dir.string() + ")\n"),
              std::string::npos);
    EXPECT_NE(text.find("DEBUG nerim::store::history: history: 3 entries\n"), std::string::npos);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_EQ(text.find("before set-up"), std::string::npos);

    const auto file_name = nerim::log::daily_file_name("nerim.log", std::chrono::system_clock::now());
    EXPECT_EQ(read_file(dir / file_name), text);

    // A second set-up cannot replace the outputs: it says so and the first record stays. Its
    // directory cannot be made either, which is reported first.
    { std::ofstream(temp.path() / "file") << "x"; }
    const auto bad_dir = temp.path() / "file" / "logs";
    LogEnvironment again = environment;
    again.dir = {bad_dir, true};
    const auto second = init_logging(again);
    EXPECT_EQ(second.dir_error, "Not a directory");
    EXPECT_EQ(second.init_error, "a process-wide logger is already installed");
    EXPECT_EQ(read_stream(errors),
              "NERIM: failed to create log dir " + bad_dir.string() +
                  ": Not a directory\n"
                  "NERIM: failed to install the logging outputs (a process-wide logger is already installed); "
                  "file logging inactive\n");
    EXPECT_EQ(log_status()->log_dir, dir);
    EXPECT_EQ(log_status()->dir_error, std::nullopt);
    EXPECT_EQ(log_status()->init_error, std::nullopt);
}

}  // namespace
}  // namespace nerim::log
