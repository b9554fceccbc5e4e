/*
 * Drives DnsResolver against scripted DoH servers and checks the result, the failure text and the
 * questions that went out. A test sets a DNS answer for a record type, or a raw HTTP reply for the
 * path, then blocks on the asynchronous resolve and compares. The fixture gives a test its own
 * server and a resolver that points at it, so recorded questions never carry over from one test to
 * the next. Further tests need a dead port, a peer that stays silent, or no server at all for the
 * routing by top-level domain.
 */
#include "resolver/dns/dns.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/doh_server.hpp"

namespace nerim::resolver::dns {
namespace {

using namespace std::chrono_literals;
using dns_wire::TYPE_A;
using dns_wire::TYPE_AAAA;
using dns_wire::TYPE_CNAME;
using Buf = std::vector<std::uint8_t>;
using Rr = testkit::DnsRecord;
using Answer = testkit::DnsAnswer;
using FakeDoh = testkit::DohServer;

Rr a(std::uint32_t ttl, Buf ip = {192, 0, 2, 1}) { return {TYPE_A, ttl, std::move(ip)}; }
// All sixteen bytes must be there: AAAA data of another length is not read as an address. This one
// is ::1.
Rr aaaa(std::uint32_t ttl) {
    Buf ip(16, 0);
    ip[15] = 1;
    return {TYPE_AAAA, ttl, ip};
}
// The target is the label "cdn" followed by a compression pointer to offset 12, right behind the
// twelve-byte header, where the question name starts. It therefore stands for cdn.<question name>
// whatever name was asked.
Rr cname_to_question(std::uint32_t ttl) { return {TYPE_CNAME, ttl, {3, 'c', 'd', 'n', 0xC0, 12}}; }

ResolveResult resolve_with(const DnsResolver& resolver, const std::string& name) {
    return net::runtime().block_on(resolver.resolve(name));
}

class DohTest : public ::testing::Test {
protected:
    ResolveResult resolve(const std::string& name) { return resolve_with(resolver, name); }

