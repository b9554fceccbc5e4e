// Showing the log directory in the desktop's file manager.
//
// The opener ("xdg-open") says with its exit status whether a program took the directory, so a
// failure is reported with its reason (the status's meaning and the opener's own last line of
// error output) instead of claiming the folder was opened. The wait holds no thread: the child's
// end is awaited on the runtime. An opener that is still running after a few seconds has handed
// the folder to a program that stays (a file manager started in its place): that counts as
// opened, and the child is still collected whenever it ends.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "net/runtime.hpp"

namespace nerim::diagnostics {

// Long enough for xdg-open to try every method it knows on a loaded machine.
inline constexpr std::chrono::milliseconds OPENER_WAIT_LIMIT{5000};

// Errors are "failed to open {dir}: " and the reason: "xdg-open was not found on the PATH …" when
// there is no opener, "could not start xdg-open: {system text}" when it cannot be started, and
// "xdg-open {how it ended} ({meaning}): {its last line of error output}" when it ends
// unsuccessfully.
net::Task<std::expected<void, std::string>> open_in_file_manager(
    std::filesystem::path dir, std::chrono::milliseconds wait_limit = OPENER_WAIT_LIMIT);

// Creates the log directory if need be (a failure is left to the file manager to show), then
// opens it.
net::Task<std::expected<void, std::string>> open_logs_folder();

}  // namespace nerim::diagnostics
