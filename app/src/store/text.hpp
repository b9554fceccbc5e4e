// The Unicode text rules of the browser data (ICU): lower-casing and white-space trimming.
#pragma once

#include <string>
#include <string_view>

namespace nerim::store {

// The full lower-case mapping of the whole text, context-sensitive final sigma included,
// independent of the user's locale.
std::string lower_case(std::string_view text);

// The text without leading and trailing characters of the Unicode White_Space property.
std::string_view trim_white_space(std::string_view text);

}  // namespace nerim::store
