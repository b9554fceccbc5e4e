// nerim_test_host: the shell page served on loopback with the real back end behind it, for page
// tests in a browser. The app's state, set-up and command table run on the fake platform, with
// the browser data in a directory of the test's choosing.
//
//   nerim_test_host [--data-dir DIR] [--page-dir DIR] [-- APP-ARGUMENTS...]
//
// DIR holds the stores (DIR/ai.nerim.browser) and the logs (DIR/state); without --data-dir a
// temporary directory is used and removed at the end. APP-ARGUMENTS reach the set-up as the
// app's own arguments would; NERIM_TEST_ENDPOINTS is read as the app reads it. Prints "nerim_test_host listening on http://127.0.0.1:<port>" when
// ready; ends, with every command's store writes done, when standard input closes or on SIGTERM.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/host_platform.hpp"
#include "host/host_server.hpp"
#include "host/page_channels.hpp"
#include "net/runtime.hpp"
#include "startup/lib.hpp"
#include "state/app_state.hpp"
#include "store/store.hpp"

namespace {

namespace fs = std::filesystem;

struct Options {
    std::optional<fs::path> data_dir;
    fs::path page_dir = NERIM_PAGE_DIR;
    std::vector<std::string> app_args;
};

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "nerim_test_host: %s\n", why.c_str());
    std::exit(101);
}

Options parse_options(int argc, char** argv) {
    Options options;
    options.app_args.emplace_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            options.app_args.insert(options.app_args.end(), argv + i + 1, argv + argc);
            break;
        }
        if (arg == "--data-dir" && i + 1 < argc) {
            options.data_dir = fs::absolute(argv[++i]);
            continue;
        }
        if (arg == "--page-dir" && i + 1 < argc) {
            options.page_dir = fs::absolute(argv[++i]);
            continue;
        }
        fail("usage: nerim_test_host [--data-dir DIR] [--page-dir DIR] [-- APP-ARGUMENTS...]");
    }
    return options;
}

fs::path make_temporary_dir() {
    std::string pattern = (fs::temp_directory_path() / "nerim-test-host-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) fail("cannot create a temporary data directory");
    return pattern;
}

// The app finds its data and log directories through the XDG variables; pointing them into the
// data directory keeps every file of the run there.
void use_data_dir(const fs::path& dir) {
    std::error_code error;
    fs::create_directories(dir / "state", error);
    if (error) fail("cannot create " + dir.string() + ": " + error.message());
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
}

// Taken by wait_for_the_end alone: blocked here, before any other thread exists, so that every
// thread inherits the mask.
sigset_t block_stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

// Blocks until standard input ends or SIGTERM/SIGINT arrives.
void wait_for_the_end(const sigset_t& signals) {
    const int signal_fd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signal_fd, POLLIN, 0}};
    char buffer[256];
    for (;;) {
        if (::poll(fds, signal_fd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents & POLLIN) break;
        if (fds[0].revents & POLLNVAL) break;
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && ::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
    }
    if (signal_fd >= 0) ::close(signal_fd);
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse_options(argc, argv);
    const sigset_t signals = block_stop_signals();

    const bool temporary = !options.data_dir;
    const fs::path data_dir = temporary ? make_temporary_dir() : *options.data_dir;
    use_data_dir(data_dir);

    nerim::test_host::PageChannels channels;
    nerim::test_host::HostPlatform platform(channels);
    {
        // The app's own way in, so that NERIM_TEST_ENDPOINTS replaces the endpoint tables here too.
        auto created = nerim::state::AppState::create_from_environment();
        if (!created) fail("reading the test endpoints: " + created.error());
        auto state = std::move(*created);
        std::error_code no_cwd;
        nerim::App app{platform, *state, std::move(options.app_args), fs::current_path(no_cwd).string()};
        nerim::setup_app(app);

        nerim::test_host::HostServer server(platform, *state, channels, options.page_dir);
        const auto port = server.start();
        if (!port) fail(port.error());
        std::printf("nerim_test_host listening on http://127.0.0.1:%d\n", *port);
        std::fflush(stdout);

        std::thread watcher([&] {
            wait_for_the_end(signals);
            platform.stop();
        });
        platform.run_main_loop();
        channels.close_all();
        server.stop();
        watcher.join();
        // Commands still running end here, before the state they use goes away.
        nerim::net::runtime().shutdown();
        // Visits recorded after their pages were shown reach the disk before the data goes.
        nerim::store::app_stores().settle();
    }
    if (temporary) {
        std::error_code ignored;
        fs::remove_all(data_dir, ignored);
    }
    return 0;
}
