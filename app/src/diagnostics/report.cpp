/*
 * Gathers facts about the running program into one Markdown text and can save it to the log
 * directory. Section functions append to one shared Report in the order set by
 * build_diagnostics_report; where a source such as the window or the log listing is missing, they
 * write a fixed text and go on. The platform facts, the window pointer and the log listing are
 * fetched before the first section and handed down. collect_diagnostics builds the text first,
 * then logs its size, creates the directory, saves through a temporary file and returns the text
 * with its path.
 */
#include "diagnostics/report.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <tuple>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "log/log.hpp"
#include "net/bytes.hpp"
#include "net/utf8.hpp"
#include "platform/facts.hpp"
#include "platform/platform.hpp"
#include "state/app_state.hpp"

namespace nerim::diagnostics {
namespace {

// ---- number forms ----

std::string non_finite(double value) {
    // NaN must be tested first: it compares false with 0, so the sign test below would call it
    // "inf".
    if (std::isnan(value)) return "NaN";
    return value < 0 ? "-inf" : "inf";
}

// The shortest decimal that reads back to the same value, never in exponent form: 2, 1.25.
std::string shortest(double value) {
    // Infinities and NaN have no decimal digits, so they leave before the conversion.
    if (!std::isfinite(value)) return non_finite(value);
    // Fixed form can be long: 5e-324 takes 326 characters and the largest double 309 digits. 400
    // holds any double with its sign, which is why the conversion's error code is not looked at.
    std::array<char, 400> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed).ptr;
    return std::string(buffer.data(), end);
}

// Keeps one digit after the point even for whole numbers, so 2 gives "2.0" where shortest gives
// "2". This keeps the requested and applied bounds easy to compare by eye.
std::string one_decimal(double value) {
    if (!std::isfinite(value)) return non_finite(value);
    return fmt::format("{:.1f}", value);
}

// Paths are raw bytes on this platform and need not be UTF-8, so they are converted before they
// enter the report text.
std::string display(const std::filesystem::path& path) { return net::utf8::lossy(net::as_bytes(path.native())); }

// ---- the report, line by line ----

class Report {
public:
    void line(std::string_view text) {
        text_.append(text);
        text_.push_back('\n');
    }
    // Puts an empty line between a section and what precedes it, but none at the very start of the
    // text. Callers therefore never add their own spacing.
    void section(std::string_view heading) {
        if (!text_.empty()) line("");
        line(heading);
    }
    // Moves the text out, so the report must not be used after this call.
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

// Follows NDEBUG, so it says whether assertions are compiled in, not how far the build was
// optimised.
const char* build_profile() {
#ifdef NDEBUG
    return "release";
#else
    return "debug";
#endif
}

void app_section(Report& report, const platform::PlatformFacts& facts) {
    report.section("## App");
    report.line(fmt::format("- Product: NERIM v{}", NERIM_VERSION));
    report.line(fmt::format("- Build profile: {}", build_profile()));
    report.line(fmt::format("- {}: {}", facts.shell_name, facts.shell_version));
    report.line(fmt::format("- Webview engine: {}", facts.webview_engine.value_or("unknown")));
    report.line(fmt::format("- OS / arch: {} / {}", facts.os, facts.arch));
}

// An unknown scale arrives as 0; the test avoids dividing by it and gives 0 instead of an
// infinity. A NaN scale also fails the test and gives 0.
double per_scale(double physical, double scale) { return scale > 0 ? physical / scale : 0; }

void window_section(Report& report, platform::Window* window) {
    report.section("## Window");
    if (window == nullptr) {
        report.line("- (main window not found)");
        return;
    }
    // A scale that cannot be read is printed as 0, and the logical size below then shows as 0x0
    // while the physical size stays right.
    const double scale = window->scale_factor().value_or(0);
    report.line(fmt::format("- Scale factor: {}", shortest(scale)));
    // The line is left out when the size cannot be read. At scale 1.25, an inner width of 1600
    // physical pixels shows as 1280 logical.
    if (const auto inner = window->inner_size())
        report.line(fmt::format("- Inner size: {}x{} physical ({}x{} logical)", inner->width, inner->height,
                                shortest(per_scale(inner->width, scale)), shortest(per_scale(inner->height, scale))));
    if (const auto position = window->outer_position())
        report.line(fmt::format("- Outer position: ({}, {})", position->x, position->y));
}

// Prints the recorded bounds, both as requested and as applied, without asking the webview.
// live_placement_section gives the live counterpart, so a difference between the two sections
// shows that the webview is not where it was last put.
void last_bounds_section(Report& report, const std::optional<state::LastContentBounds>& bounds) {
    report.section("## Last content-webview bounds");
    if (!bounds) {
        report.line("- (no content webview shown yet)");
        return;
    }
    const auto& b = *bounds;
    report.line(fmt::format("- Tab: {}  Visible: {}  Clamped: {}", b.tab_id, b.visible, b.clamped));
    report.line(fmt::format("- Requested [x,y,w,h]: [{}, {}, {}, {}]", one_decimal(b.requested_x),
                            one_decimal(b.requested_y), one_decimal(b.requested_width),
                            one_decimal(b.requested_height)));
    report.line(fmt::format("- Applied   [x,y,w,h]: [{}, {}, {}, {}]", one_decimal(b.applied_x),
                            one_decimal(b.applied_y), one_decimal(b.applied_width), one_decimal(b.applied_height)));
    report.line(fmt::format("- Scale factor: {}  Window logical: {}x{}", shortest(b.scale), shortest(b.window_width),
                            shortest(b.window_height)));
}

void live_placement_section(Report& report, const std::optional<state::LastContentBounds>& bounds,
                            const platform::PlatformFacts& facts, platform::Window* window) {
    report.section("## Actual webview placement (live)");
    // The tab of the last recorded bounds picks the webview: tab 7 is looked up as "content-7".
    // Without bounds the search result is set to end(), so both cases share the one test below.
    const auto found = bounds ? facts.webviews.find(fmt::format("content-{}", bounds->tab_id)) : facts.webviews.end();
    if (found == facts.webviews.end()) {
        report.line("- (no content webview to inspect)");
        return;
    }
    const auto& [position, size] = found->second;
    // The webview is known, but its position and size are optional on their own; both are needed
    // for the lines below.
    if (!position || !size) {
        report.line("- (could not read live position/size)");
        return;
    }
    // Unlike the window section, an unknown or non-positive scale counts as 1 here, so the logical
    // figures then equal the physical ones.
    double s = 1.0;
    if (window != nullptr)
        if (const auto scale = window->scale_factor(); scale && *scale > 0) s = *scale;
    const auto tab = bounds->tab_id;
    report.line(fmt::format("- Tab {}: position ({}, {}) physical = ({}, {}) logical", tab, position->x, position->y,
                            shortest(position->x / s), shortest(position->y / s)));
    report.line(fmt::format("- Tab {}: size {}x{} physical = {}x{} logical", tab, size->width, size->height,
                            shortest(size->width / s), shortest(size->height / s)));
}

void display_section(Report& report) {
    report.section("## Display environment");
    for (const char* name : DISPLAY_VARIABLES) {
        const char* value = std::getenv(name);
        // The report has to stay valid UTF-8, so a value with other bytes is shown as "(unset)"
        // too. A variable set to the empty string is usable and prints as nothing after the equals
        // sign.
        const bool usable = value != nullptr && net::utf8::is_valid(net::as_bytes(value));
        report.line(fmt::format("- {} = {}", name, usable ? value : "(unset)"));
    }
}

void client_section(Report& report, const nlohmann::json& client_info) {
    report.section("## Client (shell webview)");
    report.line("```json");
    // The page's data is printed as it came. dump throws when a string in it is not valid UTF-8;
    // the section then shows an empty object and the closing fence is still written.
    try {
        report.line(client_info.dump(2));
    } catch (const nlohmann::json::exception&) {
        report.line("{}");
    }
    report.line("```");
}

// ---- the log directory ----

struct LogEntry {
    std::string name;
    std::uint64_t size = 0;
    timespec modified{};
};

// The "nerim.log*" entries in listing order, whatever their kind; unreadable ones are skipped.
std::optional<std::vector<LogEntry>> list_log_entries(const std::filesystem::path& dir) {
    // The directory is closed on every way out of the function. When opendir fails the pointer is
    // null and the deleter is not run.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
    // A directory that cannot be opened gives no list at all, as opposed to an empty one; the
    // readers below treat both as no log files.
    if (!listing) return std::nullopt;
    std::vector<LogEntry> entries;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(log::LOG_FILE_PREFIX)) continue;
        struct stat info {};
        // Looks the name up relative to the open directory and describes a symbolic link itself,
        // not what it points to. An entry removed since it was listed fails here and is passed
        // over.
        if (::fstatat(::dirfd(listing.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // The name is copied because the buffer behind d_name may be overwritten by the next
        // readdir.
        entries.push_back({std::string(name), static_cast<std::uint64_t>(info.st_size), info.st_mtim});
    }
    return entries;
}

void logging_section(Report& report, const std::optional<log::LogStatus>& status,
                     const std::optional<std::vector<LogEntry>>& entries) {
    report.section("## Logging");
    // Without a recorded status the files found on disk are still listed below, since they come
    // from the directory itself.
    if (!status) {
        report.line("- (log status unrecorded \u2014 init_logging may not have run)");
    } else {
        report.line(fmt::format("- Log dir: {}", display(status->log_dir)));
        report.line(fmt::format("- Platform log dir resolved: {}",
                                status->platform_dir_resolved ? "yes" : "NO \u2014 fell back to temp dir"));
        report.line(status->dir_error ? fmt::format("- Log dir create FAILED: {}", *status->dir_error)
                                      : "- Log dir created/writable: yes");
        report.line(status->init_error ? fmt::format("- Logging outputs (file + stdout) FAILED: {} (no file layer -> "
                                                     "no log file)",
                                                     *status->init_error)
                                       : "- Logging outputs (file + stdout): initialized");
    }
    if (!entries || entries->empty()) {
        report.line("- Log files present: none");
        return;
    }
    // Sorts a copy, as the listing is shared with the tail section. Names ending in a
    // year-month-day date come out oldest first.
    auto sorted = *entries;
    std::ranges::sort(sorted, {}, [](const LogEntry& e) { return std::tie(e.name, e.size); });
    report.line("- Log files present:");
    for (const auto& entry : sorted) report.line(fmt::format("  - {} ({} bytes)", entry.name, entry.size));
}

// True only when a is strictly newer. Nanoseconds count only within the same second: 10 s + 5 ns
// is later than 10 s + 3 ns, but not than 11 s + 0 ns.
bool later(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

std::expected<std::string, std::string> read_whole(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail when the log file's own name is a symbolic link, so a link's
    // target is not copied into the report.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::strerror(errno));
    std::string bytes;
    std::array<char, 65536> buffer;
    while (true) {
        const auto n = ::read(fd, buffer.data(), buffer.size());
        // A signal that interrupts the read is no failure; the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved before close, which may set errno itself and so change the reported reason.
            const int error = errno;
            ::close(fd);
            return std::unexpected(std::strerror(error));
        }
        if (n == 0) break;
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Converted only once the whole file is read, so a character whose bytes fall across two reads
    // stays in one piece.
    return net::utf8::lossy(net::as_bytes(bytes));
}

// The last lines of `text`, without their line ends, joined by "\n".
std::string last_lines(std::string_view text, std::size_t count) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        // The "\r" is dropped only as part of a "\r\n" line end; on a last line without "\n" it is
        // kept as text.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    const auto first = lines.size() > count ? lines.size() - count : 0;
    std::string joined;
    for (auto i = first; i < lines.size(); ++i) {
        if (i > first) joined.push_back('\n');
        joined.append(lines[i]);
    }
    return joined;
}

// Picks the entry with the latest modification time, whatever its name says; on equal times the
// first one listed stays. Failures come back as text, so the caller's code block always has
// content.
std::string tail_text(const std::filesystem::path& dir, const std::optional<std::vector<LogEntry>>& entries) {
    const LogEntry* newest = nullptr;
    if (entries)
        for (const auto& entry : *entries)
            if (!newest || later(entry.modified, newest->modified)) newest = &entry;
    if (!newest) return "(no log file found)";
    const auto text = read_whole(dir / newest->name);
    if (!text) return fmt::format("(could not read log file: {})", text.error());
    return last_lines(*text, REPORT_TAIL_LINES);
}

void tail_section(Report& report, const std::filesystem::path& dir,
                  const std::optional<std::vector<LogEntry>>& entries) {
    report.section("## Recent logs (tail)");
    report.line("```");
    report.line(tail_text(dir, entries));
    report.line("```");
}

// ---- saving ----

// Written beside the old file and renamed over it, so a reader never sees half a report.
std::expected<std::filesystem::path, std::string> save_report(const std::filesystem::path& dir,
                                                              std::string_view markdown) {
    const auto target = dir / REPORT_FILE_NAME;
    // Replacing by rename would ignore a read-only report; refuse it as writing in place would.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
        return std::unexpected(std::strerror(errno));

    // The temporary file must be in the target's directory, because a rename is atomic only within
    // one file system. mkostemp replaces the X's in this string, so it later names the real file
    // for unlink and rename.
    std::string temp = (dir / (std::string(REPORT_FILE_NAME) + ".XXXXXX")).native();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::strerror(errno));
    // For failures while the descriptor is still open. The error code is passed by value, so it is
    // read before close and unlink can change errno.
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(std::string(std::strerror(error)));
    };
    // write may take only part of the data, so the loop goes on with what is left until nothing
    // remains.
    for (auto rest = markdown; !rest.empty();) {
        const auto n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Forces the data to disk before the rename, so that a crash soon after does not leave the
    // report's name on a file whose contents were never stored.
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        ::unlink(temp.c_str());
        return std::unexpected(std::string(std::strerror(errno)));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return std::unexpected(std::string(std::strerror(error)));
    }
    return target;
}

}  // namespace

