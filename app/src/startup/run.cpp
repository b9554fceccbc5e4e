// `run`, apart from the set-up steps so that they can be tested without the window shell.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "commands/dispatch.hpp"
#include "content/markdown_files.hpp"
#include "platform/gtk/glib_log.hpp"
#include "platform/gtk/gtk_platform.hpp"
#include "platform/gtk/single_instance.hpp"
#include "startup/lib.hpp"
#include "startup/second_launch.hpp"
#include "state/app_state.hpp"
#include "store/store.hpp"

namespace nerim {
namespace {

// A start-up step that cannot go on stops the process the way a broken invariant does.
[[noreturn]] void stop(const char* step, const std::string& why) {
    std::fprintf(stderr, "nerim: start-up failed while %s: %s\n", step, why.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

using platform::gtk::InstanceGuard;
using platform::gtk::Launch;

// Launches handed over while this one still builds its window wait here, so that the later
// launch is answered at once; from `open_to` on, each goes straight to the main thread.
class LaunchInbox {
public:
    // More launches than start within the seconds this one takes to start; later ones are dropped.
    static constexpr std::size_t MAX_WAITING = 64;

    // On the guard's listener thread.
    void arrive(Launch launch) {
        std::lock_guard lock(mutex_);
        if (shell_) post(std::move(launch));
        else if (waiting_.size() < MAX_WAITING) waiting_.push_back(std::move(launch));
    }

    void open_to(platform::Platform& shell, std::function<void(const Launch&)> handle) {
        std::lock_guard lock(mutex_);
        shell_ = &shell;
        handle_ = std::move(handle);
        for (auto& launch : waiting_) post(std::move(launch));
        waiting_.clear();
    }

private:
    void post(Launch launch) {
        shell_->post_to_main([handle = handle_, launch = std::move(launch)] { handle(launch); });
    }

    std::mutex mutex_;
    std::vector<Launch> waiting_;
    platform::Platform* shell_ = nullptr;
    std::function<void(const Launch&)> handle_;
};

// Becomes the one instance, or hands this launch to the running one (answering null). Without a
// usable guard the program still starts, on its own.
std::optional<std::unique_ptr<InstanceGuard>> claim_the_instance(const std::vector<std::string>& args,
                                                                 const std::string& cwd) {
    auto dir = platform::gtk::instance_dir("ai.nerim.browser");
    auto claim = dir ? platform::gtk::claim_single_instance(*dir, {args, cwd})
                     : platform::Result<platform::gtk::Claim>(std::unexpected(dir.error()));
    if (!claim) {
        std::fprintf(stderr, "nerim: starting without the single-instance guard: %s\n", claim.error().c_str());
        return std::unique_ptr<InstanceGuard>();
    }
    if (std::holds_alternative<platform::gtk::HandedOver>(*claim)) return std::nullopt;
    return std::move(std::get<std::unique_ptr<InstanceGuard>>(*claim));
}

platform::gtk::WebNetwork web_network(const state::AppState& state) {
    if (!state.test_endpoints) return {};
    const auto& endpoints = *state.test_endpoints;
    platform::gtk::WebNetwork network{endpoints.https_proxy, std::nullopt};
    if (endpoints.ca_file) network.trusted_certificate = endpoints.ca_file->string();
    return network;
}

}  // namespace

int run(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    std::error_code no_cwd;
    const std::string cwd = std::filesystem::current_path(no_cwd).string();
    // A second launch ends here with exit code 0, before it touches the display.
    LaunchInbox later_launches;
    auto guard = claim_the_instance(args, cwd);
    if (!guard) return 0;
    if (*guard) (*guard)->listen([&later_launches](Launch launch) { later_launches.arrive(std::move(launch)); });
    auto created = state::AppState::create_from_environment();
    if (!created) stop("reading the test endpoints", created.error());
    auto state = std::move(*created);

    platform::gtk::GtkPlatform* shell = nullptr;
    auto commands = [&shell, &state](commands::Call call) {
        return commands::invoke_handler(std::move(call), commands::Shell{*shell, *state});
    };
    platform::gtk::route_glib_messages_to_log();
    auto built = platform::gtk::GtkPlatform::build(argc, argv, commands, web_network(*state),
                                                   content::markdown_files::has_markdown_extension);
    if (!built) stop("building the application window", built.error());
    shell = built->get();

    App app{*shell, *state, std::move(args), cwd};
    setup_app(app);
    later_launches.open_to(*shell, [shell, &state](const Launch& launch) {
        on_second_instance(*shell, state.get(), launch.args, launch.cwd);
    });
    const int code = shell->run();
    // Visits recorded after their pages were shown are on disk before the program ends.
    store::app_stores().settle();
    guard->reset();
    return code;
}

}  // namespace nerim
