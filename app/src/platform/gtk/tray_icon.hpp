// The tray icon behind the platform seam: an Ayatana AppIndicator where the desktop has an
// indicator host, else a status icon of the toolkit's own.
#pragma once

#include <memory>

#include "platform/platform.hpp"

namespace nerim::platform::gtk {

class TrayIcon {
public:
    static Result<std::unique_ptr<TrayIcon>> build(Tray tray);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    struct Impl;

private:
    explicit TrayIcon(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace nerim::platform::gtk
