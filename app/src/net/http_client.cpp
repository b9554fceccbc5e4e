// The public face of the HTTP client: requests in, responses and errors out.
#include "net/http_client.hpp"

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "net/http_engine.hpp"

namespace nerim::net {

using http_detail::Engine;
using http_detail::Milestone;

HttpClient::HttpClient(HttpClientOptions options) : HttpClient(std::move(options), runtime().executor()) {}

// Copies of a client share this one constant settings object, so copying one copies a pointer, not
// the header lists.
HttpClient::HttpClient(HttpClientOptions options, boost::asio::any_io_executor executor)
    : options_(std::make_shared<const HttpClientOptions>(std::move(options))), executor_(std::move(executor)) {}

const HttpClientOptions& HttpClient::options() const { return *options_; }

// The engine lives on the runtime's I/O thread: a task elsewhere has each step made there. (The
// step is named before it is awaited: GCC 12 mishandles temporaries that live across a co_await.)
Task<std::expected<HttpResponse, HttpError>> HttpClient::send(HttpRequest request) {
    if (!runtime().on_io_thread()) {
        // This inner call finds itself on the I/O thread, skips the branch and does the real work.
        auto on_io = runtime().on_io(send(std::move(request)));
        co_return co_await std::move(on_io);
    }
    auto transfer = http_detail::make_transfer(*options_, std::move(request));
    if (!transfer) co_return std::unexpected(transfer.error());
    (*transfer)->fallback_executor = executor_;
    // The first wait on a transfer also starts it: until here nothing has been handed to curl.
    co_await Engine::instance().wait(*transfer, Milestone::FinalHeaders);
    // The wait also ends when the transfer fails early, so only this flag tells an answer from an
    // error.
    if (!(*transfer)->headers_final) co_return std::unexpected((*transfer)->error());
    co_return HttpResponse(std::move(*transfer));
}

// Not a coroutine itself: the arguments are moved into send's task at the call. That task still
// reads this client's settings, so the client must outlive it.
Task<std::expected<HttpResponse, HttpError>> HttpClient::get(std::string url, Headers headers) {
    return send({.method = HttpMethod::Get, .url = std::move(url), .headers = std::move(headers)});
}

Task<std::expected<HttpResponse, HttpError>> HttpClient::post(std::string url, std::string body, Headers headers) {
    return send(
        {.method = HttpMethod::Post, .url = std::move(url), .headers = std::move(headers), .body = std::move(body)});
}

Task<std::expected<HttpResponse, HttpError>> HttpClient::post_json(std::string url, std::string json, Headers headers) {
    // A caller's own Content-Type, in whatever case it is spelled, is kept rather than sent twice.
    if (!find_header(headers, "content-type")) headers.push_back({"Content-Type", "application/json"});
    return post(std::move(url), std::move(json), std::move(headers));
}

HttpResponse::HttpResponse(std::shared_ptr<http_detail::Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;

// The transfer held so far is given up before the new one is taken over; without that it would
// keep running with no reader.
HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept {
    if (this != &other) {
        if (transfer_) Engine::instance().abandon(std::move(transfer_));
        transfer_ = std::move(other.transfer_);
    }
    return *this;
}

HttpResponse::~HttpResponse() {
    // A moved-from response holds null and has nothing to give up. For a transfer that has ended,
    // abandon returns at once; off the I/O thread it posts the removal there.
    if (transfer_) Engine::instance().abandon(std::move(transfer_));
}

// This and the accessors below follow transfer_ unchecked, so a moved-from response must not be
// asked.
int HttpResponse::status() const { return transfer_->status; }
std::string HttpResponse::status_text() const { return status_display(transfer_->status); }
const Headers& HttpResponse::headers() const { return transfer_->headers; }
const std::string& HttpResponse::final_url() const { return transfer_->final_url; }

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    return find_header(transfer_->headers, name);
}

std::optional<std::uint64_t> HttpResponse::content_length() const {
    const auto value = header("content-length");
    if (!value) return std::nullopt;
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
    // The whole value must be digits that fit 64 bits: "120" gives 120, while "120, 120", an empty
    // value or an overflowing one gives nothing.
    if (error != std::errc{} || end != value->data() + value->size()) return std::nullopt;
    return length;
}

std::optional<HttpError> HttpResponse::error_for_status() const {
    const int code = status();
    // 404 is reported as a client error and 503 as a server error; a 304 gives nothing.
    if (code < 400 || code > 599) return std::nullopt;
    return HttpError{HttpErrorKind::Status, false,
                     fmt::format("HTTP status {} error ({}) for url ({})", code < 500 ? "client" : "server",
                                 status_text(), http_detail::without_user_info(final_url())),
                     code};
}

Task<std::expected<std::string, HttpError>> HttpResponse::body() {
    if (!runtime().on_io_thread()) {
        auto on_io = runtime().on_io(body());
        co_return co_await std::move(on_io);
    }
    // The coroutine's own reference keeps the transfer alive through the wait, even if the
    // response is moved from or destroyed meanwhile.
    auto transfer = transfer_;
    // A short answer has usually arrived whole with its headers: no need to wait for it.
    if (!transfer->ended.load(std::memory_order_acquire)) co_await Engine::instance().wait(transfer, Milestone::Done);
    // On failure the part of the body that did arrive is not returned. Bytes already taken by
    // read_some are gone from the buffer, so body() after it gives only the rest.
    if (transfer->result != CURLE_OK || transfer->body_too_large) co_return std::unexpected(transfer->error());
    co_return std::move(transfer->body);
}

Task<std::expected<std::optional<std::string>, HttpError>> HttpResponse::read_some() {
    if (!runtime().on_io_thread()) {
        auto on_io = runtime().on_io(read_some());
        co_return co_await std::move(on_io);
    }
    auto transfer = transfer_;
    // An ended transfer may still hold unread bytes; they go out below without a wait.
    if (!transfer->ended.load(std::memory_order_acquire))
        co_await Engine::instance().wait(transfer, Milestone::BodyData);
    // curl may have written more since the wake-up: everything received so far goes out now.
    if (auto bytes = std::exchange(transfer->body, {}); !bytes.empty()) co_return bytes;
    // Reached only with an empty buffer, so a failure never hides bytes that came before it. The
    // result stays in the transfer, so a further call reports the same error or end again.
    if (transfer->result != CURLE_OK || transfer->body_too_large) co_return std::unexpected(transfer->error());
    co_return std::nullopt;
}

}  // namespace nerim::net
