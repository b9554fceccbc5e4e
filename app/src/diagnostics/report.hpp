// The diagnostics report: one Markdown text of what the back end and the shell page know about
// the running program, saved as "diagnostics.md" in the log directory.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "log/logging.hpp"

namespace nerim::platform {
class Platform;
}
namespace nerim::state {
struct AppState;
}

namespace nerim::diagnostics {

inline constexpr const char* REPORT_FILE_NAME = "diagnostics.md";
inline constexpr std::size_t REPORT_TAIL_LINES = 150;

// The environment variables that decide how the window is drawn, shown in the display section.
inline constexpr std::array DISPLAY_VARIABLES{"XDG_SESSION_TYPE",
                                              "XDG_CURRENT_DESKTOP",
                                              "WAYLAND_DISPLAY",
                                              "DISPLAY",
                                              "GDK_BACKEND",
                                              "GDK_SCALE",
                                              "GDK_DPI_SCALE",
                                              "QT_SCALE_FACTOR",
                                              "WEBKIT_DISABLE_COMPOSITING_MODE",
                                              "WEBKIT_DISABLE_DMABUF_RENDERER"};

struct DiagnosticsReport {
    std::string markdown;
    std::string saved_path;  // display form
};

// {"markdown": ..., "saved_path": ...}, in that order.
void to_json(nlohmann::ordered_json& out, const DiagnosticsReport& report);

// Never fails: every fact that cannot be had becomes a fixed text. `client_info` is whatever
// the page sent. The logging status is the recorded one unless given.
std::string build_diagnostics_report(platform::Platform& app, state::AppState& state,
                                     const nlohmann::json& client_info);
std::string build_diagnostics_report(platform::Platform& app, state::AppState& state, const nlohmann::json& client_info,
                                     const std::optional<log::LogStatus>& log_status);

// Builds the report and replaces "diagnostics.md" in the log directory with it (atomically).
// The error is the system's text of the failed write.
std::expected<DiagnosticsReport, std::string> collect_diagnostics(platform::Platform& app, state::AppState& state,
                                                                  const nlohmann::json& client_info);

}  // namespace nerim::diagnostics
