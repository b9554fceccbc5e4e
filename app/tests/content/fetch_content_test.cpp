// The content fetch end to end over loopback peers: what each kind of target turns into, the
// common tail on every page, and the IPFS hand-over to the loopback gateway.
#include "content/fetch.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "content/gateway.hpp"
#include "kit/http_server.hpp"
#include "net/cid.hpp"

namespace nerim::content {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testkit::HttpServer;
using testkit::Reply;

constexpr std::string_view CID_V0 = "QmRAQB6YaCyidP37UdDnjFY5vQuiBrcqdyoW1CuDgwxkD4";
// Already a version one CID, so host names built from it contain it unchanged; CID_V0 has to be
// converted first.
constexpr std::string_view CID = "bafybeiczsscdsbs7ffqz55asqdf3smv6klcw3gofszvwlyarci47bgf354";
constexpr std::string_view TX = "bNbA3TEQVL60xlgCcqdz4ZPHFZ711cZ3hmkpGttDt_U";
// The title has spaces around it to show that they are trimmed, the icon is relative so that its
// address reveals which base was used, and the opening "<html><head>" is 12 bytes long, which the
// rewrite tests count on.
const std::string PAGE =
    "<html><head><title> A page </title><link rel=\"icon\" href=\"./icon.png\"></head><body>caf\xc3\xa9</body></html>";

// Stands in for a local IPFS node that is not running: connections to it fail, so the answers have
// to come from the other configured peers.
std::string closed_origin() {
    testkit::BlackHole scratch;  // only borrowed for a port number that is then freed
    return scratch.origin();
}

// The cid must be one that cid_to_v1 accepts, since its result is dereferenced unchecked. An empty
// path becomes "/".
std::string loopback_url(std::uint16_t port, std::string_view cid, std::string_view path) {
    return fmt::format("http://{}.ipfs.localhost:{}{}", *net::cid_to_v1(cid), port, path.empty() ? "/" : path);
}

// One hand-over to the loopback gateway's cache, with the arguments as the fetcher passed them.
struct Cached {
    std::string cid, path, content_type, body;
};

// Every branch pointed at one loopback "web": an IPFS gateway, an IPNS gateway, an Arweave
// gateway and a web site, with a recording loopback hand-over.
class FetchContentTest : public ::testing::Test {
protected:
    // Without a port the loopback URL function returns nothing, as it would with no loopback
    // gateway running. The local origin is captured by value because the fetchers keep these
    // functions after this call has returned.
    ContentSources sources(std::optional<std::uint16_t> loopback_port) {
        const auto local = closed_origin();
        ContentSources s;
        s.ipfs = ipfs::IpfsFetcher({gateway.origin()}, [local] { return local; }, {.total = ipfs_total});
        // The IPFS fetcher inside has no gateways and the local API is closed, so an IPNS name can
        // be answered just by the public gateway, under /ipns/.
        s.ipns = ipns::IpnsFetcher({.public_gateways = {gateway.origin()},
                                    .local_gateway = [local] { return local; },
                                    .local_api = [local] { return local; }},
                                   ipfs::IpfsFetcher({}, [local] { return local; }), {.race_total = 2s});
        s.arweave = arweave::ArweaveFetcher({gateway.origin()}, 2s);
        s.http = http::HttpFetcher(2s);
        s.loopback.url = [loopback_port](std::string_view cid, std::string_view path) -> std::optional<std::string> {
            // Text that is not a CID has no loopback address either; the check also protects
            // loopback_url, which dereferences the conversion.
            if (!loopback_port || !net::cid_to_v1(cid)) return std::nullopt;
            return loopback_url(*loopback_port, cid, path);
        };
        // Records into the fixture through this, which is sound because fetch below blocks until
        // the work is done and the tests read cached afterwards.
        s.loopback.cache = [this](std::string_view cid, std::string_view path, std::string type, std::string body) {
            cached.push_back({std::string(cid), std::string(path), std::move(type), std::move(body)});
        };
        // Appears in expected addresses alone; no test here connects to it.
        s.subdomain_gateway = "subdomain.example";
        return s;
    }

