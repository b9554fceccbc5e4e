// One instance per user: the lock and socket in a private directory, the hand-off of a later
// launch, the bounds on what the running instance reads, and two real launches of the program.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gtk/single_instance.hpp"

namespace nerim::platform::gtk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "nerim-instance-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so it needs the string's writable buffer; the
    // path is built from it before `pattern` goes away.
    return mkdtemp(pattern.data());
}

// The launches the running instance received, waited for across the listener thread.
class Received {
public:
    // The returned function is called on the listener thread, hence the lock. It holds a bare
    // `this`, so no launch may arrive once this object is gone.
    std::function<void(Launch)> callback() {
        return [this](Launch launch) {
            std::lock_guard lock(mutex_);
            launches_.push_back(std::move(launch));
            changed_.notify_all();
        };
    }
    // Answers a copy of whatever has arrived, even when the time runs out, so callers check the
    // size themselves. With a timeout of zero it is just a look at the current state.
    std::vector<Launch> wait_for(std::size_t count, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return launches_.size() >= count; });
        return launches_;
    }

private:
    // Guards `launches_`, which the listener thread fills while the test thread reads it.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Launch> launches_;
};

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    // lstat describes the entry itself, so a symbolic link would not pass with the mode of its
    // target.
    lstat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// Each test gets a fresh runtime directory, named to the code under test through XDG_RUNTIME_DIR,
// so neither a real instance nor another test's socket can be met.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_ = temp_dir();
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(runtime_); }

    // Claims the directory as a first launch would. A null result covers both a failed claim and a
    // hand-over to an instance already there; otherwise the caller owns the guard, and the
    // instance lasts as long as it does.
    std::unique_ptr<InstanceGuard> first(const fs::path& dir) {
        auto claim = claim_single_instance(dir, {{"nerim"}, "/"});
        if (!claim || !std::holds_alternative<std::unique_ptr<InstanceGuard>>(*claim)) return nullptr;
        return std::move(std::get<std::unique_ptr<InstanceGuard>>(*claim));
    }

    fs::path runtime_;
};

TEST_F(SingleInstanceTest, TheFirstLaunchListensAndALaterOneHandsOverItsArgumentsAndDirectory) {
    auto dir = instance_dir("ai.nerim.browser");
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, runtime_ / "ai.nerim.browser");
    EXPECT_EQ(mode_of(*dir), 0700u);

    auto guard = first(*dir);
    ASSERT_TRUE(guard);
    EXPECT_EQ(mode_of(*dir / "instance.sock"), 0600u);
    Received received;
    guard->listen(received.callback());

    // The empty argument and the non-ASCII one must come through unchanged, and the directory is
    // an invented one, so it can only have come from the hand-off.
    const Launch later{{"/usr/bin/nerim", "notes/a.md", "", "--reset-window", "ünïcödé"}, "/home/u/work"};
    auto claim = claim_single_instance(*dir, later);
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*claim));
    const auto launches = received.wait_for(1);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].args, later.args);
    EXPECT_EQ(launches[0].cwd, later.cwd);

    // Once the first instance has gone, the next launch is the first again.
    guard.reset();
    EXPECT_FALSE(fs::exists(*dir / "instance.sock"));
    // A new claim succeeds only if the guard gave up its hold on the directory as well as removing
    // the socket.
    EXPECT_TRUE(first(*dir));
}

