// The Freename resolver: the strict reader of the API's answer, the record pickers and the
// legacy agent card, and the API request against a loopback API, with the contract fallback
// behind it on a loopback JSON-RPC node.
#include "resolver/freename/freename.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/captured_log.hpp"
#include "kit/fake_eth_node.hpp"
#include "kit/http_server.hpp"
#include "net/keccak.hpp"

namespace nerim::resolver::freename {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testkit::EthAnswer;
using testkit::FakeEthNode;
using testkit::HttpServer;
using testkit::Reply;

// DEBUG lines have to be captured as well, since they give the reason why the API step was
// abandoned.
testkit::CapturedLog& captured_log() { return testkit::CapturedLog::get("info,nerim::resolver=debug"); }

// Takes the lines out of the capture, so that each call returns what was logged since the one
// before it.
std::vector<std::string> logged_freename_lines() { return captured_log().take_of("nerim::resolver::freename"); }

TEST(FreenameResponse, ReadsObjectsAndArraysAndSkipsUnknownMembers) {
    // The one value that all three spellings below must produce. A key or type that is null and
    // one that is absent both become nullopt.
    const ApiResponse expected{ApiData{
        "cafe.hodl",
        "polygon",
        {{"token.IPFS.0", "IPFS", "QmA"}, {std::nullopt, "A", "192.0.2.1"}, {std::nullopt, std::nullopt, "x"}}}};
    // A structure may be written as an object or as an array in a fixed order: [data] at the top,
    // [name, network, records] below it and [key, type, value] for a record. The last form mixes
    // both and lists the members of a record in another order. Members outside the format, such as
    // "ttl" and "meta", are skipped, and a name repeated inside them does no harm.
    const char* forms[] = {
        R"({"data":{"name":"cafe.hodl","network":"polygon","records":[
              {"key":"token.IPFS.0","type":"IPFS","value":"QmA"},{"type":"A","value":"192.0.2.1"},
              {"key":null,"type":null,"value":"x","ttl":3600}]},
            "meta":{"a":[1,{"b":[[]]}],"a":"twice is fine here"},"ok":true})",
        R"([["cafe.hodl","polygon",[["token.IPFS.0","IPFS","QmA"],[null,"A","192.0.2.1"],[null,null,"x"]]]])",
        R"( {"data":["cafe.hodl","polygon",[{"value":"QmA","type":"IPFS","key":"token.IPFS.0"},
              [null,"A","192.0.2.1"],{"value":"x"}]]} )",
    };
    for (const char* form : forms) {
        auto read = parse_freename_response(form);
        ASSERT_TRUE(read) << read.error() << "\n" << form;
        EXPECT_EQ(*read, expected) << form;
    }
}

