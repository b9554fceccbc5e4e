// Web pages from a real nginx over HTTPS: redirect chains and a page in a legacy charset,
// through the whole content fetch.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "content/fetch.hpp"
#include "kit/nginx_server.hpp"

namespace nerim::content {
namespace {

const std::filesystem::path FIXTURES = NERIM_SOURCE_DIR "/app/tests/content/fixtures/site";

std::string fixture(const std::string& name) {
    std::ifstream in(FIXTURES / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class NginxFetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testkit::NginxServer::available()) GTEST_SKIP() << "nginx or openssl is missing";
        nginx = std::make_unique<testkit::NginxServer>(
            std::map<std::string, std::string>{{"/docs/page.html", fixture("docs/page.html")},
                                               {"/legacy.html", fixture("legacy.html")}},
            "location = /old { return 301 /older; }\n"
            "location = /older { return 302 /docs/page.html; }\n"
            "location = /legacy.html { charset iso-8859-1; }\n");
    }

    NavigateOutcome fetch(std::string url, std::string path) {
        ContentSources sources;
        sources.http = http::HttpFetcher(std::chrono::seconds(10), nginx->ca_file());
        const ContentFetcher fetcher(std::move(sources));
        return net::runtime().block_on(fetcher.fetch(resolver::Http{std::move(url)}, std::move(path)));
    }

    std::unique_ptr<testkit::NginxServer> nginx;
};

TEST_F(NginxFetchTest, ARedirectChainEndsAtTheFinalUrlWhichAlsoGivesTheBase) {
    const auto result = fetch(nginx->url("/"), "/old");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->direct_url, nginx->url("/docs/page.html"));
    EXPECT_EQ(result->title, "Docs page");
    EXPECT_EQ(result->favicon, nginx->url("/docs/img/icon.png"));
    EXPECT_EQ(result->body, fixture("docs/page.html"));
    EXPECT_EQ(result->content_system, "http");
    EXPECT_TRUE(nginx->logged("GET /docs/page.html 200"));
}

TEST_F(NginxFetchTest, APageInALegacyCharsetIsDecodedByItsLabel) {
    const auto result = fetch(nginx->url(""), "/legacy.html");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->content_type, "text/html; charset=iso-8859-1");
    EXPECT_EQ(result->title, "Caf\u00e9 \u2014 Men\u00fc");
    EXPECT_NE(result->body.find("Cr\u00e8me br\u00fbl\u00e9e \u20ac 4,50"), std::string::npos);
}

TEST_F(NginxFetchTest, AMissingPageFailsWithTheStatus) {
    const auto result = fetch(nginx->url("/"), "/nothing-here.html");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("404 Not Found"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace nerim::content
