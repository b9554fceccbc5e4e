// MCP tools: what the page receives of a listing and a call, the checks a call makes before
// anything is sent, and the paging limits, against a scripted server on loopback.
#include "agent/mcp_tools.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/calls.hpp"
#include "mcp_fake.hpp"

namespace nerim::agent {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::FakeMcp;

// Each row pairs a listed element with the JSON the page gets for it, where "skipped" means that
// read_mcp_tool returned no tool. A name has to be a string of 1 to 256 characters: 256 passes,
// while 257, an empty name and the number 7 are turned away.
TEST(McpToolRecords, KeepWhatThePageNeedsInFieldOrder) {
    const std::string long_name(257, 'n');
    const std::string longest_name(256, 'n');
    // Null and absent differ for the schemas: without inputSchema the record gets an empty object
    // schema, but an explicit null stays null. A title or description that is no string, such as 5
    // or null, is left out, while an empty title is kept.
    const std::pair<std::string, std::string> tools[] = {
        {R"({"name":"t","extra":1})", R"({"name":"t","input_schema":{"properties":{},"type":"object"}})"},
        {R"({"name":"t","inputSchema":null,"outputSchema":null,"annotations":{"z":1,"a":2},"title":"","description":"D"})",
         R"({"name":"t","title":"","description":"D","input_schema":null,"output_schema":null,"annotations":{"a":2,"z":1}})"},
        {R"({"name":"t","title":5,"description":null,"inputSchema":{"type":"object","required":["x"]}})",
         R"({"name":"t","input_schema":{"required":["x"],"type":"object"}})"},
        {R"({"name":")" + longest_name + R"("})",
         R"({"name":")" + longest_name + R"(","input_schema":{"properties":{},"type":"object"}})"},
        {R"({"name":"\u00e9\u00e9"})", R"({"name":"éé","input_schema":{"properties":{},"type":"object"}})"},
        {R"({"name":")" + long_name + R"("})", "skipped"},
        {R"({"name":""})", "skipped"},
        {R"({"name":7})", "skipped"},
        {R"({"title":"no name"})", "skipped"},
        {R"("echo")", "skipped"},
    };
    for (const auto& [element, expected] : tools) {
        const auto tool = read_mcp_tool(json::parse(element));
        // Dumping through ordered_json shows the record's own field order. Nested schemas and
        // annotations come out sorted by key, because json::parse stores objects sorted.
        EXPECT_EQ(tool ? ordered_json(*tool).dump() : "skipped", expected) << element;
    }
    // Wrong types fall back instead of failing: isError "true" is a string and reads as false, and
    // a content object becomes an empty array. A null structuredContent is still passed on, since
    // the member was present.
    const std::pair<const char*, const char*> results[] = {
        {R"({"content":[{"type":"text","text":"hi","b":1,"a":2}],"structuredContent":{"y":1,"x":2},"isError":true})",
         R"({"content":[{"a":2,"b":1,"text":"hi","type":"text"}],"structured_content":{"x":2,"y":1},"is_error":true})"},
        {R"({"isError":"true"})", R"({"content":[],"is_error":false})"},
        {R"({"content":{},"structuredContent":null})", R"({"content":[],"structured_content":null,"is_error":false})"},
        {"null", R"({"content":[],"is_error":false})"},
    };
    for (const auto& [result, expected] : results) {
        EXPECT_EQ(ordered_json(read_tool_call_result(json::parse(result))).dump(), expected) << result;
    }
    // An unset server leaves its member out instead of writing null.
    McpToolList list{std::nullopt, "2025-06-18", {}};
    EXPECT_EQ(ordered_json(list).dump(), R"({"protocol_version":"2025-06-18","tools":[]})");
    list.server = json{{"version", "1"}, {"name", "s"}};
    EXPECT_EQ(ordered_json(list).dump(),
              R"({"server":{"name":"s","version":"1"},"protocol_version":"2025-06-18","tools":[]})");
}

class McpToolCommands : public ::testing::Test {
protected:
    // EXPECT_EQ lets the test go on after a wrong count, so at(0) turns a missing answer into an
    // exception instead of a read past the end.
    commands::testing::Answered run(const std::string& command, json arguments) {
        auto reply = calls.call(command, std::move(arguments));
        EXPECT_EQ(reply.answers.size(), 1u);
        return reply.answers.at(0);
    }
    std::string call_tool(std::string url, std::string name, json arguments) {
        auto answered = run("agent_mcp_call_tool", {{"url", url}, {"name", name}, {"arguments", arguments}});
        return (answered.ok ? "ok " : "rejected ") + answered.value.dump();
    }
    // Counts over the fake's whole record, so numbers add up within a test and a new handler does
    // not reset them.
    std::size_t requests(const std::string& method) {
        const auto methods = fake.methods();
        return static_cast<std::size_t>(std::count(methods.begin(), methods.end(), method));
    }

