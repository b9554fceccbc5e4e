#include "net/utf8.hpp"

#include <algorithm>

namespace nerim::net::utf8 {
namespace {

struct Step {
    std::size_t length = 0;  // bytes taken; 0 never happens
    std::optional<char32_t> code_point;  // none: an invalid sequence of `length` bytes
};

// Reads one sequence at the front of `in`, following the Unicode rule that an
// ill-formed sequence is replaced by its maximal subpart.
Step next(ByteView in) {
    std::uint8_t lead = in[0];
    if (lead < 0x80) return {1, lead};
    std::size_t need;
    char32_t cp;
    std::uint8_t lo = 0x80, hi = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        need = 1, cp = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        need = 2, cp = lead & 0x0f;
        if (lead == 0xe0) lo = 0xa0;
        if (lead == 0xed) hi = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        need = 3, cp = lead & 0x07;
        if (lead == 0xf0) lo = 0x90;
        if (lead == 0xf4) hi = 0x8f;
    } else {
        return {1, std::nullopt};
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= in.size() || in[i] < lo || in[i] > hi) return {i, std::nullopt};
        cp = cp << 6 | (in[i] & 0x3f);
        lo = 0x80, hi = 0xbf;
    }
    return {need + 1, cp};
}

}  // namespace

bool is_valid(ByteView bytes) {
    while (!bytes.empty()) {
        const Step step = next(bytes);
        if (!step.code_point) return false;
        bytes = bytes.subspan(step.length);
    }
    return true;
}

std::string lossy(ByteView bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        Step step = next(bytes);
        if (step.code_point)
            out.append(as_text(bytes.first(step.length)));
        else
            out.append("\xEF\xBF\xBD");
        bytes = bytes.subspan(step.length);
    }
    return out;
}

std::optional<std::vector<char32_t>> code_points(ByteView bytes) {
    std::vector<char32_t> out;
    while (!bytes.empty()) {
        Step step = next(bytes);
        if (!step.code_point) return std::nullopt;
        out.push_back(*step.code_point);
        bytes = bytes.subspan(step.length);
    }
    return out;
}

std::size_t count_scalars(std::string_view valid_utf8) {
    // Every character has exactly one byte that is not a continuation byte (10xxxxxx).
    return static_cast<std::size_t>(std::count_if(valid_utf8.begin(), valid_utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

}  // namespace nerim::net::utf8
