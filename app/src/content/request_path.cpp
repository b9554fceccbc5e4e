#include "content/request_path.hpp"

#include <string>

namespace nerim::content {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool escape = text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
                            hex_digit(text[i + 2]) >= 0;
        if (escape) {
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool has_dot_segment(std::string_view decoded) {
    for (;;) {
        const auto slash = decoded.find('/');
        const auto segment = decoded.substr(0, slash);
        if (segment == "." || segment == "..") return true;
        if (slash == std::string_view::npos) return false;
        decoded.remove_prefix(slash + 1);
    }
}

}  // namespace

bool is_plain_path(std::string_view path) {
    const std::string decoded = percent_decoded(path.substr(0, path.find_first_of("?#")));
    return decoded.find('\0') == std::string::npos && !has_dot_segment(decoded);
}

std::expected<void, std::string> check_path_argument(std::string_view path) {
    if (path.empty()) return {};
    constexpr std::string_view nul_or_line_break("\0\r\n", 3);
    const bool plain = path.starts_with('/') && is_plain_path(path) &&
                       percent_decoded(path).find_first_of(nul_or_line_break) == std::string::npos;
    if (!plain)
        return std::unexpected("Invalid path: it must start with \"/\" and hold no \".\" or \"..\" segment, NUL, CR or LF");
    return {};
}

}  // namespace nerim::content
