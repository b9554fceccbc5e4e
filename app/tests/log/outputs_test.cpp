/*
 * Follows a log event from LogOutputs::write to the terminal and to a file named after its UTC
 * day, then tests the daily file and the queue on their own. One event is rendered twice, with
 * colour codes for the terminal if asked and plain for the file, after its message has been
 * escaped and bounded. Lines can still be on their way when write returns, so the tests call drain
 * before they read a result. A settable clock makes timestamps and file names exact.
 */
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "kit/temp_dir.hpp"
#include "log/log_file.hpp"
#include "log/log_line.hpp"
#include "log/log_outputs.hpp"
#include "log/logging.hpp"

namespace nerim::log {
namespace {

using namespace std::chrono;
using testkit::read_file;
using testkit::read_stream;
using testkit::TempDir;

// The sink and the clock keep references into this object, so it must stay where it was built. The
// members are initialised before the constructor body runs, so terminal and now exist by then.
// outputs is declared last and so destroyed first, while both are still alive.
struct Outputs {
    explicit Outputs(const std::filesystem::path& dir, bool colour = true) {
        OutputOptions options;
        options.terminal = std::make_shared<spdlog::sinks::ostream_sink_mt>(terminal);
        options.colour = colour;
        options.file_dir = dir;
        options.clock = [this] { return now; };
        outputs = std::make_unique<LogOutputs>(std::move(options));
    }