    FakeMcp fake;
    commands::testing::Calls calls;
};

TEST_F(McpToolCommands, CheckACallInOrderBeforeSendingIt) {
    const std::string bad_name = R"(rejected {"kind":"protocol","message":"Invalid tool name"})";
    // The URL is unusable too, so getting the name error shows that the name is checked before the
    // URL.
    EXPECT_EQ(call_tool("not a url", std::string(257, 'x'), json::object()), bad_name);
    EXPECT_EQ(call_tool("not a url", "", json::object()), bad_name);
    const std::string not_object = R"(rejected {"kind":"protocol","message":"Tool arguments must be a JSON object"})";
    // With a valid name and the same bad URL, the type of the arguments is checked next. Null is
    // refused and not taken as an empty object.
    for (const auto& arguments : {json(nullptr), json::array(), json("x"), json(1), json(true)}) {
        EXPECT_EQ(call_tool("not a url", "echo", arguments), not_object) << arguments.dump();
    }
    // {"a":"…"} is 8 bytes around the text.
    const json largest = {{"a", std::string(262144 - 8, 'x')}};
    ASSERT_EQ(largest.dump().size(), 262144u);
    // One byte more, 8 + 262137 = 262145, is over the limit. check_mcp_endpoint refuses this
    // address as blocked, so the size error shows that the size is checked first.
    EXPECT_EQ(call_tool("http://10.0.0.1/mcp", "echo", {{"a", std::string(262144 - 7, 'x')}}),
              R"(rejected {"kind":"too_large","message":"Arguments exceed the 256 KiB limit"})");
    EXPECT_TRUE(fake.calls().empty());

    // Both limits are inclusive: 256 characters of name and 262144 bytes of arguments go through.
    EXPECT_EQ(call_tool(fake.url(), std::string(256, 'y'), largest),
              R"(ok {"content":[{"text":"called","type":"text"}],"is_error":false})");
    const auto sent = fake.calls().back().body;
    EXPECT_EQ(sent["params"]["arguments"], largest);
    EXPECT_EQ(sent["params"]["name"], std::string(256, 'y'));
    EXPECT_EQ(call_tool(fake.url(), "echo", json::object()),
              R"(ok {"content":[{"text":"called","type":"text"}],"is_error":false})");
    EXPECT_EQ(fake.calls().back().body["params"].dump(), R"({"arguments":{},"name":"echo"})");
}

TEST_F(McpToolCommands, ListAtMostTenPagesAndTwoHundredTools) {
    // The cursor never runs out: a request without one is page 0, and page n hands out n + 1. One
    // of the three elements on a page has a usable name, so ten pages give ten tools.
    fake.on("tools/list", [](const json& request) {
        const int page = std::stoi(request["params"].value("cursor", "0"));
        json tools = json::array({{{"name", fmt::format("p{}", page)}}, {{"name", 5}}, {{"name", ""}}});
        return FakeMcp::answer(request, {{"tools", tools}, {"nextCursor", std::to_string(page + 1)}});
    });
    auto endless = run("agent_mcp_list_tools", {{"url", fake.url()}});
    ASSERT_TRUE(endless.ok) << endless.value.dump();
    EXPECT_EQ(endless.value["tools"].size(), 10u);
    EXPECT_EQ(requests("tools/list"), 10u);
    EXPECT_EQ(endless.value["server"], json::parse(R"({"name":"fake","version":"1"})"));

    // One page now holds more than the limit. The first 200 tools are kept in order, and the
    // offered cursor is not followed, so the running count goes from 10 to 11.
    fake.on("tools/list", [](const json& request) {
        json tools = json::array();
        for (int i = 0; i < 250; ++i) tools.push_back({{"name", fmt::format("t{}", i)}});
        return FakeMcp::answer(request, {{"tools", tools}, {"nextCursor", "more"}});
    });
    auto many = run("agent_mcp_list_tools", {{"url", fake.url()}});
    ASSERT_TRUE(many.ok);
    ASSERT_EQ(many.value["tools"].size(), 200u);
    EXPECT_EQ(many.value["tools"][199]["name"], "t199");
    EXPECT_EQ(requests("tools/list"), 11u);

    // A missing list and one of the wrong type are the same error, not an empty listing. The
    // handler refers to the loop's result, so the call has to finish within its iteration.
    for (const auto& result : {json::object(), json{{"tools", "none"}}}) {
        fake.on("tools/list", [&](const json& request) { return FakeMcp::answer(request, result); });
        EXPECT_EQ(run("agent_mcp_list_tools", {{"url", fake.url()}}).value.dump(),
                  R"({"kind":"protocol","message":"tools/list result has no `tools` array"})");
    }
}

}  // namespace
}  // namespace nerim::agent