TEST(FreenameResponse, RefusesAnswersThatAreNotExactlyTheFormat) {
    // A known member may appear only once, must be present unless it is a record's key or type,
    // and must have the right type, with no conversion from numbers to text. Arrays are checked
    // for length in both directions: ["a","n"] is short of the 3 elements of ApiData, while
    // [["a","n",[]],1] has one more than the single element of ApiResponse. The messages are
    // compared in full, so changing their wording breaks this table.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"data":{"name":"a","name":"b","network":"n","records":[]}})", "duplicate field `name`"},
        {R"({"data":{"name":"a","network":"n","records":[]},"data":{}})", "duplicate field `data`"},
        {R"({"data":{"name":"a","network":"n","records":[{"value":"v","value":"w"}]}})", "duplicate field `value`"},
        {R"({"data":{"name":"a","records":[]}})", "missing field `network`"},
        {R"({})", "missing field `data`"},
        {R"({"data":{"name":"a","network":"n","records":[{"key":"k"}]}})", "missing field `value`"},
        {R"({"data":{"name":5,"network":"n","records":[]}})", "invalid type: integer `5`, expected a string"},
        {R"({"data":{"name":"a","network":"n","records":[{"key":1,"value":"v"}]}})",
         "invalid type: integer `1`, expected a string"},
        {R"({"data":{"name":"a","network":"n","records":[{"value":null}]}})", "invalid type: null, expected a string"},
        {R"({"data":{"name":"a","network":"n","records":{}}})", "invalid type: map, expected a sequence"},
        {R"({"data":"x"})", "invalid type: string \"x\", expected struct ApiData"},
        {R"("x")", "invalid type: string \"x\", expected struct ApiResponse"},
        {R"({"data":{"name":"a","network":"n","records":[7]}})",
         "invalid type: integer `7`, expected struct ApiRecord"},
        {R"({"data":{"name":["a"],"network":"n","records":[]}})", "invalid type: sequence, expected a string"},
        {R"([["a","n",[["k","t"]]]])", "invalid length 2, expected struct ApiRecord with 3 elements"},
        {R"([["a","n"]])", "invalid length 2, expected struct ApiData with 3 elements"},
        {R"([])", "invalid length 0, expected struct ApiResponse with 1 elements"},
        {R"([["a","n",[]],1])", "invalid length 2, expected fewer elements in array"},
    };
    for (const auto& [text, error] : cases) {
        auto read = parse_freename_response(text);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error(), error) << text;
    }
    // Text that is not exactly one JSON document: empty, cut off, followed by something else, or
    // holding the byte ff, which UTF-8 never uses. The message is compared only up to the
    // position, which differs from case to case.
    for (const char* broken :
         {"", "not json", R"({"data":)", R"({"data":{"name":"a","network":"n","records":[]}} x)",
          R"({"data":{"name":"a","network":"n","records":[]}}{})", "{\"data\":{\"name\":\"\xff\"}}"}) {
        auto read = parse_freename_response(broken);
        ASSERT_FALSE(read) << broken;
        EXPECT_THAT(read.error(), StartsWith("parse error at ")) << broken;
    }
}

TEST(FreenameApiRecords, NameKeylessRecordsByTypeAndSkipEmptyValues) {
    // An empty key counts as missing and is rebuilt from the type, so type A gives "record.A.0".
    // An empty type still takes part and gives "record..0", while no type at all leaves the key
    // empty. The last record has a key but an empty value.
    const std::vector<ApiRecord> records{
        {"token.IPFS.0", "IPFS", "QmA"}, {std::nullopt, "A", "192.0.2.1"},           {"", "TXT", "t"},
        {std::nullopt, "", "odd"},       {std::nullopt, std::nullopt, "kiv-name=x"}, {"redirect.WEBSITE.0", "", ""},
    };
    // Six records go in and five come out, in their original order. The pair with the empty key is
    // kept, because the agent card is read from values whatever their keys.
    EXPECT_EQ(freename_api_records(records), (RecordPairs{{"token.IPFS.0", "QmA"},
                                                          {"record.A.0", "192.0.2.1"},
                                                          {"record.TXT.0", "t"},
                                                          {"record..0", "odd"},
                                                          {"", "kiv-name=x"}}));
}

