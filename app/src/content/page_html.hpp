// The rules by which a fetched HTML page is prepared for the shell page's sandboxed frame and
// read for its title and icon. They match exact byte patterns on purpose: they are simple,
// linear and predictable, not an HTML parser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nerim::content {

// A meta element with the frame's content security policy, then a line feed (293 bytes).
inline constexpr std::string_view CONTENT_CSP =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self' blob:; "
    "script-src 'unsafe-inline' blob:; style-src 'unsafe-inline' blob: https:; connect-src https: http:; "
    "img-src * data: blob:; font-src 'self' data: blob: https:; media-src 'self' blob: http: https:; "
    "frame-src 'none'\">\n";

// Inserts CONTENT_CSP and a <base href> of the base URL (HTML-escaped) after the first
// "<head>" (or "<HEAD>"); else inside a new head after the first "<html>" (or "<HTML>");
// else at the very start.
std::string rewrite_html(std::string_view body, std::string_view base_url);

// The href of the first link whose rel is exactly "icon" (quotes and ASCII case aside):
// absolute http(s) URLs as they are, relative ones appended to the base URL after dropping
// leading "./"; none for empty, data: and javascript: values.
std::optional<std::string> extract_favicon(std::string_view body, std::string_view base_url);

// The text of the first <title> element, Unicode white space trimmed; present even when empty.
std::optional<std::string> extract_title(std::string_view body);

}  // namespace nerim::content
