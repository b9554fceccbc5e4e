// IPNS names against a loopback "local node" (RPC API and gateway) and loopback public
// gateways: the resolve call on the wire, when it counts, and the race.
#include "content/ipns.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "content/content_log.hpp"
#include "kit/http_server.hpp"

namespace nerim::content::ipns {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testkit::HttpServer;
using testkit::Reply;

constexpr std::string_view NAME = "k51qzi5uqu5dlvj2baxnqndepeb86cbk3ng7n3i46uzyxzyqj2xjonzllnv0v8";
constexpr std::string_view CID = "bafybeiczsscdsbs7ffqz55asqdf3smv6klcw3gofszvwlyarci47bgf354";
constexpr std::string_view RESOLVE = "/api/v0/name/resolve";

std::string closed_origin() {
    testkit::BlackHole scratch;  // only borrowed for a port number that is then freed
    return scratch.origin();
}

std::string ipns_path(std::string_view name, std::string_view path) { return fmt::format("/ipns/{}{}", name, path); }

std::string text_of(const auto& content) { return content.bytes; }

Reply resolves_to(std::string path) {
    return {.body = nlohmann::json{{"Path", path}}.dump(), .content_type = "application/json"};
}

// A local node (RPC API and gateway), three public gateways, and the IPFS gateway that a
// resolved name's content comes from.
class IpnsTest : public ::testing::Test {
protected:
    IpnsFetcher fetcher(IpnsTimeouts timeouts = {.local_connect = 300ms, .local_total = 2s, .race_total = 2s}) {
        IpnsEndpoints endpoints{.public_gateways = {gw1.origin(), gw2.origin(), gw3.origin()},
                                .local_gateway = [this] { return local_gateway; },
                                .local_api = [this] { return api; }};
        ipfs::IpfsFetcher ipfs({ipfs_gateway.origin()}, [] { return closed_origin(); }, {.total = 2s});
        return IpnsFetcher(std::move(endpoints), std::move(ipfs), timeouts);
    }

    PageResult fetch(std::string name, std::string path, std::string dir) {
        return net::runtime().block_on(fetcher().fetch(std::move(name), std::move(path), std::move(dir)));
    }

    std::optional<std::string> resolve(std::string name) {
        return net::runtime().block_on(fetcher().resolve_local(std::move(name)));
    }

    HttpServer node, local, gw1, gw2, gw3, ipfs_gateway;
    std::string api = node.origin();
    std::string local_gateway = local.origin();
};

TEST_F(IpnsTest, AsksTheLocalNodeWithOnePercentEncodedArgumentAndNoHeadersOfItsOwn) {
    node.reply(std::string(RESOLVE), resolves_to(fmt::format("/ipfs/{}", CID)));
    const std::vector<std::pair<std::string, std::string>> names = {
        {std::string(NAME), std::string(NAME)}, {"a&b#c d", "a%26b%23c%20d"},
        {"caf\u00e9.eth", "caf%C3%A9.eth"},     {"x=1&nocache=true", "x%3D1%26nocache%3Dtrue"},
        {"a-b.c_d~e/f+g", "a-b.c_d~e%2Ff%2Bg"},
    };
    for (const auto& [name, encoded] : names) {
        EXPECT_EQ(resolve(name), CID) << name;
        const auto request = node.requests().back();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, fmt::format("{}?arg={}&nocache=false", RESOLVE, encoded));
        EXPECT_EQ(request.body, "");
        EXPECT_EQ(request.header("User-Agent"), std::nullopt);
        EXPECT_EQ(request.header("Content-Type"), std::nullopt);
    }
}

