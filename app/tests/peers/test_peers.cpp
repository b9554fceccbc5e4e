// nerim_test_peers: every server the whole browser needs to browse without the internet, on
// loopback, for the browsing test that drives the real program.
//
//   nerim_test_peers <endpoint-file>
//
// It writes the endpoint file for NERIM_TEST_ENDPOINTS, prints the same JSON on one line of
// standard output once every peer is ready, and stops them all when its standard input
// closes (or on SIGTERM / SIGINT). What the names show:
//
//   shop.com     DNS over HTTPS answers an address; nginx serves the page over HTTPS through
//                the CONNECT proxy; the page is green (#00c853). Every other .com name has an
//                address too, but nowhere.com: NXDOMAIN. Its page /links.html, green too, holds
//                two links of 400 x 150 px at its top left, one under the other: a red (#ff1744)
//                one to https://shop.com/ and a grey-blue (#37474f) one to /file.zip, a file the
//                browser cannot show (application/zip); /report.txt is text sent as an attachment.
//   site.eth     the ENS node answers an IPFS content hash; the local IPFS node's gateway
//                serves the page; blue (#2962ff).
//   blog.eth     the ENS node answers an IPNS content hash; the node's gateway serves
//                "/ipns/<name>/"; orange (#ff6d00), shown in the sandboxed frame.
//   pushy.eth    like blog.eth, shown in the sandboxed frame: a page that asks for new tabs at
//                load (a message to the shell and its own window.open), from a timer and when
//                the shell asks it to find a text (the same two ways again), and a
//                grey-blue (#37474f) page with a red (#ff1744) block at its top left, 400 x 150
//                px, a link to https://shop.com/ with target "_blank".
//   evil.eth     the ENS registry answers a JSON-RPC error whose message holds a line break
//                and a terminal code: "evil\nFAKE 2099 INFO injected\x1b[31m".
//   nowhere.eth  no resolver in the ENS registry, and the Freename API does not know it either:
//                "Domain not found".
//   empty.eth    a resolver without a content hash: "No content hash set for domain".
//   swarm.eth    a content hash of a codec the browser does not show (Swarm): "Unsupported
//                content type".
//   app.hns      the HIP-5 registry of "hns" (on the same Ethereum node) answers an IPFS content
//                hash; purple (#aa00ff).
//   blog.walk    the Handshake DoH server answers a DNSLink TXT record; teal (#00bfa5).
//   deep.sub.walk  the Handshake DoH server answers SERVFAIL; the referral walk finds its TXT
//                record on the nsd servers below the test explorer; yellow (#ffd600).
//   site.kiv     the kiv registry's node answers an IPFS content hash; the local IPFS node's
//                gateway serves the page; pink (#c51162).
//   helper.kiv   its records name a manifest that nginx serves over HTTPS, signed by the name's
//                owner: a verified agent card.
//   nobody.kiv   not registered on the kiv registry.
//   site.x       Unstoppable Domains: the ProxyReader on the first chain answers an IPFS hash;
//                the node's gateway serves the page; pink (#c51162).
//   shop.token   Freename: the API knows no name (404), so the registry contract is asked on
//                its five chains, which answer an IPFS hash; cyan (#00b8d4).
// The Unstoppable and Freename contracts answer every other name as theirs do for a name they
// do not hold: no owner and empty records.
//   badge.nerim.ai  the agent badge service, on nginx behind the proxy: every badge is a square
//                of amber (#ffab00).
// kiv names are added in one place (add_kiv_names); their records can name the loopback peers.
// Every page shows the word "needle" at its top left.
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/connect_proxy.hpp"
#include "kit/dns_message.hpp"
#include "kit/doh_server.hpp"
#include "kit/eth_signer.hpp"
#include "kit/fake_eth_node.hpp"
#include "kit/fake_kiv_chain.hpp"
#include "kit/hns_tree.hpp"
#include "kit/http_server.hpp"
#include "kit/nginx_server.hpp"
#include "net/cid.hpp"
#include "resolver/contenthash.hpp"
#include "resolver/contract_calls.hpp"
#include "resolver/ens/ens.hpp"
#include "resolver/freename/freename.hpp"
#include "resolver/handshake/handshake.hpp"
#include "resolver/handshake/hip5.hpp"
#include "resolver/kiv/kiv_manifest.hpp"
#include "resolver/unstoppable/unstoppable.hpp"