// The kind of a record counts before its place in the list: an IPFS hash beats a website listed
// ahead of it, and an address beats a text listed ahead of it. Within one kind the first usable
// record wins.
TEST(FreenameRecordsTarget, PicksByKindThenByListOrder) {
    // Texts are trimmed at both ends and again after the dnslink prefix, so "  dnslink=/ipns/
    // name.example  " yields "name.example". A dnslink with nothing behind it does not end the
    // search; the next text is tried, and a bare CID is accepted there. Keys have to match in
    // letter case too.
    const struct {
        const char* what;
        RecordPairs pairs;
        std::optional<ContentTarget> target;
    } cases[] = {
        {"IPFS before a website listed first",
         {{"redirect.WEBSITE.0", "a.example"}, {"token.IPFS.0", "QmA"}},
         Ipfs{"QmA"}},
        {"the first of two IPFS records", {{"token.IPFS.0", "QmA"}, {"token.IPFS.0", "QmB"}}, Ipfs{"QmA"}},
        {"dweb listed first", {{"dweb.ipfs.hash", "QmD"}, {"token.IPFS.0", "QmA"}}, Ipfs{"QmD"}},
        {"a website gets https", {{"redirect.WEBSITE.0", "a.example/x"}}, Http{"https://a.example/x"}},
        {"a website keeps its scheme", {{"redirect.WEBSITE.0", "http://a.example"}}, Http{"http://a.example"}},
        {"an address", {{"record.TXT.0", "QmT"}, {"record.A.0", "192.0.2.1"}}, Http{"http://192.0.2.1"}},
        {"IPNS dnslink with spaces", {{"record.TXT.0", "  dnslink=/ipns/ name.example  "}}, IpnsPath{"name.example"}},
        {"IPFS dnslink", {{"record.TXT.0", "dnslink=/ipfs/ QmL"}}, Ipfs{"QmL"}},
        {"an empty dnslink passes to the next text",
         {{"record.TXT.0", "dnslink=/ipfs/"}, {"record.TXT.0", "hello"}, {"record.TXT.0", " bafyb "}},
         Ipfs{"bafyb"}},
        {"a bare CID", {{"record.TXT.0", "QmT"}}, Ipfs{"QmT"}},
        {"keys are compared with their case", {{"record.txt.0", "QmT"}, {"TOKEN.IPFS.0", "QmA"}}, std::nullopt},
        {"an empty key matches nothing", {{"", "QmT"}}, std::nullopt},
        {"other text", {{"record.TXT.0", "v=spf1 -all"}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(freename_records_target(c.pairs), c.target) << c.what;
}

// Sets the two fields that every expected card has and leaves the others at their defaults. The
// cases compare whole cards, so a field that was filled by mistake fails as surely as a missing
// one.
store::AgentManifest legacy_card(std::uint32_t version) {
    store::AgentManifest card;
    card.version = version;
    card.manifest_status = "legacy";
    return card;
}

TEST(FreenameAgentCard, IsBuiltFromKivValuesWhateverTheirKeys) {
    // The name is given twice and the later value stays. For the endpoint, the text between
    // "kiv-endpoint-" and '=' becomes its name, "mcp", and the text after '=' its URL.
    auto full = legacy_card(2);
    full.name = "B";
    full.endpoints = {{"mcp", "https://a.example/mcp", std::nullopt}};
    // Spaces and the quotes around the whole text are removed before the prefix is looked for.
    auto quoted = legacy_card(3);
    quoted.name = "Quoted";
    // Shows what an empty value does to each field. An empty name is stored as "", while an empty
    // icon, protocol, capability or endpoint leaves nothing behind. Protocols add up in list order
    // instead of replacing each other. An endpoint without a name or without '=' is dropped, an
    // unknown kiv- field is ignored, and "x1" is no number, so the version is 1.
    auto lists = legacy_card(1);
    lists.name = "";
    lists.description = "d";
    lists.pricing = "free";
    lists.owner = "0xabc";
    lists.website = "https://w.example";
    lists.protocols = {"mcp", "a2a"};
    lists.capabilities = {"search"};
    // A version value is what makes a card: without one the other kiv- values are not enough, and
    // the prefix must be in lower case.
    const struct {
        const char* what;
        std::vector<std::string> values;
        std::optional<store::AgentManifest> card;
    } cases[] = {
        {"later values win, endpoints split at '='",
         {"kiv-version=2", "kiv-name=A", "kiv-name=B", "kiv-endpoint-mcp=https://a.example/mcp"},
         full},
        {"quotes and spaces around values", {"\"kiv-version=3\"", "  \"kiv-name=Quoted\"  "}, quoted},
        {"empty and listed fields",
         {"kiv-version=x1", "kiv-name=", "kiv-icon=", "kiv-website=", "kiv-website=https://w.example",
          "kiv-description=d", "kiv-pricing=free", "kiv-owner=0xabc", "kiv-protocol=mcp",
          "kiv-protocol=", "kiv-protocol=a2a", "kiv-cap=search",
          "kiv-cap=", "kiv-endpoint-mcp=", "kiv-endpoint-=https://x", "kiv-endpoint-a2a", "kiv-other=1"},
         lists},
        {"no version value, no card", {"kiv-name=A", "kiv-protocol=mcp"}, std::nullopt},
        {"a version prefix in capitals is no version", {"KIV-VERSION=1"}, std::nullopt},
    };
    for (const auto& c : cases) {
        RecordPairs pairs;
        // The key is the same for all values here and empty in the version table below, since the
        // card depends on the values alone.
        for (const auto& value : c.values) pairs.push_back({"record.TXT.0", value});
        EXPECT_EQ(freename_agent_card(pairs), c.card) << c.what;
    }

    // Text that is not a whole number fitting 32 bits becomes version 1. That covers an empty
    // value, a lone '+', trailing letters, a minus sign, a leading space and 4294967296, one more
    // than the largest value that fits. A '+' in front of digits is accepted.
    const std::pair<const char*, std::uint32_t> versions[] = {
        {"kiv-version=7", 7},          {"kiv-version=+7", 7},
        {"kiv-version=", 1},           {"kiv-version=+", 1},
        {"kiv-version=2x", 1},         {"kiv-version=-1", 1},
        {"kiv-version= 5", 1},         {"kiv-version=4294967295", 4294967295u},
        {"kiv-version=4294967296", 1},
    };
    // A bad number still produces a card, which is why the result can be dereferenced for all nine
    // rows.
    for (const auto& [value, version] : versions)
        EXPECT_EQ(freename_agent_card({{"", value}})->version, version) << value;
}

TEST(FreenameOnchainTarget, AKivNameWithAVersionValueIsAnAgentAndOnlyWithTheExactEnding) {
    // These pairs could serve as an agent card or as a web address, and the name decides between
    // them. Only the exact ending .kiv together with a version value gives the agent; if either is
    // missing, the usual web pickers run and find the address.
    const RecordPairs pairs{{"record.TXT.0", "kiv-version=1"}, {"record.A.0", "192.0.2.1"}};
    EXPECT_EQ(freename_onchain_target("bot.kiv", pairs), ContentTarget(Agent(*freename_agent_card(pairs))));
    EXPECT_EQ(freename_onchain_target("bot.KIV", pairs), ContentTarget(Http{"http://192.0.2.1"}));
    EXPECT_EQ(freename_onchain_target("bot.kiv", {{"record.A.0", "192.0.2.1"}}),
              ContentTarget(Http{"http://192.0.2.1"}));
}

TEST(FreenameTokenId, HashesTheRestAsTextFollowedByTheFirstLabelsHash) {
    // Works out the expected id separately: keccak256 over the text of the rest followed by the
    // 32-byte hash of the first label.
    auto joined = [](std::string_view rest, std::string_view label) {
        net::Bytes bytes(rest.begin(), rest.end());
        const auto hash = net::keccak256(label);
        bytes.insert(bytes.end(), hash.begin(), hash.end());
        return net::keccak256(bytes);
    };
    EXPECT_EQ(*freename_token_id("shop.token"), joined("token", "shop"));
    // The split is at the first dot, and the rest, "shop.token", is hashed as one plain text, not
    // label by label.
    EXPECT_EQ(*freename_token_id("a.shop.token"), joined("shop.token", "a"));
    // The name is hashed as written, so letter case changes the id.
    EXPECT_NE(*freename_token_id("Shop.token"), *freename_token_id("shop.token"));
    // An empty first label is allowed; the dot is what matters. The names below have none and
    // therefore get an error.
    EXPECT_EQ(*freename_token_id(".token"), joined("token", ""));
    for (const char* single : {"token", ""})
        EXPECT_EQ(freename_token_id(single).error(),
                  ResolverError::not_found(std::string("Invalid domain format: ") + single));
}

TEST(FreenameResolver, TakesEveryTldButTheCommonOnesAndHasBuiltInSettings) {
    const FreenameResolver freename;
    // Even an empty TLD and those of other naming systems are accepted, so the order in which a
    // caller asks its resolvers matters.
    for (const char* tld : {"token", "HODL", "eth", "x", "", "kiv"}) EXPECT_TRUE(freename.can_resolve(tld)) << tld;
    // The excluded TLDs are matched regardless of letter case.
    for (const char* tld : {"com", "COM", "io", "localhost"}) EXPECT_FALSE(freename.can_resolve(tld)) << tld;
    EXPECT_EQ(freename.api(), DEFAULT_API);
    ASSERT_EQ(freename.chains().size(), 5u);
    // Names and default URLs are matched by position, so both tables have to keep the same order.
    EXPECT_EQ(freename.chains()[3].name, "Cronos");
    EXPECT_EQ(freename.chains()[4].rpc_url, DEFAULT_RPC_URLS[4]);
}

// The API on loopback and all five chains on one loopback node, where the registry holds
// "shop.token" and "shop.TOKEN".
class FreenameApi : public ::testing::Test {
protected:
    static constexpr const char* api_path = "/api/v1/resolver/FNS";

    FreenameApi() {
        // Upper and lower case give different token ids, so each spelling needs an entry of its
        // own. The value "QmChain" appears in no API answer, which makes it the mark of a result
        // that came from a chain.
        for (const char* name : {"shop.token", "shop.TOKEN"})
            node.answer(
                fns, records_input(name),
                EthAnswer::returning(testkit::abi_values({net::abi::string_array({"", "QmChain", "", "", ""})})));
        // A call for another name, such as shop.eth, gets five empty values, which the resolver
        // treats as no records.
        node.answer_any(fns, EthAnswer::returning(testkit::abi_values({net::abi::string_array({"", "", "", "", ""})})));
        // The capture is shared between tests, so lines from earlier ones are dropped before the
        // test body runs.
        captured_log().take();
    }

    // Builds the exact call data the resolver has to send: the record keys in order, then the
    // token id. If the resolver encoded a single byte differently, the node would fall back to its
    // empty answer and the tests that expect "QmChain" would fail.
    static net::Bytes records_input(std::string_view name) {
        return net::abi::encode_call("getManyRecords(string[],uint256)",
                                     {net::abi::string_array(unstoppable::to_string_vec(RECORD_KEYS)),
                                      net::abi::uint256(*freename_token_id(name))});
    }

    // Builds a new resolver for each lookup, with all five chains on the one node. `options` lets
    // a test shorten the API's time limit.
    ResolveResult resolve(std::string name, net::HttpClientOptions options = api_client_options()) {
        const FreenameResolver freename(api.url(api_path), std::vector<std::string>(5, node.url()),
                                        net::HttpClient(options));
        return net::runtime().block_on(freename.resolve(std::move(name)));
    }

    const net::Address fns = *net::Address::from_hex(FNS_CONTRACT);
    // GoogleTest creates the fixture anew for each test, so the requests and calls recorded here
    // start from none.
    HttpServer api;
    FakeEthNode node;
};

TEST_F(FreenameApi, AUsableAnswerDecidesWithoutAskingAChain) {
    api.reply(
        std::string(api_path) + "/cafe.hodl",
        {.body =
             R"({"data":{"name":"cafe.hodl","network":"polygon","records":[{"key":"token.IPFS.0","type":"IPFS","value":"QmApi"}]}})"});
    EXPECT_EQ(resolve("cafe.hodl"), (Resolution{300, Ipfs{"QmApi"}, "cafe.hodl", "freename"}));
    // The contracts are a fallback and take no part in a race with the API: a usable API answer
    // means no call at all.
    EXPECT_TRUE(node.calls().empty());
    EXPECT_EQ(logged_freename_lines(),
              (std::vector<std::string>{"INFO Freename resolving: cafe.hodl",
                                        "INFO Freename API resolved cafe.hodl (polygon) → Ipfs(\"QmApi\")"}));
    // The header has to be absent, not merely empty. at(0) throws if no request reached the API.
    EXPECT_EQ(api.requests().at(0).header("user-agent"), std::nullopt);
}

TEST_F(FreenameApi, AKivNameWithKivValuesAnswersItsAgentCard) {
    // The texts carry a type but no key, and an IPFS record stands beside them, so one answer
    // offers both an agent card and a web target.
    const char* answer = R"({"data":{"name":"bot","network":"polygon","records":[
        {"type":"TXT","value":"kiv-version=2"},{"type":"TXT","value":"kiv-name=Bot"},
        {"type":"TXT","value":"kiv-protocol=mcp"},{"key":"token.IPFS.0","value":"QmWeb"}]}})";
    // Both spellings get the same answer, which leaves the ending of the name as the only
    // difference between the two lookups.
    api.reply(std::string(api_path) + "/bot.kiv", {.body = answer});
    api.reply(std::string(api_path) + "/bot.KIV", {.body = answer});

    auto bot = resolve("bot.kiv");
    ASSERT_TRUE(bot) << bot.error().display();
    const auto& card = *std::get<Agent>(bot->target).manifest;
    EXPECT_EQ(card.name, "Bot");
    EXPECT_EQ(card.version, 2u);
    EXPECT_EQ(card.manifest_status, "legacy");
    EXPECT_FALSE(card.verified);
    // Index 0 is the line that announces the lookup, so the outcome stands at index 1.
    EXPECT_EQ(logged_freename_lines().at(1),
              R"(INFO Freename API resolved bot.kiv (polygon) → Agent(name=Some("Bot"), protocols=["mcp"]))");

    // Without the exact ending the kiv- values count as ordinary texts that fit no web target, and
    // the IPFS record decides.
    EXPECT_EQ(resolve("bot.KIV")->target, ContentTarget(Ipfs{"QmWeb"}));
}

