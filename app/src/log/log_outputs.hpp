// The composition behind the logging front: one filter over a terminal output written on the
// emitting thread and a file output written by the background writer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>

#include "log/log.hpp"
#include "log/log_file.hpp"
#include "log/log_filter.hpp"

namespace nerim::log {

struct OutputOptions {
    LogFilter filter;
    spdlog::sink_ptr terminal;  // standard output in the program; none for no terminal output
    bool colour = true;         // colour codes on the terminal output only
    std::optional<std::filesystem::path> file_dir;  // none: no file output
    std::string file_prefix = "nerim.log";
    std::size_t queue_capacity = 128000;
    std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
    std::FILE* errors = stderr;  // where the file output reports a file it cannot open
};

class LogOutputs {
public:
    explicit LogOutputs(OutputOptions options);
    ~LogOutputs();
    LogOutputs(const LogOutputs&) = delete;
    LogOutputs& operator=(const LogOutputs&) = delete;

    bool enabled(Level level, std::string_view target) const;
    void write(Level level, std::string_view target, std::string message);

    // Waits until every line written so far is in its file.
    void drain();
    // Writes what is queued and ends the background writer; later lines reach the terminal only.
    void stop();

    const LogFilter& filter() const { return options_.filter; }

private:
    std::shared_ptr<spdlog::logger> logger_for(std::string_view target);

    OutputOptions options_;
    std::shared_ptr<BackgroundWriter> writer_;
    std::vector<spdlog::sink_ptr> sinks_;
    mutable std::shared_mutex loggers_mutex_;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers_;  // one per target
};

// Makes `outputs` the destination of the logging front for the rest of the process; the file
// output is drained at exit. Fails, leaving the installed one, when one is already installed.
std::expected<void, std::string> install(std::unique_ptr<LogOutputs> outputs);

// The installed outputs, or null before `install`.
LogOutputs* installed();

}  // namespace nerim::log
