// The user's settings file: what it accepts, that a file that cannot be used is a warning and
// never a stop, and that the state the program builds takes the settings (a test's endpoint
// file over them).
#include "state/user_settings.hpp"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/scoped_env.hpp"
#include "kit/temp_dir.hpp"
#include "resolver/kiv/kiv.hpp"
#include "state/app_state.hpp"
#include "state/test_endpoints.hpp"

namespace nerim {
namespace {

using testkit::ScopedEnv;
using testkit::TempDir;

// Two characters of "0x" and 40 hexadecimal digits, the one form the parser takes. The JSON texts
// below spell the same address, so comparing with it shows that the value comes through unchanged.
constexpr const char* REGISTRY = "0x1000000000000000000000000000000000000001";

TEST(UserSettings, AcceptsTheKivRegistryAndEndpoints) {
    // An empty object is a valid file: both keys may be missing, and the result equals a default
    // UserSettings.
    EXPECT_EQ(parse_user_settings("{}"), UserSettings{});
    const auto full = parse_user_settings(R"({"kiv_registry_address": "0x1000000000000000000000000000000000000001",
                                              "kiv_rpc_urls": ["https://polygon.example", "http://127.0.0.1:8545/"]})");
    // The check has to stop the test here, because the next statement dereferences the result.
    ASSERT_TRUE(full) << full.error();
    // The URLs keep their order and their exact spelling, so the slash at the end of the second
    // one stays. Plain http is accepted as well as https.
    EXPECT_EQ(*full,
              (UserSettings{REGISTRY, std::vector<std::string>{"https://polygon.example", "http://127.0.0.1:8545/"}}));

