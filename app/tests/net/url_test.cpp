#include "net/url.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nerim::net {
namespace {

// Each input with what Node's URL makes of it (fixtures/make_url_corpus.mjs writes the file).
nlohmann::json corpus() {
    std::ifstream file(NERIM_SOURCE_DIR "/app/tests/net/fixtures/url_corpus.json");
    return nlohmann::json::parse(file);
}

std::optional<std::string> href_of(const nlohmann::json& c) {
    std::expected<Url, std::string> url = std::unexpected("");
    if (c.contains("base")) {
        auto base = Url::parse(c["base"].get<std::string>());
        if (!base) return "(base refused: " + base.error() + ")";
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
        ASSERT_TRUE(again) << *href << ": " << again.error();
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

}  // namespace
}  // namespace nerim::net
