/*
 * Decides whether an outside path may be used, judging its percent-decoded form while leaving the
 * path itself unchanged.
 */
#include "content/request_path.hpp"

#include <string>

#include "ascii/ascii.hpp"

namespace nerim::content {

bool is_plain_path(std::string_view path) {
    // The cut comes before decoding, so an encoded "?" cannot hide what follows: "/a%3F/%2e%2e" is
    // still checked to its end.
    const std::string decoded = ascii::percent_decode(path.substr(0, path.find_first_of("?#")));
    return decoded.find('\0') == std::string::npos && !ascii::has_dot_segment(decoded);
}

std::expected<void, std::string> check_path_argument(std::string_view path) {
    if (path.empty()) return {};
    // The explicit length is needed because the text begins with a NUL.
    constexpr std::string_view nul_or_line_break("\0\r\n", 3);
    const bool plain = path.starts_with('/') && is_plain_path(path) &&
                       ascii::percent_decode(path).find_first_of(nul_or_line_break) == std::string::npos;
    if (!plain)
        return std::unexpected(
            "Invalid path: it must start with \"/\" and hold no \".\" or \"..\" segment, NUL, CR or LF");
    return {};
}

}  // namespace nerim::content
