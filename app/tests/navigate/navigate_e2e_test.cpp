// Navigation end to end through the command dispatcher, every peer a real server on loopback:
// an .eth name through a JSON-RPC node to IPFS content that the loopback gateway then serves;
// an ICANN name through a DNS-over-HTTPS server to a page of a real nginx, reached under its
// own name through a CONNECT proxy; each visit read back with get_history.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/calls.hpp"
#include "content/gateway.hpp"
#include "kit/connect_proxy.hpp"
#include "kit/dns_message.hpp"
#include "kit/doh_server.hpp"
#include "kit/eth_signer.hpp"
#include "kit/fake_eth_node.hpp"
#include "kit/fake_kiv_chain.hpp"
#include "kit/hns_tree.hpp"
#include "kit/http_server.hpp"
#include "kit/nginx_server.hpp"
#include "kit/node_script.hpp"
#include "navigate_kit.hpp"
#include "net/cid.hpp"
#include "net/hex.hpp"
#include "net/http_client.hpp"
#include "resolver/contract_calls.hpp"
#include "resolver/default_registry.hpp"
#include "resolver/dns/dns.hpp"
#include "resolver/ens/ens.hpp"
#include "resolver/freename/freename.hpp"
#include "resolver/kiv/kiv.hpp"
#include "resolver/kiv/kiv_manifest.hpp"
#include "resolver/unstoppable/unstoppable.hpp"

namespace nerim::navigate_testing {
namespace {

using commands::testing::Calls;
using commands::testing::parse;
using namespace std::chrono_literals;

// The same registry address goes to the fake node and to each `EnsResolver`, so the resolver's
// calls meet the answers the node was given. The second address is what the registry names as the
// resolver contract, and content hashes are stored under it.
const net::Address ens_registry = *net::Address::from_hex("0x1000000000000000000000000000000000000001");
const net::Address ens_resolver_at = *net::Address::from_hex("0x2000000000000000000000000000000000000002");
constexpr const char* CID_V0 = "QmdfTbBqBPQ7VNxZEYEj14VmRuZBkqFbiwReogJgS1zR1n";
constexpr const char* SITE_HTML = "<html><head><title> Site on IPFS </title></head><body>hello</body></html>";

// The two leading bytes are the codec written as a varint, 0x63 + (1 << 7) = 0xe3, and the CID's
// binary form follows. The text must be a valid CID, since the parse result is dereferenced at
// once.
net::Bytes ipfs_contenthash(const char* cid) {
    net::Bytes out{0xe3, 0x01};
    const net::Bytes binary = net::Cid::parse(cid)->to_bytes();
    out.insert(out.end(), binary.begin(), binary.end());
    return out;
}

using Visits = std::vector<std::tuple<std::string, std::string, std::string>>;

// The history entries of one domain as get_history answers them: domain, path and title, sorted.
Visits visits_of(Calls& calls, const std::string& domain) {
    const auto history = calls.call("get_history", parse("{}"));
    EXPECT_TRUE(history.answers.at(0).ok);
    Visits visits;
    // The tests share the process's stores, so the history can also hold visits of other tests.
    // Filtering by domain keeps them apart, which works as long as tests that compare visits use
    // different names.
    for (const auto& entry : history.answers[0].value)
        if (entry.at("domain") == domain)
            visits.emplace_back(entry.at("domain").get<std::string>(), entry.at("path").get<std::string>(),
                                entry.at("title").get<std::string>());
    // Tuples sort by domain, then path, then title, so expected lists are written in path order
    // ("/" before "/about.html") whatever order the command answers in.
    std::sort(visits.begin(), visits.end());
    return visits;
}

// A state whose only naming system is DNS over HTTPS asking `doh`, and whose web pages are
// fetched through `proxy` from `nginx`, trusting nginx's certificate.
std::unique_ptr<state::AppState> web_over_doh(testkit::DohServer& doh, testkit::NginxServer& nginx,
                                              testkit::ConnectProxy& proxy) {
    // The state gets the servers' addresses and the certificate file's path, not the servers
    // themselves, so the caller must keep all three running for as long as it navigates.
    return state::AppState::create({std::make_shared<resolver::dns::DnsResolver>(
                                       net::HttpClient(resolver::dns::doh_client_options()), doh.endpoint())},
                                   {.http = content::http::HttpFetcher(10s, nginx.ca_file(), proxy.url())});
}

// The process's own stores and IPFS node are found through the environment once, at first use,
// so the suite points both at directories and peers of its own before any test runs.
class NavigateEndToEnd : public ::testing::Test {
protected:
    // The order of the steps matters. The IPFS server has to be running before the repo's config
    // is written, because the config carries its port, and both environment variables have to be
    // set before the gateway starts or a store is opened.
    static void SetUpTestSuite() {
        data_home = std::make_unique<TempDir>();
        ::setenv("XDG_DATA_HOME", data_home->path().c_str(), 1);
        ipfs_node = std::make_unique<testkit::HttpServer>();
        ipfs_repo = std::make_unique<TempDir>();
        // The stream is a temporary that closes at the end of this statement, so the config is
        // complete on disk before `IPFS_PATH` points at it. The gateway address is written as a
        // multiaddr, with the port taken from the running server.
        std::ofstream(ipfs_repo->path() / "config")
            << R"({"Addresses":{"Gateway":"/ip4/127.0.0.1/tcp/)" << ipfs_node->port() << R"("}})";
        ::setenv("IPFS_PATH", ipfs_repo->path().c_str(), 1);
        content::gateway::start_gateway();
    }
    // Releasing the server and the directories here ends them with the suite instead of leaving it
    // to the destruction of statics at exit, where the order against other statics is harder to
    // know.
    static void TearDownTestSuite() {
        ipfs_node.reset();
        ipfs_repo.reset();
        data_home.reset();
    }

    // A fatal failure here keeps the test body from running. The first check therefore stops a
    // test before it could write to any data directory other than the suite's own, which would
    // happen if something had opened the stores before the environment was set.
    void SetUp() override {
        ASSERT_EQ(store::app_stores().directory().value(), data_home->path() / "ai.nerim.browser");
        ASSERT_TRUE(content::gateway::gateway_port()) << "the loopback gateway did not start";
    }