// A braced list of pairs that each start with a string becomes a JSON object, not an array.
void to_json(nlohmann::ordered_json& out, const DiagnosticsReport& report) {
    out = {{"markdown", report.markdown}, {"saved_path", report.saved_path}};
}

std::string build_diagnostics_report(platform::Platform& app, state::AppState& state,
                                     const nlohmann::json& client_info) {
    return build_diagnostics_report(app, state, client_info, log::log_status());
}

std::string build_diagnostics_report(platform::Platform& app, state::AppState& state, const nlohmann::json& client_info,
                                     const std::optional<log::LogStatus>& log_status) {
    const auto facts = app.facts();
    // May be null when there is no main window; the two sections that take it check for that.
    auto* window = app.window("main");
    const auto log_dir = log::resolve_log_dir().path;
    // One listing serves both the logging and the tail section, so the file whose tail is shown
    // comes from the same list.
    const auto entries = list_log_entries(log_dir);

    Report report;
    report.line("# NERIM Diagnostics");
    app_section(report, facts);
    window_section(report, window);
    last_bounds_section(report, state.content_bounds.get());
    live_placement_section(report, state.content_bounds.get(), facts, window);
    display_section(report);
    client_section(report, client_info);
    logging_section(report, log_status, entries);
    tail_section(report, log_dir, entries);
    return report.take();
}

std::expected<DiagnosticsReport, std::string> collect_diagnostics(platform::Platform& app, state::AppState& state,
                                                                  const nlohmann::json& client_info) {
    auto markdown = build_diagnostics_report(app, state, client_info);
    // Logged after the report is built, so this event is not in the report's own log tail.
    log::info("nerim::diagnostics", "Diagnostics report collected ({} bytes)", markdown.size());
    const auto dir = log::resolve_log_dir();
    (void)log::create_log_dir(dir);  // a failure shows as the failed write below
    const auto saved = save_report(dir.path, markdown);
    if (!saved) return std::unexpected(saved.error());
    // The text is moved only after it has been saved, as save_report reads it through a view.
    return DiagnosticsReport{std::move(markdown), display(*saved)};
}

}  // namespace nerim::diagnostics
