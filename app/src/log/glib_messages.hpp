// The portable half of taking GLib's messages into the program's log (the GTK platform layer
// installs GLib's writer and hands each message here): GLib, GTK and the web engine log under
// their log domains, which become targets of their own.
#pragma once

#include <string_view>

#include "log/log.hpp"

namespace nerim::log {

// Writes one message under the target "glib::<domain>" ("glib" without a domain), through the
// same filter as the program's own events.
void write_glib_message(Level level, std::string_view domain, std::string_view message);

}  // namespace nerim::log
