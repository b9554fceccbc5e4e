// The process's own log lines ("LEVEL target: message"), captured through the real logging
// front. A test process installs it once; the first caller's filter holds for the process.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "log/log_outputs.hpp"

namespace nerim::testkit {

class CapturedLog {
public:
    static CapturedLog& get(std::string_view filter = "info") {
        static CapturedLog& log = *new CapturedLog(filter);
        return log;
    }

    bool installed() const { return installed_; }

    // The lines since the last call, each from its level on; with `only`, just the lines that
    // contain it (e.g. " nerim::content::").
    std::vector<std::string> take(std::string_view only = {}) {
        std::vector<std::string> lines;
        std::istringstream text(stream_.str());
        stream_.str("");
        for (std::string line; std::getline(text, line);) {
            if (!only.empty() && line.find(only) == std::string::npos) continue;
            lines.push_back(line.substr(line.find_first_not_of(' ', line.find(' '))));
        }
        return lines;
    }

    // The lines of one target since the last call (all others dropped), as "LEVEL message".
    std::vector<std::string> take_of(std::string_view target) {
        const std::string marker = " " + std::string(target) + ": ";
        std::vector<std::string> lines;
        for (const auto& line : take(marker)) {
            const auto at = line.find(marker);
            lines.push_back(line.substr(0, at) + " " + line.substr(at + marker.size()));
        }
        return lines;
    }

    std::string text(std::string_view only = {}) {
        std::string all;
        for (const auto& line : take(only)) all += line + "\n";
        return all;
    }

private:
    explicit CapturedLog(std::string_view filter) {
        log::OutputOptions options;
        options.filter = *log::LogFilter::parse(std::string(filter));
        options.terminal = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        options.colour = false;
        installed_ = log::install(std::make_unique<log::LogOutputs>(std::move(options))).has_value();
    }

    std::ostringstream stream_;
    bool installed_ = false;
};

}  // namespace nerim::testkit
