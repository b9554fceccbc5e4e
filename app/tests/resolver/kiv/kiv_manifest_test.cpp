// kiv manifests: data: URIs, the signed text, signatures and owners, fetching from IPFS gateways
// and over https (loopback peers, nginx with a test certificate), and the card of a manifest.
#include "resolver/kiv/kiv_manifest.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/captured_log.hpp"
#include "kit/eth_signer.hpp"
#include "kit/http_server.hpp"
#include "kit/nginx_server.hpp"
#include "net/hex.hpp"

namespace nerim::resolver::kiv {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;
using testkit::HttpServer;
using Json = ManifestJson;

// ---- data: URIs ------------------------------------------------------------------------------

TEST(KivDataUri, ReadsBase64InEitherAlphabetAndPercentEncodedText) {
    const Json one = {{"a", 1}};
    // Each first text is the URI without its "data:". The first comma ends the media type, and a
    // last "base64" there, in any letter case, selects decoding. In "%%41" the first "%" starts no
    // valid escape and stays, then "%41" gives "A", so the result is "%A". In "eyJhIjoxMjN9x"
    // twelve digits make the nine bytes of {"a":123}, and the thirteenth has only six bits, too
    // few for a byte.
    const std::vector<std::pair<std::string, Json>> cases{
        {";base64,eyJhIjoxfQ==", one},
        {"application/json;BASE64,eyJhIjoxfQ==", one},
        {"Base64,eyJh\r\nIjox fQ\t=\f=", one},  // the media type's place counts too; breaks and padding anywhere
        {"application/json;charset=utf-8;base64,eyJhIjoxfQ", one},
        {";base64,eyJhIjoifn5-In0", Json{{"a", "~~~"}}},     // "-" for "+"
        {";base64,eyJhIjoiPj4_PiJ9", Json{{"a", ">>?>"}}},   // "_" for "/"
        {";base64,eyJhIjoxMjN9x", Json{{"a", 123}}},          // a single left-over digit gives nothing
        {"application/json,%7B%22a%22%3A1%7D", one},
        {"application/json,%7b%22a%22:1}", one},
        {R"(,{"a":1})", one},
        {R"(,["%zz","%%41","%é","a+b","%FF","100%"])",
         Json{"%zz", "%A", "%é", "a+b", "\xEF\xBF\xBD", "100%"}},  // literal "%", "+" kept, bad UTF-8 replaced
    };
    for (const auto& [rest, expected] : cases) {
        auto got = manifest_from_data_uri(rest);
        // A fatal check, because the result is dereferenced next.
        ASSERT_TRUE(got) << rest << ": " << got.error();
        EXPECT_EQ(*got, expected) << rest;
    }
}

TEST(KivDataUri, RefusesWhatIsNoManifestWithItsOwnText) {
    // Two bytes are left for the quotes that make this a JSON string, so the quoted text has
    // exactly MAX_MANIFEST_BYTES and one more "a" goes over.
    const std::string largest(MAX_MANIFEST_BYTES - 2, 'a');
    const std::vector<std::pair<std::string, std::string>> cases{
        {"application/json", "malformed data: URI"},        {";base64,eyJh*IjoxfQ", "bad base64 in data: URI"},
        {";base64,eyJh.IjoxfQ", "bad base64 in data: URI"}, {";base64,/w==", "data: URI is not UTF-8"},
        {",\"" + largest + "a\"", "manifest too large"},
    };
    // Cutting the text to 40 characters keeps the oversized case from flooding the failure
    // message.
    for (const auto& [rest, fault] : cases) {
        auto got = manifest_from_data_uri(rest);
        ASSERT_FALSE(got) << rest.substr(0, 40);
        EXPECT_EQ(got.error(), fault) << rest.substr(0, 40);
    }
    EXPECT_THAT(manifest_from_data_uri(",{not json").error(), StartsWith("not JSON: "));
    // "%4" is no complete escape and stays as text, so the parser finds characters after the
    // closing bracket.
    EXPECT_THAT(manifest_from_data_uri(R"(,["a"]%4)").error(), StartsWith("not JSON: "));
    // 1e400 does not fit a double, and the whole manifest is refused rather than carrying an
    // infinite or altered price into the signed text.
    EXPECT_EQ(manifest_from_data_uri(R"(,{"kiv":"3.0","price":1e400})").error(),
              "not JSON: number overflow parsing '1e400'");
    EXPECT_TRUE(manifest_from_data_uri(",\"" + largest + "\"")) << "exactly the limit is a manifest";
}

// ---- the signed text -------------------------------------------------------------------------

TEST(KivCanonicalText, DropsEmptyValuesSortsKeysByteWiseAndEscapesOnlyWhatJsonRequires) {
    // Null and empty text are dropped from objects and arrays alike. An array that ends up empty
    // is dropped as an object member but kept as an array element, so "mixed" becomes [1,[],[]]
    // while "nothing" and "gone" vanish. An empty object stays. Only the top-level "signature" is
    // left out; a nested one is signed like any other member.
    const auto manifest = Json::parse(R"({
        "z": 1, "\u00e9": true, "Z": false,
        "empty": [], "nothing": [null, ""], "kept": {}, "none": null, "blank": "",
        "mixed": [1, null, [], "", [null]],
        "signature": "0xdropped",
        "nested": {"signature": "signed like any other", "gone": [null]},
        "text": "q\"\\\b\f\n\r\t\u0001\u001f/\u007f \u00e9 \u2713 ",
        "numbers": [1.5, -0, 100, 1e100, 0.1, -7]
    })");
    // Signer and verifier must agree on every byte, so the number forms count too: -0 becomes 0
    // and 1e100 becomes 1e+100. Keys sort by their UTF-8 bytes, which puts "Z" before the small
    // letters and "é", starting with C3, last. The slash, 7F and non-ASCII characters stay
    // unescaped, and those bytes need ordinary literals because raw ones know no escapes.
    EXPECT_EQ(canonical_manifest_text(manifest),
              R"({"Z":false,"kept":{},"mixed":[1,[],[]],"nested":{"signature":"signed like any other"},)"
              R"("numbers":[1.5,0,100,1e+100,0.1,-7],)"
              "\"text\":\"q\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f/\x7f \xC3\xA9 \xE2\x9C\x93 \","
              "\"z\":1,\"\xC3\xA9\":true}");
}