    // Each call builds its own fetcher, so what carries over between calls in one test is the
    // gateway's replies and request list and the cached records.
    NavigateOutcome fetch(resolver::ContentTarget target, std::string path,
                          std::optional<std::uint16_t> loopback_port = 4321) {
        const ContentFetcher fetcher(sources(loopback_port));
        return net::runtime().block_on(fetcher.fetch(std::move(target), std::move(path)));
    }

    HttpServer gateway;
    // Grows across fetches; a test that loops has to clear it before counting.
    std::vector<Cached> cached;
    std::chrono::milliseconds ipfs_total = 2s;
};

TEST_F(FetchContentTest, AnAgentIsAnsweredFromItsManifestWithoutANetworkRequest) {
    store::AgentManifest manifest;
    manifest.version = 2;
    manifest.name = "Helper";
    manifest.endpoints = {{"mcp", "https://agent.example/mcp", std::nullopt}};
    const auto result = fetch(resolver::Agent(manifest), "/ignored");
    ASSERT_TRUE(result) << result.error();
    // The whole result is compared, so the fields left out here, the favicon and the direct URL
    // among them, must be at their defaults. The path plays no part.
    EXPECT_EQ(*result, (NavigateResult{.body = "",
                                       .content_type = "application/json",
                                       .title = "Helper",
                                       .agent = manifest,
                                       .content_system = "agent"}));

    manifest.name.reset();
    // A manifest without a name gives no title at all, not an empty one.
    EXPECT_EQ(fetch(resolver::Agent(manifest), "")->title, std::nullopt);
    EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(FetchContentTest, WritesEveryKeyInFieldOrderWithAbsentValuesAsNull) {
    // The empty title and the absent favicon are both set up on purpose: the first must be written
    // as "" and the second as null.
    NavigateResult result{.body = "<p>x</p>", .content_type = "text/html", .title = "", .content_system = "ipns"};
    // Comparing the dumped text, not parsed values, is what pins the order of the keys.
    EXPECT_EQ(navigate_result_to_json(result).dump(),
              R"({"body":"<p>x</p>","content_type":"text/html","favicon":null,"title":"","direct_url":null,)"
              R"("agent":null,"system":null,"content_system":"ipns"})");

    store::AgentManifest manifest;
    manifest.name = "A";
    result.agent = manifest;
    result.system = "kiv";
    const auto json = navigate_result_to_json(result);
    EXPECT_EQ(json["agent"], store::agent_manifest_to_json(manifest));
    EXPECT_EQ(json["system"], "kiv");
}

TEST_F(FetchContentTest, AnIpfsPageAlwaysHasADirectUrlAndIsCachedButNotRewritten) {
    gateway.reply(fmt::format("/ipfs/{}/docs/a.html", CID), {.body = PAGE, .content_type = "text/html"});
    // The gateway serves this one as well, so the third case gets past the fetch and shows which
    // address is chosen when the text has no CID form.
    gateway.reply(fmt::format("/ipfs/{}/docs/a.html", "not-a-cid"), {.body = PAGE, .content_type = "text/html"});
    struct Case {
        std::string what;
        std::string cid;
        std::optional<std::uint16_t> loopback_port;
        std::string direct, base;
    };
    const auto v1 = *net::cid_to_v1(CID);
    // The direct address has three choices in order: the loopback gateway if it gives a URL, else
    // the https subdomain gateway with the version one CID as host, else the address at the
    // gateway itself. The base is the directory of that address.
    const std::vector<Case> cases = {
        {"loopback", std::string(CID), 4321, loopback_url(4321, CID, "/docs/a.html"),
         loopback_url(4321, CID, "/docs/")},
        {"no loopback gateway", std::string(CID), std::nullopt,
         fmt::format("https://{}.subdomain.example/docs/a.html", v1),
         fmt::format("https://{}.subdomain.example/docs/", v1)},
        {"no CID", "not-a-cid", 4321, gateway.origin() + "/ipfs/not-a-cid/docs/a.html",
         gateway.origin() + "/ipfs/not-a-cid/docs/"},
    };
    for (const auto& c : cases) {
        // Makes the count below hold for this case alone.
        cached.clear();
        const auto result = fetch(resolver::Ipfs{c.cid}, "/docs/a.html", c.loopback_port);
        ASSERT_TRUE(result) << c.what << ": " << result.error();
        EXPECT_EQ(result->direct_url, c.direct) << c.what;
        // The webview loads the page from its direct address, where relative links already work,
        // so no base or policy is inserted.
        EXPECT_EQ(result->body, PAGE) << c.what;
        EXPECT_EQ(result->title, "A page") << c.what;
        // "./icon.png" is resolved against the direct address: a page at /docs/a.html gives
        // /docs/icon.png on the same host.
        EXPECT_EQ(result->favicon, c.base + "icon.png") << c.what;
        EXPECT_EQ(result->content_system, "ipfs");
        ASSERT_EQ(cached.size(), 1u) << c.what;
        // The hand-over happens in all three cases, even without a loopback port, and carries the
        // identifier as it was given, not its version one form.
        EXPECT_EQ(cached[0].cid, c.cid);
        EXPECT_EQ(cached[0].path, "/docs/a.html");
        EXPECT_EQ(cached[0].content_type, "text/html");
        EXPECT_EQ(cached[0].body, PAGE);
    }
}

TEST_F(FetchContentTest, AFailedIpfsFetchIsTheErrorUnchangedAndCachesNothing) {
    const auto result = fetch(resolver::Ipfs{std::string(CID)}, "/gone");
    ASSERT_FALSE(result);
    // No reply is set up for this path, so the gateway answers 404. The fetcher's text comes
    // through with nothing put in front of it.
    EXPECT_EQ(result.error(), gateway.origin() + " returned HTTP 404 Not Found");
    EXPECT_TRUE(cached.empty());
}

TEST_F(FetchContentTest, IpnsAndArweaveHtmlIsRewrittenForTheFrameWithItsBase) {
    gateway.reply("/ipns/site.eth/docs/a.html", {.body = PAGE, .content_type = "text/html; charset=utf-8"});
    gateway.reply(fmt::format("/{}/docs/a.html", TX), {.body = PAGE, .content_type = "text/html"});
    struct Case {
        resolver::ContentTarget target;
        std::string base;
        std::string content_system;
    };
    const std::vector<Case> cases = {
        {resolver::IpnsPath{"site.eth"}, gateway.origin() + "/ipns/site.eth/docs/", "ipns"},
        {resolver::Arweave{std::string(TX)}, fmt::format("{}/{}/", gateway.origin(), TX), "arweave"},
    };
    for (const auto& c : cases) {
        const auto result = fetch(c.target, "/docs/a.html");
        ASSERT_TRUE(result) << c.content_system << ": " << result.error();
        // The policy and the base go in directly after "<head>", before anything that could load a
        // relative address; substr(12) is the page from that point on, unchanged.
        EXPECT_EQ(result->body,
                  "<html><head>" + std::string(CONTENT_CSP) + "<base href=\"" + c.base + "\">\n" + PAGE.substr(12));
        EXPECT_EQ(result->title, "A page");
        EXPECT_EQ(result->favicon, c.base + "icon.png");
        // The rewritten body itself is what gets shown, so there is no address to load instead.
        EXPECT_EQ(result->direct_url, std::nullopt);
        EXPECT_EQ(result->content_system, c.content_system);
    }
}

// A page too large for the I/O loop to decode is prepared on the worker pool, to the same result.
TEST_F(FetchContentTest, ALargePageIsPreparedAsASmallOneIs) {
    // The padding alone is as long as the threshold, so the page as a whole is past it. It comes
    // after the closing tag and leaves the title, the icon and the insertion point where they
    // were.
    const std::string large = PAGE + std::string(net::LARGE_INPUT_BYTES, '\n');
    gateway.reply("/ipns/large.eth/", {.body = large, .content_type = "text/html"});
    const auto base = gateway.origin() + "/ipns/large.eth/";
    const auto result = fetch(resolver::IpnsPath{"large.eth"}, "/");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->body,
              "<html><head>" + std::string(CONTENT_CSP) + "<base href=\"" + base + "\">\n" + large.substr(12));
    EXPECT_EQ(result->title, "A page");
    EXPECT_EQ(result->favicon, base + "icon.png");
}

TEST_F(FetchContentTest, OnlyALowerCaseTextHtmlTypeIsTreatedAsHtml) {
    // A parameter after the type does not matter, but upper case does: "TEXT/HTML" is passed
    // through like plain text.
    const std::vector<std::pair<std::string, bool>> types = {
        {"text/html", true}, {"text/html; charset=utf-8", true}, {"TEXT/HTML", false}, {"text/plain", false}};
    for (const auto& [type, html] : types) {
        // Each round sets the reply for the same path again with the next type.
        gateway.reply("/ipns/typed/", {.body = PAGE, .content_type = type});
        const auto result = fetch(resolver::IpnsPath{"typed"}, "/");
        ASSERT_TRUE(result) << type << ": " << result.error();
        EXPECT_EQ(result->content_type, type);
        // Rewriting, title and favicon switch together: a type that is not taken as HTML leaves
        // the body as sent and the other two absent.
        EXPECT_EQ(result->body != PAGE, html) << type;
        EXPECT_EQ(result->title.has_value(), html) << type;
        EXPECT_EQ(result->favicon.has_value(), html) << type;
    }
}

TEST_F(FetchContentTest, AWebPageKeepsItsFinalUrlAndAnImageGetsNoTitleOrIcon) {
    HttpServer site;
    // The Location has no host, so the client has to resolve it against the address it asked for.
    site.reply("/old", {.status = 301, .headers = {{"Location", "/new/page.html"}}});
    site.reply("/new/page.html", {.body = PAGE, .content_type = "text/html"});
    site.reply("/logo.png", {.body = "\x89PNG\r\n\x1a\n\xff", .content_type = "image/png"});

    // The site's address ends in a slash and the path begins with one; they are joined with a
    // single slash, or "/old" would not be matched.
    const auto page = fetch(resolver::Http{site.url("/")}, "/old");
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->direct_url, site.url("/new/page.html"));
    EXPECT_EQ(page->body, PAGE);  // loaded by address, so not rewritten
    // Resolved against the address after the redirect. Against "/old" the icon would have been
    // looked for at /icon.png.
    EXPECT_EQ(page->favicon, site.url("/new/icon.png"));
    EXPECT_EQ(page->content_system, "http");

