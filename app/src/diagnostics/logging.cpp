// Until the logging set-up lands, events go to standard error unfiltered above DEBUG.
#include "diagnostics/log.hpp"

#include <cstdio>

namespace nerim::log {

bool enabled(Level level, std::string_view) { return level != Level::Debug; }

void write(Level level, std::string_view target, std::string message) {
    static constexpr const char* names[] = {"ERROR", " WARN", " INFO", "DEBUG"};
    std::fprintf(stderr, "%s %.*s: %s\n", names[static_cast<int>(level)], static_cast<int>(target.size()),
                 target.data(), message.c_str());
}

}  // namespace nerim::log
