// The Unstoppable Domains resolver against JSON-RPC nodes and a profile API on loopback: which
// source a name goes to, how the chains are walked, how records become a target, and every
// answer of the profile API.
#include "resolver/unstoppable/unstoppable.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/captured_log.hpp"
#include "kit/fake_eth_node.hpp"
#include "kit/http_server.hpp"
#include "resolver/contract_calls.hpp"

namespace nerim::resolver::unstoppable {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using testkit::EthAnswer;
using testkit::FakeEthNode;
using testkit::HttpServer;
using testkit::Reply;

constexpr const char* CID = "QmdfTbBqBPQ7VNxZEYEj14VmRuZBkqFbiwReogJgS1zR1n";
// Any non-zero address serves as a holder; a record whose addresses are zero is read as not
// registered.
const net::Address owner = *net::Address::from_hex("0x1000000000000000000000000000000000000001");

// The filter lets debug lines through for the resolver, because the per-chain steps these tests
// compare are logged at DEBUG.
testkit::CapturedLog& resolver_log() { return testkit::CapturedLog::get("info,nerim::resolver=debug"); }

std::vector<std::string> ud_lines() { return resolver_log().take_of("nerim::resolver::unstoppable"); }

// The index matches the position of a URL in the list given to UdResolver: 0 is Polygon, 1 is
// Base, 2 is Ethereum. Tests replace the URLs, but the contract addresses still come from the
// built-in table.
net::Address reader_of(std::size_t chain) { return *net::Address::from_hex(ud_chains()[chain].proxy_reader); }

// Builds the exact call data expected for a name. Prepared answers are registered under contract
// address and input, so a change in the key order, the token id or the encoding makes the resolver
// miss them.
net::Bytes get_data_input(std::string_view name) {
    return net::abi::encode_call("getData(string[],uint256)", {net::abi::string_array(to_string_vec(RECORD_KEYS)),
                                                               net::abi::uint256(ud_token_id(name))});
}

// The seven values in record-key order.
EthAnswer records(const net::Address& holder, std::vector<std::string> values) {
    // Pads a short list with empty texts, so a test names just the leading values it needs: {"",
    // CID} fills the second key and leaves the rest blank. A list longer than the key list would
    // be cut.
    values.resize(RECORD_KEYS.size());
    return EthAnswer::returning(testkit::abi_record_data(holder, holder, std::move(values)));
}

ResolveResult resolve(const UdResolver& ud, std::string name) {
    return net::runtime().block_on(ud.resolve(std::move(name)));
}

TEST(UdResolver, TakesItsTopLevelDomainsInAnyAsciiCase) {
    const UdResolver ud;
    for (const char* tld : {"X", "Wif", "UNSTOPPABLE", "x", "888"}) EXPECT_TRUE(ud.can_resolve(tld)) << tld;
    // "X " fails because the name is compared without trimming.
    for (const char* tld : {"crypto", "", "eth", "X "}) EXPECT_FALSE(ud.can_resolve(tld)) << tld;
    EXPECT_EQ(ud.name(), "ud");
}

TEST(UdResolver, BuiltInSettingsAreTheThreeChainsInOrderAndThePublicProfileApi) {
    const UdResolver ud;
    // ASSERT, not EXPECT, because the indexing below needs all three entries to exist.
    ASSERT_EQ(ud.chains().size(), 3u);
    EXPECT_EQ(ud.chains()[0].name, "Polygon");
    EXPECT_EQ(ud.chains()[1].name, "Base");
    EXPECT_EQ(ud.chains()[2].name, "Ethereum");
    EXPECT_EQ(ud.chains()[2].rpc_url, DEFAULT_RPC_URLS[2]);
    EXPECT_EQ(ud.profile_api(), DEFAULT_PROFILE_API);
}

TEST(UdTokenId, IsTheNamehashOfTheLowerCasedName) {
    EXPECT_EQ(ud_token_id("Brand.x"), ud_token_id("brand.x"));
    EXPECT_EQ(ud_token_id("brand.x"), namehash("brand.x"));
    // Lower-casing here covers non-ASCII letters, so É becomes é before hashing. The top-level
    // domain tables differ: they fold ASCII letters alone.
    EXPECT_EQ(ud_token_id("ÉCOLE.x"), namehash("école.x"));
    // The empty name has no labels to hash, so its token is the all-zero word, as namehash
    // defines.
    EXPECT_EQ(ud_token_id(""), net::abi::Word{});
    // Empty labels are hashed like any other: a trailing dot names another token.
    EXPECT_NE(ud_token_id("brand.x."), ud_token_id("brand.x"));
}

TEST(UdResolver, NamesUnderTheOffChainTldsGoOnlyToTheProfileApi) {
    FakeEthNode node;
    HttpServer api;
    // One node stands in for all three chains, so a name that walks the whole list adds three
    // calls, while an off-chain name adds none and makes one API request instead. "pay.wifi"
    // guards against matching ".wif" as a mere prefix.
    const UdResolver ud({node.url(), node.url(), node.url()}, api.origin());
    struct Case {
        const char* name;
        bool api;
    } cases[] = {{"pay.wif", true}, {"PAY.WIF", true}, {"pay.wifi", false}, {"a.b.Troll", true}};
    for (const auto& c : cases) {
        const auto hits_before = api.requests().size();
        const auto calls_before = node.calls().size();
        (void)resolve(ud, c.name);
        EXPECT_EQ(api.requests().size() - hits_before, c.api ? 1u : 0u) << c.name;
        EXPECT_EQ(node.calls().size() - calls_before, c.api ? 0u : 3u) << c.name;
    }
    // Request 1 belongs to the second case: "pay.wif" made request 0. The case of the name is
    // ignored when choosing the source but kept in the path.
    EXPECT_EQ(api.requests().at(1).target, "/profile/public/PAY.WIF") << "the name goes as typed";
}

TEST(UdRecordsTarget, PicksByKindThenByListOrder) {
    const struct {
        const char* what;
        RecordPairs pairs;
        std::optional<ContentTarget> target;
    } cases[] = {
        {"on-chain order: dweb before html", {{"dweb.ipfs.hash", "QmA"}, {"ipfs.html.value", "QmB"}}, Ipfs{"QmA"}},
        {"html first in the list wins", {{"ipfs.html.value", "QmB"}, {"dweb.ipfs.hash", "QmA"}}, Ipfs{"QmB"}},
        {"arweave before addresses listed first",
         {{"dns.A", "192.0.2.1"}, {"dns.AAAA", "2001:db8::1"}, {"dweb.arweave.hash", "ar1"}},
         Arweave{"ar1"}},
        {"on-chain redirect order",
         {{"ipfs.redirect_domain.value", "a.example"}, {"browser.redirect_url", "https://b.example"}},
         Http{"https://a.example"}},
        {"API (key) redirect order",
         {{"browser.redirect_url", "https://b.example"}, {"ipfs.redirect_domain.value", "a.example"}},
         Http{"https://b.example"}},
        {"http kept", {{"browser.redirect_url", "http://b.example/x"}}, Http{"http://b.example/x"}},
        {"capital scheme is no scheme",
         {{"browser.redirect_url", "HTTPS://b.example"}},
         Http{"https://HTTPS://b.example"}},
        {"IPv4", {{"dns.A", "192.0.2.1"}}, Http{"http://192.0.2.1"}},
        {"IPv6 in brackets", {{"dns.AAAA", "2001:db8::1"}}, Http{"http://[2001:db8::1]"}},
        {"A before AAAA", {{"dns.AAAA", "2001:db8::1"}, {"dns.A", "192.0.2.1"}}, Http{"http://192.0.2.1"}},
        {"unknown keys", {{"crypto.ETH.address", "0xabc"}}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ud_records_target(c.pairs), c.target) << c.what;
}

TEST(UdApiRecords, KeepsNonEmptyStringsInByteOrderOfTheKeys) {
    // Byte order puts "Zeta" first, since "Z" (0x5A) is below "d" (0x64). The number, boolean,
    // null, array, object and empty text are dropped without failing the whole answer. This order
    // matters later, because ud_records_target picks the first pair within a kind.
    const auto records = nlohmann::json::parse(R"({
        "ipfs.html.value": "QmB", "dweb.ipfs.hash": "QmA", "Zeta": "z", "count": 3, "flag": true,
        "none": null, "list": ["x"], "object": {"a": "b"}, "empty": ""})");
    EXPECT_EQ(ud_api_records(records),
              (RecordPairs{{"Zeta", "z"}, {"dweb.ipfs.hash", "QmA"}, {"ipfs.html.value", "QmB"}}));
}

TEST(RecordPairs, PairTheKeysWithTheirNonEmptyValuesUpToTheShorterList) {
    // Position does the pairing: "b" is dropped for its empty value without shifting "3" away from
    // "c", and "d" has no value at all. In the next check the surplus "2" has no key.
    EXPECT_EQ(pair_nonempty_values({"a", "b", "c", "d"}, {"1", "", "3"}), (RecordPairs{{"a", "1"}, {"c", "3"}}));
    EXPECT_EQ(pair_nonempty_values({"a"}, {"1", "2"}), (RecordPairs{{"a", "1"}}));
    EXPECT_EQ(to_string_vec(RECORD_KEYS).front(), "dweb.ipfs.hash");
}

TEST(UdResolver, AnUnregisteredNameOnPolygonIsAnsweredFromBase) {
    FakeEthNode polygon, base, ethereum;
    // Zero addresses and no values are how an unregistered token looks, which sends the resolver
    // on to the next chain.
    polygon.answer(reader_of(0), get_data_input("site.x"), EthAnswer::returning(testkit::abi_record_data({}, {}, {})));
    base.answer(reader_of(1), get_data_input("site.x"), records(owner, {"", CID}));
    // Discards lines left by earlier tests, since the comparison below expects an exact list.
    resolver_log().take();

    // The API address is a port where no server is set up: a ".x" name must be answered without
    // it.
    const UdResolver ud({polygon.url(), base.url(), ethereum.url()}, "http://127.0.0.1:9");
    const auto site = resolve(ud, "Site.x");
    ASSERT_TRUE(site) << site.error().display();
    // The call data holds the hash of "site.x", yet the result and the log keep "Site.x" as it was
    // typed.
    EXPECT_EQ(*site, (Resolution{300, Ipfs{CID}, "Site.x", "ud"}));
    EXPECT_TRUE(ethereum.calls().empty());
    EXPECT_THAT(ud_lines(), ElementsAre("INFO UD resolving: Site.x", "DEBUG UD: Site.x not registered on Polygon",
                                        std::string("INFO UD resolved Site.x on Base -> Ipfs(\"") + CID + "\")"));
}

TEST(UdResolver, AFailingChainIsLoggedAndTheNextOneAsked) {
    int closed_port = 0;
    {
        // The server lives just long enough to obtain a port number; once it is destroyed,
        // connecting to that port should be refused.
        HttpServer gone;
        closed_port = gone.port();
    }
    FakeEthNode erring, garbled, empty, answering;
    erring.answer_any(reader_of(0), EthAnswer::failing(-32000, "execution reverted"));
    // Forty bytes of 0x01 arrive as a successful call but do not decode as record data, so this
    // covers a failure after the transport has worked.
    garbled.answer_any(reader_of(1), EthAnswer::returning(net::Bytes(40, 1)));
    empty.answer(reader_of(0), get_data_input("site.x"), records(owner, {}));
    answering.answer(reader_of(2), get_data_input("site.x"), records(owner, {"", "", "", "", "", "192.0.2.1"}));
    const std::string gone_url = "http://127.0.0.1:" + std::to_string(closed_port) + "/";

    // Each case changes what happens on Polygon, while Base always garbles and Ethereum always
    // answers. The first lines are matched as prefixes because the tail of a transport or URL
    // error comes from lower layers.
    const struct {
        std::vector<std::string> urls;
        std::string first_line;
    } cases[] = {
        {{gone_url, garbled.url(), answering.url()},
         "DEBUG UD: Polygon query failed for site.x: Resolution failed: ProxyReader call failed on Polygon: "},
        {{erring.url(), garbled.url(), answering.url()},
         "DEBUG UD: Polygon query failed for site.x: Resolution failed: ProxyReader call failed on Polygon: server "
         "returned an error response: error code -32000: execution reverted"},
        {{"not a url", garbled.url(), answering.url()},
         "DEBUG UD: Polygon query failed for site.x: Resolution failed: Invalid Polygon RPC URL: "},
        {{empty.url(), garbled.url(), answering.url()}, "DEBUG UD: no records on Polygon for site.x"},
    };
    for (const auto& c : cases) {
        resolver_log().take();
        const UdResolver ud(c.urls, "http://127.0.0.1:9");
        const auto site = resolve(ud, "site.x");
        ASSERT_TRUE(site) << site.error().display();
        EXPECT_EQ(site->target, ContentTarget(Http{"http://192.0.2.1"}));
        const auto lines = ud_lines();
        // Four lines: the start, one for Polygon, one for Base and the result. The count is
        // asserted first because the checks below index into the list.
        ASSERT_EQ(lines.size(), 4u) << c.first_line;
        EXPECT_THAT(lines[1], StartsWith(c.first_line));
        EXPECT_THAT(
            lines[2],
            StartsWith("DEBUG UD: Base query failed for site.x: Resolution failed: ProxyReader call failed on Base: "));
        EXPECT_EQ(lines[3], "INFO UD resolved site.x on Ethereum -> Http(\"http://192.0.2.1\")");
    }
}

TEST(UdResolver, NoUsableRecordOnAnyChainIsNotFound) {
    // Answers are keyed by contract address, so a single node can play three chains with different
    // replies.
    FakeEthNode node;
    node.answer(reader_of(0), get_data_input("site.x"), records(owner, {}));
    node.answer(reader_of(1), get_data_input("site.x"), records(owner, {"", "", "", "", "", "", ""}));
    // The values "x" and "y" are present but the addresses are zero: ownership is judged before
    // records, so this logs "not registered" rather than "no records".
    node.answer(reader_of(2), get_data_input("site.x"),
                EthAnswer::returning(testkit::abi_record_data({}, {}, {"x", "y"})));
    resolver_log().take();
    const UdResolver ud({node.url(), node.url(), node.url()}, "http://127.0.0.1:9");

    const auto site = resolve(ud, "site.x");
    ASSERT_FALSE(site);
    EXPECT_EQ(site.error(), ResolverError::not_found("site.x on Unstoppable Domains"));
    EXPECT_THAT(ud_lines(),
                ElementsAre("INFO UD resolving: site.x", "DEBUG UD: no records on Polygon for site.x",
                            "DEBUG UD: no records on Base for site.x", "DEBUG UD: site.x not registered on Ethereum"));

    // "ud://" can force the empty name: token 0, asked of all three chains (which hold nothing
    // readable for it).
    const auto calls = node.calls().size();
    // The outcome differs from the one above: three readable answers without a usable record give
    // not_found, while three calls that all fail give ResolutionFailed.
    EXPECT_EQ(resolve(ud, "").error().kind(), ResolverError::Kind::ResolutionFailed);
    EXPECT_EQ(node.calls().size(), calls + 3);
    EXPECT_EQ(node.calls().back().input, get_data_input(""));
}

TEST(UdResolver, ASilentChainFailsAtTheCallLimit) {
    // This peer never answers, so only the client's total_timeout can end the Polygon call.
    testkit::TcpPeer silent(testkit::TcpPeer::silent());
    FakeEthNode base;
    base.answer(reader_of(1), get_data_input("site.x"), records(owner, {CID}));
    net::HttpClientOptions limited = net::EthRpcClient::http_options();
    // Shortens the limit on the client used for chain calls, and the walk then continues to Base,
    // which answers with the CID under the first key.
    limited.total_timeout = 300ms;
    resolver_log().take();
    const UdResolver ud({silent.url("/"), base.url(), base.url()}, "http://127.0.0.1:9", net::HttpClient(limited));

    const auto started = std::chrono::steady_clock::now();
    const auto site = resolve(ud, "site.x");
    ASSERT_TRUE(site) << site.error().display();
    // The lower bound shows that the resolver waited for the limit and did not fail early for
    // another reason.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_THAT(
        ud_lines().at(1),
        StartsWith(
            "DEBUG UD: Polygon query failed for site.x: Resolution failed: ProxyReader call failed on Polygon: "));
    // The timed-out connection must also be closed, not left open behind the successful result
    // from Base.
    EXPECT_TRUE(silent.wait_for_closes(1, 2s));
}

