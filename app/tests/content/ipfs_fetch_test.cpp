// IPFS fetch over gateways: the local node first, then public gateways in order, all of them
// real HTTP peers on loopback.
#include "content/ipfs.hpp"

#include <chrono>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/http_server.hpp"

namespace nerim::content::ipfs {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testkit::HttpServer;
using testkit::Reply;

constexpr std::string_view CID = "bafybeiczsscdsbs7ffqz55asqdf3smv6klcw3gofszvwlyarci47bgf354";
const std::string LISTING = "<html><head><title>/ipfs/bafy/</title></head><body>A directory</body></html>";

std::string ipfs_path(std::string_view path) { return fmt::format("/ipfs/{}{}", CID, path); }

std::string closed_origin() {
    testkit::BlackHole scratch;  // only borrowed for a port number that is then freed
    const int port = scratch.port();
    return fmt::format("http://127.0.0.1:{}", port);
}

FetchResult fetch(const IpfsFetcher& fetcher, std::string path = "/page") {
    return net::runtime().block_on(fetcher.fetch(std::string(CID), std::move(path)));
}

// ---- the rules for a single answer ----------------------------------------------------

TEST(ContentTypeRuleTest, KeepsPrintableValuesAndFallsBackToHtml) {
    const std::vector<std::pair<net::Headers, std::string>> cases = {
        {{}, "text/html"},
        {{{"Content-Type", "text/css"}}, "text/css"},
        {{{"content-type", "image/png"}, {"Content-Type", "text/css"}}, "image/png"},
        {{{"Content-Type", "text/plain;\tcharset=utf-8"}}, "text/plain;\tcharset=utf-8"},
        {{{"Content-Type", ""}}, ""},
        {{{"Content-Type", "text/caf\xc3\xa9"}}, "text/html"},
        {{{"Content-Type", "text/x\x7f"}}, "text/html"},
    };
    for (const auto& [headers, type] : cases) EXPECT_EQ(response_content_type(headers), type);
}

TEST(BlockPageTest, LooksForThePhrasesInTheFirst8KiBOfHtml) {
    const std::string phrase = "This Content Is Blocked";
    struct Case {
        std::string type;
        std::string body;
        bool blocked;
    };
    const std::vector<Case> cases = {
        {"text/html; charset=utf-8", "<p>" + phrase + "</p>", true},
        {"text/html", "Please CONTACT THE SITE OWNER TO FIX THE ISSUE.", true},
        {"text/html", "\xff\xfe broken bytes, then " + phrase, true},
        {"application/json", phrase, false},
        {"TEXT/HTML", phrase, false},
        {"text/html", std::string(8190, ' ') + phrase, false},
        {"text/html", std::string(8000, ' ') + phrase, true},
        {"text/html", "<p>nothing to see</p>", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_block_page(c.type, net::as_bytes(c.body)), c.blocked) << c.body.substr(0, 40);
}

TEST(DirectoryListingTest, RecognisesGatewayListingsAnywhereInTheBody) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {std::string(20000, ' ') + "<TITLE>Index of /docs</TITLE>", true},
        {"<Title>/IPFS/bafy/docs</title>", true},
        {"<title>/ipns/example.com/</title>", true},
        {"<p>A directory of content-addressed files hosted on IPFS</p>", true},
        {"<title>My index of things</title>", false},
        {"<title>Home</title>", false},
        // Bytes that are no UTF-8 never join a marker or break the one beside them; a capital
        // I with a dot above lower-cases to an i and a combining dot, which no marker holds.
        {"\xe2<title>\xffindex of</title>", false},
        {"\xe2\x80<TITLE>index of /</TITLE>", true},
        {"<title>\xc4\xb0ndex of /</title>", false},
    };
    for (const auto& [body, listing] : cases) EXPECT_EQ(is_directory_listing(body), listing) << body;
}

TEST(DirectoryListingTest, RetriesOnTheIndexPageOfTheDirectory) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"///", "/index.html"},
        {"/docs", "/docs/index.html"},
        {"/docs//", "/docs/index.html"},
    };
    for (const auto& [path, retry] : cases) EXPECT_EQ(listing_retry_path(path), retry) << path;
}

