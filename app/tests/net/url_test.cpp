#include "net/url.hpp"

#include <fstream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/url_encoding.hpp"

namespace nerim::net {
namespace {

// Each input with what Node's URL makes of it (fixtures/make_url_corpus.mjs writes the file).
nlohmann::json corpus() {
    std::ifstream file(NERIM_SOURCE_DIR "/app/tests/net/fixtures/url_corpus.json");
    return nlohmann::json::parse(file);
}

std::optional<std::string> href_of(const nlohmann::json& c) {
    std::expected<Url, UrlError> url = std::unexpected(UrlError{});
    if (c.contains("base")) {
        auto base = Url::parse(c["base"].get<std::string>());
        if (!base) return "(base refused: " + base.error().text + ")";
        url = base->resolve(c["input"].get<std::string>());
    } else {
        url = Url::parse(c["input"].get<std::string>());
    }
    if (!url) return std::nullopt;
    return url->href();
}

TEST(Url, ParsesAndResolvesLikeABrowser) {
    const auto cases = corpus();
    ASSERT_GT(cases.size(), 100u);
    for (const auto& c : cases) {
        const auto expected = c["href"].is_null() ? std::nullopt : std::optional(c["href"].get<std::string>());
        EXPECT_EQ(href_of(c), expected) << c.dump();
    }
}

TEST(Url, ASerialisationParsesBackToItself) {
    for (const auto& c : corpus()) {
        const auto href = href_of(c);
        if (!href || href->starts_with("(")) continue;
        auto again = Url::parse(*href);
        ASSERT_TRUE(again) << *href << ": " << again.error().text;
        EXPECT_EQ(again->href(), *href);
    }
}

TEST(Url, TellsItsPartsAndHidesCredentialsOnRequest) {
    auto url = Url::parse("HTTPS://user:pw@[0:0::1]:8443/a?b#c");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->username(), "user");
    EXPECT_EQ(url->password(), "pw");
    EXPECT_EQ(url->host(), "[::1]");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->path(), "/a");
    EXPECT_EQ(url->href_without_credentials(), "https://[::1]:8443/a?b#c");
    // A file URL's empty host and a mailto URL's missing one both count as no host.
    EXPECT_EQ(Url::parse("file:///x")->host(), std::nullopt);
    EXPECT_EQ(Url::parse("mailto:a@b")->host(), std::nullopt);
}

TEST(Url, KeepsUserInfoOutOfDisplayedUrls) {
    EXPECT_EQ(url_for_display("https://user:secret@rpc.example/v1?x=a@b"), "https://rpc.example/v1?x=a@b");
    EXPECT_EQ(url_for_display("https://rpc.example/a@b"), "https://rpc.example/a@b");
    EXPECT_EQ(url_for_display("http://127.0.0.1:8545"), "http://127.0.0.1:8545");
}

// An endpoint is an absolute URL with a host. curl's URL parser, which once judged these, refused
// a leading space the browser's parser trims, and took "\\@" for the end of a user name.
TEST(Url, AnEndpointUrlIsAbsoluteWithAHost) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"https://rpc.example/v1", std::nullopt},
        {" http://127.0.0.1:8545", std::nullopt},
        {"http://[::1", "invalid IPv6 address"},
        {"rpc.example", "relative URL without a base"},
        {"localhost:8545", "no host in the URL"},
        {"file:///rpc", "no host in the URL"},
        {"http://rpc.example:99999/", "invalid port number"},
    };
    for (const auto& [url, error] : cases) EXPECT_EQ(endpoint_url_error(url), error) << url;
    EXPECT_EQ(Url::parse("rpc.example").error().kind, UrlError::Kind::NoBase);
    EXPECT_EQ(Url::parse("http://[::1").error().kind, UrlError::Kind::Host);
    EXPECT_EQ(Url::parse("http://rpc.example:99999/").error().kind, UrlError::Kind::Port);
    EXPECT_EQ(Url::parse("https://rpc.example\\@127.0.0.1/")->host(), "rpc.example");
}

// A typed path, query and fragment are sent as the URL parser (a browser's rules) writes them
// under a web origin, and what is already encoded stays as it is.
TEST(UrlEncoding, APathIsEncodedAsABrowserWritesIt) {
    const std::string origin = "https://shop.test";
    for (const std::string path : {
             "/echo?q=a b",
             "/a b/caf\xC3\xA9.html?q=\xC3\xA9#top \xC3\xA9",
             "/p\"<>`{}^|'?q=\"<>`{}^|'#f\"<>`{}^|'",
             "/%20already?q=50%25&x=%zz",
             "/?a?b c#d#e?f g",
             "/#only a fragment",
             "/x\x7F\x01y?\x7F",
         }) {
        const auto url = Url::parse(origin + path);
        ASSERT_TRUE(url) << path;
        const auto encoded = encode_like_a_browser(path);
        EXPECT_EQ(encoded, url->href().substr(origin.size())) << path;
        EXPECT_EQ(encode_like_a_browser(encoded), encoded) << path;
    }
}

}  // namespace
}  // namespace nerim::net
