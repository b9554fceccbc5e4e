// Unicode rules that the content code applies to outside text (ICU underneath).
#pragma once

#include <string>
#include <string_view>

namespace nerim::content {

// Drops Unicode white space (ICU's White_Space property) at both ends.
std::string_view trim_unicode_space(std::string_view text);

// Decodes UTF-8 with U+FFFD for every invalid sequence and lower-cases by the full
// Unicode rules; the result is UTF-8 again.
std::string lossy_utf8_lower(std::string_view bytes);

}  // namespace nerim::content
