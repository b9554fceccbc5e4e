// The file side of logging: a daily file named by the UTC date, written by one background
// thread that callers hand finished lines to without ever waiting for the disk.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

namespace nerim::log {

// "nerim.log.2026-12-14" for any time of that UTC day.
std::string daily_file_name(std::string_view prefix, std::chrono::system_clock::time_point time);

// Appends lines to "<prefix>.<UTC date>" in one directory. The file of a line is chosen by the
// line's own time, so the first line after UTC midnight starts the next day's file. Files are
// created 0600 and never opened through a symbolic link. A file that cannot be opened is
// reported once on `errors` and that day's lines are dropped.
class UtcDailyFile {
public:
    UtcDailyFile(std::filesystem::path dir, std::string prefix, std::FILE* errors = stderr);
    ~UtcDailyFile();
    UtcDailyFile(const UtcDailyFile&) = delete;
    UtcDailyFile& operator=(const UtcDailyFile&) = delete;

    void write(std::chrono::system_clock::time_point time, std::string_view line);

private:
    void open_for(const std::string& name);

    std::filesystem::path dir_;
    std::string prefix_;
    std::FILE* errors_;
    std::string name_;  // the file of the current day, open or failed
    int fd_ = -1;
};

// A bounded queue of lines drained by one thread into `destination`. `push` never waits for
// the destination: when the queue is full the line is dropped and counted.
class BackgroundWriter {
public:
    using Destination = std::function<void(std::chrono::system_clock::time_point, std::string_view)>;

    BackgroundWriter(Destination destination, std::size_t capacity);
    ~BackgroundWriter();  // writes what is queued, then ends the thread
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // False when the line was dropped (queue full or writer stopped).
    bool push(std::chrono::system_clock::time_point time, std::string line);
    // Waits until every line pushed before the call has reached the destination.
    void drain();
    // Writes what is queued and ends the thread; later lines are dropped.
    void stop();

    std::uint64_t dropped() const;

private:
    struct Line {
        std::chrono::system_clock::time_point time;
        std::string text;
    };

    void run();

    Destination destination_;
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Line> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    bool running_ = true;
    std::uint64_t dropped_ = 0;
    std::thread thread_;
};

// The spdlog face of the background writer: formats on the emitting thread, queues the line.
class QueueSink : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    explicit QueueSink(std::shared_ptr<BackgroundWriter> writer) : writer_(std::move(writer)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    std::shared_ptr<BackgroundWriter> writer_;
};

}  // namespace nerim::log
