// Finding the user's own IPFS node: its gateway and RPC API addresses, read from the
// node's repository on disk, with fixed loopback defaults when nothing usable is found.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nerim::content::ipfs {

inline constexpr std::string_view DEFAULT_LOCAL_GATEWAY = "http://127.0.0.1:8080";
inline constexpr std::string_view DEFAULT_LOCAL_API = "http://127.0.0.1:5001";

// The repository directory: IPFS_PATH, else ".ipfs" under HOME, else under USERPROFILE.
// Empty or non-UTF-8 values count as unset.
std::optional<std::filesystem::path> ipfs_repo_path();

// An address from the repository's "config" (`Addresses`.<key>, a text or a list of texts),
// as an http:// URL; none when the file, the member or every address is unusable.
std::optional<std::string> repo_config_address(const std::filesystem::path& repo, std::string_view key);
std::optional<std::string> repo_config_address(std::string_view key);

// "/ip4/1.2.3.4/tcp/8080" and its dns/ip6 kin as "http://host:port"; none for anything else.
std::optional<std::string> multiaddr_to_url(std::string_view multiaddr);

// The node's RPC API, read anew on every call so a node started later is found.
std::string local_api_url(const std::optional<std::filesystem::path>& repo);
std::string local_api_url();

// The node's gateway, looked up once per process and then kept.
std::string local_gateway_url();
std::string gateway_url_of_repo(const std::optional<std::filesystem::path>& repo);

}  // namespace nerim::content::ipfs
