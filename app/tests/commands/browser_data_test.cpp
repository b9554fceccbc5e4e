// The 23 browser-data commands through the real command table, on a data directory of the
// test's own: arguments read by the record rules, bodies on the process's stores, answers in
// field order, body failures as plain texts.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "calls.hpp"
#include "store/store.hpp"

namespace nerim::commands::testing {
namespace {

// Time stamps depend on the clock: answers are compared with them set to 0.
Value without_times(Value value) {
    // Works on its own copy and returns it, so a caller can pass an answer without changing the
    // recorded one. Objects and arrays are walked at any depth, and a value that is neither comes
    // back as it was.
    if (value.is_object()) {
        // The member is a reference into the copy, so assigning to it edits the object in place
        // and leaves the order of its keys alone.
        for (auto& [key, member] : value.items()) {
            // The match is by key alone: whatever stands under one of these names becomes the
            // number 0, while an absent key stays absent. So {"created_at":1712,"title":"A"} turns
            // into {"created_at":0,"title":"A"}, and a missing stamp still fails the comparison.
            if (key == "created_at" || key == "last_visited" || key == "installed_at" || key == "last_refreshed" ||
                key == "last_used")
                member = 0;
            else member = without_times(member);
        }
    } else if (value.is_array()) {
        // Lists of records, such as the bookmarks or the installed agents, get their stamps
        // cleared one element at a time.
        for (auto& item : value) item = without_times(item);
    }
    return value;
}

// The directory belongs to the whole suite and not to one test, because the stores it feeds live
// as long as the process.
class BrowserDataCommands : public ::testing::Test {
protected:
    // This has to happen before anything in the process asks for the stores: the environment
    // variable must already point at the fresh directory when they are made.
    static void SetUpTestSuite() {
        // The six trailing X are required by mkdtemp, which overwrites them in the buffer it is
        // given. That is why the name is held in a mutable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "nerim-commands-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // By now the string holds the real directory name. After a failed mkdtemp the fatal
        // assertion returns earlier and the path stays empty.
        data_home = pattern;
        ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    }
    // Runs once after the last test of the suite and takes along the files that the commands
    // wrote.
    static void TearDownTestSuite() { std::filesystem::remove_all(data_home); }

    // A fatal failure in SetUp makes the framework skip the test body, so no command touches the
    // stores of a real profile.
    void SetUp() override {
        // The process's stores are made once; refuse to run against any other directory.
        ASSERT_EQ(store::app_stores().directory().value(), data_home / "ai.nerim.browser");
    }

