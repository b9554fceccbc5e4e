#include "net/utf8.hpp"

#include <algorithm>
#include <cstring>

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

// How many bytes at the front are ASCII, eight at a time: pages are mostly ASCII, and going byte
// by byte through them was most of the cost of showing one.
std::size_t ascii_prefix(ByteView bytes) {
    constexpr std::uint64_t high_bits = 0x8080808080808080ull;
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + at, 8);
        if (word & high_bits) break;
    }
    while (at < bytes.size() && bytes[at] < 0x80) ++at;
    return at;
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
    // Valid text is copied in runs; only an invalid sequence breaks a run.
    std::size_t run_start = 0, at = 0;
    while (at < bytes.size()) {
        at += ascii_prefix(bytes.subspan(at));
        if (at == bytes.size()) break;
        const Step step = next(bytes.subspan(at));
        if (!step.code_point) {
            out.append(as_text(bytes.subspan(run_start, at - run_start)));
            out.append("\xEF\xBF\xBD");
            run_start = at + step.length;
        }
        at += step.length;
    }
    out.append(as_text(bytes.subspan(run_start)));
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
    return static_cast<std::size_t>(std::count_if(
        valid_utf8.begin(), valid_utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace nerim::net::utf8