TEST(KivCanonicalText, TheLaterOfTwoEqualKeysCounts) {
    // The text has to come from the parsed object, not the raw input, so that what is signed is
    // also what the version check reads: here "3.0" and not "3.1".
    const auto manifest = *manifest_from_data_uri(R"(,{"kiv":"3.1","b":1,"kiv":"3.0"})");
    EXPECT_EQ(canonical_manifest_text(manifest), R"({"b":1,"kiv":"3.0"})");
}

// ---- signatures and owners -------------------------------------------------------------------

const net::Address owner = testkit::address_of_key(testkit::ganache_key(1));
// Account 2 plays the stranger, both as on-chain owner and as signer.
const net::Address other = testkit::address_of_key(testkit::ganache_key(2));

// A manifest lacking nothing but a signature. The tests below change one thing in a copy, so that
// a reported problem has a single cause.
Json unsigned_manifest() {
    return Json{{"kiv", "3.0"},
                {"name", "Helper"},
                {"owner", owner.checksummed()},
                {"endpoints", Json::array({{{"protocol", "mcp"}, {"url", "https://helper.example/mcp"}}})}};
}

// The canonical text leaves out a top-level signature, so a manifest that is already signed can be
// signed again. Taking the manifest by value leaves the caller's copy unsigned.
Json signed_by(Json manifest, const testkit::PrivateKey& key) {
    manifest["signature"] = testkit::sign_personal_message(key, canonical_manifest_text(manifest));
    return manifest;
}

// The 65 bytes are r in 0 to 31, s in 32 to 63 and v in 64. The manifest must hold a hexadecimal
// signature, since the result is dereferenced unchecked.
net::Bytes signature_bytes(const Json& manifest) { return *net::from_hex(manifest["signature"].get<std::string>()); }

