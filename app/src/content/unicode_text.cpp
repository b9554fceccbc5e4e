/*
 * Applies ICU's character rules to UTF-8 bytes, trimming by moving two offsets inward and
 * lower-casing through a UTF-16 copy.
 */
#include "content/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace nerim::content {

std::string_view trim_unicode_space(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto start = 0;
    auto end = static_cast<int32_t>(text.size());
    while (start < end) {
        // Decoding advances a copy, so start stays put at the first character kept. Malformed
        // bytes give a negative c and end the trimming.
        auto next = start;
        UChar32 c;
        U8_NEXT(s, next, end, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    while (end > start) {
        auto prev = end;
        UChar32 c;
        U8_PREV(s, start, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    // The result points into the caller's text, which must outlive it.
    return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

std::string lossy_utf8_lower(std::string_view bytes) {
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
    // The root locale keeps the result independent of the user's language.
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace nerim::content
