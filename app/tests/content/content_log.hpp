// The content fetches' own log lines ("LEVEL nerim::content::…: message"), captured through the
// real logging front, which a test process installs once with DEBUG on for the content targets.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "diagnostics/log_outputs.hpp"

namespace nerim::content {

class ContentLog {
public:
    static ContentLog& get() {
        static ContentLog& log = *new ContentLog;
        return log;
    }

    bool installed() const { return installed_; }

    // The lines since the last call, each from its level on.
    std::vector<std::string> take() {
        std::vector<std::string> lines;
        std::istringstream text(stream_.str());
        stream_.str("");
        for (std::string line; std::getline(text, line);) {
            const auto level = line.find_first_not_of(' ', line.find(' '));
            if (line.find(" nerim::content::") != std::string::npos) lines.push_back(line.substr(level));
        }
        return lines;
    }

    std::string text() {
        std::string all;
        for (const auto& line : take()) all += line + "\n";
        return all;
    }

private:
    ContentLog() {
        log::OutputOptions options;
        options.filter = *log::LogFilter::parse("info,nerim::content=debug");
        options.terminal = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        options.colour = false;
        installed_ = log::install(std::make_unique<log::LogOutputs>(std::move(options))).has_value();
    }

    std::ostringstream stream_;
    bool installed_ = false;
};

}  // namespace nerim::content