// Takes bytes of any length or value, so that malformed signatures reach the verifier too.
Json with_signature(Json manifest, const net::Bytes& signature) {
    manifest["signature"] = "0x" + net::to_hex(signature);
    return manifest;
}

// n - s of a 32-byte big-endian s.
net::Bytes negated_s(const net::Bytes& signature) {
    // The order n of the secp256k1 group.
    static const net::Bytes order = *net::from_hex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
    net::Bytes out = signature;
    int borrow = 0;
    // Subtracts byte by byte from the least significant end. A negative difference borrows 256
    // from the next byte: -5 is stored as 251 and takes one more from the byte before it. For s
    // below n no borrow is left at the end.
    for (int i = 31; i >= 0; --i) {
        int difference = order[i] - signature[32 + i] - borrow;
        borrow = difference < 0;
        out[32 + i] = static_cast<std::uint8_t>(difference + 256 * borrow);
    }
    // r and v are copied unchanged, so the caller has to turn v to the other parity for the result
    // to name the same signer.
    return out;
}

// An empty list gives an empty text, which is how the tests below write "verified".
std::string joined(const std::vector<std::string>& problems) { return fmt::format("{}", fmt::join(problems, "; ")); }

TEST(KivManifestVerification, NamesEveryProblemInOrder) {
    const Json good = signed_by(unsigned_manifest(), testkit::ganache_key(1));
    Json changed = good;
    // The signature from before the change is still in place and now covers a different text.
    changed["name"] = "Someone else";
    Json version_number = unsigned_manifest();
    version_number["kiv"] = 3;
    Json version_later = unsigned_manifest();
    version_later["kiv"] = "3.1";
    Json no_owner = unsigned_manifest();
    no_owner.erase("owner");
    Json lower_case_owner = unsigned_manifest();
    // The owner is compared as an address and not as text, so this spelling still matches the
    // signer.
    lower_case_owner["owner"] = net::to_hex(owner.bytes);  // no "0x", no checksum letters
    Json upper_x_owner = unsigned_manifest();
    upper_x_owner["owner"] = "0X" + net::to_hex(owner.bytes);  // not an address: no manifest owner
    const net::Bytes signature = signature_bytes(good);
    net::Bytes v29 = signature;
    // 29 lies in the gap between the plain forms 27 and 28 and the chain-bound ones from 35 up.
    v29[64] = 29;

    struct Case {
        std::string what;
        Json manifest;
        std::optional<net::Address> onchain;
        std::string problems;
    };
    // The problems come in a fixed order: version, then signature or signer, then on-chain owner.
    // At most one signature problem is named, so a bad signature does not also report a wrong
    // signer. A manifest without an owner member gets no on-chain problem as long as the name has
    // an owner on chain.
    const std::vector<Case> cases{
        {"signed by its owner", good, owner, ""},
        {"without a signature", unsigned_manifest(), owner, "unsigned"},
        {"neither signed nor owned",
         [] {
             Json m = unsigned_manifest();
             m.erase("owner");
             return m;
         }(),
         owner, "unsigned"},
        {"a signature that is no text",
         [] {
             Json m = unsigned_manifest();
             m["signature"] = 5;
             return m;
         }(),
         owner, "unsigned"},
        {"a member changed after signing", changed, owner, "signer does not match manifest.owner"},
        {"signed by another key", signed_by(unsigned_manifest(), testkit::ganache_key(2)), owner,
         "signer does not match manifest.owner"},
        {"kiv given as a number", signed_by(version_number, testkit::ganache_key(1)), owner,
         "unsupported manifest version"},
        {"kiv given as 3.1", signed_by(version_later, testkit::ganache_key(1)), owner, "unsupported manifest version"},
        {"signed without an owner member", signed_by(no_owner, testkit::ganache_key(1)), owner,
         "signer does not match manifest.owner"},
        {"the owner in lower case without 0x", signed_by(lower_case_owner, testkit::ganache_key(1)), owner, ""},
        {"the owner with 0X", signed_by(upper_x_owner, testkit::ganache_key(1)), owner,
         "signer does not match manifest.owner"},
        {"owned by someone else on chain", good, other, "manifest.owner is not the on-chain owner"},
        {"no on-chain owner", good, std::nullopt, "name has no on-chain owner"},
        {"bad hex",
         [&] {
             Json m = good;
             // 130 digits are the right length, so only the letters can be at fault.
             m["signature"] = "0x" + std::string(130, 'g');
             return m;
         }(),
         owner, "bad signature: not hexadecimal"},
        {"bad length", with_signature(good, net::Bytes(64, 1)), owner,
         "bad signature: expected 65 bytes (130 hexadecimal digits), got 128 digits"},
        {"v of 29", with_signature(good, v29), owner, "bad signature: v must be 0, 1, 27, 28 or at least 35, not 29"},
        {"unsigned, another version, no on-chain owner", version_later, std::nullopt,
         "unsupported manifest version; unsigned; name has no on-chain owner"},
    };
    // The whole joined text is compared, so an extra, missing or reordered problem fails the case.
    for (const auto& c : cases) EXPECT_EQ(joined(verify_kiv_manifest(c.manifest, c.onchain)), c.problems) << c.what;
}

