// URLs read and written the way browsers do (the WHATWG URL Standard), so that a URL the page
// shows, a URL we key a session by and a URL we send are one and the same text.
//
//     auto url = nerim::net::Url::parse("HTTPS://Example.COM:443/a/../b");
//     url->href();                                  // "https://example.com/b"
//     url->resolve("/.well-known/agent.json");      // "https://example.com/.well-known/agent.json"
//
// This is the program's one URL parser: whatever decides on a URL (a host, a scheme) reads it here,
// so that no second parser can read one text as another URL. Surrounding C0 controls and spaces
// are trimmed, tabs and line breaks dropped, "\" read as "/" in special URLs, hosts mapped through
// IDNA (libidn2) and lower-cased, IPv4 hosts in any notation written in dotted decimal, IPv6 hosts
// compressed, default ports dropped, each component percent-encoded, relative paths merged with
// their base and dot segments removed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nerim::net {

// Why a text is no URL; `text` is a short description users see ("invalid port number").
struct UrlError {
    enum class Kind {
        NoBase,  // a relative reference without a base it can be read against
        Host,    // the host is empty, or no domain, IPv4 or IPv6 address
        Port,    // the port is no number up to 65535, or a file URL has one
    };
    Kind kind = Kind::Host;
    std::string text;

    bool operator==(const UrlError&) const = default;
};

class Url {
public:
    // An absolute URL, or a reference resolved against `base`.
    static std::expected<Url, UrlError> parse(std::string_view input, const Url* base = nullptr);

    // The reference resolved against this URL.
    std::expected<Url, UrlError> resolve(std::string_view reference) const { return parse(reference, this); }

    // Lower case, without the ":".
    const std::string& scheme() const { return scheme_; }
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    // The serialised host (an IPv6 address in brackets); absent when the URL has none, an empty
    // host included.
    std::optional<std::string_view> host() const;
    // Absent when none was given or it is the scheme's default.
    std::optional<std::uint16_t> port() const { return port_; }
    // The serialised path: percent-encoded, "/"-led for URLs with a host.
    const std::string& path() const { return path_; }
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    // The serialisation.
    std::string href() const;
    // The serialisation without user name and password: the form for logs.
    std::string href_without_credentials() const;

private:
    std::string serialise(bool with_credentials) const;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;
    std::optional<std::uint16_t> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
    bool opaque_ = false;  // "mailto:x": a path without any authority
};

// The URL without user-info, fit for log lines and error texts. Any text is shown, a URL that
// does not parse too, and otherwise as it was given: a log line names the endpoint as configured.
std::string url_for_display(std::string_view url);

// The parser's complaint about an endpoint URL, or none for a usable one: an absolute URL with a host.
std::optional<std::string> endpoint_url_error(std::string_view url);

}  // namespace nerim::net
