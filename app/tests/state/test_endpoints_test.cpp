// The test-only endpoint file: what it accepts, what stops start-up, and that the state the
// program builds from it really talks to the peers it names and to nothing else.
#include "state/test_endpoints.hpp"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/calls.hpp"
#include "kit/fake_eth_node.hpp"
#include "kit/http_server.hpp"
#include "kit/temp_dir.hpp"
#include "net/cid.hpp"
#include "resolver/contract_calls.hpp"
#include "resolver/ens/ens.hpp"
#include "resolver/freename/freename.hpp"
#include "resolver/unstoppable/unstoppable.hpp"
#include "state/app_state.hpp"

namespace nerim {
namespace {

using commands::testing::Calls;
using commands::testing::parse;
using nerim::testkit::TempDir;

// Every key is optional: an empty object equals a default TestEndpoints.
TEST(TestEndpointFile, AcceptsEveryKeyOrNoneAndKeepsWhatItWasGiven) {
    EXPECT_EQ(parse_test_endpoints("{}"), TestEndpoints{});

    // No two fields are given the same value, so a key stored in the wrong field makes the
    // comparison fail. The two RPC lists with a fixed length, three for ud_rpc_urls and five for
    // freename_rpc_urls, are given in full.
    const auto full = parse_test_endpoints(R"({
        "doh_endpoint": "http://127.0.0.1:1/dns-query",
        "eth_rpc_urls": ["http://127.0.0.1:2/", "http://127.0.0.1:3/"],
        "ud_rpc_urls": ["http://127.0.0.1:6/", "http://127.0.0.1:7/", "http://127.0.0.1:8/"],
        "ud_profile_api": "http://127.0.0.1:9",
        "freename_api": "http://127.0.0.1:10/api/v1/resolver/FNS",
        "freename_rpc_urls": ["http://127.0.0.1:11/", "http://127.0.0.1:12/", "http://127.0.0.1:13/",
                              "http://127.0.0.1:14/", "http://127.0.0.1:15/"],
        "ipfs_public_gateways": [],
        "ipfs_subdomain_gateway": "ipfs.test",
        "ipfs_repo": "/tmp/repo",
        "arweave_gateways": ["http://127.0.0.1:4"],
        "https_proxy": "http://127.0.0.1:5",
        "ca_file": "/tmp/cert.pem",
        "hns_doh_endpoints": ["http://127.0.0.1:6/dns-query"],
        "hns_explorer_url": "http://127.0.0.1:7/name/",
        "hns_public_doh_endpoint": "http://127.0.0.1:8/dns-query",
        "hns_nameserver_port": 5353,
        "kiv_rpc_urls": ["http://127.0.0.1:9/"],
        "kiv_registry": "0x1000000000000000000000000000000000000001",
        "kiv_manifest_gateways": ["http://127.0.0.1:10/ipfs/"],
        "naming_time_limit_ms": 250})");
    ASSERT_TRUE(full) << full.error();
    // The whole struct is compared, so a field that is left out here must still have its default.
    // Designated initializers have to follow the order of declaration, which is why the fields
    // stand in another order than the keys above. An empty list is accepted and kept as a list,
    // and naming_time_limit_ms of 250 becomes a duration of 250 milliseconds.
    EXPECT_EQ(*full, (TestEndpoints{
                         .doh_endpoint = "http://127.0.0.1:1/dns-query",
                         .eth_rpc_urls = std::vector<std::string>{"http://127.0.0.1:2/", "http://127.0.0.1:3/"},
                         .ud_rpc_urls = std::vector<std::string>{"http://127.0.0.1:6/", "http://127.0.0.1:7/",
                                                                 "http://127.0.0.1:8/"},
                         .ud_profile_api = "http://127.0.0.1:9",
                         .freename_api = "http://127.0.0.1:10/api/v1/resolver/FNS",
                         .freename_rpc_urls = std::vector<std::string>{"http://127.0.0.1:11/", "http://127.0.0.1:12/",
                                                                       "http://127.0.0.1:13/", "http://127.0.0.1:14/",
                                                                       "http://127.0.0.1:15/"},
                         .ipfs_public_gateways = std::vector<std::string>{},
                         .ipfs_subdomain_gateway = "ipfs.test",
                         .ipfs_repo = "/tmp/repo",
                         .arweave_gateways = std::vector<std::string>{"http://127.0.0.1:4"},
                         .kiv_rpc_urls = std::vector<std::string>{"http://127.0.0.1:9/"},
                         .kiv_registry = "0x1000000000000000000000000000000000000001",
                         .kiv_manifest_gateways = std::vector<std::string>{"http://127.0.0.1:10/ipfs/"},
                         .https_proxy = "http://127.0.0.1:5",
                         .ca_file = "/tmp/cert.pem",
                         .hns_doh_endpoints = std::vector<std::string>{"http://127.0.0.1:6/dns-query"},
                         .hns_explorer_url = "http://127.0.0.1:7/name/",
                         .hns_public_doh_endpoint = "http://127.0.0.1:8/dns-query",
                         .hns_nameserver_port = 5353,
                         .naming_time_limit = std::chrono::milliseconds(250),
                     }));
}

TEST(TestEndpointFile, RefusesWhatWouldLeaveABuiltInTableInPlaceOrMeanSomethingElse) {
    // Each text is paired with the whole message it must give. An unknown key is refused, so that
    // a misspelt one cannot go unnoticed while the built-in table stays in use; null is refused as
    // well and does not count as a missing key. Limits are tried just outside their range: 257
    // opening braces against 256 levels, and ports 0 and 65536 against 1 to 65535. A port of 53.5
    // fails because it is not a whole number.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"doh_endpoint = x",
         "not valid JSON: parse error at line 1, column 1: syntax error while parsing value - invalid literal; last "
         "read: 'd'"},
        {std::string(257, '{'), "not valid JSON: nested deeper than 256 levels"},
        {R"(["http://127.0.0.1:1"])", "not a JSON object"},
        {R"({"doh_endpoints": "http://127.0.0.1:1"})", R"(unknown key "doh_endpoints")"},
        {R"({"doh_endpoint": 53})", R"("doh_endpoint" must be a non-empty text)"},
        {R"({"https_proxy": ""})", R"("https_proxy" must be a non-empty text)"},
        {R"({"eth_rpc_urls": "http://127.0.0.1:1"})", R"("eth_rpc_urls" must be a list of non-empty texts)"},
        {R"({"arweave_gateways": ["http://127.0.0.1:1", null]})",
         R"("arweave_gateways" must be a list of non-empty texts)"},
        {R"({"ipfs_repo": "relative/repo"})", R"("ipfs_repo" must be an absolute path)"},
        {R"({"ca_file": ["/tmp/cert.pem"]})", R"("ca_file" must be an absolute path)"},
        {R"({"hns_nameserver_port": "53"})", R"("hns_nameserver_port" must be a port number from 1 to 65535)"},
        {R"({"hns_nameserver_port": 0})", R"("hns_nameserver_port" must be a port number from 1 to 65535)"},
        {R"({"hns_nameserver_port": 65536})", R"("hns_nameserver_port" must be a port number from 1 to 65535)"},
        {R"({"hns_nameserver_port": 53.5})", R"("hns_nameserver_port" must be a port number from 1 to 65535)"},
        {R"({"kiv_registry": ""})", R"("kiv_registry" must be a non-empty text)"},
        {R"({"kiv_manifest_gateways": [""]})", R"("kiv_manifest_gateways" must be a list of non-empty texts)"},
        // One URL per chain of the table, so that no chain keeps a built-in endpoint.
        {R"({"ud_rpc_urls": ["http://127.0.0.1:1", "http://127.0.0.1:2"]})",
         R"("ud_rpc_urls" must list exactly 3 URLs)"},
        {R"({"freename_rpc_urls": []})", R"("freename_rpc_urls" must list exactly 5 URLs)"},
        {R"({"freename_api": null})", R"("freename_api" must be a non-empty text)"},
        {R"({"naming_time_limit_ms": 0})",
         R"("naming_time_limit_ms" must be a number of milliseconds from 1 to 600000)"},
        {R"({"naming_time_limit_ms": "250"})",
         R"("naming_time_limit_ms" must be a number of milliseconds from 1 to 600000)"},
    };
    for (const auto& [text, fault] : cases) {
        const auto parsed = parse_test_endpoints(text);
        // Stops at a text that was accepted, since there would be no error to read from it.
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error(), fault) << text;
    }
}

// These tests set an environment variable, which belongs to the whole process and not to one test.
class TestEndpointVariable : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so a later test does not start with this one's endpoint
    // file.
    void TearDown() override { ::unsetenv(TEST_ENDPOINTS_VARIABLE); }