TEST(KivManifestVerification, VTakesEveryFormOfItsParityAndAHighSVerifiesAsItsLowTwin) {
    const Json good = signed_by(unsigned_manifest(), testkit::ganache_key(1));
    const net::Bytes signature = signature_bytes(good);
    // The test signer writes v as 27 or 28, which leaves a parity of 0 or 1.
    const int parity = signature[64] - 27;
    // From 35 up v is 35 + 2 * chain id + parity, so chain 1 gives 37 or 38. The largest one-byte
    // forms are 255 for parity 0, as 255 - 35 is even, and 254 for parity 1.
    for (int v : {parity, 27 + parity, 37 + parity, parity == 0 ? 255 : 254}) {
        net::Bytes form = signature;
        form[64] = static_cast<std::uint8_t>(v);
        EXPECT_EQ(joined(verify_kiv_manifest(with_signature(good, form), owner)), "") << "v = " << v;
        // Moves v to its partner of the other parity: 27 to 28, 38 to 37. 255 needs its own case,
        // because 255 + 1 would wrap to 0, which has parity 0 again and would verify.
        form[64] = static_cast<std::uint8_t>(v == 255 ? 254 : v == 254 ? 255 : v + (parity == 0 ? 1 : -1));
        // The wrong parity recovers another key or none, so some problem must be named; which one
        // depends on the signature.
        EXPECT_NE(joined(verify_kiv_manifest(with_signature(good, form), owner)), "")
            << "the other parity of v = " << v;
    }
    // (r, n - s) is as valid as (r, s), but it belongs to the mirrored curve point, so it recovers
    // the same signer only with the parity flipped.
    net::Bytes high = negated_s(signature);
    high[64] = static_cast<std::uint8_t>(27 + (parity ^ 1));
    // Confirms that the signer produced a low s; otherwise the twin would be low and the test
    // would not cover a high one.
    ASSERT_GT(high[32], 0x7f) << "the twin's s is high";
    EXPECT_EQ(joined(verify_kiv_manifest(with_signature(good, high), owner)), "");
    // With the old parity the twin recovers a different key, which shows that v is really used.
    high[64] = signature[64];
    EXPECT_EQ(joined(verify_kiv_manifest(with_signature(good, high), owner)), "signer does not match manifest.owner");
}

TEST(KivManifestVerification, RefusesROrSOutsideTheGroupOrderBeforeAnythingElse) {
    const Json good = signed_by(unsigned_manifest(), testkit::ganache_key(1));
    const net::Bytes signature = signature_bytes(good);
    // The values just outside the range 1 to n - 1, zero and n, and two further above it.
    const std::vector<std::string> out_of_range{
        std::string(64, '0'),
        "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141",  // n
        "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364142",  // n + 1
        std::string(64, 'f'),                                                // 2^256 - 1
    };
    for (const auto& value : out_of_range) {
        for (int part : {0, 1}) {
            net::Bytes form = signature;
            const net::Bytes word = *net::from_hex(value);
            // Part 0 overwrites r and part 1 overwrites s. The other half stays valid, so the
            // message must name the half that was replaced.
            std::copy(word.begin(), word.end(), form.begin() + 32 * part);
            EXPECT_EQ(joined(verify_kiv_manifest(with_signature(good, form), owner)),
                      fmt::format("bad signature: {} is not between 1 and n - 1", part == 0 ? "r" : "s"))
                << (part == 0 ? "r = " : "s = ") << value;
        }
    }
}

