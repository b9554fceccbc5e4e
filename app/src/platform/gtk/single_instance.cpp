/*
 * Lets one process per instance directory run as the first instance and passes later launches on
 * to it. claim_single_instance() tries for a file lock: the winner gets an InstanceGuard with a
 * listening socket, while a loser sends its working directory and arguments over that socket and
 * gets HandedOver. InstanceGuard::listen() then starts a thread that accepts hand-offs one at a
 * time and passes each decoded Launch to the callback. The lock decides who is first; the socket
 * only carries messages, so it may be replaced by whoever holds the lock.
 */
#include "platform/gtk/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "log/log.hpp"

namespace nerim::platform::gtk {
namespace {

namespace fs = std::filesystem;

constexpr const char* SINGLE_INSTANCE_LOG = "nerim::platform::gtk";
constexpr const char* LOCK_NAME = "instance.lock";
constexpr const char* SOCKET_NAME = "instance.sock";
// hand_off() reads at most 16 bytes of reply, so this must stay within that.
constexpr const char* ACCEPTED = "ok";
// A hand-off is a few hundred bytes between two local processes: waits are short.
constexpr int IO_TIMEOUT_SECONDS = 3;
// The first instance may be between taking the lock and listening, or ending: try again briefly.
constexpr int CLAIM_ATTEMPTS = 30;
constexpr auto CLAIM_PAUSE = std::chrono::milliseconds(100);

// Reads errno, so call it before anything else can change it.
std::string errno_text(const char* what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

// Closes a descriptor when it goes out of scope, unless released.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Leaves -1 behind, so the destructor closes nothing and the caller becomes the owner.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

Result<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating NUL, which the copy below includes; a path exactly
    // as long as the field is therefore refused.
    if (path.native().size() >= sizeof(address.sun_path)) {
        return std::unexpected(fmt::format("socket path too long: {}", path.string()));
    }
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    return address;
}

// A send or receive that stalls this long fails, and write_all() or read_all() reports it as an
// error instead of blocking for good.
void set_timeouts(int fd) {
    timeval timeout{IO_TIMEOUT_SECONDS, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// The other end of a local socket must be this user: no other user drives the window or
// opens files through it.
Result<void> same_user(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    // The kernel supplies these credentials, so they do not depend on anything the peer sends.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return std::unexpected(errno_text("peer credentials"));
    if (peer.uid != ::getuid()) return std::unexpected(fmt::format("peer runs as uid {}", peer.uid));
    return {};
}

// The working directory, then every argument, each ended by a NUL byte.
std::string encode(const Launch& launch) {
    // With cwd "/tmp" and the single argument "app" the message is "/tmp", NUL, "app", NUL: 9
    // bytes.
    std::string message = launch.cwd;
    message += '\0';
    for (const auto& arg : launch.args) {
        message += arg;
        message += '\0';
    }
    return message;
}

Result<Launch> decode(const std::string& message) {
    // The final NUL guarantees that each find() below succeeds, so `end` is never npos.
    if (message.empty() || message.back() != '\0') return std::unexpected("a hand-off must end with a NUL byte");
    Launch launch;
    std::size_t start = message.find('\0') + 1;
    launch.cwd = message.substr(0, start - 1);
    // For the 9-byte message "/tmp", NUL, "app", NUL, `start` is 5, `end` is 8, and the next
    // `start` is 9, which ends the loop. An empty argument survives as two NULs in a row.
    while (start < message.size()) {
        const std::size_t end = message.find('\0', start);
        launch.args.push_back(message.substr(start, end - start));
        start = end + 1;
    }
    if (launch.args.empty()) return std::unexpected("a hand-off must carry the program path");
    return launch;
}

Result<void> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return; otherwise SIGPIPE could end the process.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno_text("send"));
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Reads until the other end has finished sending; more than `limit` bytes is refused.
Result<std::string> read_all(int fd, std::size_t limit) {
    std::string data;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno_text("receive"));
        if (n == 0) return data;
        data.append(buffer, static_cast<std::size_t>(n));
        // Checked after each chunk, so the buffer outgrows the limit by at most 4096 bytes.
        if (data.size() > limit) return std::unexpected(fmt::format("more than {} bytes", limit));
    }
}

// ENOENT or ECONNREFUSED: nobody listens (yet, or any more).
struct NobodyListens {};
using HandOffResult = std::expected<void, std::variant<NobodyListens, std::string>>;

// Only NobodyListens is worth another try; a string error is final for claim_single_instance().
HandOffResult hand_off(const fs::path& socket_path, const Launch& launch) {
    const std::string message = encode(launch);
    if (message.size() > MAX_HAND_OFF_BYTES) {
        return std::unexpected(
            fmt::format("the arguments exceed the {} KiB hand-off limit", MAX_HAND_OFF_BYTES / 1024));
    }
    auto address = socket_address(socket_path);
    if (!address) return std::unexpected(address.error());
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return std::unexpected(errno_text("socket"));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        if (errno == ENOENT || errno == ECONNREFUSED) return std::unexpected(NobodyListens{});
        return std::unexpected(errno_text("connect"));
    }
    if (auto peer = same_user(fd.get()); !peer) return std::unexpected(peer.error());
    set_timeouts(fd.get());
    if (auto sent = write_all(fd.get(), message); !sent) return std::unexpected(sent.error());
    ::shutdown(fd.get(), SHUT_WR);
    // The shutdown above ends the receiver's read_all(); without it both sides would wait until a
    // timeout. A peer that closes without answering yields an empty reply, which fails the
    // comparison below.
    auto reply = read_all(fd.get(), 16);
    if (!reply) return std::unexpected(reply.error());
    if (*reply != ACCEPTED) return std::unexpected("the running instance did not take the hand-off");
    return {};
}

