/*
 * Prepares logging at start-up: picks a directory from the environment, creates it, installs the
 * outputs and records the outcome. Each step passes its failure on as data instead of ending the
 * set-up, so a directory that cannot be made costs only the file output. The recorded status is
 * shared between threads under a mutex.
 */
#include "log/logging.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "log/log.hpp"
#include "log/log_outputs.hpp"

namespace nerim::log {
namespace {

constexpr std::string_view TARGET = "nerim::diagnostics";

// Unset, empty and relative values all give none, so the caller moves on to its next choice.
std::optional<std::filesystem::path> absolute_env_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

// The user id keeps the directories of different users apart: user 1000 gets "nerim-logs-1000".
// The error code overload returns an empty path on failure rather than throwing.
std::filesystem::path fallback_log_dir() {
    std::error_code ignored;
    auto temp = std::filesystem::temp_directory_path(ignored);
    if (temp.empty()) temp = "/tmp";
    return temp / fmt::format("nerim-logs-{}", ::geteuid());
}

// Call this straight after the failing system call, before another one can overwrite `errno`.
std::string system_error_text() { return std::strerror(errno); }

// The fallback lives in a directory every user can write to: use it only when it is our own
// directory and nobody else can read or plant files in it.
std::expected<void, std::string> make_private_dir(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    // An existing entry is accepted for now; the checks below decide whether it can be used.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(system_error_text());
    struct stat info {};
    // `lstat` describes a symbolic link itself, not its destination, so a link placed at this path
    // fails the directory test.
    if (::lstat(path.c_str(), &info) != 0) return std::unexpected(system_error_text());
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return std::unexpected(fmt::format("{} is not a directory of this user", path.string()));
    // 077 selects the group and other permission bits: 0755 leaves 055 and is tightened, 0700
    // leaves 0 and is kept. The owner is checked first, so another user's directory is refused
    // before any change of mode.
    if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return std::unexpected(system_error_text());
    return {};
}

std::mutex status_mutex;
std::optional<LogStatus> recorded_status;

void record(const LogStatus& status) {
    std::lock_guard lock(status_mutex);
    if (!recorded_status) recorded_status = status;
}

}  // namespace

LogDir resolve_log_dir() {
    if (auto state = absolute_env_path("XDG_STATE_HOME")) return {*state / "ai.nerim.browser" / "logs", true};
    if (auto home = absolute_env_path("HOME")) return {*home / ".local" / "state" / "ai.nerim.browser" / "logs", true};
    return {fallback_log_dir(), false};
}

std::expected<void, std::string> create_log_dir(const LogDir& dir) {
    if (!dir.from_platform) return make_private_dir(dir.path);
    std::error_code ec;
    std::filesystem::create_directories(dir.path, ec);
    if (ec) return std::unexpected(ec.message());
    return {};
}

LogEnvironment LogEnvironment::from_process() {
    LogEnvironment environment;
    environment.dir = resolve_log_dir();
    if (const char* filter = std::getenv("SPDLOG_LEVEL")) environment.filter = filter;
    const char* no_color = std::getenv("NO_COLOR");
    environment.colour = no_color == nullptr || no_color[0] == '\0';
    environment.terminal = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    return environment;
}

LogStatus init_logging() { return init_logging(LogEnvironment::from_process()); }

LogStatus init_logging(LogEnvironment environment) {
    // A reference into the by-value parameter, valid until the function returns; `options` takes
    // its own copy of the path.
    const auto& dir = environment.dir.path;
    LogStatus status;
    status.log_dir = dir;
    status.platform_dir_resolved = environment.dir.from_platform;

    if (auto created = create_log_dir(environment.dir); !created) {
        status.dir_error = created.error();
        fmt::print(environment.errors, "NERIM: failed to create log dir {}: {}\n", dir.string(), created.error());
    }

    log::OutputOptions options;
    options.filter = log::LogFilter::from_env(environment.filter ? environment.filter->c_str() : nullptr);
    options.terminal = environment.terminal;
    options.colour = environment.colour;
    options.errors = environment.errors;
    // Without a directory `file_dir` stays empty, and LogOutputs then creates neither a file nor a
    // writer.
    if (!status.dir_error) options.file_dir = dir;

    // On failure the outputs installed earlier remain in place, and the new ones are destroyed.
    if (auto installed = log::install(std::make_unique<log::LogOutputs>(std::move(options))); !installed) {
        status.init_error = installed.error();
        fmt::print(environment.errors, "NERIM: failed to install the logging outputs ({}); file logging inactive\n",
                   installed.error());
    }
    // On a repeated call the returned status describes this call, while `log_status` still gives
    // the first.
    record(status);

    // Logged after the install, because an event written before it has no outputs to go to.
    if (!status.platform_dir_resolved)
        log::warn(TARGET, "platform log directory unavailable; logging to the fallback directory {}", dir.string());
    log::info(TARGET, "NERIM logging initialized (dir: {})", dir.string());
    return status;
}

std::optional<LogStatus> log_status() {
    std::lock_guard lock(status_mutex);
    return recorded_status;
}

}  // namespace nerim::log
