/*
 * Starts node as a child process with one pipe on its standard input and one on its standard
 * output. The input pipe stays open until the destructor closes it, which tells the script to end;
 * ready() collects the output pipe until a JSON line is complete. When the start fails, pid_ stays
 * at or returns to -1, so ready() gives null at once and the destructor has no child to wait for.
 */
#include "kit/node_script.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>

extern char** environ;

namespace nerim::testkit {

NodeScript::NodeScript(std::vector<std::string> args) {
    int to_child[2], from_child[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. If node inherited the write end
    // of its own input, closing stdin_ would never give it end of file. The duplicates made on 0
    // and 1 stay open across the exec.
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    args.insert(args.begin(), "node");
    std::vector<char*> argv;
    // The pointers refer to the strings in `args`, so "node" has to be inserted before this and
    // `args` left alone until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    stdin_ = to_child[1];
    stdout_ = from_child[0];
}

// Closing standard input asks the script to end; it gets five seconds before it is killed.
NodeScript::~NodeScript() {
    if (stdin_ >= 0) ::close(stdin_);
    if (stdout_ >= 0) ::close(stdout_);
    if (pid_ <= 0) return;
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

nlohmann::json NodeScript::ready(std::chrono::seconds limit) {
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            // getline reaches the end of the text only when a line has no newline yet, so a
            // half-received `{"port":1` is passed over here and looked at again after the next
            // read.
            if (!line.starts_with('{') || lines.eof()) continue;
            // With exceptions off, malformed JSON comes back as a discarded value, not as null.
            return nlohmann::json::parse(line, nullptr, false);
        }
        // Measured afresh each round, so a child that keeps printing other lines cannot stretch
        // the limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd{stdout_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[512];
        const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    return nullptr;
}

}  // namespace nerim::testkit
