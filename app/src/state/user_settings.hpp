// The user's settings file, "$XDG_CONFIG_HOME/ai.nerim.browser/settings.json": what the program
// cannot know by itself, such as the address of the kiv registry. Read once at start-up; a file
// that cannot be used is a warning, and the built-in settings stay.
//
//   {"kiv_registry_address": "0x…", "kiv_rpc_urls": ["https://…", "https://…"]}
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resolver/default_registry.hpp"

namespace nerim {

struct UserSettings {
    std::optional<std::string> kiv_registry_address;       // "kiv_registry_address"
    std::optional<std::vector<std::string>> kiv_rpc_urls;  // "kiv_rpc_urls"

    bool operator==(const UserSettings&) const = default;
};

// What start-up made of the file: the settings, and the warning when the file could not be used.
struct LoadedSettings {
    UserSettings settings;
    std::optional<std::string> warning;
};

// Under $XDG_CONFIG_HOME when it is an absolute path, else under $HOME/.config; none without either.
std::optional<std::filesystem::path> user_settings_file();

// A JSON object of known members, each of the right form; the error says what is wrong.
std::expected<UserSettings, std::string> parse_user_settings(std::string_view json_text);

// No file is no settings; a file that cannot be used gives a warning naming it and its fault.
LoadedSettings load_user_settings(const std::optional<std::filesystem::path>& file = user_settings_file());

// The naming systems' tables with the user's settings in place of the built-in values.
resolver::ResolverEndpoints apply_user_settings(const UserSettings& settings,
                                                resolver::ResolverEndpoints endpoints = {});

}  // namespace nerim