// Gives each test its own API server and one node standing for all three chains. The node has no
// answers prepared; it is there to show whether a chain was asked.
class ProfileApi : public ::testing::Test {
protected:
    // Builds a new resolver for each call, so no client carries over between cases. The options
    // reach the profile client alone; the chain client keeps its usual ones.
    ResolveResult lookup(std::string name, net::HttpClientOptions options = profile_client_options()) {
        const UdResolver ud({node.url(), node.url(), node.url()}, api.origin(),
                            net::HttpClient(net::EthRpcClient::http_options()), net::HttpClient(options));
        return resolve(ud, std::move(name));
    }

    FakeEthNode node;
    HttpServer api;
};

TEST_F(ProfileApi, EveryAnswerOfTheApiHasItsOwnOutcome) {
    // One byte over the limit even before the braces are added around it below.
    const auto big = std::string(MAX_PROFILE_BYTES + 1, ' ');
    // The first case lists the html key first, yet QmA wins because the API's keys are sorted and
    // "dweb" precedes "ipfs". A 404 means not found, and the other error statuses fail with their
    // status line, whatever the body. A 200 without usable text records and one whose records
    // cannot be shown on the web are both no_content_hash, told apart by their text.
    const struct {
        const char* what;
        Reply reply;
        ResolveResult result;
    } cases[] = {
        {"records",
         {.body = R"({"records":{"ipfs.html.value":"QmB","dweb.ipfs.hash":"QmA","crypto.BTC.address":"bc1"}})"},
         Resolution{300, Ipfs{"QmA"}, "pay.wif", "ud"}},
        {"404", {.status = 404}, std::unexpected(ResolverError::not_found("pay.wif via UD API"))},
        {"503",
         {.status = 503},
         std::unexpected(ResolverError::resolution_failed("UD API: HTTP 503 Service Unavailable"))},
        {"502",
         {.status = 502, .body = "{}"},
         std::unexpected(ResolverError::resolution_failed("UD API: HTTP 502 Bad Gateway"))},
        {"a top-level array",
         {.body = R"([{"records":{"dns.A":"192.0.2.1"}}])"},
         std::unexpected(ResolverError::no_content_hash("pay.wif (no records via UD API)"))},
        {"only numbers and empty texts",
         {.body = R"({"records":{"dns.A":"","count":7}})"},
         std::unexpected(ResolverError::no_content_hash("pay.wif (no records via UD API)"))},
        {"records not an object",
         {.body = R"({"records":["dns.A","192.0.2.1"]})"},
         std::unexpected(ResolverError::no_content_hash("pay.wif (no records via UD API)"))},
        {"nothing usable",
         {.body = R"({"records":{"crypto.BTC.address":"bc1"}})"},
         std::unexpected(ResolverError::no_content_hash("UD API: pay.wif has records but none are web-renderable"))},
    };
    for (const auto& c : cases) {
        // Replaces the reply at the same path, so the cases have to run one after another.
        api.reply("/profile/public/pay.wif", c.reply);
        EXPECT_EQ(lookup("pay.wif"), c.result) << c.what;
    }
    EXPECT_TRUE(node.calls().empty());

    // The JSON object ends at column 35 and a space follows, so the stray "x" sits at column 37. A
    // complete object is not enough: anything but whitespace after it rejects the answer.
    api.reply("/profile/public/pay.wif", {.body = R"({"records": {"dns.A": "192.0.2.1"}} x)"});
    auto trailing = lookup("pay.wif");
    ASSERT_FALSE(trailing);
    EXPECT_THAT(trailing.error().text(), StartsWith("UD API parse: parse error at line 1, column 37: syntax error"));

    // 1e400 is beyond the range of a double (about 1.8e308). The parse fails as a whole, so the
    // good dns.A value next to it is lost as well.
    api.reply("/profile/public/pay.wif", {.body = R"({"records":{"dns.A":"192.0.2.1","n":1e400}})"});
    EXPECT_EQ(lookup("pay.wif"), ResolveResult(std::unexpected(ResolverError::resolution_failed(
                                     "UD API parse: number overflow parsing '1e400'"))));

    // Spaces inside braces are valid JSON for an empty object, so the parse error here comes from
    // the size limit and not from the content. Read in full, it would have given no_content_hash.
    api.reply("/profile/public/pay.wif", {.body = "{" + big + "}"});
    auto oversize = lookup("pay.wif");
    ASSERT_FALSE(oversize);
    EXPECT_THAT(oversize.error().text(), StartsWith("UD API parse: "));
    EXPECT_EQ(oversize.error().kind(), ResolverError::Kind::ResolutionFailed);
}

