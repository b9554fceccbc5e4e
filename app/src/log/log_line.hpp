// The one line format of the file and the terminal:
// "2026-12-14T09:05:03.000042Z  INFO nerim::commands: message".
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/formatter.h>

#include "log/log.hpp"

namespace nerim::log {

// A message is cut to this many bytes (and "…"): a line is read by a person, and no peer's text
// of any size makes the file grow by more than this a line.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 4096;

// The UTC time with microseconds, the level right-aligned in five columns, the target, a colon
// and the message, ending in a line break. With colour the time and target are dimmed and the
// level is coloured by severity (ANSI codes). The message is cut to MAX_MESSAGE_BYTES; its control
// characters (C0, DEL, C1), the line and paragraph separators, the bidirectional controls and
// bytes that are not UTF-8 are written as escapes ("\n", "\x1b", "\u0085", "\u202e", "\xff"):
// every event is one line, shown in the order it was written, and the only colour codes are the
// line's own.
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