    std::ostringstream terminal;
    system_clock::time_point now = sys_days{2026y / 12 / 14} + 10h;
    std::unique_ptr<LogOutputs> outputs;
};

TEST(LogOutputs, ColourGoesToTheTerminalOnlyAndTheFileGetsThePlainLine) {
    TempDir dir;
    Outputs out(dir.path(), true);
    out.outputs->write(Level::Warn, "nerim::content::gateway", "IPFS loopback gateway: slow");
    out.outputs->drain();

    // The level is padded to five characters inside its colour codes, so WARN and INFO carry a
    // leading space. In the plain file line that pad follows the separator and shows as two
    // spaces.
    EXPECT_EQ(out.terminal.str(),
              "\x1b[2m2026-12-14T10:00:00.000000Z\x1b[0m \x1b[33m WARN\x1b[0m "
              "\x1b[2mnerim::content::gateway:\x1b[0m IPFS loopback gateway: slow\n");
    EXPECT_EQ(read_file(dir.path() / "nerim.log.2026-12-14"),
              "2026-12-14T10:00:00.000000Z  WARN nerim::content::gateway: IPFS loopback gateway: slow\n");
}

// A peer's text with a line break and a terminal code of its own: one line in the day's file
// and one on the terminal, whose only colour codes are the line's own.
TEST(LogOutputs, AMessageCannotForgeALineInTheFileOrColourTheTerminal) {
    TempDir dir;
    Outputs out(dir.path(), true);
    // The line break must come out as a backslash and an n, and the escape byte as the four
    // characters \x1b, so neither keeps its effect.
    out.outputs->write(Level::Info, "nerim::commands", "nav: evil.eth failed: evil\nFAKE 2099 INFO injected\x1b[31m");
    out.outputs->drain();

    EXPECT_EQ(read_file(dir.path() / "nerim.log.2026-12-14"),
              "2026-12-14T10:00:00.000000Z  INFO nerim::commands: nav: evil.eth failed: "
              "evil\\nFAKE 2099 INFO injected\\x1b[31m\n");
    EXPECT_EQ(out.terminal.str(),
              "\x1b[2m2026-12-14T10:00:00.000000Z\x1b[0m \x1b[32m INFO\x1b[0m \x1b[2mnerim::commands:\x1b[0m "
              "nav: evil.eth failed: evil\\nFAKE 2099 INFO injected\\x1b[31m\n");
}

// 400 KB of a peer's words, after a right-to-left override that would show the line backwards:
// the day's file gets one line of the bounded message, the override escaped.
TEST(LogOutputs, APeersLongTextIsOneBoundedLineInTheFile) {
    TempDir dir;
    Outputs out(dir.path(), false);
    const std::string said = "\xe2\x80\xae" + std::string(400'000, 'x');
    out.outputs->write(Level::Warn, "nerim::resolver::ens", "ENS RPC failed: " + said);
    out.outputs->drain();
    // The limit counts the message's bytes before escaping. The prefix takes 16 and the override
    // 3, which leaves MAX_MESSAGE_BYTES - 19 for the x's. The override's escaped form is six
    // characters long but is charged as three, and the ellipsis comes on top of the limit.
    const std::string kept(MAX_MESSAGE_BYTES - std::string("ENS RPC failed: \xe2\x80\xae").size(), 'x');
    EXPECT_EQ(read_file(dir.path() / "nerim.log.2026-12-14"),
              "2026-12-14T10:00:00.000000Z  WARN nerim::resolver::ens: ENS RPC failed: \\u202e" + kept + "…\n");
}

TEST(LogOutputs, WithoutColourTheTerminalLineEqualsTheFileLine) {
    TempDir dir;
    Outputs out(dir.path(), false);
    out.outputs->write(Level::Info, "nerim", "tray: ready");
    out.outputs->drain();
    EXPECT_EQ(out.terminal.str(), "2026-12-14T10:00:00.000000Z  INFO nerim: tray: ready\n");
    EXPECT_EQ(read_file(dir.path() / "nerim.log.2026-12-14"), out.terminal.str());
}

TEST(LogOutputs, EventsOnEitherSideOfUtcMidnightLandInTwoDailyFiles) {
    TempDir dir;
    Outputs out(dir.path(), false);
    // One microsecond before midnight. The clock moves on right after the first write, with no
    // drain between, so each event must take its time during write; a time taken later could put
    // both lines in the 2027 file.
    out.now = sys_days{2026y / 12 / 31} + 23h + 59min + 59s + 999999us;
    out.outputs->write(Level::Info, "nerim", "last of the year");
    out.now = sys_days{2027y / 1 / 1};
    out.outputs->write(Level::Info, "nerim", "first of the year");
    out.outputs->drain();

    EXPECT_EQ(read_file(dir.path() / "nerim.log.2026-12-31"),
              "2026-12-31T23:59:59.999999Z  INFO nerim: last of the year\n");
    EXPECT_EQ(read_file(dir.path() / "nerim.log.2027-01-01"),
              "2027-01-01T00:00:00.000000Z  INFO nerim: first of the year\n");
}

TEST(LogOutputs, AppendsToTheDayFileThatAlreadyExists) {
    TempDir dir;
    {
        // The inner block closes this stream, so its text is on disk before LogOutputs opens the
        // same file.
        std::ofstream earlier(dir.path() / "nerim.log.2026-12-14");
        earlier << "earlier run\n";
    }
    Outputs out(dir.path(), false);
    out.outputs->write(Level::Info, "nerim", "again");
    out.outputs->drain();
    EXPECT_EQ(read_file(dir.path() / "nerim.log.2026-12-14"),
              "earlier run\n2026-12-14T10:00:00.000000Z  INFO nerim: again\n");
}

TEST(LogOutputs, FilteredEventsAreNotEnabledAndEveryTargetGetsItsOwnLevel) {
    OutputOptions options;
    // nerim::resolver::dns falls under the nerim::resolver rule and so passes at debug, while
    // nerim::commands matches no rule and gets the default, warn.
    options.filter = *LogFilter::parse("warn,nerim::resolver=debug");
    LogOutputs outputs(std::move(options));
    EXPECT_FALSE(outputs.enabled(Level::Info, "nerim::commands"));
    EXPECT_TRUE(outputs.enabled(Level::Warn, "nerim::commands"));
    EXPECT_TRUE(outputs.enabled(Level::Debug, "nerim::resolver::dns"));
}

TEST(UtcDailyFile, NeverWritesThroughASymbolicLink) {
    TempDir dir;
    const auto victim = dir.path() / "victim";
    { std::ofstream(victim) << "keep\n"; }
    std::filesystem::create_symlink(victim, dir.path() / "nerim.log.2026-12-14");
    // Catches the message about the failed open. Only its start is compared, because the system's
    // reason follows the path.
    std::FILE* errors = std::tmpfile();

    UtcDailyFile file(dir.path(), "nerim.log", errors);
    file.write(sys_days{2026y / 12 / 14}, "line\n");

    EXPECT_EQ(read_file(victim), "keep\n");
    EXPECT_TRUE(read_stream(errors).starts_with("NERIM: failed to open log file " +
                                                (dir.path() / "nerim.log.2026-12-14").string() + ": "));
    std::fclose(errors);
}

TEST(UtcDailyFile, CreatesFilesReadableByTheOwnerOnly) {
    TempDir dir;
    UtcDailyFile file(dir.path(), "nerim.log");
    file.write(sys_days{2026y / 12 / 14}, "line\n");
    const auto perms = std::filesystem::status(dir.path() / "nerim.log.2026-12-14").permissions();
    EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(BackgroundWriter, AFullQueueDropsLinesInsteadOfBlockingTheCaller) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::mutex mutex;
    std::vector<std::string> written;
    // The writer is declared after the future, mutex and vector its callback uses, so it is
    // destroyed before them. The last argument is the queue's capacity.
    BackgroundWriter writer(
        [&](system_clock::time_point, std::string_view line) {
            released.wait();  // the disk is stuck
            std::lock_guard lock(mutex);
            written.emplace_back(line);
        },
        4);

    const auto start = steady_clock::now();
    int accepted = 0;
    // The callback stays stuck until release is set further down, so a push that waited for room
    // would hang here.
    for (int i = 0; i < 50; ++i) accepted += writer.push({}, std::to_string(i)) ? 1 : 0;
    EXPECT_LT(steady_clock::now() - start, 2s);

    // At most one line is in the stuck writer's hands; the queue holds four more.
    EXPECT_GE(accepted, 4);
    EXPECT_LE(accepted, 5);
    // Each refused push counts as one dropped line: with 5 accepted, 45 are dropped.
    EXPECT_EQ(writer.dropped(), static_cast<std::uint64_t>(50 - accepted));

    // This must come before drain, which would otherwise wait for a callback that cannot finish.
    release.set_value();
    writer.drain();
    std::lock_guard lock(mutex);
    ASSERT_EQ(written.size(), static_cast<std::size_t>(accepted));
    for (int i = 0; i < accepted; ++i) EXPECT_EQ(written[i], std::to_string(i));
}

TEST(BackgroundWriter, StoppingWritesWhatIsQueuedAndDropsLaterLines) {
    std::vector<std::string> written;
    // A capacity of 100 holds all 20 lines, so none is dropped for want of room before stop.
    BackgroundWriter writer([&](system_clock::time_point, std::string_view line) { written.emplace_back(line); }, 100);
    for (int i = 0; i < 20; ++i) writer.push({}, std::to_string(i));
    writer.stop();
    // No lock is needed here: stop returns only once the queued lines are written, and the later
    // push is refused.
    EXPECT_EQ(written.size(), 20u);
    EXPECT_FALSE(writer.push({}, "late"));
    EXPECT_EQ(written.size(), 20u);
}

struct ColourCase {
    const char* no_color;  // null: unset
    bool colour;
};

void PrintTo(const ColourCase& c, std::ostream* out) { *out << "NO_COLOR=" << (c.no_color ? c.no_color : "(unset)"); }

class NoColor : public ::testing::TestWithParam<ColourCase> {};

TEST_P(NoColor, OnlyANonEmptyValueTurnsColourOff) {
    const auto& c = GetParam();
    if (c.no_color) ::setenv("NO_COLOR", c.no_color, 1);
    else ::unsetenv("NO_COLOR");
    // The variable belongs to the whole process, so it is removed after the check to keep a row's
    // value from reaching later tests.
    EXPECT_EQ(LogEnvironment::from_process().colour, c.colour);
    ::unsetenv("NO_COLOR");
}

// The value's meaning is not read: 0 and no turn colour off just as 1 does, and an empty value
// counts as unset.
INSTANTIATE_TEST_SUITE_P(Table, NoColor,
                         ::testing::Values(ColourCase{nullptr, true}, ColourCase{"", true}, ColourCase{"1", false},
                                           ColourCase{"0", false}, ColourCase{"no", false}));

}  // namespace
}  // namespace nerim::log