    // Pairs of input and complete fault text. The 257 nested lists are well formed, so only the
    // depth limit of 256 can refuse them. "0x1000" has four digits instead of 40, and the number 5
    // gets the same text, so a wrong type and a wrong form are reported alike. An empty URL list
    // is a fault, not a way to ask for the defaults. The key "kiv_registry" belongs to a test's
    // endpoint file and is unknown here.
    const std::vector<std::pair<std::string, std::string>> refused{
        {"kiv_registry_address = 0x1",
         "not valid JSON: parse error at line 1, column 1: syntax error while parsing value - invalid literal; last "
         "read: 'k'"},
        {std::string(257, '[') + std::string(257, ']'), "not valid JSON: nested deeper than 256 levels"},
        {"[]", "not a JSON object"},
        {R"({"kiv_registry": "0x1000000000000000000000000000000000000001"})", R"(unknown key "kiv_registry")"},
        {R"({"kiv_registry_address": "0x1000"})", R"("kiv_registry_address" must be "0x" and 40 hexadecimal digits)"},
        {R"({"kiv_registry_address": 5})", R"("kiv_registry_address" must be "0x" and 40 hexadecimal digits)"},
        {R"({"kiv_rpc_urls": []})", R"("kiv_rpc_urls" must be a list of one or more http or https URLs)"},
        {R"({"kiv_rpc_urls": ["polygon.example"]})",
         R"("kiv_rpc_urls" must be a list of one or more http or https URLs)"},
        {R"({"kiv_rpc_urls": "https://polygon.example"})",
         R"("kiv_rpc_urls" must be a list of one or more http or https URLs)"},
    };
    for (const auto& [text, fault] : refused) {
        const auto parsed = parse_user_settings(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error(), fault) << text;
    }
}

// The directory comes from XDG_CONFIG_HOME if that is an absolute path, then from .config under
// HOME, and with neither there is no path at all.
TEST(UserSettings, LivesInTheConfigurationDirectory) {
    ScopedEnv env;
    env.set("XDG_CONFIG_HOME", "/config");
    env.set("HOME", "/home/user");
    EXPECT_EQ(user_settings_file(), "/config/ai.nerim.browser/settings.json");
    // The XDG base directory rules call for absolute paths, so a relative value is passed over as
    // if it were not set and HOME decides.
    env.set("XDG_CONFIG_HOME", "relative");
    EXPECT_EQ(user_settings_file(), "/home/user/.config/ai.nerim.browser/settings.json");
    env.set("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(user_settings_file(), "/home/user/.config/ai.nerim.browser/settings.json");
    env.set("HOME", nullptr);
    // No path is an ordinary answer, and load_user_settings takes it as it is (see the next test).
    EXPECT_EQ(user_settings_file(), std::nullopt);
}

// load_user_settings has no failure result: it answers settings together with an optional warning,
// and the settings are the defaults whenever the file was refused.
TEST(UserSettings, AFileThatCannotBeUsedIsAWarningAndNoFileIsNone) {
    TempDir dir;
    const auto file = dir.path() / "settings.json";
    EXPECT_FALSE(load_user_settings(file).warning) << "no file is no settings, and nothing to warn about";
    EXPECT_FALSE(load_user_settings(std::nullopt).warning);

    // The stream is a temporary, destroyed at the end of the statement. That flushes and closes
    // the file before the loader reads it; a named stream could still hold the text in its buffer.
    std::ofstream(file) << R"({"kiv_registry_address": "0x1000000000000000000000000000000000000001"})";
    auto loaded = load_user_settings(file);
    EXPECT_FALSE(loaded.warning);
    EXPECT_EQ(loaded.settings.kiv_registry_address, REGISTRY);

    // Opening the same path again truncates it. The key is misspelt on purpose ("adress") while
    // its value is a valid address, so the refusal can only come from the key.
    std::ofstream(file) << R"({"kiv_registry_adress": "0x1000000000000000000000000000000000000001"})";
    loaded = load_user_settings(file);
    EXPECT_EQ(loaded.warning, file.string() + R"(: unknown key "kiv_registry_adress")");
    // The refused file leaves nothing behind, not even the address loaded from the same path a
    // moment ago.
    EXPECT_EQ(loaded.settings, UserSettings{});

    // 70 * 1024 spaces and "{}" make 71682 bytes. White space before a value is valid JSON, so the
    // size limit of 65536 is the only reason to refuse this file.
    std::ofstream(file) << std::string(70 * 1024, ' ') << "{}";
    EXPECT_EQ(load_user_settings(file).warning, file.string() + ": larger than 65536 bytes");

    const auto fifo = dir.path() / "fifo.json";
    // Opening a FIFO for reading normally blocks until a writer opens it. No writer exists here,
    // so a loader that simply opened the path would hang the test rather than fail it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(load_user_settings(fifo).warning, fifo.string() + ": not a regular file")
        << "a FIFO never stalls start-up";
    EXPECT_EQ(load_user_settings(dir.path()).warning, dir.path().string() + ": not a regular file");
}

// The settings file and a test's endpoint file are read one way: whatever stands in a file's
// place, the reader answers at once with what is wrong, never stalls on a FIFO, never reads a
// device without end, never throws for a directory, and takes no value with bytes after it.
TEST(UserSettings, TheSettingsAndTheTestEndpointFilesAreReadAlike) {
    TempDir dir;
    // A case puts something at a path and gives the fault without the path in front. The NUL case
    // passes the length 11 (2 for "{}", 1 for the NUL, 8 for the rest) because a string built from
    // the bare literal would end at the NUL. The text before it is a complete value, so a reader
    // that stopped there would accept the file; the NUL itself stands at offset 2.
    const struct {
        const char* what;
        std::function<void(const std::filesystem::path&)> place;
        std::string fault;
    } cases[] = {
        {"a directory", [](const auto& file) { std::filesystem::create_directory(file); }, "not a regular file"},
        {"a FIFO", [](const auto& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
        {"a link to /dev/zero", [](const auto& file) { std::filesystem::create_symlink("/dev/zero", file); },
         "not a regular file"},
        {"a file over the size limit", [](const auto& file) { std::ofstream(file) << std::string(70 * 1024, ' '); },
         "larger than 65536 bytes"},
        {"a value with a NUL and more after it",
         [](const auto& file) { std::ofstream(file, std::ios::binary) << std::string("{}\0{\"x\": 1}", 11); },
         "not valid JSON: a NUL byte at offset 2"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A fresh name for each case, since what the earlier cases made still stands in the
        // directory and a FIFO or link cannot be created over an existing name.
        const auto file = dir.path() / ("file-" + std::to_string(++n) + ".json");
        c.place(file);
        EXPECT_EQ(load_user_settings(file).warning, file.string() + ": " + c.fault) << c.what;
        // Here the fault is the error of the call, where the settings loader reports it as a
        // warning. The text is the same in both.
        const auto endpoints = read_test_endpoints(file);
        ASSERT_FALSE(endpoints) << c.what;
        EXPECT_EQ(endpoints.error(), file.string() + ": " + c.fault) << c.what;
    }
}

// Finds the resolver by name and casts it to its concrete type, because settings() is read from
// KivResolver. The reference points into the given state, so it must not be used after that state
// is replaced or destroyed.
const resolver::kiv::KivResolver& kiv_of(const state::AppState& state) {
    for (const auto& resolver : state.registry.resolvers())
        if (resolver->name() == "kiv") return dynamic_cast<const resolver::kiv::KivResolver&>(*resolver);
    // An exception fits here because the function has to return a reference; GoogleTest reports it
    // as a failure of the test that called.
    throw std::runtime_error("no kiv resolver");
}

TEST(UserSettings, TheProgramsStateTakesThemAndATestsEndpointFileGoesOverThem) {
    TempDir config;
    // Points the configuration directory at the temporary one, so the developer's own settings
    // file has no part in the result.
    ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
    // A value inherited from the shell that runs the tests would lay another endpoint file over
    // the settings checked first.
    env.set(TEST_ENDPOINTS_VARIABLE, nullptr);
    std::filesystem::create_directories(config.path() / "ai.nerim.browser");
    std::ofstream(config.path() / "ai.nerim.browser" / "settings.json")
        << R"({"kiv_registry_address": "0x1000000000000000000000000000000000000001", "kiv_rpc_urls": ["https://polygon.example"]})";

    // The environment and the files are read during this call, so each change below needs a newly
    // built state.
    auto state = state::AppState::create_from_environment();
    ASSERT_TRUE(state) << state.error();
    EXPECT_FALSE((*state)->settings_warning);
    EXPECT_EQ(kiv_of(**state).settings().registry_address, REGISTRY);
    EXPECT_EQ(kiv_of(**state).settings().rpc_urls, std::vector<std::string>{"https://polygon.example"});
    // The settings file here has nothing on gateways, so they keep their defaults beside the two
    // values it does set.
    EXPECT_EQ(kiv_of(**state).settings().manifest_gateways, resolver::kiv::default_manifest_gateways());

    const auto endpoints = config.path() / "endpoints.json";
    // The endpoint file names the registry "kiv_registry" and gives no URLs. It goes over the
    // settings value by value: the address changes to 0x2000...0002, while the URL list from the
    // settings file stays.
    std::ofstream(endpoints) << R"({"kiv_registry": "0x2000000000000000000000000000000000000002"})";
    env.set(TEST_ENDPOINTS_VARIABLE, endpoints.c_str());
    state = state::AppState::create_from_environment();
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(kiv_of(**state).settings().registry_address, "0x2000000000000000000000000000000000000002");
    EXPECT_EQ(kiv_of(**state).settings().rpc_urls, std::vector<std::string>{"https://polygon.example"});

    // Replaces the valid settings with a single brace, so parsing fails at column 2, just past the
    // end of the text.
    std::ofstream(config.path() / "ai.nerim.browser" / "settings.json") << "{";
    // Without this the endpoint file would still supply a registry address and hide that the
    // broken settings gave none.
    env.set(TEST_ENDPOINTS_VARIABLE, nullptr);
    state = state::AppState::create_from_environment();
    ASSERT_TRUE(state) << "a broken settings file never stops start-up";
    EXPECT_EQ((*state)->settings_warning, (config.path() / "ai.nerim.browser" / "settings.json").string() +
                                              ": not valid JSON: parse error at line 1, column 2: syntax error while "
                                              "parsing object key - unexpected end of input; expected string literal");
    // Nothing is kept from the broken file: the address is empty and the URLs are the built-in
    // ones, as if there were no file.
    EXPECT_EQ(kiv_of(**state).settings().registry_address, "");
    EXPECT_EQ(kiv_of(**state).settings().rpc_urls, resolver::kiv::default_rpc_urls());
}

}  // namespace
}  // namespace nerim
