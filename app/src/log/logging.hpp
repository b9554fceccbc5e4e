// Logging set-up: the log directory, the outputs installed once at start-up, and the record of
// how that went, which the diagnostics report reads.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <spdlog/common.h>

namespace nerim::log {

inline constexpr const char* LOG_FILE_PREFIX = "nerim.log";

struct LogDir {
    std::filesystem::path path;
    // False when the fallback under the system temporary directory is used.
    bool from_platform = false;
};

// "$XDG_STATE_HOME/ai.nerim.browser/logs" ($HOME/.local/state when XDG_STATE_HOME is unset or
// not absolute). Without a usable HOME either: "nerim-logs-<uid>" in the system temporary
// directory, private to this user because that directory is shared.
LogDir resolve_log_dir();

// Creates the directory and its missing parents. The fallback directory must also be a real
// directory owned by this user; it is made 0700.
std::expected<void, std::string> create_log_dir(const LogDir& dir);

struct LogStatus {
    std::filesystem::path log_dir;
    bool platform_dir_resolved = false;
    std::optional<std::string> dir_error;   // creating the directory failed
    std::optional<std::string> init_error;  // installing the outputs failed
};

// What the set-up reads from the process; `from_process` is the real one.
struct LogEnvironment {
    LogDir dir;
    std::optional<std::string> filter;  // SPDLOG_LEVEL
    bool colour = true;                 // false when NO_COLOR is non-empty
    spdlog::sink_ptr terminal;          // standard output
    std::FILE* errors = stderr;         // for the set-up's own "NERIM: " lines

    static LogEnvironment from_process();
};

// Installs the outputs for the whole process and records the status (the first record stays).
// Never fails: trouble is reported on `errors` and in the returned status.
LogStatus init_logging();
LogStatus init_logging(LogEnvironment environment);

// The recorded status, or none before `init_logging`.
std::optional<LogStatus> log_status();

}  // namespace nerim::log