    const auto image = fetch(resolver::Http{site.origin()}, "logo.png");
    ASSERT_TRUE(image) << image.error();
    // The body travels as UTF-8 text, so the two bytes that are not valid there, 0x89 and 0xFF,
    // each become U+FFFD. The 9 bytes sent turn into 7 ASCII bytes and two 3-byte characters, 13
    // in all.
    EXPECT_EQ(image->body, "\uFFFDPNG\r\n\x1a\n\uFFFD");
    EXPECT_EQ(image->title, std::nullopt);
    EXPECT_EQ(image->favicon, std::nullopt);
}

// In a URL, what stands before an "@" in the authority is user information. Joined without a
// slash, an origin followed by "@evil.example/x" would name evil.example as the host, so the slash
// must be added before the address is put together.
TEST_F(FetchContentTest, APathWithoutALeadingSlashStaysAPathOnEveryBranch) {
    gateway.reply(fmt::format("/ipfs/{}/@evil.example/x", CID), {.body = "ipfs"});
    gateway.reply("/ipns/site.eth/@evil.example/x", {.body = "ipns"});
    gateway.reply(fmt::format("/{}/@evil.example/x", TX), {.body = "arweave"});
    gateway.reply("/@evil.example/x", {.body = "http"});
    // Each route answers with a body of its own, so a match shows that the request arrived at the
    // gateway under the right prefix.
    const std::vector<std::pair<resolver::ContentTarget, std::string>> cases = {
        {resolver::Ipfs{std::string(CID)}, "ipfs"},
        {resolver::IpnsPath{"site.eth"}, "ipns"},
        {resolver::Arweave{std::string(TX)}, "arweave"},
        {resolver::Http{gateway.origin()}, "http"},
    };
    for (const auto& [target, body] : cases) {
        const auto result = fetch(target, "@evil.example/x");
        ASSERT_TRUE(result) << body << ": " << result.error();
        EXPECT_EQ(result->body, body);
    }
    const auto ipfs = fetch(resolver::Ipfs{std::string(CID)}, "@evil.example/x");
    // The address given to the webview needs the slash as much as the request does.
    EXPECT_EQ(ipfs->direct_url, loopback_url(4321, CID, "/@evil.example/x"));
}

