// Which events pass: a default level and per-target levels, read from the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.hpp"

namespace nerim::log {

// How verbose a target may be; an event passes when its level is at most this verbose.
enum class Threshold { Off, Error, Warn, Info, Debug, Trace };

// Directives separated by commas: a bare level sets the default ("debug"), "target=level"
// sets a target and every module below it ("nerim::resolver=debug" covers
// "nerim::resolver::ens"); the most specific target wins. Levels: off, error, warn, info,
// debug, trace, in any case. Without a bare level the default stays "info".
class LogFilter {
public:
    LogFilter() = default;  // "info"

    // None when any directive cannot be read.
    static std::optional<LogFilter> parse(std::string_view text);
    // The filter of the environment variable's value: unset, empty or unreadable is "info".
    static LogFilter from_env(const char* value);

    Threshold threshold(std::string_view target) const;
    bool allows(Level level, std::string_view target) const;
    // The most verbose threshold any target can have, for libraries that filter before us.
    Threshold most_verbose() const;

private:
    struct Directive {
        std::string target;
        Threshold threshold;
    };

    Threshold default_ = Threshold::Info;
    std::vector<Directive> directives_;
};

}  // namespace nerim::log