TEST_F(ProfileApi, AnAnswerPastTheTimeLimitOrNoAnswerIsAFailureOfTheRequest) {
    // The reply itself is good and comes after one second, so the 200 ms limit set below is the
    // sole cause of the failure.
    api.reply("/profile/public/late.wif", {.body = R"({"records":{"dns.A":"192.0.2.1"}})", .delay = 1s});
    net::HttpClientOptions limited = profile_client_options();
    limited.total_timeout = 200ms;
    auto late = lookup("late.wif", limited);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind(), ResolverError::Kind::ResolutionFailed);
    EXPECT_THAT(late.error().text(), StartsWith("UD API: "));

    // The chain list can be empty here because a ".wif" name never reaches it. A refused
    // connection carries the same "UD API: " prefix as a timeout, distinct from "UD API parse: "
    // for a bad body.
    const UdResolver unreachable({}, "http://127.0.0.1:9");
    auto refused = resolve(unreachable, "pay.wif");
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().text(), StartsWith("UD API: "));
}

// The slash, question mark, space, hash and percent sign are escaped, while dots stay. Unescaped,
// "/../" could climb out of the profile path, "?" would start a query and "#" would cut the name
// short. Both names still end in ".wif", which is what routes them to the API.
TEST_F(ProfileApi, TheNameIsOnePathSegmentWhateverItHolds) {
    (void)lookup("/../x?.wif");
    (void)lookup("a b#%.wif");
    ASSERT_EQ(api.requests().size(), 2u);
    EXPECT_EQ(api.requests()[0].target, "/profile/public/%2F..%2Fx%3F.wif");
    EXPECT_EQ(api.requests()[1].target, "/profile/public/a%20b%23%25.wif");
}

}  // namespace
}  // namespace nerim::resolver::unstoppable