// ---- fetching --------------------------------------------------------------------------------

std::expected<Json, std::string> fetch(const ManifestSources& sources, std::string uri) {
    // Runs the coroutine to its end on the shared runtime, so the tests can read the result
    // directly.
    return net::runtime().block_on(fetch_kiv_manifest(sources, std::move(uri)));
}

// Used as a path segment here; the loopback gateways answer it with whatever body a test sets.
constexpr const char* CID = "bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi";

TEST(KivManifestFetch, AnIpfsUriGoesToEachGatewayInTurnWithOrWithoutIpfsInFront) {
    HttpServer first, second, third;
    // An answer of 404 and one of 502 both have to move the fetch on, so only the third gateway's
    // body can give the result.
    first.reply(fmt::format("/ipfs/{}/agent.json", CID), {.status = 404});
    second.reply(fmt::format("/ipfs/{}/agent.json", CID), {.status = 502});
    third.reply(fmt::format("/ipfs/{}/agent.json", CID),
                {.body = R"({"kiv":"3.0"})", .content_type = "application/json"});
    const ManifestSources sources{net::HttpClient(manifest_client_options()),
                                  {first.url("/ipfs/"), second.url("/ipfs/"), third.url("/ipfs/")}};

    // The second form repeats "ipfs/" after the scheme, which has to be removed or the gateway
    // would be asked for /ipfs/ipfs/ and the CID.
    for (const auto& uri : {fmt::format("ipfs://{}/agent.json", CID), fmt::format("ipfs://ipfs/{}/agent.json", CID)}) {
        auto got = fetch(sources, uri);
        ASSERT_TRUE(got) << uri << ": " << got.error();
        EXPECT_EQ(*got, Json({{"kiv", "3.0"}}));
    }
    for (auto* gateway : {&first, &second, &third}) {
        const auto requests = gateway->requests();
        // One request for each of the two URIs: a gateway that failed is asked again by the next
        // fetch, and none is asked twice within one.
        ASSERT_EQ(requests.size(), 2u);
        for (const auto& request : requests) {
            EXPECT_EQ(request.target, fmt::format("/ipfs/{}/agent.json", CID));
            EXPECT_EQ(request.header("accept"), "application/json");
            EXPECT_EQ(request.header("user-agent"), "NERIM");
        }
    }
}

TEST(KivManifestFetch, EveryFailedGatewayIsOneEntryInTheTextAndASlowOneTimesOut) {
    // A server without a reply for the path answers 404. The slow one waits 4 seconds, well past
    // the 1.5 seconds allowed below.
    HttpServer missing, slow;
    slow.reply(fmt::format("/ipfs/{}", CID), {.body = "{}", .delay = 4s});
    auto options = manifest_client_options();
    options.connect_timeout = 1500ms;
    options.total_timeout = 1500ms;

    const ManifestSources all_404{net::HttpClient(options),
                                  {missing.url("/ipfs/"), missing.url("/ipfs/"), missing.url("/ipfs/")}};
    // The same server listed three times gives three entries, so gateways are not merged by host.
    // The text names the host without its port.
    auto got = fetch(all_404, fmt::format("ipfs://{}", CID));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "127.0.0.1 (HTTP 404); 127.0.0.1 (HTTP 404); 127.0.0.1 (HTTP 404)");

    // Nothing is expected to listen on port 1, so the connection is refused at once. The three
    // causes keep the order of the gateways, and a timeout does not keep the later ones from being
    // tried.
    const ManifestSources mixed{net::HttpClient(options),
                                {slow.url("/ipfs/"), "http://127.0.0.1:1/ipfs/", missing.url("/ipfs/")}};
    got = fetch(mixed, fmt::format("ipfs://{}", CID));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "127.0.0.1 (timeout); 127.0.0.1 (fetch failed); 127.0.0.1 (HTTP 404)");
}

