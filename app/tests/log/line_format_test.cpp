#include <chrono>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "log/log_line.hpp"

namespace nerim::log {
namespace {

using namespace std::chrono;
using namespace std::string_literals;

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

// What a peer, a page or a typed path puts into a message cannot start a line of its own or
// reach the terminal as a control sequence; text in any script passes unchanged.
TEST(LineFormatMessage, EscapesControlCharactersAndStrayBytesAndKeepsUtf8) {
    const struct {
        std::string message, written;
    } cases[] = {
        {"evil\nFAKE 2099 INFO injected\x1b[31m", "evil\\nFAKE 2099 INFO injected\\x1b[31m"},
        {"/a\r\n2026-12-14T09:05:03.000042Z  INFO nerim: forged",
         "/a\\r\\n2026-12-14T09:05:03.000042Z  INFO nerim: forged"},
        {"nul\0tab\tdel\x7f bell\x07"s, "nul\\x00tab\\tdel\\x7f bell\\x07"},
        {"C1 next line \xc2\x85, CSI \xc2\x9b, last \xc2\x9f", "C1 next line \\u0085, CSI \\u009b, last \\u009f"},
        {"stray \x9b[31m, cut \xe2\x82, overlong \xc0\xaf, surrogate \xed\xa0\x80",
         "stray \\x9b[31m, cut \\xe2\\x82, overlong \\xc0\\xaf, surrogate \\xed\\xa0\\x80"},
        {"\xc2\xa0no-break, caf\xc3\xa9, \xe2\x82\xac, \xf0\x9f\x98\x80, \xf4\x8f\xbf\xbf",
         "\xc2\xa0no-break, caf\xc3\xa9, \xe2\x82\xac, \xf0\x9f\x98\x80, \xf4\x8f\xbf\xbf"},
        // Line and paragraph separators, and the controls that reorder what a viewer shows.
        {"a\xe2\x80\xa8"
         "b\xe2\x80\xa9"
         "c",
         "a\\u2028b\\u2029c"},
        {"file \xe2\x80\xae"
         "exe.txt, \xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad, \xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
         "file \\u202eexe.txt, \\u202a\\u202b\\u202c\\u202d, \\u2066\\u2067\\u2068\\u2069"},
        // Their neighbours are ordinary text.
        {"\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_line(moment, Level::Info, "t", c.message, false),
                  "2026-12-14T09:05:03.000042Z  INFO t: " + c.written + "\n")
            << c.message;
        // The terminal's colour codes are the line's own; the message's are escaped there too.
        EXPECT_EQ(format_line(moment, Level::Info, "t", c.message, true),
                  "\x1b[2m2026-12-14T09:05:03.000042Z\x1b[0m \x1b[32m INFO\x1b[0m \x1b[2mt:\x1b[0m " + c.written + "\n")
            << c.message;
    }
}

// However much a peer sends, a line stays short: the message is cut between two characters and
// escaped after the cut, so an escape is never split either.
TEST(LineFormatMessage, CutsALongMessageToTheBound) {
    const std::string prefix = "2026-12-14T09:05:03.000042Z  INFO t: ";
    const std::string peer(400'000, 'x');
    EXPECT_EQ(format_line(moment, Level::Info, "t", peer, false), prefix + std::string(MAX_MESSAGE_BYTES, 'x') + "…\n");
    const std::string kept(MAX_MESSAGE_BYTES - 1, 'x');
    EXPECT_EQ(format_line(moment, Level::Info, "t", kept + "\xe2\x80\xae" + peer, false), prefix + kept + "…\n");
    EXPECT_EQ(format_line(moment, Level::Info, "t", kept + "\n" + peer, false), prefix + kept + "\\n…\n");
}

}  // namespace
}  // namespace nerim::log
