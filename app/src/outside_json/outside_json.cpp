#include "outside_json/outside_json.hpp"

#include <fmt/format.h>

namespace nerim::outside_json {
namespace {

bool printable_ascii(unsigned char byte) { return byte >= 0x20 && byte < 0x7f; }

bool utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

}  // namespace

// Strings are followed byte by byte, so that a bracket inside one counts for nothing, and an
// escaped quote never ends one. A document nlohmann accepts is split into strings and
// punctuation exactly so; for one it refuses, it never builds past the point where the two part.
std::expected<void, std::string> check_depth(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (in_string) {
            if (c == '\\') ++at;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return std::unexpected(fmt::format("nested deeper than {} levels", max_depth));
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return {};
}

// nlohmann takes a NUL byte for the end of the input, so a value followed by a NUL and anything
// at all would read as the value alone. No JSON text holds one, in a string or out of it.
template <class Json>
std::expected<Json, std::string> parse(std::string_view text, std::size_t max_depth) {
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        return std::unexpected(fmt::format("a NUL byte at offset {}", nul));
    if (auto shallow = check_depth(text, max_depth); !shallow) return std::unexpected(std::move(shallow.error()));
    try {
        return Json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(describe(error));
    }
}

template std::expected<nlohmann::json, std::string> parse<nlohmann::json>(std::string_view, std::size_t);
template std::expected<nlohmann::ordered_json, std::string> parse<nlohmann::ordered_json>(std::string_view,
                                                                                          std::size_t);

std::string describe(const nlohmann::json::exception& error) {
    std::string_view text = error.what();
    if (text.starts_with("[json.exception.")) {
        if (const auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return excerpt(text);
}

std::string excerpt(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const std::size_t width = printable_ascii(byte) ? 1 : 4;
        if (out.size() + width > QUOTE_BYTES) return out + "…";
        if (width == 1) out += c;
        else out += fmt::format("\\x{:02X}", byte);
    }
    return out;
}

std::string bounded(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    // A UTF-8 sequence is at most four bytes: back over at most three of its continuation bytes.
    std::size_t cut = max_bytes;
    for (int back = 0; back < 3 && cut > 0 && utf8_continuation(text[cut]); ++back) --cut;
    return std::string(text.substr(0, cut)) + "…";
}

std::string excerpt_json(const nlohmann::json& value) {
    return excerpt(value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
}

}  // namespace nerim::outside_json