TEST_F(FreenameApi, WhatTheApiCannotAnswerGoesOnChainAndOnlyNotFoundOutsideFreenameTldsStops) {
    // One byte more than the limit; with the braces added below, the body has MAX_API_BYTES + 3
    // bytes.
    const std::string big(MAX_API_BYTES + 1, ' ');
    // In each of these cases the API step fails and the chains are asked next. A 404 does so for
    // token and TOKEN alike, and a 500 does so even under eth. Broken, oversize and unusable
    // bodies are treated like a server error. Members that would be skipped still have to be
    // readable: 1e400 is beyond the largest double, about 1.8e308, and 257 opening brackets exceed
    // the limit of 256 levels.
    const struct {
        const char* what;
        const char* name;
        Reply reply;
        std::string debug_line;  // what the API step left, as the DEBUG line shows it
    } cases[] = {
        {"404 under token", "shop.token", {.status = 404}, "Domain not found: shop.token on Freename"},
        {"404 under TOKEN", "shop.TOKEN", {.status = 404}, "Domain not found: shop.TOKEN on Freename"},
        {"502", "shop.token", {.status = 502}, "Resolution failed: Freename API returned HTTP 502 Bad Gateway"},
        {"500 elsewhere too",
         "shop.eth",
         {.status = 500},
         "Resolution failed: Freename API returned HTTP 500 Internal Server Error"},
        {"not JSON",
         "shop.token",
         {.body = "<html>"},
         "Resolution failed: Freename JSON parse error: parse error at line 1"},
        {"a repeated member",
         "shop.token",
         {.body = R"({"data":{"name":"a","network":"n","network":"m","records":[]}})"},
         "Resolution failed: Freename JSON parse error: duplicate field `network`"},
        {"no network",
         "shop.token",
         {.body = R"({"data":{"name":"a","records":[]}})"},
         "Resolution failed: Freename JSON parse error: missing field `network`"},
        {"trailing text",
         "shop.token",
         {.body = R"({"data":["a","n",[]]} {})"},
         "Resolution failed: Freename JSON parse error: parse error at line 1"},
        {"nothing usable",
         "shop.token",
         {.body =
              R"({"data":{"name":"a","network":"n","records":[{"key":"token.IPFS.0","value":""},{"key":"x","value":"y"}]}})"},
         "No content hash set for domain: No web-renderable records for Freename domain: shop.token"},
        {"an oversize body", "shop.token", {.body = "{" + big + "}"}, "Resolution failed: Freename JSON parse error: "},
        {"a number no double holds",
         "shop.token",
         {.body = R"({"data":{"name":"a","network":"n","records":[],"x":1e400}})"},
         "Resolution failed: Freename JSON parse error: number overflow parsing '1e400'"},
        {"an unknown member nested too deep",
         "shop.token",
         {.body = R"({"data":{"name":"a","network":"n","records":[]},"x":)" + std::string(257, '[') +
                  std::string(257, ']') + "}"},
         "Resolution failed: Freename JSON parse error: nested deeper than 256 levels"},
    };
    for (const auto& c : cases) {
        // Several cases share a path, so the newest reply has to replace the one before it.
        api.reply(std::string(api_path) + "/" + c.name, c.reply);
        // The node's list of calls grows through the whole loop, so a case compares against the
        // count from before its own lookup.
        const auto calls = node.calls().size();
        auto result = resolve(c.name);
        // shop.eth has no records on the node, so it is the one name that may end in an error;
        // what matters there is that the chains were asked.
        ASSERT_TRUE(result || std::string(c.name) == "shop.eth") << c.what << ": " << result.error().display();
        const auto lines = logged_freename_lines();
        ASSERT_GE(lines.size(), 2u) << c.what;
        // The line is compared from its start only, as some messages go on with details of the
        // parser.
        EXPECT_THAT(lines[1], StartsWith("DEBUG Freename API failed for " + std::string(c.name) + ": " + c.debug_line))
            << c.what;
        EXPECT_THAT(lines[1], HasSubstr(", trying on-chain")) << c.what;
        EXPECT_GT(node.calls().size(), calls) << c.what;
        if (result) {
            EXPECT_EQ(*result, (Resolution{300, Ipfs{"QmChain"}, c.name, "freename"})) << c.what;
        }
    }

    // No chain is asked: the lookup ends with the API's answer.
    EXPECT_EQ(resolve("nowhere.eth").error(), ResolverError::not_found("nowhere.eth on Freename"));
    // Compare shop.eth with its 500 above: a failing API leaves the question open, while a 404
    // outside the Freename TLDs is taken as the answer. The two expected lines are the whole log,
    // so no on-chain line follows them.
    EXPECT_EQ(
        logged_freename_lines(),
        (std::vector<std::string>{"INFO Freename resolving: nowhere.eth",
                                  "DEBUG Freename API 404 for nowhere.eth on a non-Freename TLD; skipping on-chain"}));
}