    // Static because the suite hooks run without a fixture object, and inline so that it can be
    // defined inside the class.
    static inline std::filesystem::path data_home;
};

// The steps form one script, each building on what earlier ones stored, so their order matters.
// Adding a.eth a second time keeps the first title "A" and the null favicon. A session tab may
// come as a list by position or as an object in any key order. A side panel saved with width 700
// and agent " " reads back with width 640 and a null agent.
TEST_F(BrowserDataCommands, AnswerThroughTheTableInTheirSpecifiedForms) {
    // The answer is kept as text and not as a JSON value, so the comparison also covers the order
    // of the fields. A false ok means that the call rejects and the answer is the rejection.
    struct Step {
        const char* command;
        const char* payload;
        bool ok;
        const char* answer;  // compact JSON, time stamps as 0
    } steps[] = {
        {"get_bookmarks", "{}", true, "[]"},
        {"add_bookmark", R"({"domain":"a.eth","title":"A"})", true, "null"},
        {"add_bookmark", R"({"domain":"a.eth","title":"Again","favicon":"f"})", true, "null"},
        {"get_bookmarks", "{}", true, R"([{"domain":"a.eth","title":"A","favicon":null,"created_at":0}])"},
        {"is_bookmarked", R"({"domain":"a.eth"})", true, "true"},
        {"remove_bookmark", R"({"domain":"a.eth"})", true, "null"},
        {"is_bookmarked", R"({"domain":"a.eth"})", true, "false"},

        {"get_history", "{}", true, "[]"},
        {"search_history", R"({"query":"ETH","limit":null})", true, "[]"},
        {"get_frequent_visited", "{}", true, "[]"},
        {"hide_from_recent", R"({"domain":"a.eth","path":"/"})", true, "null"},
        {"delete_history_entry", R"({"domain":"a.eth","path":"/"})", true, "null"},
        {"delete_history_domain", R"({"domain":"a.eth"})", true, "null"},
        {"clear_history", "{}", true, "null"},
        {"get_history", R"({"limit":0})", true, "[]"},

        {"get_session", "{}", true, "[]"},
        {"save_session", R"({"tabs":[["a.eth","/","A"],{"title":"B","path":"/b","domain":"b.eth"}]})", true, "null"},
        {"get_session", "{}", true,
         R"([{"domain":"a.eth","path":"/","title":"A"},{"domain":"b.eth","path":"/b","title":"B"}])"},
        {"save_session", R"({"tabs":[{"domain":"a.eth","path":"/"}]})", false,
         R"("invalid args `tabs` for command `save_session`: missing field `title`")"},
        {"get_window_state", "{}", true, "null"},
        {"save_window_state", R"({"state":{"x":-8,"y":-8,"width":1280,"height":800}})", false,
         R"("invalid args `state` for command `save_window_state`: missing field `maximized`")"},
        {"save_window_state", R"({"state":{"maximized":true,"height":800,"width":1280,"y":-8,"x":-8}})", true, "null"},
        {"get_window_state", "{}", true, R"({"x":-8,"y":-8,"width":1280,"height":800,"maximized":true})"},
        {"get_side_panel", "{}", true, R"({"open":false,"pinned":false,"width":380,"agent":null})"},
        {"save_side_panel", R"({"state":{"open":true,"width":700,"agent":" "}})", true, "null"},
        {"get_side_panel", "{}", true, R"({"open":false,"pinned":false,"width":640,"agent":null})"},
        {"save_side_panel", R"({"state":{"width":3.5}})", false,
         R"("invalid args `state` for command `save_side_panel`: invalid type: floating point `3.5`, expected u32")"},

        {"get_installed_agents", "{}", true, "[]"},
        {"refresh_agent_snapshot", R"({"name":"Ghost.kiv","manifest":[3,null,null,[],[],[],null,null,null,null]})",
         false, R"("ghost.kiv is not installed")"},
        {"install_agent",
         R"({"name":" Demo.KIV. ","system":"kiv","manifest":{"version":3,"name":"Demo","protocols":["mcp"],)"
         R"("capabilities":[],"endpoints":[{"protocol":"mcp","url":"http://127.0.0.1:9/mcp"}],"verified":true,)"
         R"("manifest_status":"verified"}})",
         true,
         R"({"name":"demo.kiv","label":"demo","display_name":"Demo","description":null,"icon":null,)"
         R"("endpoints":[{"protocol":"mcp","url":"http://127.0.0.1:9/mcp"}],"manifest_status":"verified",)"
         R"("verified":true,"manifest_uri":null,"resolved_via":"kiv","installed_at":0,"last_used":0,)"
         R"("last_refreshed":0,"order":0})"},
        {"install_agent", R"({"name":"x","manifest":{"version":3.0,"protocols":[],"capabilities":[],"endpoints":[]}})",
         false,
         R"("invalid args `manifest` for command `install_agent`: invalid type: floating point `3.0`, expected u32")"},
        {"is_agent_installed", R"({"name":"DEMO.kiv"})", true, "true"},
        {"touch_agent", R"({"name":"demo.kiv"})", true, "null"},
        {"get_installed_agents", "{}", true,
         R"([{"name":"demo.kiv","label":"demo","display_name":"Demo","description":null,"icon":null,)"
         R"("endpoints":[{"protocol":"mcp","url":"http://127.0.0.1:9/mcp"}],"manifest_status":"verified",)"
         R"("verified":true,"manifest_uri":null,"resolved_via":"kiv","installed_at":0,"last_used":0,)"
         R"("last_refreshed":0,"order":0}])"},
        {"uninstall_agent", R"({"name":"demo.kiv"})", true, "null"},
        {"is_agent_installed", R"({"name":"demo.kiv"})", true, "false"},
    };

    // One instance serves all steps, so they share its application state as well as the stores.
    Calls calls;
    // Fatal checks end the script where later lines could not go on, while the others let it
    // continue and report further differences.
    for (const auto& step : steps) {
        // The helper runs the main loop until an answer is there, so the next step begins after
        // this one has finished.
        auto reply = calls.call(step.command, parse(step.payload));
        ASSERT_TRUE(reply.handled) << step.command;
        // Guards the index used below, and also catches a command that answers twice.
        ASSERT_EQ(reply.answers.size(), 1u) << step.command;
        EXPECT_EQ(reply.answers[0].ok, step.ok) << step.command << " " << step.payload;
        // Stamps are cleared before the value is written out, so the text depends on the stored
        // data and not on the clock.
        EXPECT_EQ(without_times(reply.answers[0].value).dump(), step.answer) << step.command << " " << step.payload;
    }
    // The agent was uninstalled by the last steps, yet its file remains. Finding it here shows
    // that the agent store wrote into the test's directory.
    EXPECT_TRUE(std::filesystem::exists(data_home / "ai.nerim.browser" / "agents.json"));
}

}  // namespace
}  // namespace nerim::commands::testing