TEST_F(SingleInstanceTest, ADirectoryOthersCanOpenOrThatIsALinkIsRefused) {
    fs::create_directory(runtime_ / "ai.nerim.browser");
    // A directory with the wrong mode is refused, not tightened to 0700.
    fs::permissions(runtime_ / "ai.nerim.browser", fs::perms(0755));
    EXPECT_FALSE(instance_dir("ai.nerim.browser"));

    fs::create_directory(runtime_ / "elsewhere", runtime_);
    // The target has the accepted mode, so the link itself is the one reason left for the refusal.
    fs::permissions(runtime_ / "elsewhere", fs::perms(0700));
    fs::create_directory_symlink(runtime_ / "elsewhere", runtime_ / "linked");
    EXPECT_FALSE(instance_dir("linked"));

    // Without a runtime directory: a private directory of this user under /tmp.
    ::unsetenv("XDG_RUNTIME_DIR");
    // /tmp is shared, so the process id keeps this name apart from other runs. The directory lies
    // outside `runtime_`, where TearDown would not reach it, so the test removes it itself.
    const std::string id = "nerim-test-" + std::to_string(::getpid());
    auto dir = instance_dir(id);
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, fs::path("/tmp") / (id + "-" + std::to_string(::getuid())));
    EXPECT_EQ(mode_of(*dir), 0700u);
    fs::remove_all(*dir);
}

// Connects to the running instance's socket as a raw client and sends `bytes`; answers the reply.
std::string send_raw(const fs::path& socket_path, const std::string& bytes) {
    // The write side is shut down after sending, which marks the end of the request, and the reply
    // is then read until the instance closes. An empty answer therefore means it hung up without
    // replying, as opposed to "no connection". MSG_NOSIGNAL keeps an early hang-up from ending the
    // test with SIGPIPE.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "no connection";
    }
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buffer[64];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, n);
    ::close(fd);
    return reply;
}

TEST_F(SingleInstanceTest, OversizedOrMalformedHandOffsAreDroppedAndOnlyWellFormedOnesArrive) {
    auto dir = instance_dir("ai.nerim.browser");
    ASSERT_TRUE(dir);
    auto guard = first(*dir);
    ASSERT_TRUE(guard);
    Received received;
    guard->listen(received.callback());

    // This argument alone fills the limit, so the directory and program name push the message over
    // it. The sending side reports that as an error instead of handing over a shortened list.
    const std::string huge(MAX_HAND_OFF_BYTES, 'a');
    auto refused = claim_single_instance(*dir, {{"nerim", huge}, "/"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the arguments exceed the 64 KiB hand-off limit");

    const fs::path socket = *dir / "instance.sock";
    EXPECT_EQ(send_raw(socket, std::string(MAX_HAND_OFF_BYTES + 1, 'a') + '\0'), "");
    // A message is the directory followed by the arguments, each ended by NUL. The lengths are
    // given because a plain literal would stop at its first NUL: "/", NUL and "nerim" make 7
    // bytes.
    EXPECT_EQ(send_raw(socket, std::string("/\0nerim", 7)), "");  // not ended by NUL
    EXPECT_EQ(send_raw(socket, std::string("/\0", 2)), "");       // no program path
    EXPECT_EQ(send_raw(socket, std::string("/w\0nerim\0a.md\0", 14)), "ok");
    const auto launches = received.wait_for(1);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].args, (std::vector<std::string>{"nerim", "a.md"}));
    // Leaves time for a wrongly accepted message to turn up late; the zero timeout below then just
    // looks.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(received.wait_for(2, 0ms).size(), 1u);
}

TEST_F(SingleInstanceTest, AnotherUsersHandOffIsRefusedEvenWhenTheSocketIsReachable) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    auto dir = instance_dir("ai.nerim.browser");
    ASSERT_TRUE(dir);
    auto guard = first(*dir);
    ASSERT_TRUE(guard);
    Received received;
    guard->listen(received.callback());
    // Opened up by hand here only, to reach the peer check behind the directory's protection.
    fs::permissions(runtime_, fs::perms(0755));
    // Connecting needs search permission on each directory of the path and write permission on the
    // socket, so all three are opened.
    fs::permissions(*dir, fs::perms(0755));
    fs::permissions(*dir / "instance.sock", fs::perms(0666));

    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, because after setuid the process may no longer change it. Exit
        // code 2 means the switch failed, 1 that there was a reply or no connection, and 0 that
        // the connection was closed unanswered. _exit keeps the child from running the test
        // program's own clean-up.
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(2);
        ::_exit(send_raw(*dir / "instance.sock", std::string("/\0nerim\0a.md\0", 13)) == "" ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user's hand-off was answered";
    // Nothing is expected, so this waits out its full 300 ms.
    EXPECT_TRUE(received.wait_for(1, 300ms).empty());
}