TEST(KivManifestFetch, AnHttpsManifestIsCappedAndRedirectsStayOnHttps) {
    if (!testkit::NginxServer::available()) GTEST_SKIP() << "nginx or openssl is missing";
    HttpServer plain;
    plain.reply("/agent.json", {.body = "{}", .content_type = "application/json"});
    // A JSON string of exactly MAX_MANIFEST_BYTES with its quotes. "/over.json" adds a space,
    // which JSON allows after a value, so only the size can be the reason to refuse it.
    const std::string exact = "\"" + std::string(MAX_MANIFEST_BYTES - 2, 'a') + "\"";
    testkit::NginxServer nginx({{"/exact.json", exact}, {"/over.json", exact + " "}, {"/page.html", "<html>"}},
                               fmt::format("location = /moved {{ return 302 /exact.json; }}\n"
                                           "location = /to-http {{ return 302 {}; }}",
                                           plain.url("/agent.json")));
    // An https URI is fetched directly, so no gateways are needed.
    const ManifestSources sources{net::HttpClient(manifest_client_options(nginx.ca_file())), {}};

    auto accepted = fetch(sources, nginx.url("/exact.json"));
    ASSERT_TRUE(accepted) << accepted.error();
    // Parsing takes off the two quotes, leaving MAX_MANIFEST_BYTES - 2 letters.
    EXPECT_EQ(accepted->get<std::string>().size(), MAX_MANIFEST_BYTES - 2);
    auto followed = fetch(sources, nginx.url("/moved"));
    EXPECT_TRUE(followed) << followed.error();

    EXPECT_EQ(fetch(sources, nginx.url("/over.json")).error(), "127.0.0.1 (manifest too large)");
    EXPECT_EQ(fetch(sources, nginx.url("/to-http")).error(), "127.0.0.1 (fetch failed)");
    // The plain server would have answered with a valid manifest, so zero hits show that the
    // redirect was refused before any request went out.
    EXPECT_EQ(plain.hits("/agent.json"), 0u) << "a redirect took the fetch to plain http";
    EXPECT_THAT(fetch(sources, nginx.url("/page.html")).error(), StartsWith("127.0.0.1 (not JSON: "));

    // The same file through a client without the test authority: the certificate does not verify,
    // and the text gives the general "fetch failed".
    const ManifestSources untrusting{net::HttpClient(manifest_client_options()), {}};
    EXPECT_EQ(fetch(untrusting, nginx.url("/exact.json")).error(), "127.0.0.1 (fetch failed)");
}

TEST(KivManifestFetch, ABodyWithoutADeclaredLengthIsCappedWhileItArrives) {
    HttpServer gateway;
    // Chunked transfer announces no length, so the limit can only be kept by counting bytes as
    // they come in. The path is the body's size: one exactly at the limit, one a byte over.
    for (std::size_t size : {MAX_MANIFEST_BYTES, MAX_MANIFEST_BYTES + 1})
        gateway.reply(
            fmt::format("/ipfs/{}", size),
            {.body = "\"" + std::string(size - 2, 'b') + "\"", .content_type = "application/json", .chunked = true});
    const ManifestSources sources{net::HttpClient(manifest_client_options()), {gateway.url("/ipfs/")}};
    EXPECT_TRUE(fetch(sources, fmt::format("ipfs://{}", MAX_MANIFEST_BYTES)));
    EXPECT_EQ(fetch(sources, fmt::format("ipfs://{}", MAX_MANIFEST_BYTES + 1)).error(),
              "127.0.0.1 (manifest too large)");
}

// ---- the card --------------------------------------------------------------------------------

KivRecords onchain_records(std::string manifest_uri) {
    // Name, endpoint and owner differ from or accompany those of the manifests, so that a card
    // shows which side each value came from.
    KivRecords records;
    records.manifest_uri = std::move(manifest_uri);
    records.name = "On-chain Helper";
    records.endpoints = {{"mcp", "https://onchain.example/mcp", std::nullopt}};
    records.owner = owner;
    return records;
}