// A typed address with a space or a letter beyond ASCII in it is asked for as a browser would
// ask for it, and the address handed to the webview is the same.
TEST_F(FetchContentTest, ATypedPathIsSentAsABrowserEncodesIt) {
    gateway.reply("/echo", {.body = "http"});
    // Replies are set up under the decoded path, while the recorded targets checked below are the
    // raw text of the request line.
    gateway.reply(fmt::format("/ipfs/{}/a b/\xC3\xA9.html", CID), {.body = "ipfs"});

    const auto page = fetch(resolver::Http{gateway.origin()}, "/echo?q=a b");
    ASSERT_TRUE(page) << page.error();
    // The query is encoded too, but its "?" and "=" keep their meaning and stay as they are.
    EXPECT_EQ(gateway.requests().back().target, "/echo?q=a%20b");
    EXPECT_EQ(page->direct_url, gateway.url("/echo?q=a%20b"));

    const auto ipfs = fetch(resolver::Ipfs{std::string(CID)}, "/a b/\xC3\xA9.html");
    ASSERT_TRUE(ipfs) << ipfs.error();
    // The space becomes %20 and the two UTF-8 bytes of the letter, C3 and A9, become %C3%A9; the
    // slashes between the segments are kept.
    EXPECT_EQ(gateway.requests().back().target, fmt::format("/ipfs/{}/a%20b/%C3%A9.html", CID));
    EXPECT_EQ(ipfs->direct_url, loopback_url(4321, CID, "/a%20b/%C3%A9.html"));
    // One record, because the HTTP fetch before it hands nothing to the cache.
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(cached[0].path, "/a%20b/%C3%A9.html") << "the webview asks the loopback gateway for it so";
}

