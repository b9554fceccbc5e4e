/*
 * Checks the Markdown diagnostics report as exact text, and the step that saves it beside the logs
 * and returns both text and path. The fixture points XDG_STATE_HOME at a temporary directory; a
 * test then shapes the fake platform, the recorded content bounds, the environment or the log
 * files before it builds a report. One test compares a complete report, while the others mostly
 * cut out a section or the log tail, so that they depend only on the part they are about. The
 * environment belongs to the whole process, so these tests must not run at the same time on
 * several threads of one process.
 */
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "diagnostics/report.hpp"
#include "kit/temp_dir.hpp"
#include "platform/fake.hpp"
#include "state/app_state.hpp"

namespace nerim::diagnostics {
namespace {

using testkit::read_file;
using testkit::TempDir;

// The expected profile follows NDEBUG as this test file is compiled, so the report code has to be
// built with the same setting for the full layout test to match.
std::string build_profile() {
#ifdef NDEBUG
    return "release";
#else
    return "debug";
#endif
}

// A log directory under a private XDG state directory, the display variables cleared, a fake
// window shell with its window "main" and a fresh application state.
class Report : public ::testing::Test {
protected:
    // The members are constructed before this body runs, so state_home can be used here although
    // it is declared further down. For the same reason app and state are created while
    // XDG_STATE_HOME still has its earlier value.
    Report() {
        // The value is copied into a string because the pointer from getenv may not survive the
        // setenv below. The optional keeps an unset variable apart from an empty one, so the
        // destructor can bring back either.
        saved_state_home_ =
            std::getenv("XDG_STATE_HOME") ? std::optional<std::string>(std::getenv("XDG_STATE_HOME")) : std::nullopt;
        ::setenv("XDG_STATE_HOME", state_home.path().c_str(), 1);
        // Cleared again for each test, so that values set by one test, such as DISPLAY = :99, do
        // not show up in the next one's report.
        for (const char* name : DISPLAY_VARIABLES) ::unsetenv(name);
    }
    // The body runs before the members are destroyed, so the variable no longer names the
    // temporary directory when state_home goes away.
    ~Report() override {
        if (saved_state_home_) ::setenv("XDG_STATE_HOME", saved_state_home_->c_str(), 1);
        else ::unsetenv("XDG_STATE_HOME");
    }

    std::filesystem::path log_dir() const { return state_home.path() / "ai.nerim.browser" / "logs"; }

    // Replaces the file if it exists. The age is set explicitly because the report takes its tail
    // from the newest file, and files written moments apart could otherwise share a timestamp. A
    // larger minutes_ago means an older file.
    void write_log(const std::string& name, const std::string& text, int minutes_ago) {
        std::filesystem::create_directories(log_dir());
        // The temporary stream is closed at the end of this statement. It has to be, because a
        // later flush would overwrite the modification time set next.
        std::ofstream(log_dir() / name, std::ios::binary) << text;
        std::filesystem::last_write_time(
            log_dir() / name, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(minutes_ago));
    }

    // Returns everything after the opening fence up to the end of the report, so the closing fence
    // is part of the result and callers include it in what they expect. The section must be
    // present.
    std::string tail_of(const std::string& report) {
        const auto start = report.find("## Recent logs (tail)\n```\n");
        return report.substr(start + std::string_view("## Recent logs (tail)\n```\n").size());
    }

    // Cuts from the heading to the next blank line and keeps the line break of the last line: "##
    // A\n- x\n\n## B" has its blank line at 8, so 9 characters are taken, "## A\n- x\n". Without a
    // blank line the rest of the report is returned. A missing heading makes substr throw
    // std::out_of_range, which fails the test.
    std::string section(const std::string& report, const std::string& heading) {
        const auto start = report.find(heading + "\n");
        const auto end = report.find("\n\n", start);
        return report.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
    }

