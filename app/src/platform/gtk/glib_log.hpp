// GLib, GTK and WebKit report through GLib's logging; this sends their messages to our log.
#pragma once

namespace nerim::platform::gtk {

// Installs the process's GLib log writer, before the toolkit starts; later calls do nothing. Messages get the
// target "glib::<domain>" ("glib::Gtk", "glib::GLib-GObject") and pass the same filter.
void route_glib_messages_to_log();

}  // namespace nerim::platform::gtk