TEST_F(FreenameApi, ALateAnswerIsAFailureOfTheApiStep) {
    // The answer itself would be usable, but it arrives after 1 s against a limit of 200 ms.
    // Getting "QmChain" and not the address shows that it was not waited for.
    api.reply(std::string(api_path) + "/shop.token",
              {.body = R"({"data":{"name":"a","network":"n","records":[{"key":"record.A.0","value":"192.0.2.9"}]}})",
               .delay = 1s});
    auto options = api_client_options();
    options.total_timeout = 200ms;
    EXPECT_EQ(resolve("shop.token", options)->target, ContentTarget(Ipfs{"QmChain"}));
    EXPECT_THAT(logged_freename_lines().at(1),
                StartsWith("DEBUG Freename API failed for shop.token: Resolution failed: Freename API error: "));
}

TEST_F(FreenameApi, TheNameIsOnePathSegmentAndDotSegmentsAreNeverSent) {
    (void)resolve("/../x?.eth");
    // A dot segment has no character that percent-encoding would change, and a URL parser would
    // resolve it as a step in the path: ".." would drop "FNS". Such names are therefore answered
    // as not found without a request.
    EXPECT_EQ(resolve("..").error(), ResolverError::not_found(".. on Freename"));
    EXPECT_EQ(resolve(".").error(), ResolverError::not_found(". on Freename"));
    // Three names were looked up and one request was made, the one for the first name.
    ASSERT_EQ(api.requests().size(), 1u);
    // '/' is sent as %2F and '?' as %3F, so a name can neither add a path segment nor begin a
    // query. Dots inside a longer segment stay as they are.
    EXPECT_EQ(api.requests()[0].target, std::string(api_path) + "/%2F..%2Fx%3F.eth");
}

}  // namespace
}  // namespace nerim::resolver::freename
