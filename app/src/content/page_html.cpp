/*
 * Works on a page's raw text by searching for literal markers, without building a document tree.
 * One path puts a block of policy and base markup into a copy of the page, the other two cut an
 * icon address and a title out of it. The three public functions share no state and can be called
 * in any order. Inside, results travel as views into the caller's body and become owned strings
 * only on return.
 */
#include "content/page_html.hpp"

#include <algorithm>

#include "ascii/ascii.hpp"
#include "content/unicode_text.hpp"

namespace nerim::content {

namespace {

bool same_ignoring_ascii_case(char a, char b) { return ascii::lower(a) == ascii::lower(b); }

// Markers are ASCII, so a match found byte by byte always starts and ends on a character boundary.
std::size_t find_marker(std::string_view text, std::string_view marker, std::size_t from = 0) {
    // A start past the end would form an invalid iterator below; a start equal to the size is
    // allowed and finds nothing.
    if (from > text.size()) return std::string_view::npos;
    const auto found = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), marker.begin(),
                                   marker.end(), same_ignoring_ascii_case);
    return found == text.end() ? std::string_view::npos : static_cast<std::size_t>(found - text.begin());
}

std::size_t find_marker_last(std::string_view text, std::string_view marker) {
    const auto found = std::find_end(text.begin(), text.end(), marker.begin(), marker.end(), same_ignoring_ascii_case);
    return found == text.end() ? std::string_view::npos : static_cast<std::size_t>(found - text.begin());
}

// The first of two spellings of a marker (double-quoted, then single-quoted).
std::size_t find_either(std::string_view text, std::string_view first, std::string_view second) {
    // Preference goes by spelling, not by position: a double-quoted match wins even when a
    // single-quoted one stands earlier.
    const auto at = find_marker(text, first);
    return at != std::string_view::npos ? at : find_marker(text, second);
}

// The base URL goes into an attribute value: escape what could end it or start markup.
std::string escape_attribute(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Single quotes pass through because rewrite_html wraps the value in double quotes. For
        // example, "a?x=1&y=2" becomes "a?x=1&amp;y=2".
        switch (c) {
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string insert_at(std::string_view body, std::size_t at, std::string_view text) {
    std::string out;
    out.reserve(body.size() + text.size());
    out.append(body.substr(0, at)).append(text).append(body.substr(at));
    return out;
}

// The href value of one link tag, or none.
std::optional<std::string_view> href_of(std::string_view tag) {
    const auto marker = find_either(tag, "href=\"", "href='");
    if (marker == std::string_view::npos) return std::nullopt;
    // Both spellings of the marker are 6 bytes long and end in their quote, so the byte before the
    // value tells which quote must close it. In "<link href='a.png'" the marker is at 6, the value
    // at 12 and the quote at 11.
    const auto value_start = marker + 6;
    const char quote = tag[value_start - 1];
    const auto value_end = tag.find(quote, value_start);
    if (value_end == std::string_view::npos) return std::nullopt;
    return tag.substr(value_start, value_end - value_start);
}

}  // namespace

std::string rewrite_html(std::string_view body, std::string_view base_url) {
    // The policy comes first because a policy in a meta element governs only what the parser meets
    // after it.
    std::string inserted(CONTENT_CSP);
    inserted.append("<base href=\"").append(escape_attribute(base_url)).append("\">\n");

    for (const std::string_view head : {"<head>", "<HEAD>"}) {
        if (const auto at = body.find(head); at != std::string_view::npos)
            return insert_at(body, at + head.size(), inserted);
    }
    for (const std::string_view html : {"<html>", "<HTML>"}) {
        if (const auto at = body.find(html); at != std::string_view::npos)
            return insert_at(body, at + html.size(), "<head>" + inserted + "</head>");
    }
    return insert_at(body, 0, inserted);
}

std::optional<std::string> extract_favicon(std::string_view body, std::string_view base_url) {
    const auto icon = find_either(body, "rel=\"icon\"", "rel='icon'");
    if (icon == std::string_view::npos) return std::nullopt;
    // Searching backwards from the rel attribute finds the nearest link opening before it, so
    // earlier stylesheet links are passed over. The prefix starts at 0, which keeps the offset
    // valid in body.
    const auto link = find_marker_last(body.substr(0, icon), "<link");
    if (link == std::string_view::npos) return std::nullopt;
    // The tag is taken up to its ">", so href is found whether it stands before or after rel.
    // Without a ">" the rest of the body is searched.
    const auto tag_end = body.find('>', link);
    const auto tag = body.substr(link, tag_end == std::string_view::npos ? std::string_view::npos : tag_end - link);

    auto href = href_of(tag);
    if (!href) return std::nullopt;
    if (href->starts_with("http://") || href->starts_with("https://")) return std::string(*href);
    if (href->empty() || href->starts_with("data:") || href->starts_with("javascript:")) return std::nullopt;
    while (href->starts_with("./")) href->remove_prefix(2);
    // Nothing is put between the parts, so base_url has to bring its own trailing slash: "b/" and
    // "././a.png" give "b/a.png".
    return std::string(base_url) + std::string(*href);
}

std::optional<std::string> extract_title(std::string_view body) {
    constexpr std::string_view start = "<title>";
    const auto open = find_marker(body, start);
    if (open == std::string_view::npos) return std::nullopt;
    const auto text_start = open + start.size();
    // Starting after the opening tag keeps the length below from going negative. For "<title> Hi
    // </title>" the text starts at 7, the close is at 11, and the four bytes between are trimmed
    // to "Hi".
    const auto close = find_marker(body, "</title>", text_start);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(trim_unicode_space(body.substr(text_start, close - text_start)));
}

}  // namespace nerim::content
