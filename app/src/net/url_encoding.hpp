// Outside text placed inside a URL.
#pragma once

#include <string>
#include <string_view>

namespace nerim::net {

// Every byte but ASCII letters, digits and "-._~" as "%XX": fit for one path segment or one
// query value, whatever the text holds ("/", "?", "#", "%", spaces).
std::string percent_encode(std::string_view text);

}  // namespace nerim::net
