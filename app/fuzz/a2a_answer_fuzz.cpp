// An A2A agent's answer to message/send: read into its texts, or our own error, and written back
// as the page receives it, whatever the agent sent.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/a2a.hpp"

using namespace nerim::agent;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto answer = read_a2a_send_answer(std::string_view(reinterpret_cast<const char*>(data), size));
    if (answer) (void)nlohmann::ordered_json(*answer).dump();
    else (void)agent_error_to_json(answer.error()).dump();
    return 0;
}
