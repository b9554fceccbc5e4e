/*
 * Finds, reads and checks the user's settings file and lays its values over the resolver
 * endpoints. load_user_settings runs the chain: read_small_file for the text, parse_user_settings
 * for the object, read_member for each key. A missing file gives empty settings silently, while a
 * fault gives empty settings and a warning. apply_user_settings then changes just the kiv fields
 * that were set.
 */
#include "state/user_settings.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "net/eth_rpc.hpp"
#include "net/url.hpp"
#include "outside_json/outside_json.hpp"
#include "resolver/kiv/kiv.hpp"
#include "state/small_file.hpp"

namespace nerim {
namespace {

bool is_web_url(const nlohmann::json& value) {
    if (!value.is_string()) return false;
    const auto& url = value.get_ref<const std::string&>();
    return (url.starts_with("https://") || url.starts_with("http://")) && !net::endpoint_url_error(url);
}

using Fault = std::optional<std::string>;

// An unknown key is a fault like a bad value, and one fault discards the whole file, including
// members already read.
Fault read_member(const std::string& key, const nlohmann::json& value, UserSettings& out) {
    if (key == "kiv_registry_address") {
        if (!value.is_string() || !resolver::kiv::parse_kiv_address(value.get_ref<const std::string&>()))
            return "\"kiv_registry_address\" must be \"0x\" and 40 hexadecimal digits";
        out.kiv_registry_address = value.get<std::string>();
    } else if (key == "kiv_rpc_urls") {
        // all_of holds for an empty list, so emptiness is checked on its own; otherwise [] would
        // replace the built-in URLs with none.
        if (!value.is_array() || value.empty() || !std::ranges::all_of(value, is_web_url))
            return "\"kiv_rpc_urls\" must be a list of one or more http or https URLs";
        out.kiv_rpc_urls = value.get<std::vector<std::string>>();
    } else {
        return fmt::format("unknown key \"{}\"", key);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> user_settings_file() {
    std::filesystem::path config;
    // A relative or empty XDG_CONFIG_HOME counts as unset and HOME is tried next: /home/me gives
    // /home/me/.config/ai.nerim.browser/settings.json.
    if (const char* home = std::getenv("XDG_CONFIG_HOME"); home && std::filesystem::path(home).is_absolute())
        config = home;
    else if (const char* user_home = std::getenv("HOME"); user_home && std::filesystem::path(user_home).is_absolute())
        config = std::filesystem::path(user_home) / ".config";
    else return std::nullopt;
    return config / "ai.nerim.browser" / "settings.json";
}

std::expected<UserSettings, std::string> parse_user_settings(std::string_view json_text) {
    const auto json = outside_json::parse(json_text);
    if (!json) return std::unexpected(fmt::format("not valid JSON: {}", json.error()));
    if (!json->is_object()) return std::unexpected("not a JSON object");
    UserSettings settings;
    for (const auto& [key, value] : json->items())
        if (auto fault = read_member(key, value, settings)) return std::unexpected(std::move(*fault));
    return settings;
}

// No path, as when neither variable is usable, is treated like a missing file: defaults and no
// warning.
LoadedSettings load_user_settings(const std::optional<std::filesystem::path>& file) {
    if (!file) return {};
    auto text = state::read_small_file(*file);
    if (!text) return {{}, fmt::format("{}: {}", file->string(), text.error())};
    if (!*text) return {};
    auto settings = parse_user_settings(**text);
    if (!settings) return {{}, fmt::format("{}: {}", file->string(), settings.error())};
    return {std::move(*settings), std::nullopt};
}

resolver::ResolverEndpoints apply_user_settings(const UserSettings& settings, resolver::ResolverEndpoints endpoints) {
    if (settings.kiv_registry_address) endpoints.kiv.registry_address = *settings.kiv_registry_address;
    if (settings.kiv_rpc_urls) endpoints.kiv.rpc_urls = *settings.kiv_rpc_urls;
    return endpoints;
}

}  // namespace nerim