    // Must be declared before resolver, whose initializer asks it for the endpoint; members are
    // built in the order of declaration.
    FakeDoh doh;
    DnsResolver resolver{net::HttpClient(doh_client_options()), doh.endpoint()};
};

TEST_F(DohTest, AddressResolvesToTheHttpsUrlOfTheNameWithItsTtlClamped) {
    // TTLs are held between 60 and 86400 seconds: 0 and 30 rise to 60, 100000 falls to 86400 and
    // 3600 passes unchanged.
    const struct {
        std::uint32_t ttl;
        std::uint64_t clamped;
    } cases[] = {{30, 60}, {3600, 3600}, {100000, 86400}, {0, 60}};
    for (const auto& c : cases) {
        doh.set(TYPE_A, {0, {a(c.ttl)}});
        auto result = resolve("Example.COM");
        ASSERT_TRUE(result) << result.error().display();
        // The URL and the name keep the caller's capitals; nothing is lowercased on the way to the
        // result.
        EXPECT_EQ(*result, (Resolution{c.clamped, Http{"https://Example.COM"}, "Example.COM", "dns"}));
    }
    // The list of questions grows over the four turns, so four entries mean a single lookup in
    // each.
    EXPECT_EQ(doh.asked(), std::vector<std::uint16_t>(4, TYPE_A));  // never an AAAA lookup after an address
}

TEST_F(DohTest, SendsTheRfc8484GetWithTheQuestionInBase64Url) {
    doh.set(TYPE_A, {0, {a(300)}});
    ASSERT_TRUE(resolve("www.example.com"));
    const auto requests = doh.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // The dns value is the same text that the wire tests expect from build_dns_query and
    // base64url_encode for this name, without padding.
    EXPECT_EQ(requests[0].target, "/dns-query?dns=AAABAAABAAAAAAAAA3d3dwdleGFtcGxlA2NvbQAAAQAB");
    EXPECT_EQ(requests[0].header("Accept"), "application/dns-message");
}

TEST_F(DohTest, AaaaIsAskedOnlyWhenTheALookupHasNoUsableAddress) {
    // An A lookup settles the name only with rcode 0 and an A record that holds an address. The
    // TTL comes from that address record, not from what precedes it: with a CNAME of 5 and an A of
    // 700 the result is 700.
    const struct {
        const char* why;
        Answer a_answer;
        Answer aaaa_answer;
        std::vector<std::uint16_t> asked;
        std::optional<std::uint64_t> ttl;  // absent: not found
    } cases[] = {
        {"A answered", {0, {a(120)}}, {}, {TYPE_A}, 120},
        {"CNAME chain ending in an A counts", {0, {cname_to_question(5), a(700)}}, {}, {TYPE_A}, 700},
        {"blank A skipped for the next one", {0, {a(10, {}), a(900)}}, {}, {TYPE_A}, 900},
        {"only a CNAME", {0, {cname_to_question(300)}}, {0, {aaaa(400)}}, {TYPE_A, TYPE_AAAA}, 400},
        {"NXDOMAIN then AAAA", {3, {}}, {0, {aaaa(1000)}}, {TYPE_A, TYPE_AAAA}, 1000},
        {"A record inside an NXDOMAIN answer is not used", {3, {a(5)}}, {3, {}}, {TYPE_A, TYPE_AAAA}, {}},
        {"nothing anywhere", {0, {}}, {0, {cname_to_question(30)}}, {TYPE_A, TYPE_AAAA}, {}},
    };
    for (const auto& c : cases) {
        // asked() is compared whole, so each case needs a server with an empty list of questions.
        FakeDoh fresh;
        fresh.set(TYPE_A, c.a_answer);
        fresh.set(TYPE_AAAA, c.aaaa_answer);
        DnsResolver r(net::HttpClient(doh_client_options()), fresh.endpoint());
        auto result = resolve_with(r, "site.org");
        EXPECT_EQ(fresh.asked(), c.asked) << c.why;
        if (c.ttl) {
            ASSERT_TRUE(result) << c.why << ": " << result.error().display();
            EXPECT_EQ(result->ttl, c.ttl) << c.why;
        } else {
            ASSERT_FALSE(result) << c.why;
            // NXDOMAIN and an answer without addresses end in the same error; a caller cannot tell
            // them apart.
            EXPECT_EQ(result.error(), ResolverError::not_found("No A/AAAA records for site.org")) << c.why;
        }
    }
}

TEST_F(DohTest, ServerFailureCodesAreFailuresNamingTheCode) {
    doh.set(TYPE_A, {2, {}});
    auto servfail = resolve("down.com");
    ASSERT_FALSE(servfail);
    EXPECT_EQ(servfail.error(),
              ResolverError::resolution_failed("DoH server answered rcode 2 (SERVFAIL) for down.com"));
    EXPECT_EQ(doh.asked(), std::vector<std::uint16_t>{TYPE_A});

    // Rcode 3 on the A lookup is no failure, so the AAAA question still goes out and its rcode 5
    // decides the result. Rcode 2 above ended the lookup after the A question.
    doh.set(TYPE_A, {3, {}});
    doh.set(TYPE_AAAA, {5, {}});
    EXPECT_EQ(resolve("down.com").error(),
              ResolverError::resolution_failed("DoH server answered rcode 5 (REFUSED) for down.com"));
}

TEST_F(DohTest, TransportFailuresAreResolutionFailuresWithTheirStage) {
    doh.server.reply("/dns-query", {.status = 503, .body = "busy"});
    auto unavailable = resolve("x.com");
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(unavailable.error(), ResolverError::resolution_failed("DoH HTTP 503 Service Unavailable"));
    EXPECT_EQ(doh.server.hits("/dns-query"), 1u);  // no AAAA lookup after a failed A lookup

    // Four bytes cannot hold the twelve-byte header, so the HTTP exchange succeeds and the parser
    // reports the error.
    doh.server.reply("/dns-query", {.status = 200, .body = "tiny"});
    EXPECT_EQ(resolve("x.com").error(), ResolverError::resolution_failed("DoH parse: response too short"));

    // The body breaks off after 100 of 2000 bytes. The status was already received by then, hence
    // the prefix of the body stage.
    doh.server.reply("/dns-query", {.status = 200, .body = std::string(2000, 'x'), .cut_after = 100});
    auto cut = resolve("x.com");
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind(), ResolverError::Kind::ResolutionFailed);
    EXPECT_TRUE(cut.error().text().starts_with("DoH body: ")) << cut.error().text();

    // One byte over the cap. Zero bytes would parse as an empty answer, as the last case shows, so
    // the failure can only come from the size.
    doh.server.reply("/dns-query", {.status = 200, .body = std::string(MAX_DOH_BODY_BYTES + 1, '\0')});
    auto huge = resolve("x.com");
    ASSERT_FALSE(huge);
    EXPECT_TRUE(huge.error().text().starts_with("DoH body: ")) << huge.error().text();

