// Arweave content from a real Arweave node: arlocal (npm) holding a data transaction that the
// arweave client (npm) posted, signed and mined; tests/arweave/arlocal_site.mjs sets it up.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "content/fetch.hpp"
#include "kit/http_server.hpp"

extern char** environ;

namespace nerim::content {
namespace {

// The script as a child process: its standard input is held open while it should run.
class LocalArweave {
public:
    LocalArweave() {
        int to_child[2], from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        std::vector<std::string> args{"node", NERIM_SOURCE_DIR "/tests/arweave/arlocal_site.mjs"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        stdin_ = to_child[1];
        stdout_ = from_child[0];
    }

    ~LocalArweave() {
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

    // The script's JSON line {"origin", "tx"} (arlocal's own lines come before it), or null
    // when it did not come up.
    nlohmann::json ready(std::chrono::seconds limit = std::chrono::seconds(120)) {
        std::string output;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0) {
            std::istringstream lines(output);
            for (std::string line; std::getline(lines, line);) {
                if (!line.starts_with('{') || lines.eof()) continue;
                return nlohmann::json::parse(line, nullptr, false);
            }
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

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

TEST(ArlocalFetchTest, FetchesAPostedTransactionAndFallsOverToTheNodeAfterAMissingGateway) {
    LocalArweave node;
    const auto info = node.ready();
    ASSERT_TRUE(info.is_object()) << "arlocal did not start (is `npm ci` done?)";
    const auto origin = info["origin"].get<std::string>();
    const auto tx = info["tx"].get<std::string>();
    const auto fetch = [&](std::vector<std::string> gateways) {
        ContentSources sources;
        sources.arweave = arweave::ArweaveFetcher(std::move(gateways), std::chrono::seconds(10));
        const ContentFetcher fetcher(std::move(sources));
        return net::runtime().block_on(fetcher.fetch(resolver::Arweave{tx}, ""));
    };

    const auto direct = fetch({origin});
    ASSERT_TRUE(direct) << direct.error();
    EXPECT_EQ(direct->title, "Permanent page");
    EXPECT_EQ(direct->content_type, "text/html; charset=utf-8");
    EXPECT_EQ(direct->direct_url, std::nullopt);
    EXPECT_EQ(direct->content_system, "arweave");
    const auto base = fmt::format("{}/{}/", origin, tx);
    EXPECT_NE(direct->body.find(fmt::format("<head>{}<base href=\"{}\">\n<title>", CONTENT_CSP, base)),
              std::string::npos)
        << direct->body;

    testkit::HttpServer missing;  // answers 404 to everything
    const auto fallen_over = fetch({missing.origin(), origin});
    ASSERT_TRUE(fallen_over) << fallen_over.error();
    EXPECT_EQ(fallen_over->title, "Permanent page");
    EXPECT_NE(fallen_over->body.find(fmt::format("<base href=\"{}/{}/\">", missing.origin(), tx)), std::string::npos);
    EXPECT_EQ(missing.hits("/" + tx), 1u);
}

}  // namespace
}  // namespace nerim::content
