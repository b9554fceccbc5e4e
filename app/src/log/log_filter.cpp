/*
 * Decides which log events pass, from a comma-separated text of thresholds. With
 * "warn,nerim::net=debug", an event under nerim::net::cid passes up to debug and one under any
 * other target up to warn. parse builds the filter; threshold finds the rule for a target, and
 * allows compares an event's level with it.
 */
#include "log/log_filter.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "ascii/ascii.hpp"

namespace nerim::log {
namespace {

constexpr std::string_view BLANKS = " \t\r\n";

std::optional<Threshold> parse_threshold(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, Threshold>, 6> names{{
        {"off", Threshold::Off},
        {"error", Threshold::Error},
        {"warn", Threshold::Warn},
        {"info", Threshold::Info},
        {"debug", Threshold::Debug},
        {"trace", Threshold::Trace},
    }};
    for (const auto& [name, threshold] : names)
        if (ascii::equal_ignoring_case(text, name)) return threshold;
    return std::nullopt;
}

// Targets with inner blanks are refused, so "a b=info" makes the whole text invalid.
bool valid_target(std::string_view target) {
    return !target.empty() && target.find_first_of(" \t=") == std::string_view::npos;
}

// "nerim::net" covers "nerim::net" and "nerim::net::cid", not "nerim::network".
bool covers(std::string_view directive, std::string_view target) {
    if (!target.starts_with(directive)) return false;
    const auto rest = target.substr(directive.size());
    return rest.empty() || rest.starts_with("::");
}

Threshold threshold_of(Level level) {
    switch (level) {
    case Level::Error: return Threshold::Error;
    case Level::Warn: return Threshold::Warn;
    case Level::Info: return Threshold::Info;
    case Level::Debug: return Threshold::Debug;
    }
    // Reached only by a value outside the enum; it then needs the most verbose threshold.
    return Threshold::Trace;
}

}  // namespace

// A single bad item rejects the whole text, while empty items are skipped. A later bare threshold
// replaces an earlier one.
std::optional<LogFilter> LogFilter::parse(std::string_view text) {
    LogFilter filter;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const auto item = ascii::trim(text.substr(0, comma), BLANKS);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (item.empty()) continue;

        // Splits at the first equals sign, so "a=b=info" fails because "b=info" is no threshold.
        const auto equals = item.find('=');
        if (equals == std::string_view::npos) {
            const auto threshold = parse_threshold(item);
            if (!threshold) return std::nullopt;
            filter.default_ = *threshold;
            continue;
        }
        const auto target = ascii::trim(item.substr(0, equals), BLANKS);
        const auto threshold = parse_threshold(ascii::trim(item.substr(equals + 1), BLANKS));
        if (!valid_target(target) || !threshold) return std::nullopt;
        // Keeps one directive per target, the last one given.
        std::erase_if(filter.directives_, [&](const Directive& d) { return d.target == target; });
        filter.directives_.push_back({std::string(target), *threshold});
    }
    return filter;
}

LogFilter LogFilter::from_env(const char* value) {
    if (value == nullptr) return {};
    return parse(value).value_or(LogFilter{});
}

// The longest covering directive wins, whatever the order; equal lengths cannot tie, since targets
// are unique.
Threshold LogFilter::threshold(std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& directive : directives_)
        if (covers(directive.target, target) && (!best || directive.target.size() > best->target.size()))
            best = &directive;
    return best ? best->threshold : default_;
}

// Relies on Threshold values rising with verbosity, as most_verbose does.
bool LogFilter::allows(Level level, std::string_view target) const { return threshold_of(level) <= threshold(target); }

// An upper bound over all targets: "warn,nerim::net=debug" gives debug.
Threshold LogFilter::most_verbose() const {
    auto most = default_;
    for (const auto& directive : directives_) most = std::max(most, directive.threshold);
    return most;
}

}  // namespace nerim::log