namespace {

using namespace nerim;

constexpr const char* WEB_NAME = "shop.com";
constexpr const char* BADGE_HOST = "badge.nerim.ai";
// Every agent badge, whatever its label: an amber square.
constexpr const char* BADGE_CONFIG =
    "location /api/badge/ { default_type image/svg+xml; return 200 '<svg xmlns=\"http://www.w3.org/2000/svg\" "
    "width=\"64\" height=\"64\"><rect width=\"64\" height=\"64\" fill=\"#ffab00\"/></svg>'; }";
constexpr const char* LINKS_PAGE = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>Links</title>
<style>html,body{margin:0;height:100%;background:#00c853}
a{display:block;width:400px;height:150px;background:#ff1744}a+a{background:#37474f}</style></head>
<body><a href="https://shop.com/"></a><a href="/file.zip"></a></body></html>)HTML";
// Files the browser does not show: an archive, and text its server says to save.
constexpr const char* FILE_CONFIG =
    "location = /file.zip { default_type application/zip; } "
    "location = /report.txt { default_type text/plain; "
    "add_header Content-Disposition 'attachment; filename=report.txt'; }";
constexpr const char* IPFS_NAME = "site.eth";
constexpr const char* IPNS_NAME = "blog.eth";
constexpr const char* SITE_CID = "QmdfTbBqBPQ7VNxZEYEj14VmRuZBkqFbiwReogJgS1zR1n";
constexpr const char* HIP5_CID = "QmPZ9gcCEpqKTo6aq61g2nXGUhM4iCL3ewB6LDXZCtioEB";
constexpr const char* DOH_CID = "QmNLei78zWmzUdbeRB3CiUfAizWUrbeeZh5K1rhAQKCh51";
constexpr const char* WALK_CID = "QmUNLLsPACCz1vLxQVkXqqLX5R1X345qqfHbsf67hvA3Nn";
constexpr const char* BLOG_KEY = "k51qzi5uqu5dlvj2baxnqndepeb86cbk3ng7n3i46uzyxzyqj2xjonzllnv0v8";
constexpr const char* PUSHY_KEY = "k51qzi5uqu5dlvj2baxnqndepeb86cbk3ng7n3i46uzyxzyqj2xjonzllnv0v9";
constexpr const char* PUSHY_PAGE = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>Pushy</title>
<style>html,body{margin:0;height:100%;background:#37474f}
a{display:block;width:400px;height:150px;background:#ff1744}</style></head>
<body><a href="https://shop.com/" target="_blank"></a>
<script>
  parent.postMessage({ type: 'nerim-open-url', url: 'https://shop.com/?message-at-load' }, '*');
  window.open('https://shop.com/?open-at-load');
  setTimeout(() => parent.postMessage({ type: 'nerim-open-url', url: 'https://shop.com/?timer' }, '*'), 300);
  addEventListener('message', (e) => {
    if (e.data?.type !== 'nerim-find') return;
    window.open('https://shop.com/?open-on-find');
    parent.postMessage({ type: 'nerim-open-url', url: 'https://shop.com/?message-on-find' }, '*');
  });
</script></body></html>)HTML";
constexpr const char* KIV_SITE_CID = "QmRAQB6YaCyidP37UdDnjFY5vQuiBrcqdyoW1CuDgwxkD4";
constexpr const char* UD_NAME = "site.x";
constexpr const char* UD_CID = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";
constexpr const char* FREENAME_NAME = "shop.token";
constexpr const char* FREENAME_CID = "QmT78zSuBmuS4z925WZfrqQ1qHaJ56DQaTfyMUF7F8ff5o";

// Each page holds one word at its top left, for find in page; the rest is its colour.
std::string page(const char* title, const char* colour) {
    return std::string("<!doctype html><html><head><meta charset=\"utf-8\"><title>") + title +
           "</title><style>html,body{margin:0;height:100%;background:" + colour +
           "}p{position:absolute;left:24px;top:24px;margin:0;font:bold 28px sans-serif;color:#000}</style></head>"
           "<body><p>needle</p></body></html>";
}

// EIP-1577: the codec's varint, then the CID's bytes.
net::Bytes contenthash(std::initializer_list<std::uint8_t> codec, const char* cid) {
    net::Bytes out(codec);
    const net::Bytes binary = net::Cid::parse(cid)->to_bytes();
    out.insert(out.end(), binary.begin(), binary.end());
    return out;
}

// The IPNS name as the browser will ask the gateways for it.
std::string ipns_name_of(const net::Bytes& hash) {
    const auto target = resolver::decode_contenthash(hash);
    return std::get<resolver::IpnsPath>(*target).name;
}

// The manifest of helper.kiv, signed by the name's owner (ganache's test account 1).
std::string helper_manifest() {
    const auto key = testkit::ganache_key(1);
    nlohmann::json manifest{
        {"kiv", "3.0"},
        {"name", "Helper"},
        {"description", "An agent of the browsing test"},
        {"owner", testkit::address_of_key(key).checksummed()},
        {"endpoints",
         {{{"protocol", "mcp"}, {"url", "http://127.0.0.1:9/mcp"}},
          {{"protocol", "a2a"}, {"url", "http://127.0.0.1:9/a2a"}}}},
    };
    manifest["signature"] = testkit::sign_personal_message(key, resolver::kiv::canonical_manifest_text(manifest));
    return manifest.dump();
}

// The kiv names the browsing tests know; a name not added here is not registered.
void add_kiv_names(testkit::FakeKivChain& chain, const testkit::NginxServer& nginx) {
    const auto owner = testkit::address_of_key(testkit::ganache_key(1));
    chain.add(resolver::namehash("site.kiv"), {.owner = owner, .contenthash = contenthash({0xe3, 0x01}, KIV_SITE_CID)});
    chain.add(resolver::namehash("helper.kiv"), {.owner = owner, .manifest = nginx.url("/helper.json")});
}

volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int) { stop_requested = 1; }

// Until standard input closes or a stop signal arrives.
void wait_for_the_end() {
    std::signal(SIGTERM, request_stop);
    std::signal(SIGINT, request_stop);
    pollfd input{STDIN_FILENO, POLLIN, 0};
    char buffer[256];
    while (!stop_requested) {
        if (::poll(&input, 1, 200) <= 0) continue;
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: nerim_test_peers <endpoint-file>\n");
        return 2;
    }
    const std::filesystem::path endpoint_file = argv[1];

    testkit::NginxServer nginx({{"/index.html", page("Shop", "#00c853")},
                                {"/links.html", LINKS_PAGE},
                                {"/file.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0')},
                                {"/report.txt", "A report.\n"},
                                {"/helper.json", helper_manifest()}},
                               std::string("default_type text/html; ") + BADGE_CONFIG + " " + FILE_CONFIG,
                               {WEB_NAME, BADGE_HOST});
    testkit::ConnectProxy proxy(nginx.port());
    testkit::DohServer doh;
    doh.set(1, {.records = {testkit::a_record(300, {127, 0, 0, 1})}});
    for (const std::uint16_t type : {1, 28}) doh.set("nowhere.com", type, {.rcode = 3, .records = {}});

    // The user's own IPFS node: its gateway serves the pages, its RPC API knows no names.
    testkit::HttpServer node;
    for (const auto& [cid, title, colour] : {std::tuple{SITE_CID, "Site on IPFS", "#2962ff"},
                                             {KIV_SITE_CID, "Site on kiv", "#c51162"},
                                             {UD_CID, "Unstoppable site", "#c51162"},
                                             {FREENAME_CID, "Freename shop", "#00b8d4"}})
        for (const auto& form : {std::string(cid), *net::cid_to_v1(cid)})
            node.reply("/ipfs/" + form + "/", {.body = page(title, colour), .content_type = "text/html"});
    const auto blog_hash = contenthash({0xe5, 0x01}, BLOG_KEY);
    node.reply("/ipns/" + ipns_name_of(blog_hash) + "/",
               {.body = page("Blog on IPNS", "#ff6d00"), .content_type = "text/html; charset=utf-8"});
    const auto pushy_hash = contenthash({0xe5, 0x01}, PUSHY_KEY);
    node.reply("/ipns/" + ipns_name_of(pushy_hash) + "/",
               {.body = PUSHY_PAGE, .content_type = "text/html; charset=utf-8"});
    const auto repo = endpoint_file.parent_path() / "ipfs-repo";
    std::filesystem::create_directories(repo);
    const auto address = "/ip4/127.0.0.1/tcp/" + std::to_string(node.port());
    std::ofstream(repo / "config") << nlohmann::json{{"Addresses", {{"Gateway", address}, {"API", address}}}}.dump();

    // Handshake: pages on the IPFS node, a Handshake DoH server, the nsd tree below the explorer.
    for (const auto& [cid, title, colour] :
         {std::tuple{HIP5_CID, "App on Handshake", "#aa00ff"}, std::tuple{DOH_CID, "Blog on Handshake", "#00bfa5"},
          std::tuple{WALK_CID, "Deep on Handshake", "#ffd600"}})
        for (const auto& form : {std::string(cid), *net::cid_to_v1(cid)})
            node.reply("/ipfs/" + form + "/", {.body = page(title, colour), .content_type = "text/html"});
    testkit::HnsTree hns_tree(std::string("deep TXT \"dnslink=/ipfs/") + WALK_CID + "\"\n");
    // Like a real Handshake resolver, it knows no other names: .eth names falling through to
    // "hns" end there as not found.
    testkit::DohServer hns_doh;
    for (const std::uint16_t type : {16, 1, 28, 5}) hns_doh.set(type, {.rcode = 3, .records = {}});
    hns_doh.set("blog.walk", 16,
                {.records = {{16, 300, testkit::txt_rr("", {std::string("dnslink=/ipfs/") + DOH_CID}).rdata}}});
    hns_doh.set("deep.sub.walk", 16, {.rcode = 2, .records = {}});

    testkit::FakeEthNode eth;
    const auto registry = *net::Address::from_hex(resolver::ens::ENS_REGISTRY);
    const auto resolver_at = *net::Address::from_hex("0x2000000000000000000000000000000000000002");
    eth.set_ens_resolver(registry, resolver::namehash(IPFS_NAME), resolver_at);
    eth.set_contenthash(resolver_at, resolver::namehash(IPFS_NAME), contenthash({0xe3, 0x01}, SITE_CID));
    eth.set_ens_resolver(registry, resolver::namehash(IPNS_NAME), resolver_at);
    eth.set_contenthash(resolver_at, resolver::namehash(IPNS_NAME), blog_hash);
    eth.set_ens_resolver(registry, resolver::namehash("pushy.eth"), resolver_at);
    eth.set_contenthash(resolver_at, resolver::namehash("pushy.eth"), pushy_hash);
    eth.answer(registry,
               net::abi::encode_call("resolver(bytes32)", {net::abi::bytes32(resolver::namehash("evil.eth"))}),
               testkit::EthAnswer::failing(3, "evil\nFAKE 2099 INFO injected\x1b[31m"));
    eth.set_ens_resolver(registry, resolver::namehash("empty.eth"), resolver_at);
    eth.set_ens_resolver(registry, resolver::namehash("swarm.eth"), resolver_at);
    net::Bytes swarm_hash{0xe4, 0x01, 0x01, 0xfa, 0x01, 0x1b, 0x20};
    swarm_hash.resize(swarm_hash.size() + 32, 0xab);
    eth.set_contenthash(resolver_at, resolver::namehash("swarm.eth"), swarm_hash);

    const auto hns_registry = *net::Address::from_hex(resolver::handshake::HNS_REGISTRY);
    const auto hip5_resolver = *net::Address::from_hex("0x3000000000000000000000000000000000000003");
    const auto app_node = resolver::namehash("app.hns");
    eth.set_ens_resolver(hns_registry, app_node, hip5_resolver);
    eth.set_contenthash(hip5_resolver, app_node, contenthash({0xe3, 0x01}, HIP5_CID));
    const net::EthRpcClient rpc(eth.url(), net::HttpClient());
    const auto app_name_hash = net::keccak256(net::ByteView(resolver::hip5::encode_dns_name("app.hns")));
    eth.answer(hip5_resolver, resolver::build_dns_record_call(rpc, hip5_resolver, app_node, app_name_hash, 16).data,
               testkit::EthAnswer::returning(testkit::abi_bytes({})));

    testkit::FakeKivChain kiv;
    add_kiv_names(kiv, nginx);

    // The Unstoppable and Freename registries on the same node, at their own addresses.
    namespace abi = net::abi;
    for (const auto& chain : resolver::unstoppable::ud_chains())
        eth.answer_any(*net::Address::from_hex(chain.proxy_reader),
                       testkit::EthAnswer::returning(testkit::abi_record_data(
                           {}, {}, std::vector<std::string>(resolver::unstoppable::RECORD_KEYS.size()))));
    const auto reader = *net::Address::from_hex(resolver::unstoppable::ud_chains()[0].proxy_reader);
    std::vector<std::string> ud_values(resolver::unstoppable::RECORD_KEYS.size());
    ud_values[0] = UD_CID;
    eth.answer(
        reader,
        abi::encode_call("getData(string[],uint256)",
                         {abi::string_array(resolver::unstoppable::to_string_vec(resolver::unstoppable::RECORD_KEYS)),
                          abi::uint256(resolver::unstoppable::ud_token_id(UD_NAME))}),
        testkit::EthAnswer::returning(testkit::abi_record_data(reader, resolver_at, ud_values)));
    const auto fns = *net::Address::from_hex(resolver::freename::FNS_CONTRACT);
    std::vector<std::string> fns_values(resolver::freename::RECORD_KEYS.size());
    eth.answer_any(fns, testkit::EthAnswer::returning(testkit::abi_values({abi::string_array(fns_values)})));
    fns_values[1] = FREENAME_CID;
    eth.answer(
        fns,
        abi::encode_call("getManyRecords(string[],uint256)",
                         {abi::string_array(resolver::unstoppable::to_string_vec(resolver::freename::RECORD_KEYS)),
                          abi::uint256(*resolver::freename::freename_token_id(FREENAME_NAME))}),
        testkit::EthAnswer::returning(testkit::abi_values({abi::string_array(fns_values)})));
    // The naming services' APIs: neither knows a name.
    testkit::HttpServer apis;

    const nlohmann::json endpoints{
        {"doh_endpoint", doh.endpoint()},
        {"eth_rpc_urls", {eth.url()}},
        {"ud_rpc_urls", std::vector<std::string>(3, eth.url())},
        {"ud_profile_api", apis.origin()},
        {"freename_api", apis.url("/api/v1/resolver/FNS")},
        {"freename_rpc_urls", std::vector<std::string>(5, eth.url())},
        {"ipfs_public_gateways", {node.origin()}},
        {"ipfs_repo", std::filesystem::absolute(repo).string()},
        // Never used while the loopback gateway runs; a name that resolves nowhere if it were.
        {"ipfs_subdomain_gateway", "ipfs.invalid"},
        {"arweave_gateways", {node.origin()}},
        {"https_proxy", proxy.url()},
        {"ca_file", nginx.ca_file()},
        {"hns_doh_endpoints", {hns_doh.endpoint()}},
        {"hns_explorer_url", hns_tree.explorer.name_url()},
        {"hns_public_doh_endpoint", hns_tree.public_doh.endpoint()},
        {"hns_nameserver_port", hns_tree.port()},
        {"kiv_rpc_urls", {kiv.url()}},
        {"kiv_registry", kiv.registry().checksummed()},
        {"kiv_manifest_gateways", {node.url("/ipfs/")}},
    };
    std::ofstream(endpoint_file) << endpoints.dump();
    std::printf("%s\n", endpoints.dump().c_str());
    std::fflush(stdout);

    wait_for_the_end();
    return 0;
}
