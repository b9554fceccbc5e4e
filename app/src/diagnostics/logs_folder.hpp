// Showing the log directory in the desktop's file manager.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace nerim::diagnostics {

// Starts "xdg-open" with the directory as its only argument and does not wait for it (the
// child is reaped in the background). Error: "failed to open {dir}: {system text}".
std::expected<void, std::string> open_in_file_manager(const std::filesystem::path& dir);

// Creates the log directory if need be (a failure is left to the file manager to show), then
// opens it.
std::expected<void, std::string> open_logs_folder();

}  // namespace nerim::diagnostics