    // Twelve zero bytes form a complete header with rcode 0 and no records. Both lookups succeed,
    // and the name counts as not found instead of failed.
    doh.server.reply("/dns-query", {.status = 200, .body = std::string(12, '\0')});
    EXPECT_EQ(resolve("x.com").error(), ResolverError::not_found("No A/AAAA records for x.com"));  // at the cap is fine
}

TEST(Doh, UnreachableOrSilentEndpointsFailWithinTheClientsLimits) {
    const auto options = doh_client_options();
    EXPECT_EQ(options.connect_timeout, 5s);
    EXPECT_EQ(options.total_timeout, 10s);

    std::string closed_port_url;
    {
        // The server is destroyed at the end of this block while its URL is kept, so the
        // connection below meets a port where nobody listens.
        testkit::HttpServer gone;
        closed_port_url = gone.url("/dns-query");
    }
    DnsResolver refused(net::HttpClient(options), closed_port_url);
    auto failed = resolve_with(refused, "x.com");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text().starts_with("DoH request: ")) << failed.error().text();

    testkit::TcpPeer silent(testkit::TcpPeer::silent());
    auto quick = options;
    // Shortened from ten seconds to keep the test quick. The bound of 5s below leaves room for a
    // slow machine but is under the default, so it also proves that the shorter limit was applied.
    quick.total_timeout = 300ms;
    DnsResolver hanging(net::HttpClient(quick), silent.url("/dns-query"));
    const auto start = std::chrono::steady_clock::now();
    auto timed_out = resolve_with(hanging, "x.com");
    ASSERT_FALSE(timed_out);
    EXPECT_TRUE(timed_out.error().text().starts_with("DoH request: ")) << timed_out.error().text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(DohTest, OnlyHostNamesReachTheQuestion) {
    const std::string label63(63, 'a');
    // Three labels of 63, three dots and a last label of 61 make 189 + 3 + 61 = 253 characters,
    // the longest name accepted. Adding "c" breaks the total length alone, since that label is
    // then only 62 long.
    const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    const std::string refused[] = {
        "bank.com@x.attacker.com",
        "x.com/evil",
        "x.com:443",
        "x.com?q",
        "x.com#f",
        "x\\y.com",
        "a b.com",
        "x\t.com",
        std::string("x\0.com", 6),
        "x\x7F.com",
        "a..com",
        ".com",
        "x.com..",
        ".",
        std::string(64, 'a') + ".com",
        name253 + "c",
        "\xFF.com",
    };
    for (const auto& name : refused) {
        auto result = resolve(name);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error(), ResolverError::not_found(name + " is not a valid host name")) << name;
    }
    EXPECT_EQ(resolve("").error(), ResolverError::not_found("the name is missing"));
    // Names are checked before any network use, so none of the refusals above cost a request.
    EXPECT_EQ(doh.server.requests().size(), 0u);

    // A single trailing dot is dropped for the question, while two are refused above. Non-ASCII
    // labels become Punycode, and hyphens in the third and fourth place are allowed in a plain
    // label.
    const struct {
        std::string name;
        std::string question;
    } accepted[] = {
        {"x.com.", "x.com"},
        {"Bücher.de", "xn--bcher-kva.de"},
        {"r3---sn-abc.googlevideo.com", "r3---sn-abc.googlevideo.com"},
        {label63 + ".com", label63 + ".com"},
        {name253, name253},
    };
    for (const auto& c : accepted) {
        auto question = question_name(c.name);
        ASSERT_TRUE(question) << c.name;
        EXPECT_EQ(*question, c.question);
    }

    doh.set(TYPE_A, {0, {a(300)}});
    auto unicode = resolve("Bücher.de");
    ASSERT_TRUE(unicode) << unicode.error().display();
    // Punycode is used for the DNS question alone; the URL keeps the spelling of the caller.
    EXPECT_EQ(std::get<Http>(unicode->target).url, "https://Bücher.de");
}

TEST(DnsResolverRouting, TakesTheIcannTldsInAnyCase) {
    DnsResolver resolver;
    EXPECT_EQ(resolver.name(), "dns");
    // Pins the size of the built-in list, so updating the list means updating this number too.
    EXPECT_EQ(resolver.icann_tld_count(), 1437u);
    for (const char* tld : {"com", "COM", "xn--p1ai", "zw", "pg"}) EXPECT_TRUE(resolver.can_resolve(tld)) << tld;
    // can_resolve takes the bare top-level domain: a trailing dot makes "com." unknown.
    for (const char* tld : {"eth", "kiv", "", "crypto", "com."}) EXPECT_FALSE(resolver.can_resolve(tld)) << tld;
}

}  // namespace
}  // namespace nerim::resolver::dns
