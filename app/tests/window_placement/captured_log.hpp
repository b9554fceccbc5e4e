// The process's own log lines ("LEVEL target: message"), captured through the real logging
// front, which a test process installs once.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "diagnostics/log_outputs.hpp"

namespace nerim::window_placement {

// Captures the process's log output in memory so that a test can compare whole lines. The first
// get() builds the single instance and installs its stream as the logging output. take() hands
// over what was written since the last take() and empties the stream, so a test calls it once at
// the start to drop earlier lines.
class CapturedLog {
public:
    static CapturedLog& get() {
        // Never deleted, so the stream that the installed sink writes to lasts until the process
        // ends.
        static CapturedLog& log = *new CapturedLog;
        return log;
    }
    std::vector<std::string> take() {
        std::vector<std::string> lines;
        std::istringstream text(stream_.str());
        stream_.str("");
        for (std::string line; std::getline(text, line);) {
            // Drops the first space-separated field and the spaces after it: "T  INFO a: b"
            // becomes "INFO a: b".
            const auto level = line.find_first_not_of(' ', line.find(' '));
            lines.push_back(line.substr(level));
        }
        return lines;
    }

private:
    CapturedLog() {
        log::OutputOptions options;
        options.filter = *log::LogFilter::parse("info");
        options.terminal = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        options.colour = false;
        (void)log::install(std::make_unique<log::LogOutputs>(std::move(options)));
    }
    std::ostringstream stream_;
};

}  // namespace nerim::window_placement
