// The browser's own command table: its 48 names, how each runs, and the argument faults
// the page sees through it.
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <variant>

#include <gtest/gtest.h>

#include "calls.hpp"

namespace nerim::commands::testing {
namespace {

// Commands whose body has run and answered before dispatch returns. A command that changes between
// Sync and Async in the table has to move between this set and the next one.
const std::set<std::string> sync_names = {
    "collect_diagnostics", "ensure_window_visible", "gateway_port", "take_pending_markdown_file", "toggle_devtools",
    "add_bookmark", "get_bookmarks", "is_bookmarked", "remove_bookmark", "clear_history", "delete_history_domain",
    "delete_history_entry", "get_frequent_visited", "get_history", "hide_from_recent", "search_history", "get_session",
    "save_session", "get_window_state", "save_window_state", "get_side_panel", "save_side_panel",
    "get_installed_agents", "install_agent", "is_agent_installed", "refresh_agent_snapshot", "touch_agent",
    "uninstall_agent", "agent_mcp_reset_session",
    // Webview calls run on the main thread as they arrive, so they happen in the page's order.
    "create_content_webview", "destroy_content_webview", "focus_content_webview", "navigate_content_webview",
    "resize_content_webview", "show_content_webview"};

// Commands that run as tasks: dispatch returns first and the answer comes later through the main
// loop.
const std::set<std::string> task_names = {
    // The logs folder's opener is waited for without holding the main thread.
    "open_logs_folder",   "find_in_content_webview", "get_content_context",  "clear_domain_cache",  "fetch_direct",
    "navigate_to_domain", "read_markdown_file",      "write_markdown_file",  "read_markdown_image", "agent_a2a_card",
    "agent_a2a_send",     "agent_mcp_call_tool",     "agent_mcp_list_tools", "resolve_agent_card"};

// Sorts the real table by the way each command runs and compares both halves with the lists above.
TEST(CommandTable, HoldsThe48CommandsEachRunningAsItShould) {
    std::set<std::string> sync, task;
    for (const auto& command : command_table().commands()) {
        // The alternative held by the run variant tells how a command is started. Anything other
        // than RunSync counts as a task.
        auto& kind = std::holds_alternative<Command::RunSync>(command.run) ? sync : task;
        // A set would swallow a repeated name without a trace, so the result of the insertion is
        // checked. It catches repeats within one kind, and a name present in both kinds fails the
        // comparisons below.
        EXPECT_TRUE(kind.emplace(command.name).second) << "twice: " << command.name;
    }
    // Whole sets are compared, so an added command fails here just as a missing one does.
    EXPECT_EQ(sync, sync_names);
    EXPECT_EQ(task, task_names);
}

// A fault no body foresaw still rejects in the form the page expects of the command.
TEST(CommandTable, AFaultOfABodyRejectsInTheShapeOfItsCommandsErrors) {
    // These reject with a record that has a kind and a message. The other agent commands, such as
    // resolve_agent_card, fall into the plain text branch below.
    const std::set<std::string> agent_protocol = {"agent_a2a_card", "agent_a2a_send", "agent_mcp_call_tool",
                                                  "agent_mcp_list_tools"};
    for (const auto& command : command_table().commands()) {
        // Asks the command to shape a fault from a given text, without dispatching it or running
        // its body. This reaches commands that would otherwise need a network or a window.
        const Value rejected = command.fault("boom").value();
        if (command.name == "navigate_to_domain") {
            // The written text is compared so that the order of the fields counts too. The fault
            // text "boom" is put behind a fixed lead-in, and the two fields without a value are
            // present as null.
            EXPECT_EQ(rejected.dump(),
                      R"({"stage":"resolve","message":"Navigation failed: boom","system":null,"content":null})");
        } else if (agent_protocol.contains(std::string(command.name))) {
            EXPECT_EQ(rejected.dump(), R"({"kind":"protocol","message":"The agent request failed: boom"})")
                << command.name;
        } else {
            // For the rest the rejection is the bare JSON string, with nothing put around the
            // fault text.
            EXPECT_EQ(rejected, Value("boom")) << command.name;
        }
    }
}

// Lookup neither folds case nor trims, and it accepts no prefix and no longer name. The last check
// gives the string a length of 13, one more than the 12 letters of gateway_port, so that the NUL
// really is part of the name.
TEST(CommandTable, OnlyAnExactNameMatches) {
    Calls calls;
    for (const auto* name :
         {"Add_bookmark", "ADD_BOOKMARK", "add_bookmark ", " add_bookmark", "add_bookmarks", "add_bookmar",
          "add-bookmark", "", "plugin:window|minimize", "toggle_devtools\n", "gateway_port_"}) {
        // Declared inside the loop so that an answer to one name cannot be taken for an answer to
        // another. The callback refers to it, and the pending work is run before it goes out of
        // scope.
        bool answered = false;
        // A false result tells the caller that no command has this name. The callback is then left
        // uncalled, so reporting the unknown name is up to the caller.
        const bool handled = command_table().dispatch(
            {name, nlohmann::json::object(), [&](bool, Value) { answered = true; }}, calls.shell());
        EXPECT_FALSE(handled) << '"' << name << '"';
        // An answer posted to the main thread would not show until the queue is run, so it is
        // emptied before the flag is read.
        calls.app.run_pending();
        EXPECT_FALSE(answered) << '"' << name << '"';
    }
    // A name with an embedded NUL is no command either.
    EXPECT_FALSE(
        command_table().dispatch({std::string("gateway_port\0", 13), nullptr, [](bool, Value) {}}, calls.shell()));
}

// Argument reading of the real table, checked without running any body.
struct TableCase {
    // Looked up in the real table, so a misspelt name fails the test instead of passing unnoticed.
    std::string command;
    std::string payload;               // JSON text
    std::optional<std::string> fault;  // the rejection text; none when the arguments read
};

// The test framework finds this by argument-dependent lookup and uses it to show the parameter in
// its output. It has to stay in the namespace of TableCase.
void PrintTo(const TableCase& c, std::ostream* out) { *out << c.command << " " << c.payload; }

// Each TableCase becomes a test of its own, so one failing row does not hide the others.
class RealTableArguments : public ::testing::TestWithParam<TableCase> {};

// Only the argument check of the command is called, so rows can name commands that would open
// windows or reach the network.
TEST_P(RealTableArguments, ReadAsTheCommandTableSays) {
    const TableCase& c = GetParam();
    const Command* command = command_table().find(c.command);
    // Fatal because the next line goes through the pointer.
    ASSERT_NE(command, nullptr);
    // Two empty optionals are equal, and an empty one differs from any text. The one comparison
    // therefore covers both arguments that read and arguments that fail with an exact message.
    EXPECT_EQ(command->check_arguments(command->name, parse(c.payload)), c.fault);
}

// An empty optional under a name that makes the rows below readable: no fault, the arguments read.
const std::optional<std::string> reads;

// Integers are judged by how they are written and by their range: 3.0 is refused for a u32
// although it is whole, and 4294967296 is refused because it is one above the largest u32,
// 4294967295. An f64 takes 800.5 as well as the whole number 600, but not the string "3". A
// missing member and one of the wrong type give different texts, and both name the argument first.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, RealTableArguments,
    ::testing::Values(
        // The first fault in table order is the one reported.
        TableCase{"add_bookmark", "{}",
                  "invalid args `domain` for command `add_bookmark`: command add_bookmark missing required key domain"},
        TableCase{"add_bookmark", R"({"domain":"a.eth","favicon":5})",
                  "invalid args `title` for command `add_bookmark`: command add_bookmark missing required key title"},
        TableCase{"add_bookmark", R"({"domain":"a.eth","title":"A","favicon":5})",
                  "invalid args `favicon` for command `add_bookmark`: invalid type: integer `5`, expected a string"},
        TableCase{"add_bookmark", R"({"domain":"a.eth","title":"A","favicon":null})", reads},
        // Optional unsigned: absent, null or no object at all use the default; faults name `limit`.
        TableCase{"get_history", "null", reads}, TableCase{"get_history", R"({"limit":null})", reads},
        TableCase{"get_history", R"({"limit":-1})",
                  "invalid args `limit` for command `get_history`: invalid value: integer `-1`, expected u64"},
        TableCase{"get_history", R"({"limit":2.5})",
                  "invalid args `limit` for command `get_history`: invalid type: floating point `2.5`, expected u64"},
        TableCase{
            "search_history", R"({"limit":3})",
            "invalid args `query` for command `search_history`: command search_history missing required key query"},
        // u32, boolean and number on the content-webview commands.
        TableCase{"find_in_content_webview", R"({"tabId":3.0,"text":"a","forward":true})",
                  "invalid args `tabId` for command `find_in_content_webview`: invalid type: floating point `3.0`, "
                  "expected u32"},
        TableCase{"find_in_content_webview", R"({"tabId":4294967296,"text":"a","forward":true})",
                  "invalid args `tabId` for command `find_in_content_webview`: invalid value: integer `4294967296`, "
                  "expected u32"},
        TableCase{
            "find_in_content_webview", R"({"tabId":3,"text":"a","forward":"yes"})",
            R"(invalid args `forward` for command `find_in_content_webview`: invalid type: string "yes", expected a boolean)"},
        TableCase{"show_content_webview", R"({"tabId":1,"visible":true,"x":10,"y":0,"width":800.5,"height":600})",
                  reads},
        TableCase{
            "resize_content_webview", R"({"tabId":1,"x":1,"y":2,"width":"3","height":4})",
            R"(invalid args `width` for command `resize_content_webview`: invalid type: string "3", expected f64)"},
        // The JSON value argument takes null but not an absent member.
        TableCase{"collect_diagnostics", R"({"clientInfo":null})", reads},
        TableCase{"collect_diagnostics", "{}",
                  "invalid args `clientInfo` for command `collect_diagnostics`: command collect_diagnostics missing "
                  "required key clientInfo"},
        TableCase{"agent_mcp_call_tool", R"({"url":"http://127.0.0.1/mcp","name":"t","arguments":null})", reads},
        TableCase{"agent_mcp_call_tool", R"({"url":"http://127.0.0.1/mcp","name":"t"})",
                  "invalid args `arguments` for command `agent_mcp_call_tool`: command agent_mcp_call_tool missing "
                  "required key arguments"},
        TableCase{"agent_a2a_send", R"({"url":"u","text":"hi"})", reads},
        // Page members named like what the shell supplies are ignored, except where "state" is a record.
        TableCase{"clear_domain_cache", R"({"domain":"a.eth","state":1,"app":1})", reads},
        TableCase{
            "save_window_state", R"({"state":null})",
            "invalid args `state` for command `save_window_state`: invalid type: null, expected struct WindowState"},
        TableCase{"save_session", R"({"tabs":{}})",
                  "invalid args `tabs` for command `save_session`: invalid type: map, expected a sequence"},
        TableCase{"install_agent", R"({"name":"a.kiv","manifest":7})",
                  "invalid args `manifest` for command `install_agent`: invalid type: integer `7`, expected struct "
                  "AgentManifest"}));

// The call lacks path, which in a task is found out only after dispatch has returned.
TEST(CommandTable, AnAsynchronousFaultIsAnsweredAfterDispatchReturned) {
    Calls calls;
    // The recorder keeps its own share of the reply, so the object lives as long as either the
    // test or the pending answer needs it.
    auto reply = std::make_shared<Reply>();
    // True means that the name was found. It says nothing about the arguments, which are faulty
    // here.
    ASSERT_TRUE(command_table().dispatch(
        {"navigate_to_domain", nlohmann::json{{"domain", "vitalik.eth"}}, Calls::recorder(reply)}, calls.shell()));
    // Dispatch is called directly because the helper would run the main loop at once and hide when
    // the answer came.
    EXPECT_TRUE(reply->answers.empty());
    // The loop stops at the first answer. Running the pending work afterwards gives a second
    // answer the chance to show up in the count.
    ASSERT_TRUE(calls.app.run_main_until([&] { return !reply->answers.empty(); }));
    calls.app.run_pending();
    ASSERT_EQ(reply->answers.size(), 1u);
    EXPECT_FALSE(reply->answers[0].ok);
    // domain was given and reads well, so the fault names path, the next argument.
    EXPECT_EQ(reply->answers[0].value, Value("invalid args `path` for command `navigate_to_domain`: command "
                                             "navigate_to_domain missing required key path"));
}

// These run on a fresh state without a main loop, so their answers are the ones given when nothing
// has been set up.
TEST(CommandTable, TheShellsOwnSmallCommandsAnswerAtOnce) {
    Calls calls;
    // Command, payload and expected answer as JSON text. On the fresh state there is no gateway
    // port and no pending file, which gives null, and no session to reset, which gives false. A
    // member that the command does not know is ignored.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"toggle_devtools", "{}", "null"},
        {"toggle_devtools", R"({"anything":[1,2]})", "null"},
        {"gateway_port", "{}", "null"},
        {"take_pending_markdown_file", "{}", "null"},
        {"agent_mcp_reset_session", R"({"url":"http://127.0.0.1:9/mcp"})", "false"},
    };
    for (const auto& [name, payload, answer] : cases) {
        auto reply = std::make_shared<Reply>();
        // Calling dispatch without the helper is what proves the timing: an answer that was posted
        // for later would leave the list empty on the next line.
        ASSERT_TRUE(command_table().dispatch({name, parse(payload), Calls::recorder(reply)}, calls.shell()));
        ASSERT_EQ(reply->answers.size(), 1u) << name;
        EXPECT_TRUE(reply->answers[0].ok) << name;
        EXPECT_EQ(reply->answers[0].value.dump(), answer) << name;
    }
}

// A call can carry raw bytes instead of JSON. The first argument that is to be read from the page
// then fails, whichever way the command runs.
TEST(CommandTable, ABytesPayloadFailsTheFirstPageArgumentOnly) {
    Calls calls;
    // Const, so each call below gets its own copy and the same bytes serve them all.
    const Payload bytes = std::vector<std::uint8_t>{1, 2, 3};
    const auto faulty = calls.call("add_bookmark", bytes);
    ASSERT_EQ(faulty.answers.size(), 1u);
    EXPECT_EQ(faulty.answers[0].value,
              Value("invalid args `domain` for command `add_bookmark`: command add_bookmark expected a value for key "
                    "domain but the IPC call used a bytes payload"));
    // The same fault with the same wording from a command that runs as a task.
    const auto in_task = calls.call("navigate_to_domain", bytes);
    ASSERT_EQ(in_task.answers.size(), 1u);
    EXPECT_EQ(in_task.answers[0].value,
              Value("invalid args `domain` for command `navigate_to_domain`: command navigate_to_domain expected a "
                    "value for key domain but the IPC call used a bytes payload"));
    // Being optional does not help here. A null payload lets limit fall back to its default, but
    // with bytes the argument is a fault.
    const auto optional_first = calls.call("get_history", bytes);
    EXPECT_EQ(optional_first.answers.at(0).value,
              Value("invalid args `limit` for command `get_history`: command get_history expected a value for key "
                    "limit but the IPC call used a bytes payload"));
    // Without page arguments there is nothing to read, so the command runs.
    for (const auto* name : {"toggle_devtools", "gateway_port", "take_pending_markdown_file"}) {
        // Nothing asks for a page argument here, so the bytes go unread and the call resolves.
        const auto reply = calls.call(name, bytes);
        ASSERT_EQ(reply.answers.size(), 1u) << name;
        EXPECT_TRUE(reply.answers[0].ok) << name;
    }
}

// Taking the path also empties the place it was kept in, so a page that asks again does not open
// the same file twice.
TEST(CommandTable, ThePendingMarkdownPathIsHandedOutOnce) {
    Calls calls;
    // Puts the path straight into the state that the command reads, in place of the shell that
    // would hand it over.
    calls.state->pending_markdown.hand_over("C:/notes/read me.md");
    // The null payload will do because this command has no page arguments.
    EXPECT_EQ(calls.call("take_pending_markdown_file", nullptr).answers.at(0).value, Value("C:/notes/read me.md"));
    // The second call still resolves, with null standing for nothing pending.
    EXPECT_EQ(calls.call("take_pending_markdown_file", nullptr).answers.at(0).value, Value(nullptr));
}

// The answer tells whether a session was removed, and the URL is compared as plain text.
TEST(CommandTable, ResettingAnMcpSessionRemovesExactlyThatUrl) {
    Calls calls;
    // Two sessions that differ only in the port, so a match that is too loose would take the wrong
    // one along.
    calls.state->mcp_sessions.lock()->emplace("http://127.0.0.1:7/mcp", agent::McpSession{"2025-06-18", "s1", {}});
    calls.state->mcp_sessions.lock()->emplace("http://127.0.0.1:8/mcp", agent::McpSession{"2025-06-18", {}, {}});
    // The order matters. Different case and a trailing slash find nothing and must leave the
    // session in place for the third step. The fourth repeats the third and finds it gone.
    const std::pair<std::string, bool> steps[] = {
        {"http://127.0.0.1:7/MCP", false},
        {"http://127.0.0.1:7/mcp/", false},
        {"http://127.0.0.1:7/mcp", true},
        {"http://127.0.0.1:7/mcp", false},
    };
    for (const auto& [url, removed] : steps) {
        const auto reply = calls.call("agent_mcp_reset_session", nlohmann::json{{"url", url}});
        EXPECT_EQ(reply.answers.at(0).value, Value(removed)) << url;
    }
    // The session on port 8 was not named by any step and has to be there still.
    EXPECT_EQ(calls.state->mcp_sessions.get().count("http://127.0.0.1:8/mcp"), 1u);
}

// Arguments are read before the body runs, so a faulty call leaves the state as it was.
TEST(CommandTable, ASynchronousFaultChangesNothing) {
    Calls calls;
    calls.state->mcp_sessions.lock()->emplace("u", agent::McpSession{"v", {}, {}});
    // A null is not a string, so url is refused even though the member is present.
    const auto reply = calls.call("agent_mcp_reset_session", nlohmann::json{{"url", nullptr}});
    EXPECT_FALSE(reply.answers.at(0).ok);
    // The one session put in above is still there, so the body did not get to remove anything.
    EXPECT_EQ(calls.state->mcp_sessions.get().size(), 1u);
}

}  // namespace
}  // namespace nerim::commands::testing
