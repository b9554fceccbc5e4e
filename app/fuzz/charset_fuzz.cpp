// Charset decoding on any page: whatever the content type names and the bytes hold, the text
// that comes out is UTF-8. The input's first line is the content type, the rest the page.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/charset.hpp"
#include "net/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto line_end = input.find('\n');
    const auto content_type = input.substr(0, line_end);
    const auto page = line_end == std::string_view::npos ? std::string_view{} : input.substr(line_end + 1);
    if (const auto label = nerim::net::charset::charset_parameter(content_type))
        (void)nerim::net::charset::encoding_for_label(*label);
    const auto text = nerim::net::charset::decode(nerim::net::as_bytes(page), content_type);
    if (!nerim::net::utf8::is_valid(nerim::net::as_bytes(text))) __builtin_trap();
    return 0;
}