// A peer whose answer is larger than the page cap: it sends the head and one MiB more than the
// cap, then waits to see whether the client hangs up before it ends the body itself. A client that
// kept reading past the cap would still be waiting when the peer gave up.
class OversizedPeer {
public:
    explicit OversizedPeer(bool announced) : peer_(script(announced)) {}

    std::string origin() const { return peer_.origin(); }
    // The connection was hung up on while the body was still open (waits for the peer's verdict).
    bool hung_up_on_at_once() {
        std::unique_lock lock(mutex_);
        // The peer gives its verdict at most 10 seconds after it has finished sending, so 30
        // leaves room for the transfer. Running out of time counts as not hung up, and the verdict
        // is read just when there is one.
        return judged_.wait_for(lock, 30s, [&] { return verdict_.has_value(); }) && *verdict_;
    }

    // With the cap at 64 MiB this is 64 + 32 = 96 MiB, or 100,663,296 bytes. It is more than the
    // peer really sends, so the body is still open when the peer starts to wait.
    static constexpr std::size_t ANNOUNCED = MAX_CONTENT_BYTES + (std::size_t{32} << 20);

private:
    testkit::TcpPeer::Script script(bool announced) {
        return [this, announced](testkit::TcpConnection& connection) {
            // A connection closed before a request arrived leaves no verdict.
            if (connection.read_head().empty()) return;
            // Without a length the body ends when the connection closes, so the client cannot know
            // the size in advance and has to count what it reads.
            const auto framing = announced ? fmt::format("Content-Length: {}", ANNOUNCED) : "Connection: close";
            connection.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n{}\r\n\r\n", framing));
            const std::string piece(std::size_t{1} << 20, 'x');
            // Pieces of 1 MiB go out while the amount sent is at most the cap: for 64 MiB the
            // counter passes through 0 to 64, which makes 65 pieces. A failed send ends the loop
            // early, because the client has already gone. All the work is in the loop's header.
            for (std::size_t sent = 0; sent <= MAX_CONTENT_BYTES && connection.send(piece); sent += piece.size()) {
            }
            // True if the client closes within 10 seconds; otherwise the script ends and the peer
            // closes first.
            const bool hung_up = connection.wait_closed(10s);
            // The script runs while the test's own thread waits in hung_up_on_at_once, so the
            // verdict is written under the mutex that the wait uses.
            std::lock_guard lock(mutex_);
            verdict_ = hung_up;
            judged_.notify_all();
        };
    }