    // Writes the text to the one endpoint file of the test and returns its path; a second call
    // replaces the first text. The stream is a temporary that closes at the end of its statement,
    // so the file is complete before anyone reads it.
    std::filesystem::path write(const std::string& text) {
        const auto file = dir_.path() / "endpoints.json";
        std::ofstream(file) << text;
        return file;
    }

    TempDir dir_;
};

// Goes through the outcomes in turn: no variable, an empty one, a file that is not there and a
// file with a wrong key. Only the last two give an error in place of a state.
TEST_F(TestEndpointVariable, UnsetOrEmptyKeepsTheBuiltInTablesAndAnUnusableFileStopsWithItsName) {
    ::unsetenv(TEST_ENDPOINTS_VARIABLE);
    auto plain = state::AppState::create_from_environment();
    ASSERT_TRUE(plain);
    EXPECT_FALSE((*plain)->test_endpoints);
    ::setenv(TEST_ENDPOINTS_VARIABLE, "", 1);
    // An empty value counts as unset and is not taken as a path that cannot be opened.
    EXPECT_FALSE((*state::AppState::create_from_environment())->test_endpoints);

    // A name in the test's own directory that is never written, so opening it is sure to fail.
    const auto missing = dir_.path() / "missing.json";
    ::setenv(TEST_ENDPOINTS_VARIABLE, missing.c_str(), 1);
    auto unreadable = state::AppState::create_from_environment();
    ASSERT_FALSE(unreadable);
    // The message joins the variable, the path and the reason, so whoever started the program can
    // see which setting to correct.
    EXPECT_EQ(unreadable.error(), "NERIM_TEST_ENDPOINTS: " + missing.string() + ": No such file or directory");

    // The key lacks the final s of eth_rpc_urls. The parser's own message is kept and only gets
    // the variable and the file in front.
    const auto wrong = write(R"({"eth_rpc_url": []})");
    ::setenv(TEST_ENDPOINTS_VARIABLE, wrong.c_str(), 1);
    auto refused = state::AppState::create_from_environment();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "NERIM_TEST_ENDPOINTS: " + wrong.string() + R"(: unknown key "eth_rpc_url")");
}