// ---- fall-over ------------------------------------------------------------------------

class FetchTest : public ::testing::Test {
protected:
    IpfsFetcher fetcher(std::string local, FetchTimeouts timeouts = {}) {
        return IpfsFetcher(
            {gw1.origin(), gw2.origin(), gw3.origin()}, [local] { return local; }, timeouts);
    }
    std::size_t public_hits() const { return gw1.requests().size() + gw2.requests().size() + gw3.requests().size(); }

    HttpServer local, gw1, gw2, gw3;
};

TEST_F(FetchTest, TakesTheLocalNodesAnswerWhenItHasOne) {
    local.reply(ipfs_path("/page"), {.body = "from local", .content_type = "text/css"});
    const auto result = fetch(fetcher(local.origin()));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->bytes, "from local");
    EXPECT_EQ(result->content_type, "text/css");
    EXPECT_EQ(result->gateway, local.origin());
    EXPECT_EQ(local.requests().front().header("User-Agent"), "Plexaro/0.1");
    EXPECT_EQ(public_hits(), 0u);
}

TEST_F(FetchTest, FallsOverSilentlyFromALocalNodeThatIsAbsentOrHasNothing) {
    testkit::BlackHole black_hole;
    testkit::TcpPeer silent(testkit::TcpPeer::silent());
    HttpServer blocking;
    blocking.reply(ipfs_path("/page"), {.body = "<h1>this content is blocked</h1>", .content_type = "text/html"});
    HttpServer missing;
    HttpServer odd;
    odd.reply(ipfs_path("/page"), {.status = 300, .body = "choices"});
    gw1.reply(ipfs_path("/page"), {.body = "public"});

    const std::vector<std::pair<std::string, std::string>> locals = {
        {"refused", closed_origin()},
        {"never connects", black_hole.origin()},
        {"never answers", silent.origin()},
        {"404", missing.origin()},
        {"300", odd.origin()},
        {"block page", blocking.origin()},
    };
    for (const auto& [what, origin] : locals) {
        const auto began = std::chrono::steady_clock::now();
        const auto result = fetch(fetcher(origin, {.local_connect = 300ms, .total = 1'000ms}));
        ASSERT_TRUE(result) << what << ": " << result.error().message;
        EXPECT_EQ(result->gateway, gw1.origin()) << what;
        EXPECT_LT(std::chrono::steady_clock::now() - began, 3s) << what;
    }
    EXPECT_EQ(gw1.requests().front().header("User-Agent"), "Plexaro/0.1");
    EXPECT_EQ(gw2.requests().size(), 0u);
}

TEST_F(FetchTest, ReportsTheLastPublicGatewaysFailure) {
    local.reply(ipfs_path("/page"), {.body = "<p>This content is blocked</p>", .content_type = "text/html"});
    gw1.reply(ipfs_path("/page"), {.status = 500});
    gw2.reply(ipfs_path("/page"), {.body = "Contact the site owner to fix the issue", .content_type = "text/html"});
    gw3.reply(ipfs_path("/page"), {.status = 503});
    auto result = fetch(fetcher(local.origin()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, gw3.origin() + " returned HTTP 503 Service Unavailable");

    gw3.reply(ipfs_path("/page"), {.status = 300});
    result = fetch(fetcher(local.origin()));
    EXPECT_EQ(result.error().message, gw3.origin() + " returned HTTP 300 Multiple Choices");

    gw3.reply(ipfs_path("/page"),
              {.body = "blocked: contact the site owner to fix the issue", .content_type = "text/html"});
    result = fetch(fetcher(local.origin()));
    EXPECT_EQ(result.error().message, gw3.origin() + " returned a blocked content page");

    const auto unreachable = closed_origin();
    const IpfsFetcher down_to_nothing({gw1.origin(), unreachable}, [&] { return local.origin(); });
    result = fetch(down_to_nothing);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().message, StartsWith(unreachable + ": "));
    EXPECT_GT(result.error().message.size(), unreachable.size() + 2);
    EXPECT_EQ(result.error().kind, FetchError::Kind::Network);

    const IpfsFetcher blocked_and_no_public({}, [&] { return local.origin(); });
    EXPECT_EQ(fetch(blocked_and_no_public).error().message, "local gateway returned a blocked content page");
    const IpfsFetcher nothing_at_all({}, [] { return closed_origin(); });
    EXPECT_EQ(fetch(nothing_at_all).error(), (FetchError{FetchError::Kind::NoSource, "all IPFS gateways failed"}));
}

TEST_F(FetchTest, AcceptsEveryTwoHundredStatus) {
    gw1.reply(ipfs_path("/page"), {.status = 299, .body = "odd but fine"});
    const auto result = fetch(fetcher(closed_origin()));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->gateway, gw1.origin());
}

TEST_F(FetchTest, ABodyThatBreaksOffEndsTheWholeFetch) {
    gw2.reply(ipfs_path("/page"), {.body = "never asked"});
    local.reply(ipfs_path("/page"), {.body = std::string(1000, 'x'), .cut_after = 10});
    auto result = fetch(fetcher(local.origin()));
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().message.empty());
    EXPECT_EQ(public_hits(), 0u);

    gw1.reply(ipfs_path("/page"), {.body = std::string(1000, 'x'), .cut_after = 10});
    result = fetch(fetcher(closed_origin()));
    ASSERT_FALSE(result);
    EXPECT_EQ(gw2.requests().size(), 0u);
}

TEST_F(FetchTest, AsksForTheCidAndPathAsGiven) {
    gw1.reply(ipfs_path(""), {.body = "root"});
    gw1.reply(ipfs_path("/"), {.body = "root/"});
    EXPECT_EQ(fetch(fetcher(closed_origin()), "")->bytes.size(), 4u);
    EXPECT_EQ(fetch(fetcher(closed_origin()), "/")->bytes.size(), 5u);
    ASSERT_EQ(gw1.requests().size(), 2u);
    EXPECT_EQ(gw1.requests()[0].target, ipfs_path(""));
    EXPECT_EQ(gw1.requests()[1].target, ipfs_path("/"));
}

// ---- directory listings ---------------------------------------------------------------

struct ListingCase {
    std::string name;
    std::string path;
    std::string listing_type;
    std::optional<Reply> retry;  // what the index page answers; none: 404 everywhere
    std::string expected_body;
};

TEST_F(FetchTest, RetriesADirectoryListingOnItsIndexPageOnce) {
    const Reply index{.body = "<h1>index</h1>", .content_type = "text/html"};
    const std::vector<ListingCase> cases = {
        {"empty path", "", "text/html", index, "<h1>index</h1>"},
        {"lone slash", "/", "text/html", index, "<h1>index</h1>"},
        {"listing as plain text", "/", "text/plain", index, LISTING},
        {"index missing everywhere", "/", "text/html", std::nullopt, LISTING},
        {"index is a listing too", "/", "text/html", Reply{.body = LISTING, .content_type = "text/html"}, LISTING},
        {"index is not html", "/", "text/html", Reply{.body = "bin", .content_type = "application/octet-stream"},
         LISTING},
    };
    for (const auto& c : cases) {
        HttpServer gateway;
        gateway.reply(ipfs_path(c.path), {.body = LISTING, .content_type = c.listing_type});
        if (c.retry) gateway.reply(ipfs_path("/index.html"), *c.retry);
        const IpfsFetcher fetcher({gateway.origin()}, [&] { return closed_origin(); });
        const auto result = fetch(fetcher, c.path);
        ASSERT_TRUE(result) << c.name << ": " << result.error().message;
        EXPECT_EQ(result->bytes, c.expected_body) << c.name;
        EXPECT_EQ(gateway.hits(ipfs_path("/index.html")), c.listing_type == "text/html" ? 1u : 0u) << c.name;
    }
}

TEST_F(FetchTest, RetriesASubdirectoryListingOnItsOwnIndexPage) {
    gw1.reply(ipfs_path("/docs//"), {.body = LISTING, .content_type = "text/html"});
    gw1.reply(ipfs_path("/docs/index.html"), {.body = "docs", .content_type = "text/html"});
    const auto result = fetch(fetcher(closed_origin()), "/docs//");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->bytes, "docs");
}

}  // namespace
}  // namespace nerim::content::ipfs
