/*
 * Sends each event to a spdlog logger for its target, made on first use over the sinks the
 * constructor set up. The loggers share those sinks but carry their own levels, taken from the
 * filter. The free functions reach one process-wide object through an atomic pointer that
 * `install` sets once; until then `enabled` answers false and `write` drops the event.
 */
#include "log/log_outputs.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "log/log_line.hpp"

namespace nerim::log {
namespace {

// A spdlog logger passes messages at or above its level, so Warn lets warnings and errors through
// and Off stops them all.
spdlog::level::level_enum spdlog_level(Threshold threshold) {
    switch (threshold) {
    case Threshold::Off: return spdlog::level::off;
    case Threshold::Error: return spdlog::level::err;
    case Threshold::Warn: return spdlog::level::warn;
    case Threshold::Info: return spdlog::level::info;
    case Threshold::Debug: return spdlog::level::debug;
    case Threshold::Trace: return spdlog::level::trace;
    }
    return spdlog::level::off;
}

std::atomic<LogOutputs*> process_outputs{nullptr};

}  // namespace

LogOutputs::LogOutputs(OutputOptions options) : options_(std::move(options)) {
    if (options_.terminal) {
        options_.terminal->set_formatter(std::make_unique<LineFormatter>(options_.colour));
        sinks_.push_back(options_.terminal);
    }
    if (options_.file_dir) {
        auto file = std::make_shared<UtcDailyFile>(*options_.file_dir, options_.file_prefix, options_.errors);
        // The callback shares ownership of the file, which therefore stays open to it after this
        // constructor returns.
        writer_ = std::make_shared<BackgroundWriter>(
            [file](std::chrono::system_clock::time_point time, std::string_view line) { file->write(time, line); },
            options_.queue_capacity);
        auto queue = std::make_shared<QueueSink>(writer_);
        queue->set_formatter(std::make_unique<LineFormatter>(false));
        sinks_.push_back(std::move(queue));
    }
}

LogOutputs::~LogOutputs() { stop(); }

bool LogOutputs::enabled(Level level, std::string_view target) const { return options_.filter.allows(level, target); }

void LogOutputs::write(Level level, std::string_view target, std::string message) {
    // The logger's own level filters here too, so an event below the target's threshold is dropped
    // even if the caller did not ask `enabled` first.
    logger_for(target)->log(options_.clock(), spdlog::source_loc{}, to_spdlog(level), message);
}

// Known targets need only the shared lock. Two threads may both miss and build a logger for the
// same target; `try_emplace` keeps the first, and both get that one.
std::shared_ptr<spdlog::logger> LogOutputs::logger_for(std::string_view target) {
    {
        std::shared_lock lock(loggers_mutex_);
        if (const auto found = loggers_.find(target); found != loggers_.end()) return found->second;
    }
    auto logger = std::make_shared<spdlog::logger>(std::string(target), sinks_.begin(), sinks_.end());
    logger->set_level(spdlog_level(options_.filter.threshold(target)));
    std::unique_lock lock(loggers_mutex_);
    return loggers_.try_emplace(std::string(target), std::move(logger)).first->second;
}

void LogOutputs::drain() {
    if (writer_) writer_->drain();
}

void LogOutputs::stop() {
    if (writer_) writer_->stop();
}

std::expected<void, std::string> install(std::unique_ptr<LogOutputs> outputs) {
    LogOutputs* expected = nullptr;
    if (!process_outputs.compare_exchange_strong(expected, outputs.get()))
        return std::unexpected("a process-wide logger is already installed");
    // Lives as long as the process: threads may log until the very end.
    outputs.release();
    // Only the writer is stopped: the object stays allocated, so a thread that logs during exit
    // still finds a valid pointer.
    std::atexit([] { process_outputs.load()->stop(); });
    return {};
}

LogOutputs* installed() { return process_outputs.load(std::memory_order_acquire); }

bool enabled(Level level, std::string_view target) {
    const auto* outputs = installed();
    return outputs != nullptr && outputs->enabled(level, target);
}

void write(Level level, std::string_view target, std::string message) {
    if (auto* outputs = installed()) outputs->write(level, target, std::move(message));
}

}  // namespace nerim::log
