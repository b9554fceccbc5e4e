// Plain web pages: one GET for the URL joined with the requested path; the final URL after
// redirects is where the content webview loads the page directly.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "content/fetched_page.hpp"
#include "net/runtime.hpp"

namespace nerim::content::http {

class HttpFetcher {
public:
    // A server that never answers must not hold a navigation open. `ca_file` replaces the
    // system's trusted certificates and `proxy` the environment's proxy (tests serve HTTPS
    // with a certificate of their own, for names that only their loopback proxy knows).
    explicit HttpFetcher(std::chrono::milliseconds total_timeout = std::chrono::seconds(30),
                         std::optional<std::string> ca_file = std::nullopt,
                         std::optional<std::string> proxy = std::nullopt);

    net::Task<PageResult> fetch(std::string url, std::string path) const;

private:
    std::chrono::milliseconds total_timeout_;
    std::optional<std::string> ca_file_;
    std::optional<std::string> proxy_;
};

// "https://x.example//" with "/a.html" -> "https://x.example/a.html"; a lone "/" keeps the URL.
std::string request_url(std::string_view url, std::string_view path);

// The final URL up to and including its last slash (the whole URL when it has none).
std::string base_of(std::string_view final_url);

}  // namespace nerim::content::http