    // One set serves the whole suite, because the process looks up its stores and its IPFS node
    // once. Each test registers on the shared server the replies that it needs, under the CIDs
    // that it uses.
    static inline std::unique_ptr<TempDir> data_home, ipfs_repo;
    static inline std::unique_ptr<testkit::HttpServer> ipfs_node;
};

// The lookup takes two steps on the node: the registry gives the resolver contract for the name's
// hash, and that contract gives the content hash. Both have to be set up for the same namehash.
TEST_F(NavigateEndToEnd, AnEthNameResolvesThroughItsNodeToIpfsContentServedByTheLoopbackGateway) {
    testkit::FakeEthNode node;
    node.set_ens_resolver(ens_registry, resolver::namehash("site.eth"), ens_resolver_at);
    node.set_contenthash(ens_resolver_at, resolver::namehash("site.eth"), ipfs_contenthash(CID_V0));
    const auto cid_v1 = *net::cid_to_v1(CID_V0);
    // The page is registered under both spellings of the CID, so the test does not depend on which
    // one the fetch asks the IPFS node for.
    for (const auto& cid : {std::string(CID_V0), cid_v1})
        ipfs_node->reply("/ipfs/" + cid + "/", {.body = SITE_HTML, .content_type = "text/html; charset=utf-8"});

    Calls calls;
    calls.state = state::AppState::create(
        {std::make_shared<resolver::ens::EnsResolver>(std::vector<std::string>{node.url()}, ens_registry)});

    const auto first = calls.call("navigate_to_domain", parse(R"({"domain":"site.eth","path":"/"})"));
    ASSERT_EQ(first.answers.size(), 1u);
    ASSERT_TRUE(first.answers[0].ok) << first.answers[0].value.dump();
    const auto& page = first.answers[0].value;
    // The CID stands in the host name, and host names do not keep letter case. A v0 CID is
    // case-sensitive base58 and would be damaged there, so the v1 form is expected although the
    // content hash was made from v0.
    const auto direct_url = fmt::format("http://{}.ipfs.localhost:{}/", cid_v1, *content::gateway::gateway_port());
    EXPECT_EQ(page.at("direct_url"), direct_url);
    EXPECT_EQ(page.at("title"), "Site on IPFS");
    EXPECT_EQ(page.at("system"), "ens");
    EXPECT_EQ(page.at("content_system"), "ipfs");
    EXPECT_EQ(page.at("body"), SITE_HTML);
    // Taken after the first navigation, so the count holds all the calls that resolving the name
    // cost. The second visit has to leave it unchanged.
    const auto node_calls = node.calls().size();

    // The content webview's request is answered from what the navigation fetched.
    net::HttpClient client;
    // The lambda is called in place, and its closure lives until the end of this whole statement.
    // The coroutine's references to `client` and `direct_url` therefore stay valid while
    // `block_on` runs it to completion.
    auto served = net::runtime().block_on([&]() -> net::Task<std::expected<std::string, net::HttpError>> {
        auto response = co_await client.get(direct_url);
        if (!response) co_return std::unexpected(response.error());
        co_return co_await response->body();
    }());
    ASSERT_TRUE(served) << served.error().message;
    EXPECT_EQ(*served, SITE_HTML);

    // A second visit at another path comes from the domain cache: no more calls to the node.
    ipfs_node->reply("/ipfs/" + std::string(CID_V0) + "/about.html",
                     {.body = "<title>About</title>", .content_type = "text/html"});
    ipfs_node->reply("/ipfs/" + cid_v1 + "/about.html", {.body = "<title>About</title>", .content_type = "text/html"});
    const auto second = calls.call("navigate_to_domain", parse(R"({"domain":"site.eth","path":"/about.html"})"));
    ASSERT_TRUE(second.answers.at(0).ok) << second.answers[0].value.dump();
    EXPECT_EQ(second.answers[0].value.at("title"), "About");
    EXPECT_EQ(node.calls().size(), node_calls);

    EXPECT_EQ(visits_of(calls, "site.eth"),
              (Visits{{"site.eth", "/", "Site on IPFS"}, {"site.eth", "/about.html", "About"}}));
}

// "https://shop.example.com" is only reachable through the test's proxy, which joins it to
// nginx; nginx's certificate carries the name, so the fetch verifies TLS as it would on the web.
TEST_F(NavigateEndToEnd, AnIcannNameResolvesOverDnsOverHttpsToAWebPageFetchedByItsName) {
    if (!testkit::NginxServer::available()) GTEST_SKIP() << "nginx or openssl is missing";
    // The certificate has to carry the name the page is fetched by, or TLS verification fails. The
    // DNS answer is the loopback address, but the connection is made by the proxy, which gets the
    // name and not the address.
    testkit::NginxServer nginx({{"/index.html", "<html><head><title>Shop front</title></head><body>shop</body></html>"},
                                {"/about.html", "<title>About the shop</title>"}},
                               "", {"shop.example.com"});
    testkit::ConnectProxy proxy(nginx.port());
    testkit::DohServer doh;
    // Type 1 is an A record. The later comparison of `asked()` with exactly {1} means that one
    // question was sent in all, with no second type and no repeat.
    doh.set(1, {.records = {testkit::a_record(600, {127, 0, 0, 1})}});

    Calls calls;
    calls.state = web_over_doh(doh, nginx, proxy);
    auto& log = CommandLog::get();
    // Empties the log of what earlier tests left, so the counts further down cover this test's
    // three navigations alone.
    log.take();

    const auto first = calls.call("navigate_to_domain", parse(R"({"domain":"shop.example.com","path":"/"})"));
    ASSERT_EQ(first.answers.size(), 1u);
    ASSERT_TRUE(first.answers[0].ok) << first.answers[0].value.dump();
    const auto& page = first.answers[0].value;
    EXPECT_EQ(page.at("direct_url"), "https://shop.example.com/");
    EXPECT_EQ(page.at("title"), "Shop front");
    EXPECT_EQ(page.at("system"), "dns");
    EXPECT_EQ(page.at("content_system"), "http");
    EXPECT_EQ(page.at("agent"), nullptr);
    EXPECT_TRUE(nginx.logged("HTTP/2.0 GET / 200")) << nginx.access_log();

    // Another path of the same name comes from the domain cache: the DoH server is not asked again.
    const auto second =
        calls.call("navigate_to_domain", parse(R"({"domain":"shop.example.com","path":"/about.html"})"));
    ASSERT_TRUE(second.answers.at(0).ok) << second.answers[0].value.dump();
    EXPECT_EQ(second.answers[0].value.at("direct_url"), "https://shop.example.com/about.html");
    EXPECT_EQ(second.answers[0].value.at("title"), "About the shop");
    EXPECT_EQ(second.answers[0].value.at("system"), "dns");
    EXPECT_EQ(doh.asked(), std::vector<std::uint16_t>{1});

    // A page the server does not have fails at the fetch stage, keeps the cached resolution
    // and records no visit.
    const auto missing =
        calls.call("navigate_to_domain", parse(R"({"domain":"shop.example.com","path":"/gone.html"})"));
    // The failure comes after a successful resolution, so the record still names the system and
    // the content, and the content is the resolved target without the path. Failures at the
    // resolve stage have null in both fields.
    ASSERT_FALSE(missing.answers.at(0).ok);
    const auto& error = missing.answers[0].value;
    EXPECT_EQ(error.at("stage"), "fetch");
    EXPECT_THAT(error.at("message").get<std::string>(), testing::HasSubstr("404"));
    EXPECT_EQ(error.at("system"), "dns");
    EXPECT_EQ(error.at("content"), "https://shop.example.com");
    EXPECT_EQ(doh.asked().size(), 1u);

    // Every page fetch builds its own client, and all three share the one tunnel and TLS
    // connection the first one made.
    EXPECT_EQ(proxy.targets(), std::vector<std::string>{"shop.example.com:443"});
    if (log.installed()) {
        const auto lines = log.take();
        const auto count = [&](std::string_view start) {
            return std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.starts_with(start); });
        };
        EXPECT_EQ(count(R"(Resolved shop.example.com via dns -> Http("https://shop.example.com"))"), 1)
            << testing::PrintToString(lines);
        // The check before finds the expected line once, and this one finds one "Resolved " line
        // of any kind, so together they rule out a second resolution. The two cache hits belong to
        // the second and third navigations.
        EXPECT_EQ(count("Resolved "), 1) << testing::PrintToString(lines);
        EXPECT_EQ(count("Cache hit for shop.example.com"), 2) << testing::PrintToString(lines);
        EXPECT_EQ(count("nav: domain=shop.example.com path=/about.html system=dns content_system=http render=webview "
                        "url=https://shop.example.com/about.html"),
                  1)
            << testing::PrintToString(lines);
    }
    // The path "/gone.html" is absent: the failed fetch left no entry, while both pages that
    // loaded are there with their own titles.
    EXPECT_EQ(visits_of(calls, "shop.example.com"),
              (Visits{{"shop.example.com", "/", "Shop front"}, {"shop.example.com", "/about.html", "About the shop"}}));
}

// A name typed in Unicode script is routed, asked of DNS and fetched as its ASCII form is, and a
// typed query with a space in it is sent as a browser sends it.
TEST_F(NavigateEndToEnd, ANameInUnicodeScriptWithATypedQueryLoadsAsItsAsciiFormWould) {
    if (!testkit::NginxServer::available()) GTEST_SKIP() << "nginx or openssl is missing";
    // The certificate, the DNS question and the proxy's target are all checked against this ASCII
    // form, so a name that kept its Unicode script at any of these steps would make the test fail.
    const std::string a_label = "xn--e1afmkfd.xn--p1ai";
    testkit::NginxServer nginx({{"/find", "found"}}, "", {a_label});
    testkit::ConnectProxy proxy(nginx.port());
    testkit::DohServer doh;
    doh.set(1, {.records = {testkit::a_record(600, {127, 0, 0, 1})}});

    Calls calls;
    calls.state = web_over_doh(doh, nginx, proxy);
    const auto shown = calls.call(
        "navigate_to_domain",
        nlohmann::json{{"domain", "\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444"}, {"path", "/find?q=a b"}});
    ASSERT_TRUE(shown.answers.at(0).ok) << shown.answers[0].value.dump();
    // The space becomes %20, while "?" and "=" keep their meaning as separators. The nginx log
    // below confirms that the escaped form is also what went over the wire.
    EXPECT_EQ(shown.answers[0].value.at("direct_url"), "https://" + a_label + "/find?q=a%20b");
    EXPECT_EQ(doh.asked_names(), std::vector<std::string>{a_label});
    EXPECT_EQ(proxy.targets(), std::vector<std::string>{a_label + ":443"});
    EXPECT_TRUE(nginx.logged("GET /find?q=a%20b 200")) << nginx.access_log();
}

// An .eth name that exists but cannot be shown says why, through the six naming systems as the
// program builds them: Handshake and Freename also take "eth" and have no record of the name,
// which must not turn the ENS resolver's reason into "Domain not found".
TEST_F(NavigateEndToEnd, AnEthNameThatCannotBeShownSaysWhyThroughEveryNamingSystem) {
    testkit::FakeEthNode node;
    // Both names have a resolver contract, but no content hash is set for empty.eth. It therefore
    // passes the first step of the lookup and fails at the second, unlike a name the registry does
    // not know.
    node.set_ens_resolver(ens_registry, resolver::namehash("empty.eth"), ens_resolver_at);
    node.set_ens_resolver(ens_registry, resolver::namehash("swarm.eth"), ens_resolver_at);
    // The first two bytes are a varint again, 0x64 + (1 << 7) = 0xe4, which is the codec the
    // expected message names. The resize then appends 32 filler bytes in place of a real hash, for
    // 39 bytes in total.
    net::Bytes swarm{0xe4, 0x01, 0x01, 0xfa, 0x01, 0x1b, 0x20};
    swarm.resize(swarm.size() + 32, 0xab);
    node.set_contenthash(ens_resolver_at, resolver::namehash("swarm.eth"), swarm);
    testkit::TcpPeer silent(testkit::TcpPeer::silent());
    std::string closed;
    {
        // The server is destroyed at the end of this block, so its URL is left naming a port where
        // nothing listens. Connections to it are refused at once, which is quicker than waiting
        // for a timeout.
        testkit::HttpServer gone;
        closed = gone.url("/");
    }
    // The messages are compared as prefixes. For the two transport failures the text goes on with
    // a reason that depends on how the connection failed.
    const struct {
        std::string name;
        std::string rpc_url;
        std::string message;
    } cases[] = {
        {"empty.eth", node.url(), "No content hash set for domain: empty.eth"},
        {"swarm.eth", node.url(),
         "Unsupported content type: Failed to decode contenthash: Unsupported contenthash codec: 0xe4"},
        {"down.eth", closed, "Resolution failed: Failed to get resolver: "},
        {"silent.eth", silent.url("/"), "Resolution failed: Failed to get resolver: "},
    };
    auto& log = CommandLog::get();
    for (const auto& c : cases) {
        // Every endpoint other than the Ethereum node is the closed port, so no lookup leaves the
        // machine and the other naming systems have no working service behind them.
        auto resolvers = resolver::default_resolvers({.doh_endpoint = closed,
                                                      .eth_rpc_urls = {c.rpc_url},
                                                      .hns_doh_endpoints = {closed},
                                                      .hns_explorer_url = closed,
                                                      .hns_public_doh_endpoint = closed,
                                                      .ud_rpc_urls = {closed, closed, closed},
                                                      .ud_profile_api = closed,
                                                      .freename_api = closed,
                                                      .freename_rpc_urls = std::vector<std::string>(5, closed)});
        auto rpc_options = net::EthRpcClient::http_options();
        rpc_options.total_timeout = 1500ms;  // the silent node is given up on sooner than on the web
        // The last resolver of the default list is replaced by one that knows the test's registry
        // address and has the short timeout. This relies on ENS being last in the list: in another
        // order a different naming system would be lost.
        resolvers.back() = std::make_shared<resolver::ens::EnsResolver>(std::vector<std::string>{c.rpc_url},
                                                                        ens_registry, net::HttpClient(rpc_options));
        ASSERT_EQ(resolvers.back()->name(), "ens");
        Calls calls;
        calls.state = state::AppState::create(std::move(resolvers));
        log.take();
        const auto answer =
            calls.call("navigate_to_domain", parse(fmt::format(R"({{"domain":"{}","path":"/"}})", c.name)));
        ASSERT_FALSE(answer.answers.at(0).ok) << c.name;
        const auto& error = answer.answers[0].value;
        EXPECT_EQ(error.at("stage"), "resolve") << c.name;
        EXPECT_THAT(error.at("message").get<std::string>(), testing::StartsWith(c.message)) << c.name;
        if (log.installed()) {
            const auto lines = log.take();
            // The expected line is built from the message in the answer itself, so the log and the
            // caller must be given the same reason, including the part the table leaves open.
            EXPECT_THAT(lines, testing::Contains(fmt::format("nav: {} failed at resolve: {}", c.name,
                                                             error.at("message").get<std::string>())));
        }
    }
}

// Whatever an Ethereum node answers, the navigation answers its own error record with a short
// text of ours: never a library's text, never a crash.
TEST_F(NavigateEndToEnd, ANodesMalformedAnswerIsTheNavigationsOwnError) {
    // The text nests 100,000 levels deep, far past the 256 that the expected message names. A
    // parser that recursed once per level could run out of stack here instead of returning an
    // error.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    // Each reply breaks one thing: an error message that is a number, a number too large for a
    // double (the limit is about 1.8e308), nesting that is too deep, and an id sent as a string.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"jsonrpc":"2.0","id":{id},"error":{"code":3,"message":123}})", "error message is not a text: 123"},
        {R"({"jsonrpc":"2.0","id":{id},"result":1e400})", "not JSON: number overflow parsing '1e400'"},
        {R"({"jsonrpc":"2.0","id":{id},"error":{"code":3,"message":"m","data":)" + deep + "}}",
         "not JSON: nested deeper than 256 levels"},
        {R"({"jsonrpc":"2.0","id":"{id}","result":"0x"})", "is not the request's id"},
    };
    for (const auto& [body, why] : cases) {
        testkit::FakeEthNode node;
        // Every call to the registry gets this reply. Asking the registry is the first step of the
        // lookup, which is why each message begins with "Failed to get resolver".
        node.answer_any(ens_registry, testkit::EthAnswer::replying({.body = body, .content_type = "application/json"}));
        Calls calls;
        calls.state = state::AppState::create(
            {std::make_shared<resolver::ens::EnsResolver>(std::vector<std::string>{node.url()}, ens_registry)});
        const auto answer = calls.call("navigate_to_domain", parse(R"({"domain":"deep.eth","path":"/"})"));
        // Only the first 80 characters are printed, since one of the replies is more than 200,000
        // characters long.
        ASSERT_FALSE(answer.answers.at(0).ok) << body.substr(0, 80);
        const auto& error = answer.answers[0].value;
        EXPECT_EQ(error.at("stage"), "resolve");
        EXPECT_THAT(error.at("message").get<std::string>(),
                    testing::StartsWith("Resolution failed: Failed to get resolver: invalid JSON-RPC reply: "));
        EXPECT_THAT(error.at("message").get<std::string>(), testing::HasSubstr(why));
        EXPECT_EQ(error.at("system"), nullptr);
        EXPECT_EQ(error.at("content"), nullptr);
    }
}

TEST_F(NavigateEndToEnd, FailuresRejectWithTheirOwnFormsAndClearingACacheEntryAnswersNull) {
    testkit::FakeEthNode node;
    // The registry has a resolver for other.eth and none for nobody.eth, so the second name fails
    // as unknown and not as a broken node.
    node.set_ens_resolver(ens_registry, resolver::namehash("other.eth"), ens_resolver_at);
    Calls calls;
    calls.state = state::AppState::create(
        {std::make_shared<resolver::ens::EnsResolver>(std::vector<std::string>{node.url()}, ens_registry)});

    const auto unknown = calls.call("navigate_to_domain", parse(R"({"domain":"nobody.eth","path":""})"));
    ASSERT_FALSE(unknown.answers.at(0).ok);
    // Comparing the dumped text fixes the order of the fields as well as their values, and it
    // requires the two nulls to be written out instead of being left away.
    EXPECT_EQ(
        unknown.answers[0].value.dump(),
        R"({"stage":"resolve","message":"Domain not found: No resolver set for nobody.eth","system":null,"content":null})");

    // Protocol names are matched by exact case: "ipfs" is accepted by this same command in another
    // test. The protocol is refused before the malformed CID is complained about, and the refusal
    // is a plain string, not a record with a stage.
    const auto refused = calls.call("fetch_direct", parse(R"({"protocol":"IPFS","cid":"x","path":""})"));
    ASSERT_FALSE(refused.answers.at(0).ok);
    EXPECT_EQ(refused.answers[0].value, "Unknown protocol: IPFS");

    // The name has just failed to resolve, and clearing it still succeeds, so callers need not
    // know whether an entry exists.
    const auto cleared = calls.call("clear_domain_cache", parse(R"({"domain":"nobody.eth"})"));
    ASSERT_TRUE(cleared.answers.at(0).ok);
    EXPECT_EQ(cleared.answers[0].value, nullptr);
}

// Both commands that take a path hold it to one rule before anything is resolved, fetched, logged
// or recorded: a path that climbs out of the CID's tree once decoded (wherever its escapes are,
// in either case), or that holds a NUL or a line break, is refused; any other reaches the
// content's own tree upstream as it was sent.
TEST_F(NavigateEndToEnd, BothNavigationCommandsHoldTheirPathToOneRule) {
    constexpr const char* cid = "bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi";
    const std::string other = "bafkreigh2akiscaildcqabsyg3dfr6chu3fgpregiymsck7e7aqa4s52zy";
    // Checked first because `ipfs_contenthash` dereferences the parse result without a test of its
    // own. The CID is already in v1 form, so one prefix on the IPFS server is enough here.
    ASSERT_TRUE(net::Cid::parse(cid));
    testkit::FakeEthNode node;
    node.set_ens_resolver(ens_registry, resolver::namehash("paths.eth"), ens_resolver_at);
    node.set_contenthash(ens_resolver_at, resolver::namehash("paths.eth"), ipfs_contenthash(cid));
    // The reply puts the request's target in the title, so any path under this CID has a page and
    // the accepted rows need no reply of their own.
    ipfs_node->handle_prefix(fmt::format("/ipfs/{}", cid), [](const testkit::LoggedRequest& request) {
        return testkit::Reply{.body = "<title>" + request.target + "</title>", .content_type = "text/html"};
    });
    Calls calls;
    calls.state = state::AppState::create(
        {std::make_shared<resolver::ens::EnsResolver>(std::vector<std::string>{node.url()}, ens_registry)});
    auto& log = CommandLog::get();

    const std::string refused =
        "Invalid path: it must start with \"/\" and hold no \".\" or \"..\" segment, NUL, CR or LF";
    // The rule applies to decoded segments: "/a%2f..%2fb" becomes "/a/../b" and is refused, while
    // "%2e%2ex" becomes "..x", an ordinary name. Dots after "?" are no segments and pass, but a
    // line break is refused in the query too. An empty path is accepted although it has no leading
    // slash.
    const struct {
        std::string path;
        bool shown;
    } cases[] = {
        {"/../../ipfs/" + other + "/secret.txt", false},
        {"/a/../../../x", false},
        {"/a/%2e%2e", false},
        {"/a/%2E%2E/ipfs/" + other, false},
        {"/a%2f..%2fb", false},
        {"/./a", false},
        {"/a/.", false},
        {"/a%00.html", false},
        {"/a\r\n2099-01-01T00:00:00.000000Z  INFO nerim::commands: forged", false},
        {"/a%0d%0aforged", false},
        {"/a?q=%0a", false},
        {"a.html", false},
        {"", true},
        {"/a/..b/c.d", true},
        {"/a/%2e%2ex", true},
        {"/a?next=/../x", true},
    };
    std::vector<std::string> shown;
    for (const auto& c : cases) {
        // The log is emptied and both counters are read anew for each row, so a refused path is
        // compared with the state just before it. The refused rows stand first, while the name is
        // not cached yet, so a resolution that slipped through would show as a call to the node.
        log.take();
        const auto node_calls = node.calls().size();
        const auto upstream = ipfs_node->requests().size();
        const auto navigated =
            calls.call("navigate_to_domain", nlohmann::json{{"domain", "paths.eth"}, {"path", c.path}});
        const auto direct =
            calls.call("fetch_direct", nlohmann::json{{"protocol", "ipfs"}, {"cid", cid}, {"path", c.path}});
        ASSERT_EQ(navigated.answers.size(), 1u) << c.path;
        ASSERT_EQ(direct.answers.size(), 1u) << c.path;
        if (c.shown) {
            EXPECT_TRUE(navigated.answers[0].ok) << c.path << ": " << navigated.answers[0].value.dump();
            EXPECT_TRUE(direct.answers[0].ok) << c.path << ": " << direct.answers[0].value.dump();
            shown.push_back(c.path);
            continue;
        }
        // Both commands give the same text in different forms: navigation wraps it in its error
        // record, with no system or content because nothing was resolved, and the direct fetch
        // answers the bare string.
        EXPECT_EQ(
            navigated.answers[0].value,
            (commands::Value{{"stage", "resolve"}, {"message", refused}, {"system", nullptr}, {"content", nullptr}}))
            << c.path;
        EXPECT_EQ(direct.answers[0].value, refused) << c.path;
        EXPECT_EQ(node.calls().size(), node_calls) << c.path;
        EXPECT_EQ(ipfs_node->requests().size(), upstream) << c.path;
        if (log.installed()) {
            EXPECT_EQ(log.take(), std::vector<std::string>{}) << c.path;
        }
    }
    // Both lists are in path order, so the comparison requires one visit for each accepted path
    // and none for a refused one. The direct fetches of the same paths add no visit to this
    // domain, and the empty path is recorded as it was sent.
    std::vector<std::string> recorded;
    for (const auto& visit : visits_of(calls, "paths.eth")) recorded.push_back(std::get<1>(visit));
    std::ranges::sort(shown);
    EXPECT_EQ(recorded, shown);
}

// A peer's error text reaches the log as part of its one line: the line breaks and terminal
// codes it holds are written as escapes.
TEST_F(NavigateEndToEnd, APeersErrorTextCannotWriteALineOfItsOwn) {
    auto& captured = testkit::CapturedLog::get();
    if (!captured.installed()) GTEST_SKIP() << "another logging front is installed";
    testkit::FakeEthNode node;
    // The text holds a real line feed and a real ESC byte; the bracket ends the hex escape, so
    // "[31m" is plain text after it. Written out raw, the part from "FAKE" on would look like a
    // log entry of its own.
    node.answer_any(ens_registry, testkit::EthAnswer::failing(3, "evil\nFAKE 2099 INFO injected\x1b[31m"));
    Calls calls;
    calls.state = state::AppState::create(
        {std::make_shared<resolver::ens::EnsResolver>(std::vector<std::string>{node.url()}, ens_registry)});
    captured.take();

    const auto answer = calls.call("navigate_to_domain", parse(R"({"domain":"evil.eth","path":"/"})"));
    ASSERT_FALSE(answer.answers.at(0).ok);
    const auto lines = captured.take();
    // One line has to match both the start and the end, so the whole text stayed together. The
    // doubled backslashes stand for the visible characters of an escape, not for the control
    // bytes.
    EXPECT_THAT(lines, testing::Contains(testing::AllOf(
                           testing::StartsWith("INFO nerim::content::navigate: nav: evil.eth failed at resolve: "),
                           testing::EndsWith("evil\\nFAKE 2099 INFO injected\\x1b[31m"))))
        << testing::PrintToString(lines);
    // The captured text could still hold a stray copy elsewhere, so every line is checked for a
    // forged start and for the raw ESC byte.
    for (const auto& line : lines) {
        EXPECT_FALSE(line.starts_with("FAKE")) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
}

// Handshake names as a user types them: a HIP-5 name on a local EVM (the registry at the
// address the browser knows), a name answered by Handshake DNS over HTTPS, a name the DoH
// service does not know at all, and one only the nsd tree below the explorer knows.
TEST_F(NavigateEndToEnd, HandshakeNamesShowTheirPagesThroughHip5DohAndTheWalk) {
    if (!testkit::NsdTree::available()) GTEST_SKIP() << "nsd is not installed";
    constexpr const char* app_cid = "QmPZ9gcCEpqKTo6aq61g2nXGUhM4iCL3ewB6LDXZCtioEB";
    constexpr const char* blog_cid = "QmNLei78zWmzUdbeRB3CiUfAizWUrbeeZh5K1rhAQKCh51";
    constexpr const char* deep_cid = "QmUNLLsPACCz1vLxQVkXqqLX5R1X345qqfHbsf67hvA3Nn";
    for (const auto& [cid, title] :
         {std::pair{app_cid, "App"}, std::pair{blog_cid, "Blog"}, std::pair{deep_cid, "Deep"}})
        for (const auto& form : {std::string(cid), *net::cid_to_v1(cid)})
            ipfs_node->reply("/ipfs/" + form + "/", {.body = fmt::format("<title>{} on Handshake</title>", title),
                                                     .content_type = "text/html"});
    // The local chain gets app.hns with its content hash in hex. The other names are left out of
    // it, so they have to be answered by the DoH server or by the tree.
    const nlohmann::json names =
        nlohmann::json::array({{{"name", "app.hns"}, {"contenthash", net::to_hex(ipfs_contenthash(app_cid))}}});
    testkit::NodeScript chain({NERIM_SOURCE_DIR "/tests/evm/hip5_chain.mjs", names.dump()});
    const auto evm = chain.ready();
    ASSERT_TRUE(evm.is_object()) << "the local chain did not start (is `npm ci` done?)";
    testkit::HnsTree tree(std::string("deep TXT \"dnslink=/ipfs/") + deep_cid + "\"\n");
    testkit::DohServer hns_doh;
    // Type 16 is TXT, and a "dnslink=/ipfs/" record is how a DNS name points at IPFS content. The
    // name therefore leads to its page without any web server of its own.
    hns_doh.set("blog.walk", 16,
                {.records = {{16, 300, testkit::txt_rr("", {std::string("dnslink=/ipfs/") + blog_cid}).rdata}}});
    // The codes decide what happens next. Code 3 (NXDOMAIN) says that the name does not exist,
    // while code 2 (SERVFAIL) says that the service could not answer, so deep.sub.walk is asked
    // once more and then looked up through the tree.
    hns_doh.set("ghost.walk", 16, {.rcode = 3, .records = {}});
    hns_doh.set("deep.sub.walk", 16, {.rcode = 2, .records = {}});

    // Each endpoint is pointed at a local peer, since one left at its default could send a
    // question out of the machine. The nameserver port is set to the one nsd listens on.
    resolver::ResolverEndpoints endpoints;
    endpoints.doh_endpoint = tree.explorer.server.url("/dns-query");
    endpoints.eth_rpc_urls = {evm["url"].get<std::string>()};
    endpoints.hns_doh_endpoints = {hns_doh.endpoint()};
    endpoints.hns_explorer_url = tree.explorer.name_url();
    endpoints.hns_public_doh_endpoint = tree.public_doh.endpoint();
    endpoints.hns_nameserver_port = static_cast<std::uint16_t>(tree.port());
    // The names fall through to Freename, whose API here knows none of them.
    endpoints.ud_rpc_urls = std::vector<std::string>(3, evm["url"].get<std::string>());
    endpoints.ud_profile_api = tree.explorer.server.origin();
    endpoints.freename_api = tree.explorer.server.url("/fns");
    // The list has five entries that all name the same local chain, so every Freename lookup stays
    // on it. The names here are not registered there for Freename.
    endpoints.freename_rpc_urls = std::vector<std::string>(5, evm["url"].get<std::string>());
    Calls calls;
    calls.state = state::AppState::create(resolver::default_resolvers(endpoints));
    const auto navigate = [&](const std::string& domain) {
        return calls.call("navigate_to_domain", parse(nlohmann::json{{"domain", domain}, {"path", "/"}}.dump()))
            .answers.at(0);
    };

    for (const auto& [domain, title] :
         {std::pair{"app.hns", "App on Handshake"}, std::pair{"blog.walk", "Blog on Handshake"}}) {
        const auto page = navigate(domain);
        ASSERT_TRUE(page.ok) << domain << ": " << page.value.dump();
        EXPECT_EQ(page.value.at("title"), title);
        EXPECT_EQ(page.value.at("system"), "hns");
        EXPECT_EQ(page.value.at("content_system"), "ipfs");
    }
    const auto ghost = navigate("ghost.walk");
    ASSERT_FALSE(ghost.ok);
    EXPECT_EQ(ghost.value.at("message"), "Domain not found: ghost.walk");
    const auto forced = navigate("hns://ghost.walk");
    ASSERT_FALSE(forced.ok);
    EXPECT_EQ(forced.value.at("message"), "Domain not found: ghost.walk (HNS NXDOMAIN)");

    const auto deep = navigate("deep.sub.walk");
    ASSERT_TRUE(deep.ok) << deep.value.dump();
    EXPECT_EQ(deep.value.at("title"), "Deep on Handshake");
    EXPECT_EQ(deep.value.at("system"), "hns");
    // The terms follow the five navigations in order: one request for each of the first four and
    // two for deep.sub.walk, six in all. A lookup that asked once more or once less breaks the
    // sum.
    EXPECT_EQ(hns_doh.server.hits("/dns-query"), 1u + 1u + 1u + 1u + 2u) << "the SERVFAIL was retried once";
}

// kiv names through the real resolver and a loopback node holding the registry and records: a
// content hash shown from IPFS, a signed manifest answered as a verified agent card, and a
// name the registry does not know, with and without the scheme prefix.
TEST_F(NavigateEndToEnd, KivNamesShowTheirContentOrTheirAgentCard) {
    // This one key ties the card together: its address is the owner in the manifest and the owner
    // in the registry, and it signs the manifest. A card counts as verified when these agree, so
    // changing one of them means changing the others.
    const auto owner_key = testkit::ganache_key(1);
    const auto owner = testkit::address_of_key(owner_key);
    nlohmann::json manifest{{"kiv", "3.0"},
                            {"name", "Helper"},
                            {"owner", owner.checksummed()},
                            {"endpoints",
                             {{{"protocol", "mcp"}, {"url", "http://127.0.0.1:9/mcp"}},
                              {{"protocol", "a2a"}, {"url", "http://127.0.0.1:9/a2a"}}}}};
    // The right side of an assignment is evaluated first, so the text that is signed does not
    // contain the signature field yet. Any field changed after this line would no longer match the
    // signature.
    manifest["signature"] = testkit::sign_personal_message(owner_key, resolver::kiv::canonical_manifest_text(manifest));
    testkit::FakeKivChain chain;
    chain.add(resolver::namehash("site.kiv"), {.owner = owner, .contenthash = ipfs_contenthash(CID_V0)});
    // The manifest travels inside the record as a data URL, so no server has to host it. This name
    // has no content hash, and site.kiv has no manifest, so each takes its own way through the
    // resolver.
    chain.add(resolver::namehash("helper.kiv"),
              {.owner = owner, .manifest = "data:application/json," + manifest.dump()});
    for (const auto& cid : {std::string(CID_V0), *net::cid_to_v1(CID_V0)})
        ipfs_node->reply("/ipfs/" + cid + "/", {.body = SITE_HTML, .content_type = "text/html; charset=utf-8"});

    Calls calls;
    // The registry address has to come from the fake chain, since the resolver would otherwise ask
    // a contract for which the node holds no records.
    calls.state = state::AppState::create({std::make_shared<resolver::kiv::KivResolver>(
        resolver::kiv::KivSettings{.rpc_urls = {chain.url()}, .registry_address = chain.registry().checksummed()})});
    auto navigate = [&](std::string_view domain) {
        auto outcome = calls.call("navigate_to_domain", parse(fmt::format(R"({{"domain":"{}","path":"/"}})", domain)));
        EXPECT_EQ(outcome.answers.size(), 1u);
        return outcome.answers.at(0);
    };

    const auto site = navigate("site.kiv");
    ASSERT_TRUE(site.ok) << site.value.dump();
    EXPECT_EQ(site.value.at("title"), "Site on IPFS");
    EXPECT_EQ(site.value.at("system"), "kiv");
    EXPECT_EQ(site.value.at("content_system"), "ipfs");

    const auto helper = navigate("helper.kiv");
    ASSERT_TRUE(helper.ok) << helper.value.dump();
    EXPECT_EQ(helper.value.at("content_system"), "agent");
    const auto& agent = helper.value.at("agent");
    EXPECT_EQ(agent.at("manifest_status"), "verified");
    EXPECT_EQ(agent.at("verified"), true);
    EXPECT_EQ(agent.at("name"), "Helper");
    // The comparison of the dumped text also fixes the order of the endpoints and of their fields,
    // which must stay as the manifest lists them.
    EXPECT_EQ(
        agent.at("endpoints").dump(),
        R"([{"protocol":"mcp","url":"http://127.0.0.1:9/mcp"},{"protocol":"a2a","url":"http://127.0.0.1:9/a2a"}])");

    // The owner's own reason, whether the registry routed the name or the prefix forced it.
    const auto nobody = navigate("nobody.kiv");
    ASSERT_FALSE(nobody.ok);
    EXPECT_EQ(nobody.value.at("message"), "Domain not found: nobody.kiv is not registered on the kiv registry");
    const auto forced = navigate("kiv://nobody.kiv");
    ASSERT_FALSE(forced.ok);
    EXPECT_EQ(forced.value.at("message"), "Domain not found: nobody.kiv is not registered on the kiv registry");
}

// Names of the two on-chain registries through the registry with the program's routes, every
// endpoint on loopback: Unstoppable's chains on a JSON-RPC node, Freename's on ganache, both
// APIs on one HTTP server, the pages on the IPFS node and a web server.
TEST_F(NavigateEndToEnd, UnstoppableAndFreenameNamesShowTheirPages) {
    constexpr const char* site_cid = "QmRAQB6YaCyidP37UdDnjFY5vQuiBrcqdyoW1CuDgwxkD4";
    constexpr const char* cafe_cid = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";
    constexpr const char* shop_cid = "QmT78zSuBmuS4z925WZfrqQ1qHaJ56DQaTfyMUF7F8ff5o";
    for (const auto& [cid, title] :
         {std::pair{site_cid, "Site on a chain"}, {cafe_cid, "Cafe"}, {shop_cid, "Shop on a chain"}})
        for (const auto& form : {std::string(cid), *net::cid_to_v1(cid)})
            ipfs_node->reply("/ipfs/" + form + "/",
                             {.body = fmt::format("<title>{}</title>", title), .content_type = "text/html"});

    // Only shop.token is placed on this chain. The API has no reply for it, so its page can be
    // reached through the contract alone.
    testkit::NodeScript ganache(
        {NERIM_SOURCE_DIR "/tests/evm/naming_chain.mjs",
         nlohmann::json{{"fns",
                         {{resolver::freename::FNS_CONTRACT,
                           {{{"label", "shop"}, {"rest", "token"}, {"records", {{"token.IPFS.0", shop_cid}}}}}}}}}
             .dump()});
    const auto chain = ganache.ready();
    ASSERT_TRUE(chain.is_object()) << "the local chain did not start (is `npm ci` done?)";

    testkit::FakeEthNode node;
    const auto polygon_reader = *net::Address::from_hex(resolver::unstoppable::ud_chains()[0].proxy_reader);
    // The contract answers with one value for each key asked, in the same order, so the list must
    // be as long as `RECORD_KEYS`. Just the first key has a value, the CID; the rest are empty, as
    // for records that were not set.
    std::vector<std::string> values(resolver::unstoppable::RECORD_KEYS.size());
    values[0] = site_cid;
    // The answer is tied to the exact call data, so the resolver must ask for the same keys in the
    // same order and for the token id of site.x. Any other call to this contract, such as one for
    // pay.wif, does not get this record.
    node.answer(polygon_reader,
                net::abi::encode_call(
                    "getData(string[],uint256)",
                    {net::abi::string_array(resolver::unstoppable::to_string_vec(resolver::unstoppable::RECORD_KEYS)),
                     net::abi::uint256(resolver::unstoppable::ud_token_id("site.x"))}),
                testkit::EthAnswer::returning(testkit::abi_record_data(polygon_reader, ens_resolver_at, values)));

    testkit::HttpServer web, apis;
    web.reply("/pay", {.body = "<title>Pay</title>", .content_type = "text/html"});
    // This name has no record on the node, so it depends on the profile API. The record found
    // there is a redirect to a web page, which makes the content system "http" instead of "ipfs".
    apis.reply("/profile/public/pay.wif",
               {.body = fmt::format(R"({{"records":{{"browser.redirect_url":"{}"}}}})", web.url("/pay"))});
    apis.reply(
        "/fns/cafe.hodl",
        {.body = fmt::format(
             R"({{"data":{{"name":"cafe.hodl","network":"polygon","records":[{{"key":"token.IPFS.0","value":"{}"}}]}}}})",
             cafe_cid)});

    // Freename's budget is one that a loaded machine's ganache keeps.
    const net::HttpClient rpc_http(net::EthRpcClient::http_options());
    Calls calls;
    // The resolvers take five and three node URLs, and each list repeats one local address. The
    // two API settings differ in form: Freename gets the full "/fns" path, while Unstoppable gets
    // the bare origin and adds "/profile/public/" itself.
    calls.state =
        state::AppState::create({std::make_shared<resolver::freename::FreenameResolver>(
                                     apis.url("/fns"), std::vector<std::string>(5, chain["url"].get<std::string>()),
                                     net::HttpClient(resolver::freename::api_client_options()), rpc_http, 20s),
                                 std::make_shared<resolver::unstoppable::UdResolver>(
                                     std::vector<std::string>(3, node.url()), apis.origin(), rpc_http)});

    // Each row takes a different way: the Unstoppable contract, its profile API, the Freename API
    // and the Freename contract. IPFS pages are expected at the loopback gateway, while pay.wif
    // keeps the address from its record, to which the path "/" adds nothing.
    const struct {
        const char* domain;
        const char* title;
        const char* system;
        const char* content_system;
        std::string direct_url;
    } cases[] = {
        {"site.x", "Site on a chain", "ud", "ipfs",
         fmt::format("http://{}.ipfs.localhost:{}/", *net::cid_to_v1(site_cid), *content::gateway::gateway_port())},
        {"pay.wif", "Pay", "ud", "http", web.url("/pay")},
        {"cafe.hodl", "Cafe", "freename", "ipfs",
         fmt::format("http://{}.ipfs.localhost:{}/", *net::cid_to_v1(cafe_cid), *content::gateway::gateway_port())},
        {"shop.token", "Shop on a chain", "freename", "ipfs",
         fmt::format("http://{}.ipfs.localhost:{}/", *net::cid_to_v1(shop_cid), *content::gateway::gateway_port())},
    };
    for (const auto& c : cases) {
        const auto shown =
            calls.call("navigate_to_domain", parse(fmt::format(R"({{"domain":"{}","path":"/"}})", c.domain)));
        ASSERT_EQ(shown.answers.size(), 1u);
        ASSERT_TRUE(shown.answers[0].ok) << c.domain << ": " << shown.answers[0].value.dump();
        const auto& page = shown.answers[0].value;
        EXPECT_EQ(page.at("title"), c.title) << c.domain;
        EXPECT_EQ(page.at("system"), c.system) << c.domain;
        EXPECT_EQ(page.at("content_system"), c.content_system) << c.domain;
        EXPECT_EQ(page.at("direct_url"), c.direct_url) << c.domain;
    }
    // A count of one shows that the API was asked even though it knows nothing of the name, and
    // that its failure led on to the chain without a second request.
    EXPECT_EQ(apis.hits("/fns/shop.token"), 1u) << "the API was asked before the chains";
}

}  // namespace
}  // namespace nerim::navigate_testing
