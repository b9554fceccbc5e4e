// Start-up of the program against the least a GTK + WebKitGTK program does to show a page of
// its own (bench_startup_reference), both on the display the script gives them.
//
//   bench_startup <nerim> <reference> <page bytes>
//
// Time: from the exec of the program until the shell page's first get_session has been answered
// (the bridge's debug line for it; get_session answers in the same main-loop turn), and for the
// reference until its page's script message arrives. Memory: two seconds later, the proportional
// resident memory (PSS: shared pages counted once across the processes) of the program and every
// process under it (the web engine's web and network processes). Ten runs each, taking turns,
// each in fresh home, data, cache and runtime directories; medians.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "kit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;
using namespace std::chrono_literals;

constexpr int RUNS = 10;
constexpr auto SETTLE = 2s;
constexpr auto STARTUP_LIMIT = 60s;

[[noreturn]] void fail(const std::string& why) {
    std::cerr << "startup bench: " << why << "\n";
    std::exit(1);
}

struct Program {
    std::string name;
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;
    std::string marker;  // the text of the stdout line that says the page has reached the program
};

struct Sample {
    Millis time;
    double pss_mib;
    int processes;
};

// Every process whose chain of parents leads to `root`, root included.
std::vector<pid_t> tree_of(pid_t root) {
    std::map<pid_t, pid_t> parent;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: comm may hold blanks, so read after its closing parenthesis.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        parent[std::stoi(name)] = ppid;
    }
    std::vector<pid_t> tree{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, ppid] : parent) {
            if (std::ranges::find(tree, ppid) != tree.end() && std::ranges::find(tree, pid) == tree.end()) {
                tree.push_back(pid);
                grew = true;
            }
        }
    }
    return tree;
}

double pss_kib(pid_t pid) {
    std::ifstream rollup(fmt::format("/proc/{}/smaps_rollup", pid));
    std::string key;
    double value = 0;
    while (rollup >> key) {
        if (key == "Pss:") {
            rollup >> value;
            return value;
        }
        rollup.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

void end_tree(pid_t root) {
    const auto tree = tree_of(root);
    ::kill(root, SIGTERM);
    const auto deadline = Clock::now() + 5s;
    int status = 0;
    while (::waitpid(root, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(root, SIGKILL);
            ::waitpid(root, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    for (pid_t pid : tree) ::kill(pid, SIGKILL);  // web processes whose parent went first
}

Sample run(const Program& program) {
    nerim::testkit::TempDir home;
    for (const char* dir : {"data", "state", "cache", "config", "runtime"}) fs::create_directories(home.path() / dir);
    fs::permissions(home.path() / "runtime", fs::perms::owner_all, fs::perm_options::replace);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) fail("pipe");
    const auto started = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home.path() / "state").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home.path() / "runtime").c_str(), 1);
        for (const auto& [name, value] : program.env) ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> args;
        for (const auto& arg : program.argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);

    std::string seen;
    bool ready = false;
    char buffer[4096];
    while (!ready) {
        const auto left = STARTUP_LIMIT - (Clock::now() - started);
        pollfd wait{out[0], POLLIN, 0};
        if (left <= 0s ||
            ::poll(&wait, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count())) <=
                0)
            fail(program.name + " did not come up in time");
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0) fail(program.name + " ended before it came up");
        seen.append(buffer, static_cast<std::size_t>(got));
        ready = seen.find(program.marker) != std::string::npos;
    }
    const Millis took = Clock::now() - started;

    // The program keeps writing (logs); drain its output while it settles.
    const auto settle_until = Clock::now() + SETTLE;
    while (Clock::now() < settle_until) {
        pollfd wait{out[0], POLLIN, 0};
        if (::poll(&wait, 1, 50) > 0 && ::read(out[0], buffer, sizeof buffer) <= 0) break;
    }
    double pss = 0;
    const auto tree = tree_of(pid);
    for (pid_t member : tree) pss += pss_kib(member);
    end_tree(pid);
    ::close(out[0]);
    return {took, pss / 1024, static_cast<int>(tree.size())};
}

template <class T, class F>
double median_of(std::vector<T> samples, F field) {
    std::vector<double> values;
    for (const auto& s : samples) values.push_back(field(s));
    std::ranges::sort(values);
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: bench_startup <nerim> <reference> <page bytes>\n";
        return 2;
    }
    const Program nerim{"nerim",
                        {argv[1]},
                        {{"SPDLOG_LEVEL", "nerim::platform::gtk=debug"}, {"NO_COLOR", "1"}},
                        "bridge: command get_session"};
    const Program reference{"reference", {argv[2], argv[3]}, {}, "ready"};

    std::vector<Sample> ours, theirs;
    for (int i = 0; i < RUNS; ++i) {
        ours.push_back(run(nerim));
        theirs.push_back(run(reference));
    }
    auto time = [](const Sample& s) { return s.time.count(); };
    auto memory = [](const Sample& s) { return s.pss_mib; };
    auto processes = [](const Sample& s) { return static_cast<double>(s.processes); };
    const double our_time = median_of(ours, time), their_time = median_of(theirs, time);
    const double our_memory = median_of(ours, memory), their_memory = median_of(theirs, memory);
    std::cout << fmt::format("medians of {} runs each, taking turns:\n", RUNS)
              << fmt::format(
                     "  nerim      {:7.1f} ms to the first get_session answered, {:6.1f} MiB PSS in {:.0f} processes\n",
                     our_time, our_memory, median_of(ours, processes))
              << fmt::format(
                     "  reference  {:7.1f} ms to its page's first message,       {:6.1f} MiB PSS in {:.0f} processes\n",
                     their_time, their_memory, median_of(theirs, processes))
              << fmt::format("startup_memory: {:.2f} (target <= 1.3)\n", our_memory / their_memory)
              << fmt::format("startup: {:.2f} (target <= 1.3)\n", our_time / their_time);
    return 0;
}
