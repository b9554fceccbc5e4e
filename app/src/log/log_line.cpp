#include "log/log_line.hpp"

#include <algorithm>
#include <cstdint>
#include <ctime>

#include <fmt/format.h>

#include "outside_json/outside_json.hpp"

namespace nerim::log {
namespace {

constexpr std::string_view DIM = "\x1b[2m";
constexpr std::string_view RESET = "\x1b[0m";

std::string_view level_field(Level level) {
    switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return " WARN";
    case Level::Info: return " INFO";
    case Level::Debug: return "DEBUG";
    }
    return "TRACE";
}

std::string_view level_colour(Level level) {
    switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    }
    return "\x1b[35m";
}

std::string utc_timestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto micros = floor<microseconds>(time);
    const auto seconds = floor<std::chrono::seconds>(micros);
    const std::time_t whole = system_clock::to_time_t(seconds);
    std::tm utc{};
    gmtime_r(&whole, &utc);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec, (micros - seconds).count());
}

// The length of the well-formed UTF-8 sequence at the front of `text` (the byte ranges of the
// Unicode standard's table of well-formed sequences), or 0 when there is none.
std::size_t utf8_sequence(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the second byte's range; every later one is 80..BF
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;   // no overlong form
        if (lead == 0xed) high = 0x9f;  // no surrogate
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;   // no overlong form
        if (lead == 0xf4) high = 0x8f;  // nothing past U+10FFFF
    }
    if (length == 0 || text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((byte(i) & 0xc0) != 0x80) return 0;
    return length;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The code point of a well-formed sequence of two or three bytes (the only lengths that follow).
char32_t code_point(std::string_view sequence) {
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(sequence[i])); };
    if (sequence.size() == 2) return (byte(0) & 0x1f) << 6 | (byte(1) & 0x3f);
    return (byte(0) & 0x0f) << 12 | (byte(1) & 0x3f) << 6 | (byte(2) & 0x3f);
}

// Characters written as "\uXXXX": the C1 controls (U+0080..U+009F); the line and paragraph
// separators (U+2028, U+2029), which some viewers break a line at; and the bidirectional
// embeddings, overrides and isolates (U+202A..U+202E, U+2066..U+2069), which make a viewer show
// the rest of the line in another order than it was written.
bool escaped_as_code_point(std::string_view sequence) {
    if (sequence.size() != 2 && sequence.size() != 3) return false;
    const char32_t c = code_point(sequence);
    return (c >= 0x80 && c <= 0x9f) || (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: out += fmt::format("\\x{:02x}", c);
    }
}

// A value from outside (a peer's error text, a typed path, a page's title) is written with its
// control characters (C0, DEL and C1), the separators and bidirectional controls above and any
// byte that is not UTF-8 escaped: it can neither start a line of its own in the file, nor send
// the terminal a colour or a cursor move, nor show the line in a misleading order. Text without
// them, ASCII or well-formed UTF-8, is written unchanged.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto lead = static_cast<unsigned char>(text.front());
        const std::size_t length = lead < 0x80 ? 1 : utf8_sequence(text);
        const auto sequence = text.substr(0, std::max<std::size_t>(length, 1));
        if (length == 0 || is_control(lead)) append_escape(out, lead);
        else if (escaped_as_code_point(sequence))
            out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(code_point(sequence)));
        else out += sequence;
        text.remove_prefix(sequence.size());
    }
    return out;
}

}  // namespace

std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                        std::string_view message, bool colour) {
    const auto stamp = utc_timestamp(time);
    const auto text = escaped(outside_json::bounded(message, MAX_MESSAGE_BYTES));
    if (!colour) return fmt::format("{} {} {}: {}\n", stamp, level_field(level), target, text);
    return fmt::format("{}{}{} {}{}{} {}{}:{} {}\n", DIM, stamp, RESET, level_colour(level), level_field(level), RESET,
                       DIM, target, RESET, text);
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    }
    return spdlog::level::trace;
}

Level from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err: return Level::Error;
    case spdlog::level::warn: return Level::Warn;
    case spdlog::level::info: return Level::Info;
    default: return Level::Debug;
    }
}

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    const std::string_view message(msg.payload.data(), msg.payload.size());
    const auto line = format_line(msg.time, from_spdlog(msg.level), target, message, colour_);
    dest.append(line.data(), line.data() + line.size());
}

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const { return std::make_unique<LineFormatter>(colour_); }

}  // namespace nerim::log
