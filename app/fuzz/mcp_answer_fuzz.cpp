// An MCP server's answer body: judged against our request, then read as a tool list and as a
// tool's result, and written back as the page receives them, whatever the server sent.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/agent_error.hpp"
#include "agent/mcp.hpp"
#include "agent/mcp_tools.hpp"

using namespace nerim::agent;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto message = parse_json_answer(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!message) return 0;
    const auto answer = read_jsonrpc_response(*message, 1);
    if (!answer) return 0;
    if (!*answer) {
        (void)agent_error_to_json(answer->error()).dump();
        return 0;
    }
    const nlohmann::json& result = **answer;
    McpToolList list;
    if (const auto* tools = find_member(result, "tools"); tools && tools->is_array()) {
        for (const auto& element : *tools) {
            if (auto tool = read_mcp_tool(element)) list.tools.push_back(std::move(*tool));
        }
    }
    (void)nlohmann::ordered_json(list).dump();
    (void)nlohmann::ordered_json(read_tool_call_result(result)).dump();
    return 0;
}
