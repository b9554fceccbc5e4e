// Outside text placed inside a URL.
#pragma once

#include <string>
#include <string_view>

namespace nerim::net {

// Every byte but ASCII letters, digits and "-._~" as "%XX": fit for one path segment or one
// query value, whatever the text holds ("/", "?", "#", "%", spaces).
std::string percent_encode(std::string_view text);

// A path with its query and fragment ("/a b?q=\"x\"#top") as a browser sends it: control
// characters, spaces, bytes beyond ASCII and the few characters a browser escapes in each part
// become "%XX"; everything else stays as written, "%" included, so encoding twice changes
// nothing.
std::string encode_like_a_browser(std::string_view path);

}  // namespace nerim::net