    std::mutex mutex_;
    std::condition_variable judged_;
    std::optional<bool> verdict_;
    // Declared last because its script uses the three members above: they are constructed before
    // the peer can accept a connection, and the peer is destroyed before they are.
    testkit::TcpPeer peer_;
};

// The page cap holds while a body arrives, for every kind of content: a body announced past it is
// refused before it is read, any other once the cap is passed, and nothing of it is cached.
TEST(PageCapTest, EveryKindOfContentRefusesABodyPastTheCapWhileItArrives) {
    HttpServer node;  // the user's own IPFS node, for the IPNS name it resolves
    // The doubled braces are fmt's escape for single ones; the node answers
    // {"Path":"/ipfs/<CID>"}, which turns the name into an IPFS fetch.
    node.reply("/api/v0/name/resolve", {.body = fmt::format(R"({{"Path":"/ipfs/{}"}})", CID)});
    const auto closed = closed_origin();
    const std::vector<std::pair<std::string, resolver::ContentTarget>> kinds = {
        {"ipfs", resolver::Ipfs{std::string(CID)}},
        {"ipns resolved by the node", resolver::IpnsPath{"node.example"}},
        {"ipns through the gateways", resolver::IpnsPath{"race.example"}},
        {"arweave", resolver::Arweave{std::string(TX)}},
        {"http", resolver::Http{""}},
    };
    for (const bool announced : {true, false}) {
        for (const auto& [kind, target] : kinds) {
            const auto name = fmt::format("{} ({})", kind, announced ? "length announced" : "no length");
            // A new peer for each of the ten combinations, since a verdict once given would
            // satisfy the next wait.
            OversizedPeer peer(announced);
            ContentSources sources;
            // The limits of 120 seconds are far above the peer's 10-second wait, so a connection
            // closed in that time was closed because of the cap and not by a timeout.
            sources.ipfs = ipfs::IpfsFetcher({peer.origin()}, [closed] { return closed; }, {.total = 120s});
            // Decides which way the name goes. With the node as local API it resolves to the CID,
            // which the inner IPFS fetcher asks the peer for; with a closed API it is left to the
            // public gateways, where the peer answers directly.
            const bool by_node = kind == "ipns resolved by the node";
            sources.ipns = ipns::IpnsFetcher(
                {.public_gateways = {peer.origin()},
                 .local_gateway = [closed] { return closed; },
                 .local_api = [by_node, closed, &node] { return by_node ? node.origin() : closed; }},
                ipfs::IpfsFetcher({peer.origin()}, [closed] { return closed; }, {.total = 120s}), {.race_total = 120s});
            sources.arweave = arweave::ArweaveFetcher({peer.origin()}, 120s);
            sources.http = http::HttpFetcher(120s);
            std::vector<std::string> cached;
            sources.loopback.cache = [&](std::string_view, std::string_view, std::string, std::string) {
                cached.push_back(name);
            };
            // The table's entry is const, so the web address is set on a copy.
            auto fetched = target;
            if (auto* web = std::get_if<resolver::Http>(&fetched)) web->url = peer.origin();
            const ContentFetcher fetcher(std::move(sources));

            const auto result = net::runtime().block_on(fetcher.fetch(fetched, "/page.html"));
            ASSERT_FALSE(result) << name;
            const auto limit = fmt::format("more than the limit of {} bytes (64 MiB)", MAX_CONTENT_BYTES);
            EXPECT_THAT(result.error(),
                        HasSubstr(announced ? fmt::format("is {} bytes, {}", OversizedPeer::ANNOUNCED, limit)
                                            : fmt::format("is {}", limit)))
                << name;
            EXPECT_TRUE(peer.hung_up_on_at_once()) << name;
            // A partial page in the cache would later be served to the webview as if it were
            // whole.
            EXPECT_TRUE(cached.empty()) << name;
        }
    }
}