// Finds a resolver by name and gives it back as its concrete type, whose endpoints the tests can
// then read. If the name belongs to another type, the cast to a reference throws std::bad_cast.
// The result refers to an object held by the state's registry, so the state must outlive it.
template <class R>
const R& resolver_of(const state::AppState& state, std::string_view name) {
    for (const auto& resolver : state.registry.resolvers())
        if (resolver->name() == name) return dynamic_cast<const R&>(*resolver);
    // There is no reference to return for an unknown name, so the helper throws and the test fails
    // with that exception.
    throw std::runtime_error("no such resolver");
}

// The file gives the DoH and hns keys but neither eth_rpc_urls nor freename_api, so those two must
// keep their defaults. Nothing is looked up here, so no server has to answer at the addresses. The
// path passed to setenv is a temporary, which is fine because setenv copies the text.
TEST_F(TestEndpointVariable, AMissingKeyKeepsItsBuiltInTable) {
    ::setenv(TEST_ENDPOINTS_VARIABLE,
             write(R"({"doh_endpoint": "http://127.0.0.1:1/dns-query",
        "hns_doh_endpoints": ["http://127.0.0.1:1/dns-query"], "hns_explorer_url": "http://127.0.0.1:1/name/",
        "hns_public_doh_endpoint": "http://127.0.0.1:1/dns-query", "hns_nameserver_port": 1})")
                 .c_str(),
             1);
    auto state = state::AppState::create_from_environment();
    ASSERT_TRUE(state) << state.error();
    // Compared with the resolver's own default list and not with a copy of it, so a change of the
    // built-in endpoints does not break this test.
    EXPECT_EQ(resolver_of<resolver::ens::EnsResolver>(**state, "ens").rpc_urls(), resolver::ens::default_rpc_urls());
    EXPECT_EQ(resolver_of<resolver::freename::FreenameResolver>(**state, "freename").api(),
              resolver::freename::DEFAULT_API);
}

