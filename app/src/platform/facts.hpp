// What the window shell can tell about itself and the machine, for the diagnostics report.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/platform.hpp"

namespace nerim::platform {

// A child webview's place inside its window, in physical pixels.
struct WebviewPlacement {
    Result<Position> position;
    Result<Size> size;
};

struct PlatformFacts {
    std::string shell_name;                     // the window toolkit, "GTK"
    std::string shell_version;                  // "3.24.38"
    std::optional<std::string> webview_engine;  // "WebKitGTK 2.50.1"; none when it cannot be asked
    std::string os;                             // "linux"
    std::string arch;                           // "x86_64"
    // The child webviews of window "main", by label ("content-3").
    std::map<std::string, WebviewPlacement, std::less<>> webviews;
};

}  // namespace nerim::platform