    TempDir state_home;
    platform::FakePlatform app;
    std::unique_ptr<state::AppState> state = state::AppState::create();

private:
    std::optional<std::string> saved_state_home_;
};

// Both error fields stay at their defaults, which the report shows as a writable directory and
// initialized outputs.
log::LogStatus fine_status(const std::filesystem::path& dir) {
    log::LogStatus status;
    status.log_dir = dir;
    status.platform_dir_resolved = true;
    return status;
}

TEST_F(Report, ListsEverythingTheBackEndKnowsInTheFixedLayout) {
    auto& window = *app.main_window();
    // Logical values are physical ones divided by this factor: 2560 / 1.5 is printed as
    // 1706.6666666666667 and 1440 / 1.5 as 960, without a trailing ".0".
    window.scale = 1.5;
    window.inner = platform::Size{2560, 1440};
    window.position = platform::Position{-8, 31};
    // The label has to match the tab_id 3 recorded below, as the live section looks up the webview
    // of that tab. At scale 1.5 the position 120 becomes 80, and 1200x900 becomes 800x600.
    app.platform_facts.webviews["content-3"] = {platform::Position{0, 120}, platform::Size{1200, 900}};
    // These numbers are reported as recorded and are independent of the live placement: the
    // applied height here is 880 while the webview above measures 600 logical. The requested
    // height 600.25 lies exactly between two one-decimal values and is printed as 600.2, the even
    // neighbour.
    state->content_bounds.exchange(state::LastContentBounds{.requested_x = 0,
                                                            .requested_y = 80,
                                                            .requested_width = 800,
                                                            .requested_height = 600.25,
                                                            .applied_x = 0,
                                                            .applied_y = 80,
                                                            .applied_width = 800,
                                                            .applied_height = 880,
                                                            .window_width = 1706.6666666666667,
                                                            .window_height = 960,
                                                            .scale = 1.5,
                                                            .tab_id = 3,
                                                            .visible = true,
                                                            .clamped = false});
    ::setenv("XDG_SESSION_TYPE", "x11", 1);
    ::setenv("DISPLAY", ":99", 1);
    ::setenv("GDK_DPI_SCALE", "\xff\xfe", 1);  // not UTF-8: shown as unset
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);

    // Nine lines of 7 bytes and one of 8 make the 71 bytes expected in the file list.
    std::string ten_lines;
    for (int i = 1; i <= 10; ++i) ten_lines += "line " + std::to_string(i) + "\n";
    // The newer file is written first, yet the list must show 2026-01-01 before it, so the order
    // of creation does not count.
    write_log("nerim.log.2026-01-02", ten_lines, 1);
    write_log("nerim.log.2026-01-01", "old\n", 60);
    // This is the newest file in the directory, but it must neither be listed as a log file nor
    // supply the tail.
    write_log("diagnostics.md", "previous report\n", 0);

    // nlohmann::json sorts object keys, so the dump starts with activeTab and puts innerHeight
    // before innerWidth, unlike the order written here. The accented letter must come out as
    // itself, not as an escape.
    const nlohmann::json client = {{"viewport", {{"innerWidth", 1706}, {"innerHeight", 960}}},
                                   {"devicePixelRatio", 1.5},
                                   {"activeTab", nullptr},
                                   {"userAgent", "Mozilla/5.0 \u00e9"}};

    const auto report = build_diagnostics_report(app, *state, client, fine_status(log_dir()));