// ---- Two real launches of the program ----

struct Process {
    pid_t pid = -1;
    fs::path output;
};

Process spawn(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& output,
              const std::vector<std::string>& env) {
    // Both processes build `p`: the parent's holds the child's id, the child's holds 0 and leads
    // into the branch below.
    Process p{::fork(), output};
    if (p.pid == 0) {
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        // putenv keeps the pointer and makes no copy; `env` stays alive until execv replaces the
        // process. Variables not listed are inherited.
        for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return p;
}

std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls by sleeping, with no GLib main loop, since the windows here belong to other processes. The
// condition is tested before the deadline, so it is tried at least once.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Gives nothing when the process is still running at the timeout. A death by signal becomes 128
// plus its number, so SIGTERM (15) gives 143. Success also reaps the child, so it can be had once
// per process.
std::optional<int> exit_code(pid_t pid, std::chrono::milliseconds timeout) {
    int status = 0;
    if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout)) return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(SingleInstanceTest, ASecondLaunchOfTheProgramHandsItsMarkdownPathToTheFirstAndEndsWithCodeZero) {
    ASSERT_TRUE(fs::exists(NERIM_BINARY)) << NERIM_BINARY;
    const fs::path home = temp_dir();
    const std::vector<std::string> env{"XDG_RUNTIME_DIR=" + runtime_.string(),
                                       "XDG_DATA_HOME=" + (home / "data").string(),
                                       "XDG_STATE_HOME=" + (home / "state").string(),
                                       "HOME=" + home.string(),
                                       "SPDLOG_LEVEL=info,nerim::platform::gtk=debug",
                                       "NO_COLOR=1",
                                       "ASAN_OPTIONS=detect_leaks=0"};
    Process running = spawn({NERIM_BINARY}, home, home / "first.log", env);
    // The socket file and the log line together show that the first launch is up; a second one
    // started earlier might become the first itself.
    ASSERT_TRUE(eventually([&] {
        return fs::exists(runtime_ / "ai.nerim.browser" / "instance.sock") &&
               read(running.output).find("jump list:") != std::string::npos;
    })) << read(running.output);

    // The second launch has no display at all: it must end before it would need one.
    fs::create_directories(home / "work" / "notes");
    auto second_env = env;
    second_env.push_back("DISPLAY=");
    // The path is relative to `work`, while the first instance runs in `home`, so the expected
    // path below comes out right only if the second launch's directory travels with its arguments.
    Process second = spawn({NERIM_BINARY, "notes/a.md"}, home / "work", home / "second.log", second_env);
    EXPECT_EQ(exit_code(second.pid, 20s), 0) << read(second.output);

    // The page opens it, whether it had started (the event) or takes it as it starts.
    const std::string path = (home / "work" / "notes" / "a.md").string();
    EXPECT_TRUE(eventually([&] {
        const std::string log = read(running.output);
        return log.find("second launch: opening " + path) != std::string::npos &&
               log.find("Opening markdown file: " + path) != std::string::npos;
    })) << read(running.output);

    ::kill(running.pid, SIGTERM);
    // A program that does not end within 10 seconds of SIGTERM is killed and reaped, so that it no
    // longer writes below `home` when that is removed.
    if (!exit_code(running.pid, 10s)) {
        ::kill(running.pid, SIGKILL);
        exit_code(running.pid, 5s);
    }
    fs::remove_all(home);
}

}  // namespace
}  // namespace nerim::platform::gtk
