#include <chrono>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "log/log_line.hpp"

namespace nerim::log {
namespace {

using namespace std::chrono;

// 2026-12-14T09:05:03Z plus 42 microseconds and 999 nanoseconds.
const auto moment = sys_days{2026y / 12 / 14} + 9h + 5min + 3s + 42us + 999ns;

struct LineCase {
    Level level;
    bool colour;
    std::string expected;
};

void PrintTo(const LineCase& c, std::ostream* out) {
    *out << "level " << static_cast<int>(c.level) << (c.colour ? " with colour" : " plain");
}

class LineFormat : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineFormat, WritesTheUtcTimeTheLevelFieldTheTargetAndTheMessage) {
    const auto& c = GetParam();
    EXPECT_EQ(format_line(moment, c.level, "nerim::commands", "nav: opened a.eth", c.colour), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    EveryLevelWithAndWithoutColour, LineFormat,
    ::testing::Values(
        LineCase{Level::Error, false, "2026-12-14T09:05:03.000042Z ERROR nerim::commands: nav: opened a.eth\n"},
        LineCase{Level::Warn, false, "2026-12-14T09:05:03.000042Z  WARN nerim::commands: nav: opened a.eth\n"},
        LineCase{Level::Info, false, "2026-12-14T09:05:03.000042Z  INFO nerim::commands: nav: opened a.eth\n"},
        LineCase{Level::Debug, false, "2026-12-14T09:05:03.000042Z DEBUG nerim::commands: nav: opened a.eth\n"},
        LineCase{Level::Error, true,
                 "\x1b[2m2026-12-14T09:05:03.000042Z\x1b[0m \x1b[31mERROR\x1b[0m "
                 "\x1b[2mnerim::commands:\x1b[0m nav: opened a.eth\n"},
        LineCase{Level::Info, true,
                 "\x1b[2m2026-12-14T09:05:03.000042Z\x1b[0m \x1b[32m INFO\x1b[0m "
                 "\x1b[2mnerim::commands:\x1b[0m nav: opened a.eth\n"}));

TEST(LineFormatTime, PadsEveryFieldAndNeverRoundsUpToTheNextSecond) {
    const auto last = sys_days{2027y / 1 / 2} + 3h + 4min + 5s + 999999us + 999ns;
    EXPECT_EQ(format_line(last, Level::Info, "t", "m", false), "2027-01-02T03:04:05.999999Z  INFO t: m\n");
    EXPECT_EQ(format_line(sys_days{2027y / 1 / 2}, Level::Info, "t", "", false),
              "2027-01-02T00:00:00.000000Z  INFO t: \n");
}

}  // namespace
}  // namespace nerim::log
