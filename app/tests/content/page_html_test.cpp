// The HTML rules of fetched pages, byte for byte: the frame rewrite, the icon and the title.
#include "content/page_html.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nerim::content {
namespace {

const std::string BASE = "https://arweave.example/tx/";
const std::string INSERT = std::string(CONTENT_CSP) + "<base href=\"" + BASE + "\">\n";

TEST(ContentSecurityPolicyTest, IsTheMetaElementWithThePolicyAndALineFeed) {
    EXPECT_EQ(CONTENT_CSP.size(), 293u);
    EXPECT_TRUE(
        CONTENT_CSP.starts_with("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self' blob:; "));
    EXPECT_TRUE(CONTENT_CSP.ends_with("; frame-src 'none'\">\n"));
}

TEST(RewriteHtmlTest, InsertsThePolicyAndBaseAfterTheFirstExactHeadOrHtmlTag) {
    struct Case {
        std::string body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"<html><head><title>t</title></head></html>", "<html><head>" + INSERT + "<title>t</title></head></html>"},
        {"<HTML><HEAD></HEAD><head></head>", "<HTML><HEAD></HEAD><head>" + INSERT + "</head>"},
        {"<HTML><HEAD></HEAD>", "<HTML><HEAD>" + INSERT + "</HEAD>"},
        {"<html><body>x</body></html>", "<html><head>" + INSERT + "</head><body>x</body></html>"},
        {"<HTML><body>x</body>", "<HTML><head>" + INSERT + "</head><body>x</body>"},
        {"<html lang=\"en\"><head lang=\"en\"><p>x", INSERT + "<html lang=\"en\"><head lang=\"en\"><p>x"},
        {"<Head><Html><p>x", INSERT + "<Head><Html><p>x"},
        {"plain text", INSERT + "plain text"},
        {"", INSERT},
    };
    for (const auto& c : cases) EXPECT_EQ(rewrite_html(c.body, BASE), c.expected) << c.body;
}

TEST(RewriteHtmlTest, EscapesTheBaseUrlSoAPathCannotAddMarkup) {
    const auto rewritten = rewrite_html("<head></head>", "https://gw.example/ipns/x/\"><script>alert(1)</script>&/");
    EXPECT_EQ(rewritten,
              "<head>" + std::string(CONTENT_CSP) +
                  "<base href=\"https://gw.example/ipns/x/&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&amp;/\">\n"
                  "</head>");
}

TEST(ExtractTitleTest, TakesTheFirstTitleElementTrimmed) {
    struct Case {
        std::string body;
        std::optional<std::string> title;
    };
    const std::vector<Case> cases = {
        {"<TITLE>  My Page \n</TiTlE>", "My Page"},
        {"<title></title>", ""},
        {"<title>\u3000\u00a0 </title>", ""},
        {"<title>never closed", std::nullopt},
        {"<p>no title</p>", std::nullopt},
        {"<title>first</title><title>second</title>", "first"},
        {"</title><title>late</title>", "late"},
        {"<title>\u0130stanbul \u2028</title>", "\u0130stanbul"},
        {"\u0130\u0130\u0130<title>after capitals</title>", "after capitals"},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_title(c.body), c.title) << c.body;
}

TEST(ExtractFaviconTest, FollowsTheIconLinkRules) {
    const std::string base = "https://host.example/site/";
    struct Case {
        std::string body;
        std::optional<std::string> favicon;
    };
    const std::vector<Case> cases = {
        {R"(<link rel="icon" href="./img/icon.png">)", base + "img/icon.png"},
        {R"(<link rel="icon" href="././a.png">)", base + "a.png"},
        {R"(<link rel="icon" href="/favicon.ico">)", base + "/favicon.ico"},
        {R"(<link rel="icon" href="https://cdn.example/i.png">)", "https://cdn.example/i.png"},
        {R"(<link rel="icon" href="http://cdn.example/i.png">)", "http://cdn.example/i.png"},
        {R"(<link rel="icon" href="HTTPS://cdn.example/i.png">)", base + "HTTPS://cdn.example/i.png"},
        {R"(<link rel="icon" href="">)", std::nullopt},
        {R"(<link rel="icon" href="data:image/png;base64,AA">)", std::nullopt},
        {R"x(<link rel="icon" href="javascript:alert(1)">)x", std::nullopt},
        {R"(<link rel="icon" href="./never-closed.png>)", std::nullopt},
        {R"(<link rel="shortcut icon" href="a.png">)", std::nullopt},
        {R"(<LINK REL="ICON" HREF="a.png">)", base + "a.png"},
        {R"(<link rel='icon' href='b.png'>)", base + "b.png"},
        {R"(<link href="c.png" rel="icon">)", base + "c.png"},
        {R"(<link rel="icon">)", std::nullopt},
        {R"(<link href="first.png"><link rel="icon" href="second.png">)", base + "second.png"},
        // The tag ends at the first ">" after "<link", even when the icon marker lay beyond it.
        {R"(<link href="x.png"><p rel="icon">)", base + "x.png"},
        {R"(<p rel="icon" href="y.png">)", std::nullopt},
        {R"(<link rel="icon" href='single.png'>)", base + "single.png"},
        {"\u0130\u0130<link rel=\"icon\" href=\"i.png\">", base + "i.png"},
        {R"(<link rel="icon" href="z.png")", base + "z.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_favicon(c.body, base), c.favicon) << c.body;
}

}  // namespace
}  // namespace nerim::content