// Checks that the values reach the resolvers and not just the parsed struct: the file goes through
// create_from_environment() and the endpoints are read back from the resolvers.
TEST_F(TestEndpointVariable, TheOnChainRegistriesTakeTheirChainsAndApisFromTheFile) {
    // The parser wants exactly three URLs here and five in the list below. Each has its own port,
    // so a swap between two chains or between the two systems shows up.
    const std::vector<std::string> ud{"http://127.0.0.1:1/", "http://127.0.0.1:2/", "http://127.0.0.1:3/"};
    const std::vector<std::string> fns{"http://127.0.0.1:4/", "http://127.0.0.1:5/", "http://127.0.0.1:6/",
                                       "http://127.0.0.1:7/", "http://127.0.0.1:8/"};
    ::setenv(TEST_ENDPOINTS_VARIABLE,
             write(nlohmann::json{{"doh_endpoint", "http://127.0.0.1:1/dns-query"},
                                  {"eth_rpc_urls", {"http://127.0.0.1:1/"}},
                                  {"hns_doh_endpoints", {"http://127.0.0.1:1/dns-query"}},
                                  {"hns_explorer_url", "http://127.0.0.1:1/name/"},
                                  {"hns_public_doh_endpoint", "http://127.0.0.1:1/dns-query"},
                                  {"hns_nameserver_port", 1},
                                  {"ud_rpc_urls", ud},
                                  {"ud_profile_api", "http://127.0.0.1:9"},
                                  {"freename_api", "http://127.0.0.1:10/fns"},
                                  {"freename_rpc_urls", fns}}
                       .dump())
                 .c_str(),
             1);
    auto state = state::AppState::create_from_environment();
    ASSERT_TRUE(state) << state.error();
    const auto& unstoppable = resolver_of<resolver::unstoppable::UdResolver>(**state, "ud");
    // Stops on a wrong count, because the loop below indexes both lists up to 3.
    ASSERT_EQ(unstoppable.chains().size(), 3u);
    // The place in the list decides the chain: the first URL goes to the first chain of the
    // resolver's table, and so on.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(unstoppable.chains()[i].rpc_url, ud[i]);
    EXPECT_EQ(unstoppable.profile_api(), "http://127.0.0.1:9");
    const auto& freename = resolver_of<resolver::freename::FreenameResolver>(**state, "freename");
    ASSERT_EQ(freename.chains().size(), 5u);
    // As above, the order of the file's list is the order of the resolver's chains.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(freename.chains()[i].rpc_url, fns[i]);
    EXPECT_EQ(freename.api(), "http://127.0.0.1:10/fns");
}

// A version 0 CID. The gateway paths below use it in this form, while the page's address carries
// its version 1 form: version 0 text depends on upper and lower case, which a host name does not
// preserve.
constexpr const char* CID_V0 = "QmdfTbBqBPQ7VNxZEYEj14VmRuZBkqFbiwReogJgS1zR1n";

// Builds the value an ENS resolver stores for IPFS content: two leading bytes, then the CID in
// binary and not as text. The parse result is used without a check, so the argument must be a
// valid CID.
net::Bytes ipfs_contenthash(const char* cid) {
    net::Bytes out{0xe3, 0x01};
    const net::Bytes binary = net::Cid::parse(cid)->to_bytes();
    out.insert(out.end(), binary.begin(), binary.end());
    return out;
}

