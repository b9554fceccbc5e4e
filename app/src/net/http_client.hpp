// The HTTP client every resolver and fetch uses. Every client of the process shares one network
// engine (libcurl's multi interface, driven by the runtime's I/O loop): one connection pool, one
// TLS session cache, one DNS cache, HTTP/2 multiplexing. A client is only its settings, cheap to
// build for every request and to copy; a request made with it reuses any pooled connection
// whose settings (proxy, trust) are the same as its own. A task on the I/O thread sends and
// reads without leaving it; a task elsewhere has each step made there and resumes on its own
// executor.
//
// A request is two steps, so a caller can judge the status before paying for the body:
//
//     nerim::net::HttpClient client({.total_timeout = 8s, .user_agent = "Plexaro/0.1"});
//     auto response = co_await client.get(url, {{"Accept", "application/dns-message"}});
//     if (!response) co_return fail("request: " + response.error().message);   // before any status
//     if (!response->is_success()) co_return fail("HTTP " + response->status_text());
//     auto body = co_await response->body();
//     if (!body) co_return fail("body: " + body.error().message);               // while reading the body
//
// Errors are values (HttpError). Cancelling the awaiting coroutine (a timer race through `||`,
// the race helper, a cancellation slot) throws boost::system::system_error(operation_aborted)
// in it, as every Asio operation does, and removes the transfer at once: its connection is
// closed (an HTTP/2 stream is reset) instead of being left to finish.
//
// Only http and https are spoken, on the first request and on every redirect.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "net/runtime.hpp"

namespace nerim::net {

struct Header {
    std::string name;
    std::string value;
    friend bool operator==(const Header&, const Header&) = default;
};

// Header fields in the order they were given or received; names are matched without regard to case.
using Headers = std::vector<Header>;

// The first value of a header field, the name matched without regard to case.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

// The display form of a status: "404 Not Found", or "599 <unknown status code>" for a code
// without a standard reason phrase.
std::string status_display(int status);

struct HttpClientOptions {
    // Time limit for setting up the connection (name lookup, TCP and TLS).
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
    // Time limit for a whole request, from connecting until the last body byte, redirects included.
    std::chrono::milliseconds total_timeout = std::chrono::seconds(60);
    // Sent as the User-Agent header; none when empty (no User-Agent header at all).
    std::optional<std::string> user_agent = {};
    // Sent with every request; a request's own header of the same name replaces it.
    Headers default_headers = {};
    // How many redirects in a row are followed; 0 hands 3xx answers back as they are.
    // Going past the limit fails the request (HttpErrorKind::Redirect).
    int max_redirects = 10;
    // Redirects may lead to https URLs only; one to http fails the request
    // (HttpErrorKind::Redirect). For fetches that refuse plain http from the start.
    bool https_only_redirects = false;
    // Proxies come from the environment (http_proxy, https_proxy, all_proxy) unless this is
    // false; NO_PROXY is honoured and loopback addresses never go through a proxy.
    bool proxy_from_environment = true;
    // Every request except to loopback goes through this proxy ("http://127.0.0.1:<port>")
    // instead of the environment's: tests reach "https://<name>/" through a loopback proxy.
    std::optional<std::string> proxy = {};
    // No body may grow past this many bytes (HttpErrorKind::TooLarge), so a peer cannot fill
    // memory; a request's own max_body_bytes takes precedence.
    std::size_t max_body_bytes = std::size_t{256} << 20;
    // A PEM file of trusted certificates in place of the system store (tests use it for a
    // certificate of their own).
    std::optional<std::string> ca_file = {};
};

enum class HttpMethod { Get, Post };

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    // Added to the client's default headers for this request only.
    Headers headers = {};
    // The POST body, sent as given; no Content-Type is added unless `headers` names one.
    std::string body = {};
    // A body longer than this many bytes fails the read with HttpErrorKind::TooLarge
    // (the client's limit when not given).
    std::optional<std::size_t> max_body_bytes = {};
};

enum class HttpErrorKind {
    InvalidRequest,  // the URL does not parse or names a protocol other than http and https,
                     // or a header holds a line break
    Connect,     // name lookup, TCP connect, TLS handshake or proxy failed
    Timeout,     // the connect or the total time limit ran out
    Redirect,    // more redirects than the client's limit, or a redirect to a refused protocol
    Transport,   // any other failure on the wire (reset, malformed answer, early close)
    TooLarge,    // the body passed the request's size cap
    Status,      // made by HttpResponse::error_for_status for a final status from 400 to 599
};

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::Transport;
    // False: the request failed before the final status arrived. True: the final status and
    // headers had arrived and the failure came while reading the body.
    bool while_reading_body = false;
    // The text users see; it names the URL (without user-info) and curl's own explanation.
    std::string message;
    // The final status, when it had arrived.
    std::optional<int> status;
};

namespace http_detail {
struct Transfer;
}  // namespace http_detail

// The answer to a request once the final response's status line and headers have arrived.
// The body keeps arriving in the background; body() waits for the rest of it.
// Dropping a response whose body is still arriving ends its transfer and closes the connection.
class HttpResponse {
public:
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    int status() const;
    bool is_success() const { return status() >= 200 && status() <= 299; }
    // "404 Not Found" (see status_display).
    std::string status_text() const;
    // The headers of the final response only, never those of a redirect or an interim answer.
    const Headers& headers() const;
    std::optional<std::string_view> header(std::string_view name) const;
    // The length the Content-Length header announces; nothing when it is absent or not a number.
    std::optional<std::uint64_t> content_length() const;
    // The URL of the final response, after redirects.
    const std::string& final_url() const;

    // A Status error for a final status from 400 to 599, nothing otherwise.
    std::optional<HttpError> error_for_status() const;

    // The whole body, once it has arrived. Call it at most once.
    Task<std::expected<std::string, HttpError>> body();

    // The body bytes that arrived since the last call (never empty), waiting for some when none
    // have; nothing once the body has ended. Bytes that arrived before a failure come first,
    // the failure after them. The client's total time limit bounds the whole stream.
    Task<std::expected<std::optional<std::string>, HttpError>> read_some();

private:
    friend class HttpClient;
    explicit HttpResponse(std::shared_ptr<http_detail::Transfer> transfer);
    std::shared_ptr<http_detail::Transfer> transfer_;
};

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    // `executor` is where a completion goes when the awaiting handler names no executor of its
    // own (a coroutine always does); the process-wide runtime's otherwise.
    HttpClient(HttpClientOptions options, boost::asio::any_io_executor executor);

    // Resolves when the final response's status and headers have arrived (redirects followed).
    Task<std::expected<HttpResponse, HttpError>> send(HttpRequest request);

    Task<std::expected<HttpResponse, HttpError>> get(std::string url, Headers headers = {});
    // POST with the body as given and no Content-Type unless `headers` names one.
    Task<std::expected<HttpResponse, HttpError>> post(std::string url, std::string body, Headers headers = {});
    // POST with Content-Type: application/json.
    Task<std::expected<HttpResponse, HttpError>> post_json(std::string url, std::string json, Headers headers = {});

    const HttpClientOptions& options() const;

private:
    std::shared_ptr<const HttpClientOptions> options_;
    boost::asio::any_io_executor executor_;
};

}  // namespace nerim::net
