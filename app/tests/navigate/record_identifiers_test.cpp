// A CID, an IPNS name or an Arweave transaction id read from a record becomes part of a gateway's
// URL, so it is parsed before anything is fetched: from every kind of record (an ENS or kiv
// content hash, a Handshake TXT record, Unstoppable's and Freename's records), a good one is
// fetched and a hostile one ("../ipfs/<other>", "Qm/../../private", "../../private") is the naming
// system's own error, with the gateway never asked. Every peer runs on loopback.
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/calls.hpp"
#include "kit/dns_message.hpp"
#include "kit/doh_server.hpp"
#include "kit/fake_eth_node.hpp"
#include "kit/fake_kiv_chain.hpp"
#include "kit/http_server.hpp"
#include "kit/scoped_env.hpp"
#include "kit/temp_dir.hpp"
#include "net/cid.hpp"
#include "resolver/contract_calls.hpp"
#include "resolver/ens/ens.hpp"
#include "state/test_endpoints.hpp"

namespace nerim::navigate_testing {
namespace {

using commands::testing::Calls;
using namespace std::chrono_literals;

// A version 0 CID in base58, held as a constexpr pointer so that the strings below can be built
// from it during static initialisation. It has two parts to play: as a good record its pages are
// served by the gateway, and as the target of a climb it is the content a record must not reach
// through an IPNS name.
constexpr const char* OTHER_CID = "QmdfTbBqBPQ7VNxZEYEj14VmRuZBkqFbiwReogJgS1zR1n";
const std::string ARWEAVE_ID = "bNbA3TEQVL60xlgCcqdz4ZPHFZ711cZ3hmkpGttDt_U";
// Pasted behind "/ipns/" this gives "/ipns/../ipfs/<OTHER_CID>", which a URL normaliser turns into
// "/ipfs/<OTHER_CID>". Its first segment is "..", so it is refused as a name.
const std::string CLIMBING_NAME = std::string("../ipfs/") + OTHER_CID;
// The first segment is a good DNS name, so a check of the name alone would let this through. The
// first ".." takes back docs.ipfs.tech, the second takes back ipns, and "/ipfs/<OTHER_CID>" is
// left; it is refused as a path.
const std::string CLIMBING_PATH = std::string("docs.ipfs.tech/../../ipfs/") + OTHER_CID;
const std::string OTHER_CID_V1 = *net::cid_to_v1(OTHER_CID);
// IPFS texts of records: no CID, a CID's first letters only, and a real CID followed by a path
// that climbs out of it, as written and percent-encoded.
const std::string NOT_A_CID = "../ipns/docs.ipfs.tech";
// The text stops being a CID at the first slash, so the expected error is the one about the CID,
// not the one about the path, and it quotes the whole text.
const std::string CID_PREFIX_ONLY = "Qm/../../private";
// One ".." more than there are directories: the first undoes docs, the second would undo the CID
// itself.
const std::string CLIMBING_CID_PATH = std::string(OTHER_CID) + "/docs/../../private";
// Mixes both cases of the hex digit, so a check that knows only "%2e" or only "%2E" would miss
// half of it. It is built from OTHER_CID_V1 and must stay below it, since these strings are
// initialised in the order they are declared.
const std::string ENCODED_CLIMB = OTHER_CID_V1 + "/%2e%2E/private";

// Puts the codec bytes in front of the payload as it stands, with no length or hash around it, so
// a climbing text reaches the decoder unchanged.
net::Bytes contenthash(std::initializer_list<std::uint8_t> codec, std::string_view payload) {
    net::Bytes bytes(codec);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}
net::Bytes ipns_hash(std::string_view name) { return contenthash({0xe5, 0x01}, name); }
net::Bytes arweave_text_hash(std::string_view id) { return contenthash({0xf0, 0x01}, id); }
// The binary form: 32 bytes the decoder writes as 43 base64url characters.
net::Bytes arweave_hash() {
    net::Bytes bytes{0xf0, 0x01};
    // The size is read before the resize, so the two codec bytes stay and 32 bytes of 0xfb follow,
    // 34 in all.
    bytes.resize(bytes.size() + 32, 0xfb);
    return bytes;
}
// Three bytes of 0xfb split into the six-bit values 62, 63, 47 and 59, which are "-_v7". Ten such
// groups use 30 bytes and the last two bytes give "-_s", so 40 + 3 = 43 characters. Both
// characters in which base64url differs from plain base64 occur.
const std::string BINARY_ARWEAVE_ID = "-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_s";

std::string bad_ipns(const std::string& text) {
    return fmt::format("Unsupported content type: Invalid IPNS name: \"{}\" is neither a CID nor a DNS name", text);
}
std::string bad_ipns_path(const std::string& text) {
    return fmt::format("Unsupported content type: Invalid IPNS path: \"{}\" leaves its name", text);
}
std::string bad_ipfs(const std::string& text) {
    return fmt::format("Unsupported content type: Invalid IPFS CID: \"{}\" is not a CID", text);
}
std::string bad_ipfs_path(const std::string& text) {
    return fmt::format("Unsupported content type: Invalid IPFS path: \"{}\" leaves its CID", text);
}
std::string bad_arweave(const std::string& text) {
    return fmt::format(
        "Unsupported content type: Invalid Arweave transaction id: \"{}\" is not 43 base64url characters", text);
}

// The inner braces around record make a one-element array, so the body reads
// {"data":{"name":...,"network":"polygon","records":[{...}]}}. The record is passed in whole
// because the cases need both typed and keyed ones.
std::string freename_answer(const std::string& name, const nlohmann::json& record) {
    return nlohmann::json{{"data", {{"name", name}, {"network", "polygon"}, {"records", {record}}}}}.dump();
}
std::string freename_txt(const std::string& name, const std::string& value) {
    return freename_answer(name, {{"type", "TXT"}, {"value", value}});
}

// All cases share one application state and one gateway, so the gateway's request log grows from
// case to case. Each case checks its own answer, and the log is searched as a whole at the end.
TEST(RecordIdentifiers, AreParsedBeforeAnyGatewayIsAsked) {
    testkit::TempDir data_home;
    // Set before anything else is built, so that a lookup of the XDG data directory during the
    // test finds the temporary one and not the user's.
    testkit::ScopedEnv data_home_env("XDG_DATA_HOME", data_home.path().string());
    std::string closed;
    {
        // The server lives only in this block, but its URL is kept in closed, for the peers that
        // are not meant to answer.
        testkit::HttpServer gone;
        closed = gone.url("/");
    }

    // The content side: one gateway serving IPFS paths and Arweave ids, and a local node whose
    // API is closed, so IPNS names go to the gateways.
    testkit::HttpServer gateway;
    // The paths end in a slash because the "/" each case navigates to is joined to the record's
    // own path: "dnslink=/ipns/docs.ipfs.tech/guide" asks for "/ipns/docs.ipfs.tech/guide/".
    for (const auto& path : {std::string("/ipns/docs.ipfs.tech/"), std::string("/ipns/docs.ipfs.tech/guide/"),
                             "/ipfs/" + std::string(OTHER_CID) + "/", "/ipfs/" + std::string(OTHER_CID) + "/docs/"})
        gateway.reply(path, {.body = "<title>Docs</title>", .content_type = "text/html"});
    for (const auto& id : {ARWEAVE_ID, BINARY_ARWEAVE_ID})
        gateway.reply("/ar/" + id, {.body = "<title>Permanent</title>", .content_type = "text/html"});
    testkit::TempDir repo;
    // Doubled braces are fmt's escape for single ones. The stream is a temporary, so the file is
    // flushed and closed when this statement ends, before the state is created. The gateway named
    // here is the same server as the public one below, so requests to either land in one log.
    std::ofstream(repo.path() / "config") << fmt::format(
        R"({{"Addresses":{{"Gateway":"/ip4/127.0.0.1/tcp/{}","API":"{}"}}}})", gateway.port(), "/ip4/127.0.0.1/tcp/9");
    TestEndpoints content_endpoints;
    content_endpoints.ipfs_public_gateways = {gateway.origin()};
    content_endpoints.ipfs_repo = repo.path();
    content_endpoints.arweave_gateways = {gateway.url("/ar")};

    // The naming side, one peer per kind of record.
    testkit::FakeEthNode ens_node;
    const net::Address ens_resolver_at = *net::Address::from_hex("0x2000000000000000000000000000000000000002");
    // The good Arweave record uses the binary form and the bad one the text form, since 32 raw
    // bytes always encode to 43 harmless characters and only text can hold a climb.
    const std::pair<std::string, net::Bytes> ens_names[] = {
        {"good-ipns.eth", ipns_hash("docs.ipfs.tech")},
        {"bad-ipns.eth", ipns_hash(CLIMBING_NAME)},
        {"good-ar.eth", arweave_hash()},
        {"bad-ar.eth", arweave_text_hash("../../private")},
        {"bad-path.eth", ipns_hash(CLIMBING_PATH)},
    };
    for (const auto& [name, hash] : ens_names) {
        // A lookup takes two steps, from the registry to the name's resolver and from there to the
        // content hash, so both entries are needed under the same namehash.
        ens_node.set_ens_resolver(resolver::ens::default_registry(), resolver::namehash(name), ens_resolver_at);
        ens_node.set_contenthash(ens_resolver_at, resolver::namehash(name), hash);
    }
    testkit::FakeKivChain kiv_chain;
    const auto owner = *net::Address::from_hex("0x3000000000000000000000000000000000000003");
    // Here the good id is in the text form, the counterpart of the binary one in good-ar.eth.
    kiv_chain.add(resolver::namehash("good-ar.kiv"), {.owner = owner, .contenthash = arweave_text_hash(ARWEAVE_ID)});
    kiv_chain.add(resolver::namehash("bad-ipns.kiv"), {.owner = owner, .contenthash = ipns_hash(CLIMBING_NAME)});
    kiv_chain.add(resolver::namehash("bad-ar.kiv"),
                  {.owner = owner, .contenthash = arweave_text_hash("../../private")});
    testkit::DohServer hns_doh;
    const std::pair<std::string, std::string> txt_records[] = {
        {"good-ipns.nerimtest", "dnslink=/ipns/docs.ipfs.tech/guide"},
        {"bad-ipns.nerimtest", "dnslink=/ipns/" + CLIMBING_NAME},
        {"bad-path.nerimtest", "dnslink=/ipns/" + CLIMBING_PATH},
        {"good-ar.nerimtest", "ar://" + ARWEAVE_ID},
        {"bad-ar.nerimtest", "ar://../../private"},
        {"good-ipfs.nerimtest", "dnslink=/ipfs/" + std::string(OTHER_CID) + "/docs"},
        {"bad-ipfs.nerimtest", "dnslink=/ipfs/" + NOT_A_CID},
        {"bad-bare.nerimtest", ENCODED_CLIMB},
    };
    // 16 is the DNS type number of TXT, given once for the question and once for the answer's
    // record.
    for (const auto& [name, text] : txt_records)
        hns_doh.set(name, 16, {.records = {{16, 300, testkit::txt_rr("", {text}).rdata}}});
    testkit::HttpServer apis;
    // The raw string ends inside the JSON value's opening quote, and the last piece closes that
    // quote and both objects.
    apis.reply("/profile/public/good-ar.wif", {.body = R"({"records":{"dweb.arweave.hash":")" + ARWEAVE_ID + "\"}}"});
    apis.reply("/profile/public/bad-ar.wif", {.body = R"({"records":{"dweb.arweave.hash":"../../private"}})"});
    apis.reply("/fns/good-ipns.hodl", {.body = freename_txt("good-ipns.hodl", "dnslink=/ipns/docs.ipfs.tech")});
    apis.reply("/fns/bad-ipns.hodl", {.body = freename_txt("bad-ipns.hodl", "dnslink=/ipns/" + CLIMBING_NAME)});
    // The doubled braces make records an object; with a single pair nlohmann would build the array
    // ["ipfs.html.value", "<cid>"].
    apis.reply("/profile/public/good-ipfs.wif",
               {.body = nlohmann::json{{"records", {{"ipfs.html.value", OTHER_CID}}}}.dump()});
    apis.reply("/profile/public/bad-ipfs.wif",
               {.body = nlohmann::json{{"records", {{"ipfs.html.value", NOT_A_CID}}}}.dump()});
    apis.reply("/fns/bad-ipfs.hodl",
               {.body = freename_answer("bad-ipfs.hodl", {{"key", "token.IPFS.0"}, {"value", CID_PREFIX_ONLY}})});
    apis.reply("/fns/bad-link.hodl", {.body = freename_txt("bad-link.hodl", "dnslink=/ipfs/" + CLIMBING_CID_PATH)});
    // Bare text without "dnslink=" that merely starts like a CID must be refused with an error,
    // not passed over.
    apis.reply("/fns/bad-bare.hodl", {.body = freename_txt("bad-bare.hodl", CID_PREFIX_ONLY)});

