// One instance per user: the first launch holds a lock and listens on a Unix-domain socket in a
// directory only the user can open; a later launch hands its arguments and working directory
// over that socket and ends. Nothing here touches the display, so a second launch never opens one.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/platform.hpp"

namespace nerim::platform::gtk {

// What a launch hands to the running instance.
struct Launch {
    std::vector<std::string> args;  // program path first
    std::string cwd;
};

// The largest hand-off accepted: far more than any real command line, and a bound on what
// another process can make the running one read.
inline constexpr std::size_t MAX_HAND_OFF_BYTES = 64 * 1024;

// The guard of the one running instance; while it lives, later launches reach `listen`'s callback.
class InstanceGuard {
public:
    InstanceGuard(int lock_fd, int listen_fd, std::filesystem::path socket_path);
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // Starts taking hand-offs on a thread of its own; `on_launch` runs on that thread.
    void listen(std::function<void(Launch)> on_launch);

private:
    void serve();
    void take_one(int connection);

    int lock_fd_;
    int listen_fd_;
    int wake_[2] = {-1, -1};
    std::filesystem::path socket_path_;
    std::function<void(Launch)> on_launch_;
    std::thread listener_;
};

// This launch was handed to the running instance: the process ends now with exit code 0.
struct HandedOver {};

using Claim = std::variant<std::unique_ptr<InstanceGuard>, HandedOver>;

// The directory of the lock and the socket: <runtime dir>/<app id>, or without a runtime
// directory /tmp/<app id>-<uid>. Created 0700; refused when it is not a directory of this user
// that only this user can open.
Result<std::filesystem::path> instance_dir(const std::string& app_id);

// Becomes the one instance, or hands `launch` to the one that runs.
Result<Claim> claim_single_instance(const std::filesystem::path& dir, const Launch& launch);

}  // namespace nerim::platform::gtk