store::AgentManifest card_for(KivRecords records) {
    // The only gateway refuses connections, so an ipfs URI fails quickly, while data: URIs need no
    // network at all.
    const ManifestSources sources{net::HttpClient(manifest_client_options()), {"http://127.0.0.1:1/ipfs/"}};
    return net::runtime().block_on(kiv_manifest_card(sources, "helper.kiv", std::move(records)));
}

TEST(KivManifestCard, AManifestThatCannotBeHadShowsTheOnChainRecordsAndWhy) {
    auto& log = testkit::CapturedLog::get();
    log.take();
    // The scheme is compared by exact case, so "HTTPS" is refused, and a text without a colon is
    // reported whole. Plain http is no manifest source either.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"ipns://k51qzi5uqu5dlvj2baxnqndepeb86cbk3ng7n3i46uzyxzyqj2xjonzllnv0v8",
         "unsupported manifest URI scheme: ipns"},
        {"http://helper.example/agent.json", "unsupported manifest URI scheme: http"},
        {"HTTPS://helper.example/agent.json", "unsupported manifest URI scheme: HTTPS"},
        {"agent.json", "unsupported manifest URI scheme: agent.json"},
        {"data:application/json", "malformed data: URI"},
        {"ipfs://bafy", "127.0.0.1 (fetch failed)"},
    };
    for (const auto& [uri, reason] : cases) {
        const auto card = card_for(onchain_records(uri));
        EXPECT_EQ(card.manifest_status, "unavailable") << uri;
        EXPECT_FALSE(card.verified);
        // The failure is told in the note while the name, endpoints and owner come from the chain,
        // so the name still resolves to a usable card.
        EXPECT_EQ(card.note, fmt::format("Manifest unavailable right now ({}); showing on-chain records.", reason));
        EXPECT_EQ(card.name, "On-chain Helper");
        EXPECT_EQ(card.manifest_uri, uri);
        EXPECT_EQ(card.owner, owner.checksummed());
        if (log.installed()) {
            // Taking the lines empties the log, so each round sees only its own warning.
            EXPECT_EQ(log.take(" nerim::resolver::kiv"),
                      std::vector<std::string>{fmt::format(
                          "WARN nerim::resolver::kiv: KIV: manifest for helper.kiv unavailable: {}", reason)});
        }
    }
}

