#include "net/url_encoding.hpp"

#include <memory>
#include <new>

#include <fmt/format.h>

#include <curl/curl.h>

namespace nerim::net {

std::string percent_encode(std::string_view text) {
    std::unique_ptr<char, decltype(&curl_free)> encoded(
        curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), &curl_free);
    if (!encoded) throw std::bad_alloc();
    return encoded.get();
}

namespace {

// Beyond control characters, spaces and bytes past ASCII, what a browser escapes in each part
// of an address (the percent-encode sets of the URL standard for a web address).
constexpr std::string_view PATH_ESCAPED = "\"<>`{}";
constexpr std::string_view QUERY_ESCAPED = "\"<>'";
constexpr std::string_view FRAGMENT_ESCAPED = "\"<>`";

}  // namespace

std::string encode_like_a_browser(std::string_view path) {
    std::string encoded;
    encoded.reserve(path.size());
    // The first "?" starts the query and the first "#" the fragment; later ones are text.
    std::string_view escaped = PATH_ESCAPED;
    bool in_query = false;
    bool in_fragment = false;
    for (const char c : path) {
        if (c == '?' && !in_query && !in_fragment) {
            in_query = true;
            escaped = QUERY_ESCAPED;
        } else if (c == '#' && !in_fragment) {
            in_fragment = true;
            escaped = FRAGMENT_ESCAPED;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || escaped.find(c) != std::string_view::npos)
            encoded += fmt::format("%{:02X}", byte);
        else encoded += c;
    }
    return encoded;
}

}  // namespace nerim::net
