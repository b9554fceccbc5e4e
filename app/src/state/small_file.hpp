// The small files start-up reads, the user's settings and a test's endpoint tables, read one way:
// a regular file of bounded size, opened without blocking and checked on the open descriptor, so
// that a FIFO, a device or a directory in its place is a clear error, never a stall, a flood of
// bytes or an exception.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace nerim::state {

// Either file is a few lines; anything larger is not one.
inline constexpr std::size_t MAX_SMALL_FILE_BYTES = 64 * 1024;

// The whole text, or none when there is no file. A fault in words: "not a regular file",
// "larger than 65536 bytes", or the system's own text.
std::expected<std::optional<std::string>, std::string> read_small_file(const std::filesystem::path& file);

}  // namespace nerim::state
