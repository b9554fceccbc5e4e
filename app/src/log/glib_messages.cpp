/*
 * Prefixes the domain to form the target, and copies the message only once the filter allows it.
 */
#include "log/glib_messages.hpp"

#include <string>

namespace nerim::log {

void write_glib_message(Level level, std::string_view domain, std::string_view message) {
    const auto target = domain.empty() ? std::string("glib") : "glib::" + std::string(domain);
    if (enabled(level, target)) write(level, target, std::string(message));
}

}  // namespace nerim::log