TEST(SubdomainGatewayTest, PutsTheVersionOneCidInTheHostName) {
    const auto v1 = *net::cid_to_v1(CID_V0);
    // The conversion is needed because host names do not distinguish case, and a version zero CID
    // is written in base58, which does.
    EXPECT_EQ(subdomain_gateway_url(CID_V0, ""), fmt::format("https://{}.ipfs.dweb.link/", v1));
    EXPECT_EQ(subdomain_gateway_url(CID, "/a/b.html"), fmt::format("https://{}.ipfs.dweb.link/a/b.html", CID));
    EXPECT_EQ(subdomain_gateway_url("not a cid", "/"), std::nullopt);
    // The directory is everything up to and including the last slash; a path with no slash counts
    // as lying in the root.
    EXPECT_EQ(directory_of("/docs/a.html"), "/docs/");
    EXPECT_EQ(directory_of("/"), "/");
    EXPECT_EQ(directory_of("index.html"), "/");
    EXPECT_EQ(directory_of(""), "/");
}

// The content webview's first request for an IPFS page is answered by the loopback gateway
// from what the fetch just handed over: the upstream gateway is asked once.
TEST(FetchContentEndToEndTest, TheDirectUrlIsServedFromTheLoopbackGatewaysCache) {
    HttpServer upstream;
    upstream.reply(fmt::format("/ipfs/{}/site/index.html", CID), {.body = PAGE, .content_type = "text/html"});
    const auto local = closed_origin();
    // Shared by the loopback gateway, and copied for the content fetch below, so both ask the same
    // upstream and its request list counts them together.
    auto upstream_fetcher =
        std::make_shared<ipfs::IpfsFetcher>(std::vector<std::string>{upstream.origin()}, [local] { return local; });

    gateway::GatewayOptions options;
    // Runs when the gateway's cache has no entry for the page. If that happened here, the upstream
    // would see a second request.
    options.fetch = [upstream_fetcher](std::string cid, std::string path) {
        return upstream_fetcher->fetch(std::move(cid), std::move(path));
    };
    // The cache shared by the process. The loopback.cache function of the sources is left at its
    // default below, so the test also shows that the default writes to this cache.
    options.cache = &gateway::gateway_cache();
    auto loopback = gateway::Gateway::start(std::move(options));
    ASSERT_TRUE(loopback) << loopback.error();
    const auto port = (*loopback)->port();

    ContentSources sources;
    sources.ipfs = *upstream_fetcher;
    sources.loopback.url = [port](std::string_view cid, std::string_view path) -> std::optional<std::string> {
        return loopback_url(port, cid, path);
    };
    const ContentFetcher fetcher(std::move(sources));
    const auto result = net::runtime().block_on(fetcher.fetch(resolver::Ipfs{std::string(CID)}, "/site/index.html"));
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->direct_url, loopback_url(port, CID, "/site/index.html"));
    // The one request made by the fetch itself, counted before the webview's part begins.
    EXPECT_EQ(upstream.requests().size(), 1u);

    // A proxy set in the environment could take the request for the .localhost name, and it would
    // then not reach the loopback gateway.
    net::HttpClient webview({.proxy_from_environment = false});
    // The coroutine reaches its variables through the lambda object, a temporary that lives to the
    // end of this full expression. block_on finishes within it; keeping the task for later would
    // leave it with dangling references.
    auto served = net::runtime().block_on([&]() -> net::Task<std::expected<std::string, std::string>> {
        auto response = co_await webview.get(*result->direct_url);
        if (!response) co_return std::unexpected(response.error().message);
        if (response->status() != 200) co_return std::unexpected(response->status_text());
        auto body = co_await response->body();
        if (!body) co_return std::unexpected(body.error().message);
        co_return std::move(*body);
    }());
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(*served, PAGE);
    // Still one request, so the page came out of the cache and was not fetched again.
    EXPECT_EQ(upstream.requests().size(), 1u);
}

}  // namespace
}  // namespace nerim::content
