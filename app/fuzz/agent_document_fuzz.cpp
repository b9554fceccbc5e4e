// Agent cards and manifests are fetched from any agent the user points at.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/a2a.hpp"
#include "outside_json/outside_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto document = nerim::outside_json::parse(text);
    if (!document) return 0;
    static const auto card_url = *nerim::net::Url::parse("https://agent.example/.well-known/agent-card.json");
    auto summary = nerim::agent::parse_agent_document(*document, card_url);
    if (!summary) return 0;
    // Whatever the document says, the summary names only endpoints the policy lets us reach.
    if (summary->rpc_url && !nerim::agent::validate_endpoint_url(*summary->rpc_url)) __builtin_trap();
    if (summary->icon_url && !summary->icon_url->starts_with("https://")) __builtin_trap();
    for (const auto& skill : summary->skills) {
        if (skill.id.empty()) __builtin_trap();
    }
    (void)nlohmann::ordered_json(*summary).dump();
    return 0;
}
