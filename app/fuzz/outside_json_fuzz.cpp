// The one door for outside JSON on any bytes: it never lets a value through that nests deeper
// than asked (the depth check reads strings and escapes as nlohmann does), and its refusals are
// short printable texts. The first byte picks the depth limit; the rest is the document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "outside_json/outside_json.hpp"

namespace {

std::size_t depth_of(const nlohmann::json& value) {
    std::size_t deepest = 0;
    if (value.is_structured()) {
        for (const auto& item : value) deepest = std::max(deepest, depth_of(item));
        return deepest + 1;
    }
    return 0;
}

bool printable(std::string_view text) {
    if (text.ends_with("…")) text.remove_suffix(std::string_view("…").size());
    for (const char c : text)
        if (c < 0x20 || c > 0x7e) return false;
    return text.size() <= nerim::outside_json::QUOTE_BYTES;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t max_depth = data[0] % 8;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto parsed = nerim::outside_json::parse(text, max_depth);
    if (!parsed) {
        if (!printable(parsed.error())) __builtin_trap();
        return 0;
    }
    if (depth_of(*parsed) > max_depth) __builtin_trap();
    return 0;
}
