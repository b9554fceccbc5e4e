// A Node.js script of the tests (tests/**.mjs) run as a child process. Its standard input is held
// open while it should run: the scripts end when it closes. The first JSON line it prints says it
// is ready and what it set up; lines of other programs it starts may come before.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nerim::testkit {

class NodeScript {
public:
    // `args`: the script's path, then its own arguments.
    explicit NodeScript(std::vector<std::string> args);
    ~NodeScript();
    NodeScript(const NodeScript&) = delete;
    NodeScript& operator=(const NodeScript&) = delete;

    // The first complete line that starts with '{', parsed; null when the script ended, or
    // `limit` passed, before one came.
    nlohmann::json ready(std::chrono::seconds limit = std::chrono::seconds(120));

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

}  // namespace nerim::testkit