    resolver::ResolverEndpoints endpoints;
    endpoints.doh_endpoint = closed;
    endpoints.eth_rpc_urls = {ens_node.url()};
    endpoints.hns_doh_endpoints = {hns_doh.endpoint()};
    endpoints.hns_explorer_url = closed;
    endpoints.hns_public_doh_endpoint = closed;
    endpoints.kiv = {
        .rpc_urls = {kiv_chain.url()}, .registry_address = kiv_chain.registry().checksummed(), .manifest_gateways = {}};
    endpoints.ud_rpc_urls = {closed, closed, closed};
    endpoints.ud_profile_api = apis.origin();
    endpoints.freename_api = apis.url("/fns");
    endpoints.freename_rpc_urls = std::vector<std::string>(5, closed);
    endpoints.time_limit = 5s;
    Calls calls;
    calls.state = state::AppState::create(resolver::default_resolvers(endpoints), content_sources(content_endpoints));

    const struct {
        std::string domain;
        std::string failure;  // empty: the page is shown
    } cases[] = {
        {"good-ipns.eth", ""},
        {"bad-ipns.eth", bad_ipns(CLIMBING_NAME)},
        {"bad-path.eth", bad_ipns_path(CLIMBING_PATH)},
        {"good-ar.eth", ""},
        {"bad-ar.eth", bad_arweave("../../private")},
        {"good-ar.kiv", ""},
        {"bad-ipns.kiv", bad_ipns(CLIMBING_NAME)},
        {"bad-ar.kiv", bad_arweave("../../private")},
        {"hns://good-ipns.nerimtest", ""},
        {"hns://bad-ipns.nerimtest", bad_ipns(CLIMBING_NAME)},
        {"hns://bad-path.nerimtest", bad_ipns_path(CLIMBING_PATH)},
        {"hns://good-ar.nerimtest", ""},
        {"hns://bad-ar.nerimtest", bad_arweave("../../private")},
        {"hns://good-ipfs.nerimtest", ""},
        {"hns://bad-ipfs.nerimtest", bad_ipfs(NOT_A_CID)},
        {"hns://bad-bare.nerimtest", bad_ipfs_path(ENCODED_CLIMB)},
        {"good-ar.wif", ""},
        {"bad-ar.wif", bad_arweave("../../private")},
        {"good-ipfs.wif", ""},
        {"bad-ipfs.wif", bad_ipfs(NOT_A_CID)},
        {"good-ipns.hodl", ""},
        {"bad-ipns.hodl", bad_ipns(CLIMBING_NAME)},
        {"bad-ipfs.hodl", bad_ipfs(CID_PREFIX_ONLY)},
        {"bad-link.hodl", bad_ipfs_path(CLIMBING_CID_PATH)},
        {"bad-bare.hodl", bad_ipfs(CID_PREFIX_ONLY)},
    };
    for (const auto& c : cases) {
        // Counted before the call because good cases share paths: good-ipns.hodl wants the page
        // good-ipns.eth already fetched, and must still cause a new request.
        const auto asked_before = gateway.requests().size();
        const auto reply = calls.call("navigate_to_domain", nlohmann::json{{"domain", c.domain}, {"path", "/"}});
        ASSERT_EQ(reply.answers.size(), 1u) << c.domain;
        const auto& answer = reply.answers[0];
        if (c.failure.empty()) {
            EXPECT_TRUE(answer.ok) << c.domain << ": " << answer.value.dump();
            EXPECT_GT(gateway.requests().size(), asked_before) << c.domain;
            continue;
        }
        // Fatal, because a successful answer need not have the keys read next, and at() throws on
        // a missing one.
        ASSERT_FALSE(answer.ok) << c.domain;
        // The stage shows that the refusal came while resolving the name, not from a failed fetch.
        EXPECT_EQ(answer.value.at("stage"), "resolve") << c.domain;
        EXPECT_EQ(answer.value.at("message"), c.failure) << c.domain;
    }
    // What the gateway was asked for: only the good names (the race of an IPNS fetch may still
    // bring a loser's request in after its navigation has ended, so requests are told apart by
    // what they ask for, not by when they came).
    for (const auto& request : gateway.requests()) {
        EXPECT_EQ(request.target.find(".."), std::string::npos) << request.target;
        // The encoded climb "/%2e%2E/private" holds no literal "..", so the word behind it is
        // searched for too.
        EXPECT_EQ(request.target.find("private"), std::string::npos) << request.target;
    }
}

}  // namespace
}  // namespace nerim::navigate_testing