TEST_F(IpnsTest, CountsOnlyANonEmptyIpfsPathAsTheLocalNodesAnswer) {
    struct Case {
        std::string what;
        Reply reply;
        std::optional<std::string> resolved;
    };
    const std::vector<Case> cases = {
        {"ipfs path", resolves_to(fmt::format("/ipfs/{}/sub/dir", CID)), fmt::format("{}/sub/dir", CID)},
        {"latin-1 answer",
         {.body = fmt::format("{{\"Path\":\"/ipfs/{}/caf\xe9\"}}", CID),
          .content_type = "application/json; charset=latin1"},
         fmt::format("{}/caf\u00e9", CID)},
        {"bare prefix", resolves_to("/ipfs/"), std::nullopt},
        {"ipns path", resolves_to(fmt::format("/ipns/{}", NAME)), std::nullopt},
        {"empty path", resolves_to(""), std::nullopt},
        {"path not text", {.body = R"({"Path":5})"}, std::nullopt},
        {"no path", {.body = R"({"Value":"/ipfs/x"})"}, std::nullopt},
        {"not json", {.body = "/ipfs/x"}, std::nullopt},
        {"array", {.body = R"(["/ipfs/x"])"}, std::nullopt},
        {"status 500", {.status = 500, .body = resolves_to("/ipfs/x").body}, std::nullopt},
        {"broken body", {.body = resolves_to("/ipfs/xxxxxxxxxx").body, .cut_after = 5}, std::nullopt},
        // The path goes into the IPFS gateways' URLs: it must start with a CID and stay below it.
        {"no CID", resolves_to(fmt::format("/ipfs/../ipns/{}", NAME)), std::nullopt},
        {"a CID's prefix only", resolves_to("/ipfs/Qm/../../private"), std::nullopt},
        {"climbs out", resolves_to(fmt::format("/ipfs/{}/a/../../private", CID)), std::nullopt},
        {"climbs out encoded", resolves_to(fmt::format("/ipfs/{}/%2e%2E/x", CID)), std::nullopt},
        {"a query", resolves_to(fmt::format("/ipfs/{}/a?b", CID)), std::nullopt},
        {"dots inside a name", resolves_to(fmt::format("/ipfs/{}/a..b/.c", CID)), fmt::format("{}/a..b/.c", CID)},
    };
    for (const auto& c : cases) {
        node.reply(std::string(RESOLVE), c.reply);
        EXPECT_EQ(resolve(std::string(NAME)), c.resolved) << c.what;
    }
}

TEST_F(IpnsTest, LogsWhyTheLocalNodeGaveNoAnswer) {
    ASSERT_TRUE(content_log().installed());
    node.reply(std::string(RESOLVE), {.status = 404});
    content_log().take(CONTENT_LINES);
    EXPECT_EQ(resolve("site.eth"), std::nullopt);
    EXPECT_EQ(content_log().take(CONTENT_LINES),
              (std::vector<std::string>{
                  fmt::format("INFO nerim::content::ipfs: IPNS local resolve: {}{}?arg=site.eth&nocache=false",
                              node.origin(), RESOLVE),
                  "WARN nerim::content::ipfs: IPNS local resolve returned 404 Not Found"}));

    api = closed_origin();
    EXPECT_EQ(resolve("site.eth"), std::nullopt);
    const auto lines = content_log().take(CONTENT_LINES);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[1], StartsWith("INFO nerim::content::ipfs: IPNS local resolve unavailable: "));

    api = fmt::format("http://user:pw@127.0.0.1:{}", node.port());
    resolve("site.eth");
    EXPECT_THAT(content_log().text(CONTENT_LINES), Not(HasSubstr("pw@")));
}

TEST_F(IpnsTest, AResolvedNameIsFetchedAsIpfsContentWithItsBaseOnTheIpnsName) {
    node.reply(std::string(RESOLVE), resolves_to(fmt::format("/ipfs/{}/app", CID)));
    ipfs_gateway.reply(fmt::format("/ipfs/{}/app/docs/a.html", CID), {.body = "<p>a</p>", .content_type = "text/html"});
    const auto page = fetch(std::string(NAME), "/docs/a.html", "/docs/");
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(text_of(*page), "<p>a</p>");
    EXPECT_EQ(page->content_type, "text/html");
    EXPECT_EQ(page->base_url, ipfs_gateway.origin() + ipns_path(NAME, "/docs/"));
    EXPECT_EQ(page->direct_url, std::nullopt);
    EXPECT_EQ(gw1.requests().size() + gw2.requests().size() + gw3.requests().size() + local.requests().size(), 0u);

    // The node resolved it but no IPFS gateway has it: that error, and no race.
    ipfs_gateway.reply(fmt::format("/ipfs/{}/app/docs/a.html", CID), {.status = 410});
    const auto gone = fetch(std::string(NAME), "/docs/a.html", "/docs/");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, ipfs_gateway.origin() + " returned HTTP 410 Gone");
    EXPECT_EQ(gw1.requests().size() + gw2.requests().size() + gw3.requests().size() + local.requests().size(), 0u);
}

TEST_F(IpnsTest, ANodeAnswerThatLeavesItsCidIsRacedByNameAndNeverFetched) {
    ASSERT_TRUE(content_log().installed());
    const auto climbing = fmt::format("/ipfs/{}/../../ipns/other", CID);
    node.reply(std::string(RESOLVE), resolves_to(climbing));
    gw1.reply(ipns_path(NAME, "/"), {.body = "by name", .content_type = "text/html"});
    content_log().take(CONTENT_LINES);
    const auto page = fetch(std::string(NAME), "/", "/");
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(text_of(*page), "by name");
    EXPECT_EQ(ipfs_gateway.requests().size(), 0u);
    EXPECT_THAT(content_log().take(CONTENT_LINES),
                Contains(fmt::format("WARN nerim::content::ipfs: IPNS local resolve of {} is not usable: Invalid IPFS "
                                     "path: \"{}\" leaves its CID",
                                     NAME, climbing.substr(6))));
}

