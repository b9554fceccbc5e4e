/*
 * Turns the text of a drop into file paths: the list is cut into trimmed lines, and local_path
 * accepts or refuses each one. Refused entries vanish without an error, and the others keep their
 * order and duplicates.
 */
#include "platform/file_drop.hpp"

#include <optional>

#include "ascii/ascii.hpp"

namespace nerim::platform {
namespace {

// "file:///p", "file://localhost/p" and the short "file:/p" name a path of this machine.
std::optional<std::string> local_path(std::string_view uri) {
    if (!ascii::starts_with_ignoring_case(uri, "file:")) return std::nullopt;
    std::string_view rest = uri.substr(5);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        // For "localhost/tmp/a" the slash is at 9, leaving "/tmp/a"; for "/tmp/a" it is at 0 and
        // the host is empty.
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        const std::string_view host = rest.substr(0, slash);
        const bool this_machine = host.empty() || ascii::equal_ignoring_case(host, "localhost");
        if (!this_machine) return std::nullopt;
        rest.remove_prefix(slash);
    }
    if (!rest.starts_with('/')) return std::nullopt;
    // A query or fragment is no part of a file's name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    // Decoded after the cut, so an escaped "#" stays in the name: "/a%23b" gives "/a#b".
    auto path = ascii::percent_decode_strictly(rest);
    if (!path || path->find('\0') != std::string::npos) return std::nullopt;
    return path;
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
    std::vector<std::string> paths;
    while (!uri_list.empty()) {
        const auto end = uri_list.find('\n');
        std::string_view line = uri_list.substr(0, end);
        // A last line without a line feed empties the view, which ends the loop.
        uri_list = end == std::string_view::npos ? std::string_view{} : uri_list.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\0'))
            line.remove_suffix(1);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        if (auto path = local_path(line)) paths.push_back(std::move(*path));
    }
    return paths;
}

}  // namespace nerim::platform