    // Comparing one string pins the order of sections, the blank lines and the number formats
    // together. The product version is spelled out, so it has to be changed here along with the
    // report's.
    EXPECT_EQ(report,
              "# NERIM Diagnostics\n"
              "\n"
              "## App\n"
              "- Product: NERIM v0.1.22\n"
              "- Build profile: " +
                  build_profile() +
                  "\n"
                  "- GTK: 3.24.38\n"
                  "- Webview engine: WebKitGTK 2.50.1\n"
                  "- OS / arch: linux / x86_64\n"
                  "\n"
                  "## Window\n"
                  "- Scale factor: 1.5\n"
                  "- Inner size: 2560x1440 physical (1706.6666666666667x960 logical)\n"
                  "- Outer position: (-8, 31)\n"
                  "\n"
                  "## Last content-webview bounds\n"
                  "- Tab: 3  Visible: true  Clamped: false\n"
                  "- Requested [x,y,w,h]: [0.0, 80.0, 800.0, 600.2]\n"
                  "- Applied   [x,y,w,h]: [0.0, 80.0, 800.0, 880.0]\n"
                  "- Scale factor: 1.5  Window logical: 1706.6666666666667x960\n"
                  "\n"
                  "## Actual webview placement (live)\n"
                  "- Tab 3: position (0, 120) physical = (0, 80) logical\n"
                  "- Tab 3: size 1200x900 physical = 800x600 logical\n"
                  "\n"
                  "## Display environment\n"
                  "- XDG_SESSION_TYPE = x11\n"
                  "- XDG_CURRENT_DESKTOP = (unset)\n"
                  "- WAYLAND_DISPLAY = (unset)\n"
                  "- DISPLAY = :99\n"
                  "- GDK_BACKEND = (unset)\n"
                  "- GDK_SCALE = (unset)\n"
                  "- GDK_DPI_SCALE = (unset)\n"
                  "- QT_SCALE_FACTOR = (unset)\n"
                  "- WEBKIT_DISABLE_COMPOSITING_MODE = 1\n"
                  "- WEBKIT_DISABLE_DMABUF_RENDERER = (unset)\n"
                  "\n"
                  "## Client (shell webview)\n"
                  "```json\n"
                  "{\n"
                  "  \"activeTab\": null,\n"
                  "  \"devicePixelRatio\": 1.5,\n"
                  "  \"userAgent\": \"Mozilla/5.0 \u00e9\",\n"
                  "  \"viewport\": {\n"
                  "    \"innerHeight\": 960,\n"
                  "    \"innerWidth\": 1706\n"
                  "  }\n"
                  "}\n"
                  "```\n"
                  "\n"
                  "## Logging\n"
                  "- Log dir: " +
                  log_dir().string() +
                  "\n"
                  "- Platform log dir resolved: yes\n"
                  "- Log dir created/writable: yes\n"
                  "- Logging outputs (file + stdout): initialized\n"
                  "- Log files present:\n"
                  "  - nerim.log.2026-01-01 (4 bytes)\n"
                  "  - nerim.log.2026-01-02 (71 bytes)\n"
                  "\n"
                  "## Recent logs (tail)\n"
                  "```\n" +
                  ten_lines + "```\n");
}

TEST_F(Report, SaysWhatIsMissingWhenNothingIsKnown) {
    app.remove_main_window();
    app.platform_facts.webview_engine = std::nullopt;

    // The null client becomes the JSON text null. Without a status the logging section has a
    // single line in place of the directory and output lines, but the log files are still searched
    // for; none exist, because the fixture only computes the directory's path.
    const auto report = build_diagnostics_report(app, *state, nullptr, std::nullopt);

    const auto expected_tail =
        "## Window\n"
        "- (main window not found)\n"
        "\n"
        "## Last content-webview bounds\n"
        "- (no content webview shown yet)\n"
        "\n"
        "## Actual webview placement (live)\n"
        "- (no content webview to inspect)\n"
        "\n"
        "## Display environment\n"
        "- XDG_SESSION_TYPE = (unset)\n"
        "- XDG_CURRENT_DESKTOP = (unset)\n"
        "- WAYLAND_DISPLAY = (unset)\n"
        "- DISPLAY = (unset)\n"
        "- GDK_BACKEND = (unset)\n"
        "- GDK_SCALE = (unset)\n"
        "- GDK_DPI_SCALE = (unset)\n"
        "- QT_SCALE_FACTOR = (unset)\n"
        "- WEBKIT_DISABLE_COMPOSITING_MODE = (unset)\n"
        "- WEBKIT_DISABLE_DMABUF_RENDERER = (unset)\n"
        "\n"
        "## Client (shell webview)\n"
        "```json\n"
        "null\n"
        "```\n"
        "\n"
        "## Logging\n"
        "- (log status unrecorded \u2014 init_logging may not have run)\n"
        "- Log files present: none\n"
        "\n"
        "## Recent logs (tail)\n"
        "```\n"
        "(no log file found)\n"
        "```\n";
    // The engine line belongs to the App section, which lies before the part compared below, so it
    // needs a check of its own.
    EXPECT_NE(report.find("- Webview engine: unknown\n"), std::string::npos);
    ASSERT_TRUE(report.ends_with(expected_tail)) << report;
}

TEST_F(Report, ShowsEveryKindOfLoggingTrouble) {
    // The three troubles are set together to show that none hides another: each one gets its own
    // line, with the error text carried over unchanged.
    log::LogStatus status;
    status.log_dir = "/tmp/nerim-logs-1000";
    status.platform_dir_resolved = false;
    status.dir_error = "Permission denied";
    status.init_error = "a process-wide logger is already installed";

    const auto report = build_diagnostics_report(app, *state, nullptr, status);

    EXPECT_EQ(section(report, "## Logging"),
              "## Logging\n"
              "- Log dir: /tmp/nerim-logs-1000\n"
              "- Platform log dir resolved: NO \u2014 fell back to temp dir\n"
              "- Log dir create FAILED: Permission denied\n"
              "- Logging outputs (file + stdout) FAILED: a process-wide logger is already installed "
              "(no file layer -> no log file)\n"
              "- Log files present: none\n");
}

// `file` is the raw content written to disk. `tail` is what should stand between the fences,
// without the line break that precedes the closing one.
struct TailCase {
    const char* name;
    std::string file;
    std::string tail;
};

// Both ends are included, and `end` follows the last line too: numbered(1, 3, "\r\n") gives three
// lines that each end in CRLF.
std::string numbered(int from, int to, const char* end) {
    std::string text;
    for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + end;
    return text;
}

std::string joined(int from, int to) {
    auto text = numbered(from, to, "\n");
    text.pop_back();
    return text;
}

TEST_F(Report, TailKeepsTheLast150LinesOfTheNewestFileWithoutLineEnds) {
    // With 151 lines only the first is dropped, leaving 2 to 151, which is 150 lines. CRLF loses
    // its carriage return, a blank line in the middle counts as a line, and a final line break
    // does not add an empty one.
    const std::vector<TailCase> cases{
        {"ten lines", numbered(1, 10, "\n"), joined(1, 10)}, {"151 lines", numbered(1, 151, "\n"), joined(2, 151)},
        {"CRLF", numbered(1, 3, "\r\n"), joined(1, 3)},      {"no final line break", "a\nb", "a\nb"},
        {"blank lines kept", "a\n\nb\n", "a\n\nb"},          {"empty file", "", ""},
    };
    // Each round overwrites both files, so a case sees only its own content. The text "older"
    // would appear in the tail if the wrong file were chosen.
    for (const auto& c : cases) {
        write_log("nerim.log.2026-01-01", "older\n", 60);
        write_log("nerim.log.2026-01-02", c.file, 0);
        EXPECT_EQ(tail_of(build_diagnostics_report(app, *state, nullptr, std::nullopt)), c.tail + "\n```\n") << c.name;
    }
}

TEST_F(Report, TailNamesTheReadErrorOfTheNewestEntry) {
    write_log("nerim.log.2026-01-01", "older\n", 60);
    // A directory with a log file's name can be listed but not read as a file, and this holds for
    // root as well, unlike a file without read permission. Being newer than the other entry it is
    // chosen, and its error is shown without falling back to the older, readable log.
    std::filesystem::create_directory(log_dir() / "nerim.log.broken");
    const auto report = build_diagnostics_report(app, *state, nullptr, std::nullopt);
    EXPECT_EQ(tail_of(report), "(could not read log file: Is a directory)\n```\n");
    // The check stops at the parenthesis because the size reported for a directory depends on the
    // file system.
    EXPECT_NE(report.find("  - nerim.log.broken ("), std::string::npos);  // listed, whatever its kind
}

TEST_F(Report, LivePlacementSaysWhyItCannotBeShown) {
    state->content_bounds.exchange(state::LastContentBounds{.tab_id = 7, .visible = true});
    // Builds a new report on every call, so each check sees the changes made to the fake just
    // before it.
    const auto live = [&] {
        return section(build_diagnostics_report(app, *state, nullptr, std::nullopt),
                       "## Actual webview placement (live)");
    };

    // A webview exists, but for tab 3, while the recorded bounds name tab 7. Another tab's
    // placement must not be shown instead.
    app.platform_facts.webviews["content-3"] = {platform::Position{0, 0}, platform::Size{1, 1}};
    EXPECT_EQ(live(), "## Actual webview placement (live)\n- (no content webview to inspect)\n");

    // One unreadable value is enough to replace both lines, although the size could still be read.
    app.platform_facts.webviews["content-7"] = {std::unexpected("gone"), platform::Size{1, 1}};
    EXPECT_EQ(live(), "## Actual webview placement (live)\n- (could not read live position/size)\n");

    // Without a usable scale factor, logical equals physical.
    app.platform_facts.webviews["content-7"] = {platform::Position{5, 7}, platform::Size{300, 200}};
    app.main_window()->scale = std::unexpected("no scale");
    EXPECT_EQ(live(),
              "## Actual webview placement (live)\n"
              "- Tab 7: position (5, 7) physical = (5, 7) logical\n"
              "- Tab 7: size 300x200 physical = 300x200 logical\n");
}

// Unlike the live placement, which then treats the factor as 1, this section prints a missing
// scale as 0 and the logical size as 0x0. The physical size is still shown, and the position line
// is left out altogether.
TEST_F(Report, WindowWithoutScaleShowsZeroLogicalSizeAndSkipsUnreadableFacts) {
    auto& window = *app.main_window();
    window.scale = std::unexpected("no scale");
    window.inner = platform::Size{800, 600};
    window.position = std::unexpected("no position");
    EXPECT_EQ(section(build_diagnostics_report(app, *state, nullptr, std::nullopt), "## Window"),
              "## Window\n- Scale factor: 0\n- Inner size: 800x600 physical (0x0 logical)\n");
}

TEST_F(Report, NumbersNeverUseExponentForm) {
    // The bracketed lists use exactly one decimal: 0.05 is stored slightly above its written value
    // and becomes 0.1, 0.25 is an exact tie and goes to the even 0.2, and 1e-7 becomes 0.0. The
    // window size instead prints only the digits it needs, so 1e21 has no ".0" there. Fields not
    // named here show their defaults.
    state->content_bounds.exchange(state::LastContentBounds{.requested_x = 1e21,
                                                            .requested_y = 0.05,
                                                            .requested_width = 0.25,
                                                            .requested_height = 1e-7,
                                                            .window_width = 1e21,
                                                            .window_height = 0.1,
                                                            .scale = 1.25});
    EXPECT_EQ(section(build_diagnostics_report(app, *state, nullptr, std::nullopt), "## Last content-webview bounds"),
              "## Last content-webview bounds\n"
              "- Tab: 0  Visible: false  Clamped: false\n"
              "- Requested [x,y,w,h]: [1000000000000000000000.0, 0.1, 0.2, 0.0]\n"
              "- Applied   [x,y,w,h]: [0.0, 0.0, 0.0, 0.0]\n"
              "- Scale factor: 1.25  Window logical: 1000000000000000000000x0.1\n");
}

TEST_F(Report, CollectingWritesTheReportBesideTheLogsAndAnswersBoth) {
    // With a report already in place, saving has to replace its content completely, or the
    // comparison of file and markdown below fails.
    write_log("diagnostics.md", "an older report that is longer than the new one will ever be\n", 0);

    const auto collected = collect_diagnostics(app, *state, {{"onLine", true}});

    ASSERT_TRUE(collected) << collected.error();
    const auto saved = log_dir() / "diagnostics.md";
    EXPECT_EQ(collected->saved_path, saved.string());
    EXPECT_EQ(read_file(saved), collected->markdown);
    EXPECT_NE(collected->markdown.find("  \"onLine\": true\n"), std::string::npos);
    // ordered_json keeps the order of insertion, so comparing the dumps also fixes that markdown
    // comes before saved_path, which a sorted comparison could not show.
    EXPECT_EQ(nlohmann::ordered_json(*collected).dump(),
              nlohmann::ordered_json({{"markdown", collected->markdown}, {"saved_path", saved.string()}}).dump());
    // Nothing but the report is left in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(log_dir()), {}), 1);
}

TEST_F(Report, CollectingCreatesTheLogDirectory) {
    // Guards the premise: log_dir() only puts a path together, so the directory found afterwards
    // was made by the collecting itself.
    ASSERT_FALSE(std::filesystem::exists(log_dir()));
    ASSERT_TRUE(collect_diagnostics(app, *state, nullptr));
    EXPECT_TRUE(std::filesystem::exists(log_dir() / "diagnostics.md"));
}

TEST_F(Report, CollectingRejectsWithTheSystemTextWhenTheReportCannotBeWritten) {
    // The parent has to exist first, as an ofstream creates no directories. The regular file then
    // takes the place of the log directory, so nothing can be created below it, and the error is
    // the bare system text without a path.
    std::filesystem::create_directories(state_home.path() / "ai.nerim.browser");
    std::ofstream(log_dir()) << "a file where the directory should be";
    const auto collected = collect_diagnostics(app, *state, nullptr);
    ASSERT_FALSE(collected);
    EXPECT_EQ(collected.error(), "Not a directory");
}

TEST_F(Report, CollectingRefusesToReplaceAReadOnlyReport) {
    // The kernel checks the effective user, and root passes the permission bits, so the write
    // would not be refused.
    if (::geteuid() == 0) GTEST_SKIP() << "root may write read-only files";
    write_log("diagnostics.md", "keep\n", 0);
    ::chmod((log_dir() / "diagnostics.md").c_str(), 0444);
    // The directory itself stays writable, so a rename over the old report would be allowed
    // despite its mode. The refusal therefore has to come from the report file's own permissions,
    // and the old text must be left untouched.
    const auto collected = collect_diagnostics(app, *state, nullptr);
    ASSERT_FALSE(collected);
    EXPECT_EQ(collected.error(), "Permission denied");
    EXPECT_EQ(read_file(log_dir() / "diagnostics.md"), "keep\n");
}

}  // namespace
}  // namespace nerim::diagnostics
