// Finding the local IPFS node from its repository files and the environment.
#include "content/local_node.hpp"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace nerim::content::ipfs {
namespace {

namespace fs = std::filesystem;

TEST(MultiaddrTest, TurnsTcpListenAddressesIntoHttpUrls) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/ip4/127.0.0.1/tcp/8080", "http://127.0.0.1:8080"},
        {"/ip4/0.0.0.0/tcp/8081", "http://127.0.0.1:8081"},
        {"/ip6/::/tcp/8080", "http://[::1]:8080"},
        {"/ip6/::1/tcp/5001", "http://[::1]:5001"},
        {"/dns4/localhost/tcp/5001/http", "http://localhost:5001"},
        {"/dns/node.local/tcp/80", "http://node.local:80"},
        {"/dns6/node.local/tcp/80", "http://node.local:80"},
        {"//ip4//10.0.0.1///tcp/9", "http://10.0.0.1:9"},
        {" /ip4/127.0.0.1/tcp/5001\n", "http://127.0.0.1:5001"},
        {"/ip4/127.0.0.1/tcp/+8080", "http://127.0.0.1:8080"},
        {"/ip4/127.0.0.1/tcp/008080", "http://127.0.0.1:8080"},
        {"/ip4/127.0.0.1/tcp/65535", "http://127.0.0.1:65535"},
        {"/ip4/127.0.0.1/tcp/65536", std::nullopt},
        {"/ip4/127.0.0.1/tcp/8080a", std::nullopt},
        {"/ip4/127.0.0.1/tcp/-1", std::nullopt},
        {"/ip4/127.0.0.1/tcp/+", std::nullopt},
        {"/ip4/127.0.0.1/udp/4001/quic-v1", std::nullopt},
        {"/IP4/127.0.0.1/tcp/8080", std::nullopt},
        {"/unix/tmp/api.sock", std::nullopt},
        {"/ip4/127.0.0.1/tcp", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [address, url] : cases) EXPECT_EQ(multiaddr_to_url(address), url) << address;
}

class RepoTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"IPFS_PATH", "HOME", "USERPROFILE"}) {
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
            unsetenv(name);
        }
        root_ = fs::temp_directory_path() / ("nerim-repo-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        fs::remove_all(root_);
        for (const char* name : {"IPFS_PATH", "HOME", "USERPROFILE"}) unsetenv(name);
        for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    }

    fs::path repo(const std::string& name = "repo") {
        fs::create_directories(root_ / name);
        return root_ / name;
    }
    static void write(const fs::path& file, std::string_view text) { std::ofstream(file, std::ios::binary) << text; }

    fs::path root_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(RepoTest, FindsTheRepositoryFromTheEnvironment) {
    EXPECT_EQ(ipfs_repo_path(), std::nullopt);
    setenv("USERPROFILE", "/profile", 1);
    EXPECT_EQ(ipfs_repo_path(), fs::path("/profile/.ipfs"));
    setenv("HOME", "", 1);  // an empty home is no home, never "./.ipfs"
    EXPECT_EQ(ipfs_repo_path(), fs::path("/profile/.ipfs"));
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(ipfs_repo_path(), fs::path("/home/u/.ipfs"));
    setenv("IPFS_PATH", "", 1);
    EXPECT_EQ(ipfs_repo_path(), fs::path("/home/u/.ipfs"));
    setenv("IPFS_PATH", "/data/ipfs", 1);
    EXPECT_EQ(ipfs_repo_path(), fs::path("/data/ipfs"));
    setenv("IPFS_PATH", "/data/\xff", 1);  // not UTF-8
    EXPECT_EQ(ipfs_repo_path(), fs::path("/home/u/.ipfs"));
    unsetenv("IPFS_PATH");
    setenv("HOME", "", 1);
    unsetenv("USERPROFILE");
    EXPECT_EQ(ipfs_repo_path(), std::nullopt);
}

