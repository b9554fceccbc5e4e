// The one line format of the file and the terminal:
// "2026-12-14T09:05:03.000042Z  INFO nerim::commands: message".
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/formatter.h>

#include "log/log.hpp"

namespace nerim::log {

// The UTC time with microseconds, the level right-aligned in five columns, the target, a colon
// and the message, ending in a line break. With colour the time and target are dimmed and the
// level is coloured by severity (ANSI codes). The message's control characters (C0, DEL, C1)
// and bytes that are not UTF-8 are written as escapes ("\n", "\x1b", "\u0085", "\xff"): every
// event is one line, and the only colour codes are the line's own.
std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                        std::string_view message, bool colour);

spdlog::level::level_enum to_spdlog(Level level);
Level from_spdlog(spdlog::level::level_enum level);

// Lets spdlog sinks write our line: the logger's name is the event's target.
class LineFormatter : public spdlog::formatter {
public:
    explicit LineFormatter(bool colour) : colour_(colour) {}

    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;

private:
    bool colour_;
};

}  // namespace nerim::log
