#include "content/local_node.hpp"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/unicode_text.hpp"
#include "log/log.hpp"
#include "net/utf8.hpp"
#include "outside_json/outside_json.hpp"

namespace nerim::content::ipfs {
namespace {

constexpr std::string_view NODE_LOG_TARGET = "nerim::content::ipfs";

// An environment value that can name a directory: set, UTF-8, and not empty. An empty HOME
// must not turn into a relative ".ipfs" in whatever directory the browser started from.
std::optional<std::string> usable_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value || !net::utf8::is_valid(net::as_bytes(value))) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> read_text_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad() || !net::utf8::is_valid(net::as_bytes(text))) return std::nullopt;
    return text;
}

std::vector<std::string_view> split_pieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    while (!text.empty()) {
        const auto slash = text.find('/');
        const auto piece = text.substr(0, slash);
        if (!piece.empty()) pieces.push_back(piece);
        if (slash == std::string_view::npos) break;
        text.remove_prefix(slash + 1);
    }
    return pieces;
}

std::optional<unsigned> parse_port(std::string_view text) {
    // from_chars takes no plus sign, so one is removed first: "+8080" gives 8080, "++8080" is
    // refused.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The end check refuses trailing characters such as "8080x"; a number too big for unsigned
    // arrives as an error in ec.
    if (ec != std::errc{} || end != text.data() + text.size() || port > 65535) return std::nullopt;
    return port;
}

std::optional<std::string> host_of(std::string_view protocol, std::string_view address) {
    if (protocol == "ip4" || protocol == "dns" || protocol == "dns4" || protocol == "dns6")
        return address == "0.0.0.0" ? std::string("127.0.0.1") : std::string(address);
    // A URL needs brackets around an IPv6 host to keep its colons apart from the one before the
    // port.
    if (protocol == "ip6") return address == "::" ? std::string("[::1]") : "[" + std::string(address) + "]";
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> ipfs_repo_path() {
    if (auto path = usable_env("IPFS_PATH")) return std::filesystem::path(*path);
    auto home = usable_env("HOME");
    if (!home) home = usable_env("USERPROFILE");
    if (!home) return std::nullopt;
    return std::filesystem::path(*home) / ".ipfs";
}

std::optional<std::string> multiaddr_to_url(std::string_view multiaddr) {
    const auto pieces = split_pieces(trim_unicode_space(multiaddr));
    if (pieces.size() < 4) return std::nullopt;
    const auto host = host_of(pieces[0], pieces[1]);
    if (!host || pieces[2] != "tcp") return std::nullopt;
    const auto port = parse_port(pieces[3]);
    if (!port) return std::nullopt;
    return "http://" + *host + ":" + std::to_string(*port);
}

std::optional<std::string> repo_config_address(const std::filesystem::path& repo, std::string_view key) {
    const auto text = read_text_file(repo / "config");
    if (!text) return std::nullopt;
    const auto config = outside_json::parse(*text);
    if (!config || !config->is_object()) return std::nullopt;
    const auto addresses = config->find("Addresses");
    if (addresses == config->end() || !addresses->is_object()) return std::nullopt;
    const auto value = addresses->find(key);
    if (value == addresses->end()) return std::nullopt;
    if (value->is_string()) return multiaddr_to_url(value->get_ref<const std::string&>());
    if (!value->is_array()) return std::nullopt;
    // The first address that converts wins; a udp entry ahead of a tcp one is passed over.
    for (const auto& element : *value) {
        if (!element.is_string()) continue;
        if (auto url = multiaddr_to_url(element.get_ref<const std::string&>())) return url;
    }
    return std::nullopt;
}

std::optional<std::string> repo_config_address(std::string_view key) {
    const auto repo = ipfs_repo_path();
    if (!repo) return std::nullopt;
    return repo_config_address(*repo, key);
}

std::string local_api_url(const std::optional<std::filesystem::path>& repo) {
    if (repo) {
        // The "api" file goes before the configured address, which is tried when that file is
        // absent or does not convert.
        if (const auto text = read_text_file(*repo / "api"))
            if (auto url = multiaddr_to_url(*text)) return *url;
        if (auto url = repo_config_address(*repo, "API")) return *url;
    }
    return std::string(DEFAULT_LOCAL_API);
}

std::string local_api_url() { return local_api_url(ipfs_repo_path()); }

std::string gateway_url_of_repo(const std::optional<std::filesystem::path>& repo) {
    if (repo)
        if (auto url = repo_config_address(*repo, "Gateway")) return *url;
    return std::string(DEFAULT_LOCAL_GATEWAY);
}

std::string local_gateway_url() {
    // The static's initialiser runs once even if threads arrive together, so a default chosen on
    // the first call stays although a repository appears later.
    static const std::string url = [] {
        auto found = gateway_url_of_repo(ipfs_repo_path());
        log::info(NODE_LOG_TARGET, "IPFS local gateway: {}", found);
        return found;
    }();
    return url;
}

}  // namespace nerim::content::ipfs