TEST(KivManifestCard, TheManifestsCardCarriesItsTrustStatusAndOnlyTheEntriesThatForm) {
    auto& log = testkit::CapturedLog::get();
    log.take();
    Json manifest = unsigned_manifest();
    manifest["description"] = "";
    manifest["icon"] = "https://helper.example/icon.png";
    manifest["owner"] = "not an address";
    manifest["pricing"] = {{"model", "per-call"}, {"usd", 0.01}};
    // An entry needs a non-empty protocol and url; the empty url, the missing protocol and the
    // bare "a2a" text are skipped without failing the card. An empty version counts as none.
    manifest["endpoints"] = Json::parse(R"([
        {"protocol": "mcp", "url": "https://helper.example/mcp", "version": "2025-06-18"},
        {"protocol": "mcp", "url": "https://helper.example/mcp2", "version": ""},
        {"protocol": "a2a", "url": ""}, {"url": "https://helper.example/x"}, "a2a",
        {"protocol": "a2a", "url": "https://helper.example/a2a"},
        {"protocol": "mcp", "url": "https://helper.example/mcp3"}])");
    // Entries with an empty id or that are no object are skipped. An empty description counts as
    // absent, but an "output" of null is kept as a value.
    manifest["capabilities"] = Json::parse(R"([
        {"id": "search", "description": "", "input": {"type": "object"}}, {"id": ""}, 7,
        {"id": "summarise", "description": "Summarises", "output": null}])");
    const std::string uri = "data:application/json," + manifest.dump();

    const auto card = card_for(onchain_records(uri));
    EXPECT_EQ(card.manifest_status, "unverified");
    EXPECT_FALSE(card.verified);
    // The bad owner member adds no problem of its own while the manifest is unsigned.
    EXPECT_EQ(card.note, "Manifest does not verify: unsigned");
    // The major number of the manifest's "3.0".
    EXPECT_EQ(card.version, 3u);
    EXPECT_EQ(card.name, "Helper");
    EXPECT_EQ(card.description, std::nullopt);
    // Shown as the manifest writes it, even when it is no address; the status tells how far it can
    // be relied on.
    EXPECT_EQ(card.owner, "not an address");
    EXPECT_EQ(card.icon, "https://helper.example/icon.png");
    EXPECT_EQ(card.website, std::nullopt);
    EXPECT_EQ(card.manifest_uri, uri);
    EXPECT_EQ(card.pricing, "per-call");
    EXPECT_EQ(card.pricing_detail, manifest["pricing"]);
    // Only neighbouring repeats are merged: the endpoints mcp, mcp, a2a, mcp give mcp, a2a, mcp.
    // The endpoints themselves are all kept.
    EXPECT_EQ(card.protocols, (std::vector<std::string>{"mcp", "a2a", "mcp"}));
    EXPECT_EQ(card.endpoints, (std::vector<store::AgentEndpoint>{
                                  {"mcp", "https://helper.example/mcp", "2025-06-18"},
                                  {"mcp", "https://helper.example/mcp2", std::nullopt},
                                  {"a2a", "https://helper.example/a2a", std::nullopt},
                                  {"mcp", "https://helper.example/mcp3", std::nullopt},
                              }));
    EXPECT_EQ(card.capabilities, (std::vector<std::string>{"search", "summarise"}));
    // Json() is a present null, unlike nullopt for a member that is not there, so "output": null
    // and a missing "output" stay apart.
    EXPECT_EQ(card.capability_details,
              (std::vector<store::AgentCapability>{{"search", std::nullopt, Json{{"type", "object"}}, std::nullopt},
                                                   {"summarise", "Summarises", std::nullopt, Json()}}));
    if (log.installed()) {
        EXPECT_EQ(log.take(" nerim::resolver::kiv"),
                  std::vector<std::string>{
                      "INFO nerim::resolver::kiv: KIV resolved helper.kiv \u2192 agent card (verified=false)"});
    }

    // Signed by the account that the on-chain records name as owner, so both the signer check and
    // the owner check pass and no note is left.
    const auto signed_manifest = signed_by(unsigned_manifest(), testkit::ganache_key(1));
    const auto verified = card_for(onchain_records("data:," + signed_manifest.dump()));
    EXPECT_EQ(verified.manifest_status, "verified");
    EXPECT_TRUE(verified.verified);
    EXPECT_EQ(verified.note, std::nullopt);
    EXPECT_EQ(verified.owner, owner.checksummed());
}

TEST(KivManifestCard, PricingAsTextOrAsAnObjectWithoutAModel) {
    // Non-empty text becomes the short pricing with no detail. An object is always kept whole as
    // detail, and gives the short form only when its "model" is text, so {"model": 5} leaves it
    // empty. An array gives neither.
    const std::vector<std::pair<Json, std::pair<std::optional<std::string>, std::optional<Json>>>> cases{
        {"free", {"free", std::nullopt}},
        {"", {std::nullopt, std::nullopt}},
        {Json::object(), {std::nullopt, Json::object()}},
        {Json{{"model", 5}}, {std::nullopt, Json{{"model", 5}}}},
        {Json::array({"x"}), {std::nullopt, std::nullopt}},
    };
    for (const auto& [pricing, expected] : cases) {
        // Called directly, since this needs no fetch or verification; the URI, the unverified
        // state and the absent note are passed in ready-made.
        const auto card = manifest_agent_card(Json{{"pricing", pricing}}, "data:,{}", false, std::nullopt);
        EXPECT_EQ(card.pricing, expected.first) << pricing.dump();
        EXPECT_EQ(card.pricing_detail, expected.second) << pricing.dump();
    }
}

}  // namespace
}  // namespace nerim::resolver::kiv
