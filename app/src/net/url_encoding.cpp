#include "net/url_encoding.hpp"

#include <memory>
#include <new>

#include <curl/curl.h>

namespace nerim::net {

std::string percent_encode(std::string_view text) {
    std::unique_ptr<char, decltype(&curl_free)> encoded(
        curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), &curl_free);
    if (!encoded) throw std::bad_alloc();
    return encoded.get();
}

}  // namespace nerim::net
