/*
 * Writes finished log lines to one file per UTC day on a thread of their own. QueueSink pushes a
 * line with its event time into BackgroundWriter's bounded queue, and run hands lines one by one
 * to the destination, with the mutex released. UtcDailyFile does no locking itself, so its calls
 * must not overlap.
 */
#include "log/log_file.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace nerim::log {

std::string daily_file_name(std::string_view prefix, std::chrono::system_clock::time_point time) {
    // Rounded down explicitly, so that times before 1970 also fall in the right second.
    const std::time_t whole = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm utc{};
    gmtime_r(&whole, &utc);
    // tm counts years from 1900 and months from 0: 126 and 11 stand for 2026-12.
    return fmt::format("{}.{:04}-{:02}-{:02}", prefix, utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
}

UtcDailyFile::UtcDailyFile(std::filesystem::path dir, std::string prefix, std::FILE* errors)
    : dir_(std::move(dir)), prefix_(std::move(prefix)), errors_(errors) {}

UtcDailyFile::~UtcDailyFile() {
    if (fd_ >= 0) ::close(fd_);
}

void UtcDailyFile::write(std::chrono::system_clock::time_point time, std::string_view line) {
    const auto name = daily_file_name(prefix_, time);
    if (name != name_) open_for(name);
    while (fd_ >= 0 && !line.empty()) {
        const auto written = ::write(fd_, line.data(), line.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        line.remove_prefix(static_cast<std::size_t>(written));
    }
}

void UtcDailyFile::open_for(const std::string& name) {
    if (fd_ >= 0) ::close(fd_);
    // Recorded before the open is tried, so a failed day is not retried and reported for each
    // line.
    name_ = name;
    const auto path = dir_ / name;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) std::fprintf(errors_, "NERIM: failed to open log file %s: %s\n", path.c_str(), std::strerror(errno));
}

// The thread member is declared last, so everything run uses is initialised before it starts.
BackgroundWriter::BackgroundWriter(Destination destination, std::size_t capacity)
    : destination_(std::move(destination)), capacity_(capacity), thread_([this] { run(); }) {}

BackgroundWriter::~BackgroundWriter() { stop(); }

bool BackgroundWriter::push(std::chrono::system_clock::time_point time, std::string line) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || queue_.size() >= capacity_) {
            ++dropped_;
            return false;
        }
        queue_.push_back({time, std::move(line)});
    }
    wake_.notify_one();
    return true;
}

void BackgroundWriter::drain() {
    std::unique_lock lock(mutex_);
    // The busy flag covers a line already taken off the queue but not yet written. The running
    // flag ends the wait once the thread is gone.
    idle_.wait(lock, [this] { return (queue_.empty() && !busy_) || !running_; });
}

void BackgroundWriter::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    // Joining is skipped on a repeated call, and on the writer's own thread, which would otherwise
    // wait for itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::uint64_t BackgroundWriter::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void BackgroundWriter::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) break;  // stopping, and everything is written
        // One line at a time, so that the queue's bound is the bound of what waits in memory.
        auto line = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        // Released during the write, so push never waits for the disk.
        lock.unlock();
        destination_(line.time, line.text);
        lock.lock();
        busy_ = false;
        idle_.notify_all();
    }
    running_ = false;
    idle_.notify_all();
}

void QueueSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    writer_->push(msg.time, fmt::to_string(line));
}

}  // namespace nerim::log