// Navigation through the command table with the state the program would build: the ENS
// answer comes from the file's node, the page from its gateway after its local node was asked,
// a .com name goes to its DoH endpoint, and the page's address uses its subdomain gateway.
TEST_F(TestEndpointVariable, TheProgramsStateResolvesAndFetchesThroughThePeersTheFileNames) {
    // Gives the program an empty data directory of its own, so that nothing stored on the machine
    // can influence the result.
    TempDir data;
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    const auto registry = *net::Address::from_hex(resolver::ens::ENS_REGISTRY);
    const auto resolver_at = *net::Address::from_hex("0x2000000000000000000000000000000000000002");
    testkit::FakeEthNode node;
    // ENS takes two steps, and the node needs an answer for each: the registry names the resolver
    // contract for site.eth, and that contract holds the content hash. The address in resolver_at
    // links the two, so it must be the same in both calls.
    node.set_ens_resolver(registry, resolver::namehash("site.eth"), resolver_at);
    node.set_contenthash(resolver_at, resolver::namehash("site.eth"), ipfs_contenthash(CID_V0));
    // Three separate servers, so that the hit counts tell which peer was asked. The local node is
    // given no page on purpose: the request must reach it and then move on to the gateway.
    testkit::HttpServer gateway, local_node, doh;
    const auto cid_v1 = *net::cid_to_v1(CID_V0);
    gateway.reply("/ipfs/" + std::string(CID_V0) + "/",
                  {.body = "<title>From the test gateway</title>", .content_type = "text/html"});
    // A failure is enough here: the status shows up in the error message of the .com lookup, which
    // tells that the answer came from this server.
    doh.reply("/dns-query", {.status = 500});
    TempDir repo;
    std::ofstream(repo.path() / "config")
        << R"({"Addresses":{"Gateway":"/ip4/127.0.0.1/tcp/)" << local_node.port() << R"("}})";

    // The lists for the other naming systems point at the local servers as well, so that a lookup
    // that strays to one of them stays on this machine. The RPC lists repeat one node because
    // their lengths are fixed at three and five.
    const auto file = write(nlohmann::json{
        {"doh_endpoint", doh.url("/dns-query")},
        {"eth_rpc_urls", {node.url()}},
        {"ipfs_public_gateways", {gateway.origin()}},
        {"ipfs_repo", repo.path().string()},
        {"ipfs_subdomain_gateway", "ipfs.test.invalid"},
        {"hns_doh_endpoints", {doh.url("/dns-query")}},
        {"hns_explorer_url", doh.url("/name/")},
        {"hns_public_doh_endpoint", doh.url("/dns-query")},
        {"hns_nameserver_port", 1},
        {"ud_rpc_urls", {node.url(), node.url(), node.url()}},
        {"ud_profile_api", doh.origin()},
        {"freename_api", doh.url("/fns")},
        {"freename_rpc_urls", std::vector<std::string>(5, node.url())},
    }
                                .dump());
    ::setenv(TEST_ENDPOINTS_VARIABLE, file.c_str(), 1);
    auto created = state::AppState::create_from_environment();
    ASSERT_TRUE(created) << created.error();
    Calls calls;
    // The state moves into the command harness, so created must not be used for it after this
    // line.
    calls.state = std::move(*created);

    // One call goes through the whole chain: the node gives the content hash, the local node is
    // asked for the page and the gateway delivers it.
    const auto page = calls.call("navigate_to_domain", parse(R"({"domain":"site.eth","path":"/"})"));
    ASSERT_TRUE(page.answers.at(0).ok) << page.answers[0].value.dump();
    EXPECT_EQ(page.answers[0].value.at("title"), "From the test gateway");
    // The CID becomes the first label of the host name, in front of the subdomain gateway from the
    // file.
    EXPECT_EQ(page.answers[0].value.at("direct_url"), "https://" + cid_v1 + ".ipfs.test.invalid/");
    EXPECT_FALSE(node.calls().empty());
    // At least one hit, since the number of attempts is not part of what is checked. The title
    // above already showed that the page came from the gateway.
    EXPECT_GE(local_node.hits("/ipfs/" + std::string(CID_V0) + "/"), 1u) << "the repository's node is asked first";

    // Fetches by CID, with no name to resolve, and must use the same gateway from the file.
    const auto direct =
        calls.call("fetch_direct", parse(R"({"protocol":"ipfs","cid":")" + std::string(CID_V0) + R"(","path":"/"})"));
    ASSERT_TRUE(direct.answers.at(0).ok) << direct.answers[0].value.dump();
    // One hit from the navigation and one from this fetch: the second request went to the gateway
    // again and was not answered from a stored copy.
    EXPECT_EQ(gateway.hits("/ipfs/" + std::string(CID_V0) + "/"), 2u);

    // A .com name belongs to the dns system, so it goes to the file's DoH endpoint and not to the
    // node.
    const auto web = calls.call("navigate_to_domain", parse(R"({"domain":"shop.com","path":"/"})"));
    ASSERT_FALSE(web.answers.at(0).ok);
    EXPECT_EQ(web.answers[0].value.at("message"), "Resolution failed: DoH HTTP 500 Internal Server Error");
    // Exactly one hit over the whole test: the failed lookup was not repeated, and neither IPFS
    // request before it asked this endpoint.
    EXPECT_EQ(doh.hits("/dns-query"), 1u);
}

}  // namespace
}  // namespace nerim