// Call only while holding the instance lock, because it removes whatever socket is at the path.
Result<int> listen_on(const fs::path& socket_path) {
    auto address = socket_address(socket_path);
    if (!address) return std::unexpected(address.error());
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return std::unexpected(errno_text("socket"));
    // A socket left by an instance that ended without cleaning up; the lock says it is gone.
    ::unlink(socket_path.c_str());
    // 0777 without 0177 is 0600, so the socket is private from the moment bind() creates it. The
    // mask is process-wide and is put back straight away.
    const mode_t old_mask = ::umask(0177);
    const int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    ::umask(old_mask);
    if (bound != 0) return std::unexpected(errno_text("bind"));
    ::chmod(socket_path.c_str(), 0600);
    // Launches that connect before InstanceGuard::listen() has started its thread wait in this
    // queue.
    if (::listen(fd.get(), 8) != 0) return std::unexpected(errno_text("listen"));
    return fd.release();
}

}  // namespace

// Takes ownership of both descriptors.
InstanceGuard::InstanceGuard(int lock_fd, int listen_fd, fs::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

// The thread is woken and joined before the descriptors it polls are closed. The socket path is
// removed while the lock is still held; after the lock is released, the unlink could delete the
// socket of a new first instance.
InstanceGuard::~InstanceGuard() {
    if (listener_.joinable()) {
        const char stop = 0;
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], &stop, 1);
        listener_.join();
    }
    for (int fd : wake_) {
        if (fd >= 0) ::close(fd);
    }
    ::unlink(socket_path_.c_str());
    ::close(listen_fd_);
    ::close(lock_fd_);
}

// A second call while the thread runs does nothing. The callback is stored before the thread
// starts, and it runs on that thread.
void InstanceGuard::listen(std::function<void(Launch)> on_launch) {
    if (listener_.joinable() || ::pipe2(wake_, O_CLOEXEC) != 0) return;
    on_launch_ = std::move(on_launch);
    listener_ = std::thread([this] { serve(); });
}

void InstanceGuard::serve() {
    while (true) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the socket, so a stop request wins over waiting connections.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int connection = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) take_one(connection);
    }
}

// Owns the connection and closes it on every return. A sender dropped early therefore sees the end
// of the stream without "ok" and reports a failure.
void InstanceGuard::take_one(int connection) {
    Fd fd(connection);
    if (auto peer = same_user(fd.get()); !peer) {
        log::warn(SINGLE_INSTANCE_LOG, "single instance: refused a hand-off: {}", peer.error());
        return;
    }
    set_timeouts(fd.get());
    auto message = read_all(fd.get(), MAX_HAND_OFF_BYTES);
    if (!message) {
        log::warn(SINGLE_INSTANCE_LOG, "single instance: dropped a hand-off: {}", message.error());
        return;
    }
    auto launch = decode(*message);
    if (!launch) {
        log::warn(SINGLE_INSTANCE_LOG, "single instance: dropped a hand-off: {}", launch.error());
        return;
    }
    (void)write_all(fd.get(), ACCEPTED);
    // The sender reads until the connection closes, which happens when this method returns. The
    // callback must therefore finish within the sender's 3-second receive timeout, or the sender
    // reports an error despite the "ok".
    on_launch_(std::move(*launch));
}

Result<fs::path> instance_dir(const std::string& app_id) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset, empty or relative value falls back to /tmp, where the uid keeps users apart: app
    // id "x" and uid 1000 give "/tmp/x-1000".
    const fs::path dir = runtime && fs::path(runtime).is_absolute()
                             ? fs::path(runtime) / app_id
                             : fs::path("/tmp") / fmt::format("{}-{}", app_id, ::getuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(errno_text("cannot create the instance directory"));
    struct stat info {};
    // An existing directory passes mkdir, so its type, owner and mode are checked here. lstat()
    // does not follow a symbolic link, which then fails the directory test. Mode 0700 passes; 0750
    // leaves 050 under the mask and is refused.
    if (::lstat(dir.c_str(), &info) != 0) return std::unexpected(errno_text("cannot read the instance directory"));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
        return std::unexpected(fmt::format("{} is not a directory only this user can open", dir.string()));
    }
    return dir;
}

Result<Claim> claim_single_instance(const fs::path& dir, const Launch& launch) {
    const fs::path lock_path = dir / LOCK_NAME;
    const fs::path socket_path = dir / SOCKET_NAME;
    // The lock lasts as long as this open file does. O_CLOEXEC keeps programs started later from
    // inheriting the descriptor and holding the lock after this process ends.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) return std::unexpected(errno_text("cannot open the instance lock"));

    for (int attempt = 0; attempt < CLAIM_ATTEMPTS; ++attempt) {
        // Tried again on every round, so if the first instance ends meanwhile, this process takes
        // its place.
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            auto listening = listen_on(socket_path);
            if (!listening) return std::unexpected(listening.error());
            return Claim{std::make_unique<InstanceGuard>(lock.release(), *listening, socket_path)};
        }
        if (errno != EWOULDBLOCK) return std::unexpected(errno_text("cannot take the instance lock"));
        auto handed = hand_off(socket_path, launch);
        if (handed) return Claim{HandedOver{}};
        // Only the nobody-listens case reaches the pause; 30 rounds of 100 ms give the other
        // instance about 3 seconds.
        if (auto* text = std::get_if<std::string>(&handed.error())) return std::unexpected(*text);
        std::this_thread::sleep_for(CLAIM_PAUSE);
    }
    return std::unexpected("the running instance does not answer");
}

}  // namespace nerim::platform::gtk
