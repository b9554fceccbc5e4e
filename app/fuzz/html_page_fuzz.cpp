// The page reader on any fetched page: the frame rewrite inserts its head and nothing else, and
// the icon it finds is an http(s) address or one under the page's base.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "content/page_html.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    constexpr std::string_view base = "https://gateway.example/ipns/site.example/dir/";
    const auto rewritten = nerim::content::rewrite_html(body, base);
    if (rewritten.size() <= body.size() || rewritten.find(nerim::content::CONTENT_CSP) == std::string::npos)
        __builtin_trap();
    if (const auto icon = nerim::content::extract_favicon(body, base)) {
        if (!icon->starts_with("http://") && !icon->starts_with("https://")) __builtin_trap();
    }
    if (const auto title = nerim::content::extract_title(body)) {
        if (title->size() > body.size()) __builtin_trap();
    }
    return 0;
}
