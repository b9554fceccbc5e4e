/*
 * Installs one process-wide GLib log writer that turns each structured message into a call to the
 * application's log. The writer picks the domain and text out of the fields, maps the flags to a
 * level and reports the message as handled.
 */
#include "platform/gtk/glib_log.hpp"

#include <mutex>
#include <string_view>

#include <glib.h>

#include "log/glib_messages.hpp"

namespace nerim::platform::gtk {
namespace {

// The flags are a bit mask, so the most severe bit is tested first; debug and custom levels fall
// through to Debug.
nerim::log::Level level_of(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return nerim::log::Level::Error;
    if (flags & G_LOG_LEVEL_WARNING) return nerim::log::Level::Warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return nerim::log::Level::Info;
    return nerim::log::Level::Debug;
}

std::string_view field_text(const GLogField& field) {
    const auto* text = static_cast<const char*>(field.value);
    if (text == nullptr) return {};
    // GLib marks nul-terminated text with a negative length; otherwise the length counts and no
    // terminator is assumed.
    return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_to_log(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
    // Both stay empty when their field is absent.
    std::string_view domain;
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
        const std::string_view key = fields[i].key;
        if (key == "GLIB_DOMAIN") domain = field_text(fields[i]);
        else if (key == "MESSAGE") message = field_text(fields[i]);
    }
    nerim::log::write_glib_message(level_of(flags), domain, message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_messages_to_log() {
    // GLib aborts on a second writer; start-up and tests may both ask.
    static std::once_flag once;
    std::call_once(once, [] { g_log_set_writer_func(write_to_log, nullptr, nullptr); });
}

}  // namespace nerim::platform::gtk