TEST_F(RepoTest, ReadsAddressesFromTheConfigFile) {
    const auto dir = repo();
    struct Case {
        std::string config;
        std::optional<std::string> gateway;
        std::optional<std::string> api;
    };
    const std::vector<Case> cases = {
        {R"({"Addresses":{"Gateway":"/ip4/0.0.0.0/tcp/8081","API":"/ip4/127.0.0.1/tcp/5002"}})",
         "http://127.0.0.1:8081", "http://127.0.0.1:5002"},
        {R"({"Addresses":{"Gateway":["/ip6/::/tcp/8080","/ip4/127.0.0.1/tcp/8081"]}})", "http://[::1]:8080",
         std::nullopt},
        {R"({"Addresses":{"API":["/unix/run/api.sock",7,"/ip4/127.0.0.1/tcp/5001"]}})", std::nullopt,
         "http://127.0.0.1:5001"},
        {R"({"Addresses":{"Gateway":["/unix/a.sock"],"API":{"x":1}}})", std::nullopt, std::nullopt},
        {R"({"Addresses":{"Gateway":8080}})", std::nullopt, std::nullopt},
        {R"({"Addresses":"none"})", std::nullopt, std::nullopt},
        {R"({"Identity":{}})", std::nullopt, std::nullopt},
        {"{not json", std::nullopt, std::nullopt},
        {"{\"Addresses\":{\"Gateway\":\"/ip4/127.0.0.1/tcp/1\xff\"}}", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        write(dir / "config", c.config);
        EXPECT_EQ(repo_config_address(dir, "Gateway"), c.gateway) << c.config;
        EXPECT_EQ(repo_config_address(dir, "API"), c.api) << c.config;
    }
    fs::remove(dir / "config");
    EXPECT_EQ(repo_config_address(dir, "Gateway"), std::nullopt);
}

TEST_F(RepoTest, TakesTheApiFileFirstThenTheConfigThenTheDefault) {
    const auto dir = repo();
    EXPECT_EQ(local_api_url(std::nullopt), "http://127.0.0.1:5001");
    EXPECT_EQ(local_api_url(dir), "http://127.0.0.1:5001");
    write(dir / "config", R"({"Addresses":{"API":"/ip4/127.0.0.1/tcp/5003"}})");
    EXPECT_EQ(local_api_url(dir), "http://127.0.0.1:5003");
    write(dir / "api", "/ip4/127.0.0.1/tcp/5004\n");
    EXPECT_EQ(local_api_url(dir), "http://127.0.0.1:5004");
    write(dir / "api", "/unix/run/api.sock");
    EXPECT_EQ(local_api_url(dir), "http://127.0.0.1:5003");
}

TEST_F(RepoTest, LooksTheApiUpAnewOnEveryCall) {
    const auto dir = repo();
    setenv("IPFS_PATH", dir.c_str(), 1);
    EXPECT_EQ(local_api_url(), "http://127.0.0.1:5001");
    write(dir / "api", "/ip4/127.0.0.1/tcp/5009");
    EXPECT_EQ(local_api_url(), "http://127.0.0.1:5009");
}

TEST_F(RepoTest, KeepsTheGatewayOfTheFirstLookUpForTheProcess) {
    const auto dir = repo();
    setenv("IPFS_PATH", dir.c_str(), 1);
    write(dir / "config", R"({"Addresses":{"Gateway":"/ip4/127.0.0.1/tcp/8089"}})");
    EXPECT_EQ(gateway_url_of_repo(dir), "http://127.0.0.1:8089");
    EXPECT_EQ(gateway_url_of_repo(std::nullopt), "http://127.0.0.1:8080");
    EXPECT_EQ(local_gateway_url(), "http://127.0.0.1:8089");
    write(dir / "config", R"({"Addresses":{"Gateway":"/ip4/127.0.0.1/tcp/9999"}})");
    EXPECT_EQ(local_gateway_url(), "http://127.0.0.1:8089");
}

}  // namespace
}  // namespace nerim::content::ipfs
