// The ENS resolver against a real EVM: ganache (npm) runs the registry and resolver contracts
// that tests/evm/ens_chain.mjs compiles with solc, deploys and fills.
#include "resolver/ens.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/cid.hpp"

#include <gtest/gtest.h>

// POSIX leaves this declaration to the program. It is passed on so that node starts with the
// test's own environment.
extern char** environ;

namespace nerim::resolver::ens {
namespace {

// The chain script as a child process: its standard input is held open while it should run.
class LocalChain {
public:
    // If the start fails, pid_ stays -1: ready() then skips its loop and returns no object, and
    // the destructor has no child to wait for.
    explicit LocalChain(const std::vector<std::string>& names) {
        int to_child[2], from_child[2];
        // O_CLOEXEC keeps the parent's pipe ends out of the child, while the copies made on
        // descriptors 0 and 1 do not carry the flag and survive exec. Otherwise the child would
        // hold the write end of its own input and never see it close.
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        std::vector<std::string> args{"node", NERIM_SOURCE_DIR "/tests/evm/ens_chain.mjs"};
        args.insert(args.end(), names.begin(), names.end());
        // argv points into the strings of `args`, so that vector must be complete before this
        // loop. The list has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        // Only the parent's ends are still open here, so when node exits, ready() reads end of
        // file instead of waiting out its limit.
        stdin_ = to_child[1];
        stdout_ = from_child[0];
    }

    ~LocalChain() {
        // Closing the child's input tells it to stop, so this comes before the wait. It then gets
        // 50 polls of 100 ms, about 5 s, before it is killed and reaped.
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

    // The chain's first line: {"url", "registry", "resolver"}, or null when it did not come up.
    nlohmann::json ready(std::chrono::seconds limit = std::chrono::seconds(120)) {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + limit;
        // A pipe may deliver the line in pieces, so reading goes on until a newline. The time left
        // is worked out anew from one deadline, so a slow trickle of output cannot extend the
        // limit.
        while (pid_ > 0 && line.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd fd{stdout_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[512];
            ssize_t n = ::read(stdout_, buffer, sizeof buffer);
            if (n <= 0) break;
            line.append(buffer, static_cast<std::size_t>(n));
        }
        // With exceptions turned off, empty or partial text gives a discarded value, for which
        // is_object() is false; the test checks exactly that.
        return nlohmann::json::parse(line, nullptr, false);
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

constexpr const char* site_hash = "e3010170122029f2d17be6139079dc48696d1f582a8530eb9805b561eda517e22a892c7e3f1f";
constexpr const char* site_cid = "QmRAQB6YaCyidP37UdDnjFY5vQuiBrcqdyoW1CuDgwxkD4";
// An old-style IPNS record: an identity "hash" holding a DNS name.
constexpr const char* legacy_hash = "e5010172000f6170702e756e69737761702e6f7267";

TEST(EnsOnALocalChain, ResolvesNamesSetInRealContractsThroughEthCall) {
    // "empty.eth=" gets a resolver but no content hash, and nobody.eth is not passed at all, which
    // leads to the two different errors at the end.
    LocalChain chain({std::string("site.eth=") + site_hash, std::string("legacy.eth=") + legacy_hash, "empty.eth="});
    auto info = chain.ready();
    ASSERT_TRUE(info.is_object()) << "the local chain did not start (is `npm ci` done?)";
    EnsResolver ens({info["url"].get<std::string>()}, *net::Address::from_hex(info["registry"].get<std::string>()));
    auto resolve = [&](std::string name) { return net::runtime().block_on(ens.resolve(std::move(name))); };

    auto site = resolve("site.eth");
    ASSERT_TRUE(site) << site.error().display();
    // The stored bytes hold a version 1 CID, so the version 0 text is converted before the
    // comparison.
    EXPECT_EQ(site->target, ContentTarget(Ipfs{*net::cid_to_v1(site_cid)}));
    EXPECT_EQ(site->ttl, 300u);
    EXPECT_EQ(site->system, "ens");

    auto upper = resolve("SITE.eth");
    ASSERT_TRUE(upper) << upper.error().display();
    EXPECT_EQ(upper->target, site->target);

    // In the stored record the byte 0f before the text is its length, 15, matching the 15
    // characters of the expected name.
    auto legacy = resolve("legacy.eth");
    ASSERT_TRUE(legacy) << legacy.error().display();
    EXPECT_EQ(legacy->target, ContentTarget(IpnsPath{"app.uniswap.org"}));

    EXPECT_EQ(resolve("empty.eth").error(), ResolverError::no_content_hash("No contenthash set for empty.eth"));
    EXPECT_EQ(resolve("nobody.eth").error(), ResolverError::not_found("No resolver set for nobody.eth"));
}

}  // namespace
}  // namespace nerim::resolver::ens
