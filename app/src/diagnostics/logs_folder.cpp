#include "diagnostics/logs_folder.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include "log/logging.hpp"

extern char** environ;

namespace nerim::diagnostics {

std::expected<void, std::string> open_in_file_manager(const std::filesystem::path& dir) {
    std::string program = "xdg-open";
    std::string argument = dir.native();
    std::array<char*, 3> argv{program.data(), argument.data(), nullptr};
    pid_t child = 0;
    if (const int error = ::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ); error != 0)
        return std::unexpected(fmt::format("failed to open {}: {}", dir.string(), std::strerror(error)));
    // The file manager may outlive us; someone still has to collect its exit status.
    std::thread([child] {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

std::expected<void, std::string> open_logs_folder() {
    const auto dir = log::resolve_log_dir();
    (void)log::create_log_dir(dir);
    return open_in_file_manager(dir.path);
}

}  // namespace nerim::diagnostics
