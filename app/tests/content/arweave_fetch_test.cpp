// Arweave transactions through gateways on loopback: the order of trial, the bare request
// and which error wins.
#include "content/arweave.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "content/content_log.hpp"
#include "kit/http_server.hpp"

namespace nerim::content::arweave {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testkit::HttpServer;
using testkit::Reply;

constexpr std::string_view TX = "bNbA3TEQVL60xlgCcqdz4ZPHFZ711cZ3hmkpGttDt_U";

std::string closed_origin() {
    // The origin string is built before scratch is destroyed on return, so the caller gets an
    // address where nothing listens and a connection fails at the transport level, not with a
    // status.
    testkit::BlackHole scratch;  // only borrowed for a port number that is then freed
    return scratch.origin();
}

// With no argument this is the bare transaction, "/" + TX; with "/index.html" it is "/" + TX +
// "/index.html". The rest has to bring its own slash.
std::string tx_path(std::string_view rest = "") { return fmt::format("/{}{}", TX, rest); }

std::string text_of(const FetchedPage& page) { return page.bytes; }

// block_on returns when the fetch has finished, so the local fetcher outlives the task that uses
// it. The two seconds are the fetcher's time limit.
PageResult fetch(std::vector<std::string> gateways, std::string path) {
    const ArweaveFetcher fetcher(std::move(gateways), 2s);
    return net::runtime().block_on(fetcher.fetch(std::string(TX), std::move(path)));
}

// Request targets in order of arrival, which lets the tests check the order of trial as well as
// the count.
std::vector<std::string> targets(const HttpServer& server) {
    std::vector<std::string> seen;
    for (const auto& request : server.requests()) seen.push_back(request.target);
    return seen;
}

TEST(ArweaveFetchTest, AsksForTheTransactionAndPathAndBasesOnTheFirstGateway) {
    HttpServer first, second;
    first.reply(tx_path(), {.body = "<p>root</p>", .content_type = "text/html"});
    first.reply(tx_path("/index.html"), {.body = "index"});
    // An empty path and "/" both ask for the transaction without a trailing slash, as the first
    // two targets below show, yet the base URL does end in one so that relative links resolve
    // beneath the transaction.
    for (const std::string path : {"", "/"}) {
        const auto page = fetch({first.origin(), second.origin()}, path);
        ASSERT_TRUE(page) << page.error().message;
        EXPECT_EQ(text_of(*page), "<p>root</p>");
        EXPECT_EQ(page->content_type, "text/html");
        EXPECT_EQ(page->base_url, first.origin() + tx_path("/"));
        EXPECT_EQ(page->direct_url, std::nullopt);
    }
    EXPECT_TRUE(fetch({first.origin(), second.origin()}, "/index.html"));
    // A path without its leading slash gets one, so this asks for the same target as the line
    // before.
    EXPECT_TRUE(fetch({first.origin(), second.origin()}, "index.html"));
    EXPECT_THAT(targets(first), ElementsAre(tx_path(), tx_path(), tx_path("/index.html"), tx_path("/index.html")));
    EXPECT_EQ(first.requests().front().header("User-Agent"), "Plexaro/0.1");
    // The first gateway answered all four fetches, so the second was not asked.
    EXPECT_TRUE(second.requests().empty());
}

TEST(ArweaveFetchTest, APageFromTheSecondGatewayStillHasItsBaseOnTheFirst) {
    // The first gateway has no reply set up and answers 404, which sends the fetch on to the
    // second.
    HttpServer first, second;
    second.reply(tx_path("/a.html"), {.body = "second"});
    const auto page = fetch({first.origin(), second.origin()}, "/a.html");
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(text_of(*page), "second");
    EXPECT_EQ(page->base_url, first.origin() + tx_path("/"));
}

TEST(ArweaveFetchTest, WhenEveryGatewayAnswersAnErrorStatusTheBareTransactionDecides) {
    HttpServer first, second;
    const auto page_missing = fetch({first.origin(), second.origin()}, "/missing.html");
    ASSERT_FALSE(page_missing);
    EXPECT_THAT(page_missing.error().message, HasSubstr("404 Not Found"));
    // Both gateways are tried with the path first; then one last request without the path goes to
    // the first gateway alone. Its 404 is the error reported.
    EXPECT_THAT(targets(first), ElementsAre(tx_path("/missing.html"), tx_path()));
    EXPECT_THAT(targets(second), ElementsAre(tx_path("/missing.html")));

    // With the bare transaction now answered, the same missing path succeeds and yields the
    // transaction's own body.
    first.reply(tx_path(), {.status = 202, .body = "the transaction itself"});
    const auto bare = fetch({first.origin(), second.origin()}, "/missing.html");
    ASSERT_TRUE(bare) << bare.error().message;
    EXPECT_EQ(text_of(*bare), "the transaction itself");
    EXPECT_EQ(bare->base_url, first.origin() + tx_path("/"));

    // The loop takes only 2xx; the bare request takes anything that is not an error status.
    first.reply(tx_path("/odd.html"), {.status = 300, .body = "choices"});
    // Neither answer ends the loop, 300 not being 2xx and 500 being an error, so the bare request
    // decides again. Its 300 is accepted where the loop refused one.
    second.reply(tx_path("/odd.html"), {.status = 500});
    first.reply(tx_path(), {.status = 300, .body = "bare choices"});
    const auto odd = fetch({first.origin(), second.origin()}, "/odd.html");
    ASSERT_TRUE(odd) << odd.error().message;
    EXPECT_EQ(text_of(*odd), "bare choices");
}

TEST(ArweaveFetchTest, ATransportErrorOnAnyGatewayIsTheFailureAndSkipsTheBareRequest) {
    HttpServer answers_404;
    const auto unreachable = closed_origin();

    // The fetch still goes on to the second gateway after the refused connection, but the 404 it
    // gets there does not replace the transport error, and no bare request follows.
    const auto first_down = fetch({unreachable, answers_404.origin()}, "/a.html");
    ASSERT_FALSE(first_down);
    EXPECT_THAT(first_down.error().message, HasSubstr(unreachable));
    EXPECT_EQ(answers_404.hits(tx_path("/a.html")), 1u);
    EXPECT_EQ(answers_404.hits(tx_path()), 0u);

    // The same with the order turned round: a 404 first and a refused connection second also end
    // in the transport error. The hit count covers both fetches so far.
    const auto second_down = fetch({answers_404.origin(), unreachable}, "/b.html");
    ASSERT_FALSE(second_down);
    EXPECT_THAT(second_down.error().message, HasSubstr(unreachable));
    EXPECT_EQ(answers_404.hits(tx_path()), 0u);

    const auto other = closed_origin();
    const auto both_down = fetch({unreachable, other}, "/c.html");
    ASSERT_FALSE(both_down);
    // When both gateways fail at the transport level, the later error is the one reported.
    EXPECT_THAT(both_down.error().message, HasSubstr(other));
}

TEST(ArweaveFetchTest, ABodyThatBreaksOffEndsTheFetchWithoutTryingTheNextGateway) {
    HttpServer first, second;
    // The status and headers arrive intact and the body stops after 10 of its 1000 bytes. A
    // gateway that has answered 2xx is settled on, so the failure names it and the second
    // gateway's good copy goes unasked.
    first.reply(tx_path("/a.html"), {.body = std::string(1000, 'x'), .cut_after = 10});
    second.reply(tx_path("/a.html"), {.body = "would be fine"});
    const auto page = fetch({first.origin(), second.origin()}, "/a.html");
    ASSERT_FALSE(page);
    EXPECT_THAT(page.error().message, HasSubstr(first.origin()));
    EXPECT_TRUE(second.requests().empty());
}

TEST(ArweaveFetchTest, LogsEachTryAndEachFailure) {
    ASSERT_TRUE(content_log().installed());
    HttpServer first, second;
    second.reply(tx_path("/a.html"), {.body = "ok"});
    const auto unreachable = closed_origin();
    // The captured log is shared by the tests in the process, so earlier content lines are taken
    // out before the fetch.
    content_log().take(CONTENT_LINES);
    ASSERT_TRUE(fetch({first.origin(), unreachable, second.origin()}, "/a.html"));
    const auto lines = content_log().take(CONTENT_LINES);
    // Two lines each for the 404 and the refused connection, a try and a warning, and one for the
    // gateway that answers: 2 + 2 + 1 = 5. A success adds no line of its own.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "INFO nerim::content::arweave: Arweave trying gateway: " + first.origin() + tx_path("/a.html"));
    EXPECT_EQ(lines[1], "WARN nerim::content::arweave: Arweave gateway " + first.origin() + " returned 404 Not Found");
    EXPECT_EQ(lines[2], "INFO nerim::content::arweave: Arweave trying gateway: " + unreachable + tx_path("/a.html"));
    // Just the start is compared, because the rest is the transport's own error text.
    EXPECT_THAT(lines[3], StartsWith("WARN nerim::content::arweave: Arweave gateway " + unreachable + " failed: "));
    EXPECT_EQ(lines[4],
              "INFO nerim::content::arweave: Arweave trying gateway: " + second.origin() + tx_path("/a.html"));
}

}  // namespace
}  // namespace nerim::content::arweave