TEST_F(IpnsTest, WithoutALocalAnswerTheFirstGoodGatewayWinsAndTheOthersAreDropped) {
    api = closed_origin();
    testkit::TcpPeer silent_local(testkit::TcpPeer::silent());
    testkit::TcpPeer silent_public(testkit::TcpPeer::silent());
    local_gateway = silent_local.origin();
    gw1.reply(ipns_path(NAME, "/a.html"), {.body = "<p>This content is blocked</p>", .content_type = "text/html"});
    gw3.reply(ipns_path(NAME, "/a.html"), {.body = "from gw3", .content_type = "text/html", .delay = 200ms});
    IpnsEndpoints endpoints{.public_gateways = {gw1.origin(), silent_public.origin(), gw3.origin()},
                            .local_gateway = [&] { return local_gateway; },
                            .local_api = [&] { return api; }};
    const IpnsFetcher racing(std::move(endpoints), ipfs::IpfsFetcher({}, [] { return closed_origin(); }),
                             {.race_total = 10s});

    const auto began = std::chrono::steady_clock::now();
    const auto page = net::runtime().block_on(racing.fetch(std::string(NAME), "/a.html", "/"));
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    EXPECT_EQ(text_of(*page), "from gw3");
    EXPECT_EQ(page->base_url, gw3.origin() + ipns_path(NAME, "/"));
    EXPECT_EQ(gw3.requests().front().header("User-Agent"), "Plexaro/0.1");
    // The losers still waiting have their connections closed, not left to run out.
    EXPECT_TRUE(silent_local.wait_for_closes(1, 2s));
    EXPECT_TRUE(silent_public.wait_for_closes(1, 2s));
}

TEST_F(IpnsTest, WhenEveryGatewayFailsTheLastToFinishGivesTheError) {
    api = closed_origin();
    struct Case {
        std::string what;
        // When each answers; the last comes well after the others, so a busy machine keeps the order.
        std::chrono::milliseconds local, gw1, gw2, gw3;
        std::function<std::string()> error;
    };
    const std::vector<Case> cases = {
        {"local last", 700ms, 0ms, 100ms, 50ms, [this] { return local.origin() + " returned HTTP 404 Not Found"; }},
        {"block page last", 0ms, 50ms, 100ms, 700ms,
         [this] { return gw3.origin() + " returned a blocked content page"; }},
        {"server error last", 50ms, 700ms, 0ms, 100ms,
         [this] { return gw1.origin() + " returned HTTP 502 Bad Gateway"; }},
    };
    for (const auto& c : cases) {
        local.reply(ipns_path(NAME, ""), {.status = 404, .delay = c.local});
        gw1.reply(ipns_path(NAME, ""), {.status = 502, .delay = c.gw1});
        gw2.reply(ipns_path(NAME, ""), {.status = 500, .delay = c.gw2});
        gw3.reply(ipns_path(NAME, ""),
                  {.body = "Contact the site owner to fix the issue", .content_type = "text/html", .delay = c.gw3});
        const auto page = fetch(std::string(NAME), "", "/");
        ASSERT_FALSE(page) << c.what;
        EXPECT_EQ(page.error().message, c.error()) << c.what;
    }
}

TEST_F(IpnsTest, TheRaceFollowsAtMostThreeRedirects) {
    api = closed_origin();
    local_gateway = closed_origin();
    for (int hop = 0; hop < 4; ++hop)
        gw1.reply(fmt::format("/hop{}", hop),
                  {.status = 302, .headers = {{"Location", fmt::format("/hop{}", hop + 1)}}});
    gw1.reply("/hop4", {.body = "arrived"});
    gw1.reply(ipns_path("three", ""), {.status = 302, .headers = {{"Location", "/hop2"}}});
    gw1.reply(ipns_path("four", ""), {.status = 302, .headers = {{"Location", "/hop1"}}});

    const auto three = fetch("three", "", "/");
    ASSERT_TRUE(three) << three.error().message;
    EXPECT_EQ(text_of(*three), "arrived");
    EXPECT_EQ(gw1.hits("/hop4"), 1u);
    EXPECT_FALSE(fetch("four", "", "/"));
    EXPECT_EQ(gw1.hits("/hop4"), 1u);  // the fourth redirect is not followed
}

}  // namespace
}  // namespace nerim::content::ipns
