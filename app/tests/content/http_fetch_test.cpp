// Plain web pages against loopback HTTP peers: the request URL, redirects, statuses, limits.
#include "content/http.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "content/content_log.hpp"
#include "kit/http_server.hpp"

namespace nerim::content::http {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testkit::HttpServer;
using testkit::Reply;

PageResult fetch(std::string url, std::string path, const HttpFetcher& fetcher = HttpFetcher()) {
    return net::runtime().block_on(fetcher.fetch(std::move(url), std::move(path)));
}

std::string text_of(const FetchedPage& page) { return page.bytes; }

TEST(HttpRequestUrlTest, JoinsThePathWithoutDoubledSlashesAndKeepsPathsOnTheHost) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"https://x.example/", "", "https://x.example"},
        {"https://x.example///", "/a.html", "https://x.example/a.html"},
        {"https://x.example///", "/", "https://x.example///"},
        {"https://x.example/docs", "/a.html", "https://x.example/docs/a.html"},
        {"https://x.example", "a.html", "https://x.example/a.html"},
        {"https://x.example", "@evil.example/x", "https://x.example/@evil.example/x"},
    };
    for (const auto& [url, path, expected] : cases) EXPECT_EQ(request_url(url, path), expected) << url << " + " << path;
}

TEST(HttpBaseTest, IsTheFinalUrlUpToItsLastSlash) {
    EXPECT_EQ(base_of("https://x.example/docs/page.html"), "https://x.example/docs/");
    EXPECT_EQ(base_of("https://x.example/docs/"), "https://x.example/docs/");
    EXPECT_EQ(base_of("no-slash-at-all"), "no-slash-at-all");
}

TEST(HttpFetchTest, FollowsRedirectsAndReportsTheFinalUrlAsDirectAndBase) {
    HttpServer site;
    site.reply("/start", {.status = 302, .headers = {{"Location", "/moved"}}});
    site.reply("/moved", {.status = 301, .headers = {{"Location", "/docs/page.html"}}});
    site.reply("/docs/page.html", {.body = "<title>Docs</title>", .content_type = "text/html; charset=utf-8"});

    const auto page = fetch(site.url("/start"), "/");
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->direct_url, site.url("/docs/page.html"));
    EXPECT_EQ(page->base_url, site.url("/docs/"));
    EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
    EXPECT_EQ(text_of(*page), "<title>Docs</title>");
    for (const auto& request : site.requests()) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.header("User-Agent"), "Plexaro/0.1");
    }
}

TEST(HttpFetchTest, FailsOnClientAndServerErrorsButTakesOtherStatusesAsPages) {
    HttpServer site;
    site.reply("/missing", {.status = 404, .body = "<title>Not here</title>"});
    site.reply("/broken", {.status = 500, .body = "oops"});
    site.reply("/same", {.status = 304});
    site.reply("/choices", {.status = 300, .body = "pick one"});

    const auto missing = fetch(site.origin(), "/missing");
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().message, HasSubstr("404 Not Found"));
    EXPECT_EQ(missing.error().kind, FetchError::Kind::NotFound);
    const auto broken = fetch(site.origin(), "/broken");
    ASSERT_FALSE(broken);
    EXPECT_THAT(broken.error().message, HasSubstr("500 Internal Server Error"));
    EXPECT_EQ(broken.error().kind, FetchError::Kind::BadAnswer);

    const auto same = fetch(site.origin(), "/same");
    ASSERT_TRUE(same) << same.error().message;
    EXPECT_TRUE(same->bytes.empty());
    const auto choices = fetch(site.origin(), "/choices");
    ASSERT_TRUE(choices) << choices.error().message;
    EXPECT_EQ(text_of(*choices), "pick one");
}

TEST(HttpFetchTest, APathThatLooksLikeUserInfoStaysOnTheSameHost) {
    HttpServer site;
    site.reply("/@evil.example/x", {.body = "still here"});
    const auto page = fetch(site.origin(), "@evil.example/x");
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(text_of(*page), "still here");
}

// A record's web address that no browser could load is refused before anything is sent.
TEST(HttpFetchTest, AnAddressThatIsNoWebAddressIsRefusedWithWhy) {
    const auto page = fetch("https://exa mple.com", "/");
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message, "https://exa mple.com is not a valid web address: invalid domain character");
}

TEST(HttpFetchTest, AServerThatNeverAnswersRunsIntoTheTotalTimeLimit) {
    testkit::TcpPeer silent(testkit::TcpPeer::silent());
    const auto began = std::chrono::steady_clock::now();
    const auto page = fetch(silent.origin(), "/", HttpFetcher(300ms));
    ASSERT_FALSE(page);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
    EXPECT_THAT(page.error().message, HasSubstr(silent.origin()));
    EXPECT_EQ(page.error().kind, FetchError::Kind::TimedOut);
}

TEST(HttpFetchTest, RefusesBodiesOverTheCapWithTheSizeAndTheLimit) {
    // Announces 100 MiB: refused before a byte of it is read.
    testkit::TcpPeer announced(testkit::TcpPeer::answer_after(
        0ms, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 104857600\r\n\r\n<html>"));
    const auto big = fetch(announced.origin(), "/big");
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message,
              fmt::format("content from {}/big is 104857600 bytes, more than the limit of 67108864 "
                          "bytes (64 MiB)",
                          announced.origin()));
    EXPECT_EQ(big.error().kind, FetchError::Kind::TooLarge);

    // No length announced, the body runs until the connection closes: stopped past the cap.
    testkit::TcpPeer unannounced(
        testkit::TcpPeer::answer_after(0ms, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" +
                                                std::string(MAX_CONTENT_BYTES + 1, 'x')));
    const auto huge = fetch(unannounced.origin(), "/huge");
    ASSERT_FALSE(huge);
    EXPECT_EQ(
        huge.error().message,
        fmt::format("content from {}/huge is more than the limit of 67108864 bytes (64 MiB)", unannounced.origin()));
    EXPECT_EQ(huge.error().kind, FetchError::Kind::TooLarge);
}

TEST(HttpFetchTest, LogsTheRequestUrlWithoutUserInfo) {
    ASSERT_TRUE(content_log().installed());
    content_log().take(CONTENT_LINES);
    HttpServer site;
    site.reply("/page", {.body = "x"});
    const auto url = fmt::format("http://alice:s3cret@127.0.0.1:{}", site.port());
    const auto page = fetch(url, "/page");
    ASSERT_TRUE(page) << page.error().message;
    const auto log = content_log().text(CONTENT_LINES);
    EXPECT_THAT(log, HasSubstr(fmt::format("INFO nerim::content::http: HTTP fetching: {}/page", site.origin())));
    EXPECT_THAT(log, Not(HasSubstr("s3cret")));
}

}  // namespace
}  // namespace nerim::content::http
