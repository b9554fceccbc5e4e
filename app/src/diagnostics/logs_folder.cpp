#include "diagnostics/logs_folder.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "log/logging.hpp"

extern char** environ;

namespace nerim::diagnostics {
namespace {

namespace asio = boost::asio;
using Opened = std::expected<void, std::string>;

// The opener's own error output quoted in a failure, at most this much of its last line.
constexpr std::size_t QUOTED_ERROR_BYTES = 300;

// What xdg-open's exit statuses mean, in its own manual's words.
std::string_view meaning_of(int status) {
    switch (status) {
    case 1: return "error in command line syntax";
    case 2: return "one of the files passed on the command line did not exist";
    case 3: return "a required tool could not be found";
    case 4: return "the action failed";
    default: return "an unknown failure";
    }
}

// A started child is always collected: one the waiter leaves behind (still running, or the wait
// was cancelled) is collected by a thread of its own when it ends.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        if (pid_ > 0) std::thread([pid = pid_] { (void)wait_for(pid); }).detach();
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status word of a child that has ended.
    int collect() { return wait_for(std::exchange(pid_, 0)); }

private:
    static int wait_for(pid_t pid) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    }

    pid_t pid_;
};

// How the child ended, in words: "exited with status 3 (a required tool could not be found)".
std::string ending_of(int status) {
    if (WIFSIGNALED(status)) return fmt::format("was ended by signal {}", WTERMSIG(status));
    return fmt::format("exited with status {} ({})", WEXITSTATUS(status), meaning_of(WEXITSTATUS(status)));
}

// The last non-empty line of what the opener wrote to its error output, read without waiting:
// the program it started may still hold the pipe open.
std::string last_error_line(asio::posix::stream_descriptor& errors) {
    std::string text;
    std::array<char, 4096> buffer{};
    boost::system::error_code error;
    while (text.size() < 64 * 1024) {
        const std::size_t n = errors.read_some(asio::buffer(buffer), error);
        if (error || n == 0) break;
        text.append(buffer.data(), n);
    }
    std::string_view rest = text;
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r' || rest.back() == ' ')) rest.remove_suffix(1);
    const auto cut = rest.find_last_of('\n');
    std::string_view line = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    return std::string(line.substr(0, QUOTED_ERROR_BYTES));
}

// Why the opener could not be started: a missing program is named as such, so that the text is
// not read as if the folder were missing.
std::string not_started(const std::string& program, int error) {
    if (error == ENOENT) return fmt::format("{} was not found on the PATH (it comes with xdg-utils)", program);
    return fmt::format("could not start {}: {}", program, std::strerror(error));
}

Opened failed(const std::filesystem::path& dir, std::string_view why) {
    return std::unexpected(fmt::format("failed to open {}: {}", dir.string(), why));
}

}  // namespace

net::Task<Opened> open_in_file_manager(std::filesystem::path dir, std::chrono::milliseconds wait_limit) {
    std::array<int, 2> pipe_ends{};
    if (::pipe2(pipe_ends.data(), O_CLOEXEC) != 0) co_return failed(dir, std::strerror(errno));
    auto executor = co_await asio::this_coro::executor;
    asio::posix::stream_descriptor errors(executor, pipe_ends[0]);

    std::string program = "xdg-open";
    std::string argument = dir.native();
    std::array<char*, 3> argv{program.data(), argument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    if (spawned != 0) co_return failed(dir, not_started(program, spawned));
    Child child(pid);

    // Without a process descriptor to wait on, starting is all that can be known. (The system
    // call directly: this C library's header declares its wrapper without C linkage.)
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0));
    if (pidfd < 0) co_return Opened{};
    asio::posix::stream_descriptor ended(executor, pidfd);
    asio::steady_timer limit(executor, wait_limit);
    using namespace asio::experimental::awaitable_operators;
    const auto first = co_await (ended.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable) ||
                                 limit.async_wait(asio::use_awaitable));
    if (first.index() == 1) co_return Opened{};

    const int status = child.collect();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) co_return Opened{};
    errors.non_blocking(true);
    const std::string said = last_error_line(errors);
    const std::string ending = "xdg-open " + ending_of(status);
    co_return failed(dir, said.empty() ? ending : ending + ": " + said);
}

net::Task<Opened> open_logs_folder() {
    const auto dir = log::resolve_log_dir();
    (void)log::create_log_dir(dir);
    co_return co_await open_in_file_manager(dir.path);
}

}  // namespace nerim::diagnostics
