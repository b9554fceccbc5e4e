// What a content branch (IPNS, Arweave, HTTP) hands to the content fetch, and the rules every
// branch shares: paths that stay paths, bodies with a size cap, URLs fit for the log.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"
#include "net/runtime.hpp"

namespace nerim::content {

// Why a content fetch failed. `message` is what users see, word for word the text of where the
// failure arose (the page reads it too); `kind` is what code decides by.
struct FetchError {
    enum class Kind {
        NotFound,   // answered 404 or 410
        TooLarge,   // the body is over the cap
        TimedOut,   // a connect or total time limit ran out
        Network,    // no connection, or the exchange broke off
        BadAnswer,  // any other refusal: another error status, a block page, a refused redirect
        NoSource,   // there was nowhere to ask
    };
    Kind kind = Kind::BadAnswer;
    std::string message;

    bool operator==(const FetchError&) const = default;
};

// The failure of an HTTP exchange, its kind read from the HTTP client's.
FetchError fetch_error(const net::HttpError& error);
// The same kind with a text of the fetch's own ("{gateway}: {client's text}").
FetchError fetch_error(const net::HttpError& error, std::string message);
// A final status that was not accepted.
FetchError status_error(int status, std::string message);

struct FetchedPage {
    std::string bytes;  // the body as received, held as the HTTP client hands it over (never copied)
    std::string content_type;
    std::string base_url;  // relative links of the page are read against it; ends with a slash
    std::optional<std::string> direct_url;
};

using PageResult = std::expected<FetchedPage, FetchError>;

// The User-Agent of every content request.
inline constexpr std::string_view CONTENT_USER_AGENT = "Plexaro/0.1";

// A page body is held whole in memory and handed to the shell page, so it is capped.
inline constexpr std::size_t MAX_CONTENT_BYTES = std::size_t{64} << 20;

// A requested path joined to a gateway or web URL: "" and "/x" as they are, anything else
// gets a leading "/" so that "@evil.example/x" cannot turn into another host.
std::string rooted_path(std::string_view path);

// A body over the cap; `size` is none when only "more than" is known.
FetchError too_large(std::string_view url, std::optional<std::size_t> size, std::size_t cap = MAX_CONTENT_BYTES);

// The whole body of an accepted answer, at most `cap` bytes. The cap holds while the body
// arrives: an announced length over it fails before any of the body is read, any other body at
// the piece that passes it. Errors are the HTTP client's, except the size error, which is
// too_large.
net::Task<std::expected<std::string, FetchError>> read_capped_body(net::HttpResponse& response,
                                                                   std::size_t cap = MAX_CONTENT_BYTES);

// A GET request whose body read stops at the cap.
net::HttpRequest capped_get(std::string url, std::size_t cap = MAX_CONTENT_BYTES);

}  // namespace nerim::content
