/*
 * Fetches the manifest a ".kiv" name points at, checks who signed it and builds the agent card
 * shown for the name. The URI gives either inline data or a list of URLs tried in order, and the
 * first one that yields JSON is used. The check rebuilds the exact text that was signed, recovers
 * the signer's address from the signature and compares it with the owner named in the manifest and
 * the owner on chain. Problems found there do not stop the card; they mark it unverified and go
 * into its note. If nothing can be fetched, the card comes from the on-chain records.
 */
#include "resolver/kiv/kiv_manifest.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ascii/ascii.hpp"
#include "log/log.hpp"
#include "net/hex.hpp"
#include "net/secp256k1.hpp"
#include "net/url.hpp"
#include "net/utf8.hpp"
#include "outside_json/outside_json.hpp"

namespace nerim::resolver::kiv {
namespace {

constexpr std::string_view MANIFEST_TARGET = "nerim::resolver::kiv";

// ---- reading members -----------------------------------------------------------------------

const ManifestJson* member(const ManifestJson& object, std::string_view key) {
    // Looking a key up in a value that is no object gives null, so callers can pass whatever JSON
    // arrived. The pointer leads into the object and is good only while that object lives
    // unchanged.
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A member that is a non-empty text.
std::optional<std::string> text_member(const ManifestJson& object, std::string_view key) {
    const auto* value = member(object, key);
    // The type is tested before get_ref, which throws when the value is not a string.
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
    return value->get<std::string>();
}

// The next entry of an "endpoints" array that forms an endpoint: an object with a non-empty
// "protocol" and "url"; the others are skipped.
std::optional<store::AgentEndpoint> next_manifest_endpoint(ManifestJson::const_iterator& at,
                                                           ManifestJson::const_iterator end) {
    // The caller's iterator itself moves, so the next call resumes where this one stopped.
    for (; at != end; ++at) {
        auto protocol = text_member(*at, "protocol");
        auto url = text_member(*at, "url");
        if (!protocol || !url) continue;
        store::AgentEndpoint endpoint{std::move(*protocol), std::move(*url), text_member(*at, "version")};
        // Steps past the entry just used; without this read_entries would get the same entry again
        // and never end.
        ++at;
        return endpoint;
    }
    return std::nullopt;
}

// The next entry of a "capabilities" array that forms a capability: an object with a non-empty "id".
std::optional<store::AgentCapability> next_manifest_capability(ManifestJson::const_iterator& at,
                                                               ManifestJson::const_iterator end) {
    for (; at != end; ++at) {
        auto id = text_member(*at, "id");
        if (!id) continue;
        store::AgentCapability capability{std::move(*id), text_member(*at, "description"), std::nullopt, std::nullopt};
        // Input and output are kept as whatever JSON stands there, without a check of their type.
        if (const auto* input = member(*at, "input")) capability.input = *input;
        if (const auto* output = member(*at, "output")) capability.output = *output;
        ++at;
        return capability;
    }
    return std::nullopt;
}

// Calls the reader until it returns none, which it does only at the end of the array since it
// skips unusable entries itself. A missing member or one that is no array gives an empty list.
template <class Entry>
std::vector<Entry> read_entries(const ManifestJson& manifest, std::string_view key,
                                std::optional<Entry> (*next)(ManifestJson::const_iterator&,
                                                             ManifestJson::const_iterator)) {
    std::vector<Entry> entries;
    const auto* array = member(manifest, key);
    if (!array || !array->is_array()) return entries;
    auto at = array->cbegin();
    while (auto entry = next(at, array->cend())) entries.push_back(std::move(*entry));
    return entries;
}

// ---- data: URIs ----------------------------------------------------------------------------

bool names_base64(std::string_view header) {
    // Compares each part between semicolons, so "application/json;charset=utf-8;base64" matches at
    // its third part and "application/base64x" does not match.
    for (std::size_t start = 0;;) {
        const auto end = header.find(';', start);
        // For the last part the end is npos; the length is then larger than what is left, and
        // substr stops at the end of the header.
        if (ascii::equal_ignoring_case(header.substr(start, end - start), "base64")) return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

// Both alphabets: "+" or "-" is 62, "/" or "_" is 63.
int base64_digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

// Padding is skipped like white space, so its amount and place are not checked.
bool is_skipped_in_base64(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '='; }

// White space and padding may stand anywhere; a last group of 2 or 3 digits gives 1 or 2 bytes,
// a single left-over digit gives nothing.
std::optional<std::string> decode_base64(std::string_view payload) {
    std::string out;
    std::uint32_t bits = 0;
    int digits = 0;
    for (char c : payload) {
        if (is_skipped_in_base64(c)) continue;
        const int digit = base64_digit(c);
        if (digit < 0) return std::nullopt;
        // Each digit adds 6 bits at the low end, so 4 digits fill 24 bits, or 3 bytes. "TWFu" has
        // the digits 19, 22, 5 and 46, which make 0x4D616E, the text "Man".
        bits = (bits << 6) | static_cast<std::uint32_t>(digit);
        if (++digits == 4) {
            out.push_back(static_cast<char>(bits >> 16));
            out.push_back(static_cast<char>(bits >> 8));
            out.push_back(static_cast<char>(bits));
            bits = 0;
            digits = 0;
        }
    }
    // The left-over digits hold 6 * digits bits and the first byte is the top 8 of them. "TQ"
    // gives 12 bits, 1232, and a shift by 4 leaves 77, "M". "TWE" gives 18 bits, a shift by 10
    // leaves "M" and the shift by 2 below leaves "a" in the low byte.
    if (digits >= 2) out.push_back(static_cast<char>(bits >> (6 * digits - 8)));
    if (digits == 3) out.push_back(static_cast<char>(bits >> 2));
    return out;
}

std::expected<ManifestJson, std::string> parse_manifest_text(const std::string& text) {
    auto manifest = outside_json::parse<ManifestJson>(text);
    if (!manifest) return std::unexpected(fmt::format("not JSON: {}", manifest.error()));
    return manifest;
}

// ---- fetching ------------------------------------------------------------------------------

std::string_view scheme_of(std::string_view uri) { return uri.substr(0, uri.find(':')); }

// Candidate URLs of the URI, in order; an unsupported scheme is the error.
std::expected<std::vector<std::string>, std::string> candidates(const std::vector<std::string>& gateways,
                                                                std::string_view uri) {
    if (uri.starts_with("https://")) return std::vector<std::string>{std::string(uri)};
    if (!uri.starts_with("ipfs://"))
        return std::unexpected(fmt::format("unsupported manifest URI scheme: {}", scheme_of(uri)));
    // "ipfs://<cid>" and "ipfs://ipfs/<cid>" name the same content.
    std::string_view path = uri.substr(7);
    if (path.starts_with("ipfs/")) path.remove_prefix(5);
    std::vector<std::string> urls;
    for (const auto& base : gateways) urls.push_back(base + std::string(path));
    return urls;
}

bool declares_more_than(const net::HttpResponse& response, std::size_t limit) {
    // An answer without a declared length passes here, so the received body still needs its own
    // size check.
    const auto declared = response.content_length();
    return declared && *declared > limit;
}

// One candidate's manifest, or its failure text.
net::Task<std::expected<ManifestJson, std::string>> fetch_candidate(net::HttpClient client, std::string url) {
    net::HttpRequest request{
        .url = url, .headers = {{"accept", "application/json"}}, .max_body_bytes = MAX_MANIFEST_BYTES};
    auto response = co_await client.send(std::move(request));
    // These short texts end up in the note of the card that users see, by way of
    // fetch_kiv_manifest and kiv_manifest_card.
    if (!response)
        co_return std::unexpected(response.error().kind == net::HttpErrorKind::Timeout ? "timeout" : "fetch failed");
    if (!response->is_success()) co_return std::unexpected(fmt::format("HTTP {}", response->status()));
    // Refuses by the declared length before the body is read, so an oversized manifest is not
    // downloaded first.
    if (declares_more_than(*response, MAX_MANIFEST_BYTES)) co_return std::unexpected("manifest too large");
    auto body = co_await response->body();
    if (!body)
        co_return std::unexpected(body.error().kind == net::HttpErrorKind::TooLarge ? "manifest too large"
                                                                                    : "read failed");
    if (body->size() > MAX_MANIFEST_BYTES) co_return std::unexpected("manifest too large");
    co_return parse_manifest_text(*body);
}

// ---- signatures ----------------------------------------------------------------------------

using Word = std::array<std::uint8_t, 32>;

// The order n of the secp256k1 group, and n / 2 rounded down.
constexpr Word GROUP_ORDER = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                              0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
                              0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};
constexpr Word HALF_ORDER = {0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                             0xff, 0xff, 0xff, 0xff, 0xff, 0x5d, 0x57, 0x6e, 0x73, 0x57, 0xa4,
                             0x50, 0x1d, 0xdf, 0xe9, 0x2f, 0x46, 0x68, 0x1b, 0x20, 0xa0};

bool is_zero(const Word& word) {
    return std::ranges::all_of(word, [](std::uint8_t b) { return b == 0; });
}

// Big-endian words compare as byte strings.
bool in_scalar_range(const Word& word) { return !is_zero(word) && word < GROUP_ORDER; }

// n - value, for 0 < value < n.
Word subtract_from_order(const Word& value) {
    // Written subtraction from the last byte to the first. For a value of 0x42 the last byte is
    // 0x41 - 0x42 = -1, stored as 0xff with a borrow, and the byte before it is 0x41 - 0 - 1 =
    // 0x40. With the value below n no borrow is left at the end.
    Word out{};
    int borrow = 0;
    for (std::size_t i = out.size(); i-- > 0;) {
        int difference = GROUP_ORDER[i] - value[i] - borrow;
        borrow = difference < 0 ? 1 : 0;
        out[i] = static_cast<std::uint8_t>(difference + 256 * borrow);
    }
    return out;
}

// 0 and 27 give 0, 1 and 28 give 1; from 35 on (EIP-155), odd gives 0 and even gives 1.
std::optional<int> parity_of_v(std::uint8_t v) {
    // The EIP-155 form is 35 + 2 * chain id + parity: for chain 1 that is 37 with parity 0 and 38
    // with parity 1. Values from 2 to 26 and from 29 to 34 have no meaning here and give none.
    if (v == 0 || v == 27) return 0;
    if (v == 1 || v == 28) return 1;
    if (v >= 35) return v % 2 == 1 ? 0 : 1;
    return std::nullopt;
}

}  // namespace

std::vector<std::string> default_manifest_gateways() {
    return {DEFAULT_MANIFEST_GATEWAYS.begin(), DEFAULT_MANIFEST_GATEWAYS.end()};
}

net::HttpClientOptions manifest_client_options(std::optional<std::string> ca_file) {
    net::HttpClientOptions options;
    options.total_timeout = std::chrono::seconds(10);
    options.connect_timeout = std::chrono::seconds(10);
    options.user_agent = "NERIM";
    options.max_redirects = 10;
    // A manifest is never fetched over plain http, so no redirect may lead there either.
    options.https_only_redirects = true;
    options.max_body_bytes = MAX_MANIFEST_BYTES;
    options.ca_file = std::move(ca_file);
    return options;
}

// A failed fetch is no error for the caller, who gets a card either way. The card's status tells
// the cases apart: "unavailable" from the on-chain records, "unverified" or "verified" from the
// manifest.
net::Task<store::AgentManifest> kiv_manifest_card(ManifestSources sources, std::string name, KivRecords records) {
    auto manifest = co_await fetch_kiv_manifest(std::move(sources), records.manifest_uri);
    if (!manifest) {
        log::warn(MANIFEST_TARGET, "KIV: manifest for {} unavailable: {}", name, manifest.error());
        co_return onchain_agent_card(
            name, records,
            fmt::format("Manifest unavailable right now ({}); showing on-chain records.", manifest.error()));
    }
    // The owner comes from the records read on chain and not from the manifest, which could name
    // anyone.
    const auto problems = verify_kiv_manifest(*manifest, records.owner);
    const bool verified = problems.empty();
    std::optional<std::string> note;
    if (!verified) note = fmt::format("Manifest does not verify: {}", fmt::join(problems, "; "));
    log::info(MANIFEST_TARGET, "KIV resolved {} \u2192 agent card (verified={})", name, verified);
    // An unverified manifest still supplies the card's fields; only the flag, the status and the
    // note show that the check failed.
    co_return manifest_agent_card(*manifest, records.manifest_uri, verified, std::move(note));
}

net::Task<std::expected<ManifestJson, std::string>> fetch_kiv_manifest(ManifestSources sources, std::string uri) {
    // The manifest is inside the URI itself, so neither a gateway nor the client is used; 5 is the
    // length of "data:".
    if (uri.starts_with("data:")) co_return manifest_from_data_uri(std::string_view(uri).substr(5));
    auto urls = candidates(sources.gateways, uri);
    if (!urls) co_return std::unexpected(std::move(urls.error()));
    if (urls->empty()) co_return std::unexpected("no IPFS gateway configured");

    std::vector<std::string> failures;
    // Candidates are tried one at a time. An answer that is too large or not JSON counts as a
    // failure like a timeout does, so a gateway that serves an error page does not block the next
    // one.
    for (const auto& url : *urls) {
        auto manifest = co_await fetch_candidate(sources.client, url);
        if (manifest) co_return std::move(*manifest);
        // Only the host is named, which keeps the joined note short: "one.example (timeout);
        // two.example (HTTP 404)".
        failures.push_back(fmt::format("{} ({})", url_host_label(url), manifest.error()));
    }
    co_return std::unexpected(fmt::format("{}", fmt::join(failures, "; ")));
}

std::expected<ManifestJson, std::string> manifest_from_data_uri(std::string_view text) {
    // The first comma ends the header, and later ones belong to the payload, where JSON needs
    // them. The header may be empty: ",{}" is the manifest "{}".
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) return std::unexpected("malformed data: URI");
    const std::string_view header = text.substr(0, comma);
    const std::string_view payload = text.substr(comma + 1);

    std::string decoded;
    if (names_base64(header)) {
        auto bytes = decode_base64(payload);
        if (!bytes) return std::unexpected("bad base64 in data: URI");
        // Base64 bytes must be valid UTF-8 as they stand, whereas invalid bytes of a
        // percent-encoded payload are replaced below.
        if (!net::utf8::is_valid(net::as_bytes(*bytes))) return std::unexpected("data: URI is not UTF-8");
        decoded = std::move(*bytes);
    } else {
        decoded = net::utf8::lossy(net::as_bytes(ascii::percent_decode(payload)));
    }
    // The limit counts the decoded bytes, which are fewer than the characters of the encoded
    // payload.
    if (decoded.size() > MAX_MANIFEST_BYTES) return std::unexpected("manifest too large");
    return parse_manifest_text(decoded);
}

std::string url_host_label(std::string_view url) {
    const auto parsed = net::Url::parse(url);
    // A text that is no URL, or has no host, is returned whole so that the message still names
    // something.
    if (!parsed || !parsed->host()) return std::string(url);
    return std::string(*parsed->host());
}

// Collects every problem instead of stopping at the first, since all of them are joined into the
// note. An empty result means that the version is known, that the signer is manifest.owner and
// that this is also the on-chain owner.
std::vector<std::string> verify_kiv_manifest(const ManifestJson& manifest,
                                             const std::optional<net::Address>& onchain_owner) {
    std::vector<std::string> problems;
    const auto* version = member(manifest, "kiv");
    // The version must be the text "3.0"; a JSON number 3.0 counts as unsupported.
    if (!version || !version->is_string() || version->get_ref<const std::string&>() != "3.0")
        problems.emplace_back("unsupported manifest version");

    std::optional<net::Address> manifest_owner;
    if (const auto* owner = member(manifest, "owner"); owner && owner->is_string()) {
        // An owner that does not parse stays unset and is not reported by itself. The manifest
        // fails all the same, as "unsigned" or because no signer can match an unset owner.
        if (auto address = parse_kiv_address(owner->get_ref<const std::string&>())) manifest_owner = *address;
    }

    const auto* signature = member(manifest, "signature");
    if (signature && signature->is_string()) {
        auto parsed = parse_manifest_signature(signature->get_ref<const std::string&>());
        // The digest is rebuilt from the manifest received, so a changed value that survives
        // canonicalisation leads to another signer address. Recovery as such proves little, as it
        // yields some address for most signatures; the comparison below is what counts.
        auto signer = parsed ? recover_signer(personal_message_digest(canonical_manifest_text(manifest)), *parsed)
                             : std::expected<net::Address, std::string>(std::unexpect, parsed.error());
        if (!signer) problems.push_back(fmt::format("bad signature: {}", signer.error()));
        else if (!manifest_owner || *signer != *manifest_owner)
            problems.emplace_back("signer does not match manifest.owner");
    } else {
        problems.emplace_back("unsigned");
    }

    // The signature only ties the manifest to the owner it names itself. This comparison ties that
    // owner to the name, so an unknown on-chain owner has to be a problem too.
    if (!onchain_owner) problems.emplace_back("name has no on-chain owner");
    else if (manifest_owner && *manifest_owner != *onchain_owner)
        problems.emplace_back("manifest.owner is not the on-chain owner");
    return problems;
}

// None means that the value is left out of the signed text. Nulls and empty strings go at every
// depth, while false, 0 and empty objects stay. The signer must have applied the same rules, so
// changing one of them invalidates existing signatures.
std::optional<ManifestJson> canonical_manifest_value(const ManifestJson& value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_string() && value.get_ref<const std::string&>().empty()) return std::nullopt;
    if (value.is_array()) {
        auto out = ManifestJson::array();
        for (const auto& element : value)
            if (auto kept = canonical_manifest_value(element)) out.push_back(std::move(*kept));
        return out;
    }
    if (value.is_object()) {
        // nlohmann::json keeps members sorted by key bytes: the order the signed text needs.
        auto out = ManifestJson::object();
        for (const auto& [key, item] : value.items()) {
            auto kept = canonical_manifest_value(item);
            // The test looks at the cleaned array, so one that only became empty is dropped as
            // well: {"b":"","a":[null,1],"c":[""]} gives {"a":[1]}. An empty array inside another
            // array is kept.
            if (kept && !(kept->is_array() && kept->empty())) out[key] = std::move(*kept);
        }
        return out;
    }
    return value;
}

std::string canonical_manifest_text(const ManifestJson& manifest) {
    ManifestJson unsigned_manifest = manifest;
    // A signature cannot cover itself, so it is taken out of a copy and the caller's manifest
    // stays whole. Only the top-level member goes; one named "signature" deeper down is part of
    // the signed text. Erasing by key from anything but an object would throw.
    if (unsigned_manifest.is_object()) unsigned_manifest.erase("signature");
    auto value = canonical_manifest_value(unsigned_manifest);
    // A manifest that is just null or an empty string leaves nothing to sign, so the text is
    // empty.
    if (!value) return {};
    // Compact, raw UTF-8: only quotation mark, reverse solidus and control characters are escaped.
    return value->dump(-1, ' ', false, ManifestJson::error_handler_t::replace);
}

net::Hash32 personal_message_digest(std::string_view message) {
    // The frame of Ethereum's personal messages (EIP-191), with the length in bytes as decimal
    // digits: "{}" is framed with "2". The literal is split after \x19 because the "E" that
    // follows is a hexadecimal digit and would be read as part of the escape.
    std::string framed = fmt::format(
        "\x19"
        "Ethereum Signed Message:\n{}",
        message.size());
    framed.append(message);
    return net::keccak256(std::string_view(framed));
}

std::expected<ManifestSignature, std::string> parse_manifest_signature(std::string_view text) {
    if (text.starts_with("0x")) text.remove_prefix(2);
    // Checked before the length, so a text with stray characters is reported as "not hexadecimal"
    // whatever its size. After both checks from_hex has 130 valid digits and its result can be
    // dereferenced.
    if (!std::ranges::all_of(text, ascii::is_hex_digit)) return std::unexpected("not hexadecimal");
    if (text.size() != 130)
        return std::unexpected(fmt::format("expected 65 bytes (130 hexadecimal digits), got {} digits", text.size()));
    const net::Bytes bytes = *net::from_hex(text);
    // The 65 bytes are r in 0 to 31, s in 32 to 63 and v in the last one.
    const auto parity = parity_of_v(bytes[64]);
    if (!parity) return std::unexpected(fmt::format("v must be 0, 1, 27, 28 or at least 35, not {}", bytes[64]));
    ManifestSignature signature;
    std::copy_n(bytes.begin(), 32, signature.r.begin());
    std::copy_n(bytes.begin() + 32, 32, signature.s.begin());
    signature.parity = *parity;
    return signature;
}

std::expected<net::Address, std::string> recover_signer(const net::Hash32& digest, ManifestSignature signature) {
    // The range comes first: n - s of an s at or above n would be no number at all.
    if (!in_scalar_range(signature.r)) return std::unexpected("r is not between 1 and n - 1");
    if (!in_scalar_range(signature.s)) return std::unexpected("s is not between 1 and n - 1");
    // For each signature (r, s) the pair (r, n - s) with the other parity belongs to the same key.
    // An s in the upper half is turned into its lower twin, for example n - 1 into 1, and the
    // parity must flip with it or recovery would give a different address.
    if (signature.s > HALF_ORDER) {
        signature.s = subtract_from_order(signature.s);
        signature.parity ^= 1;
    }
    // recover_public_key gets 65 bytes: r, s and the parity as 0 or 1, not the v of the original
    // text.
    net::Bytes compact(signature.r.begin(), signature.r.end());
    compact.insert(compact.end(), signature.s.begin(), signature.s.end());
    compact.push_back(static_cast<std::uint8_t>(signature.parity));
    auto key = net::recover_public_key(digest, compact);
    if (!key) return std::unexpected(std::move(key.error()));
    return net::address_of(*key);
}

// Fields that are missing, empty or not a text stay absent, so an incomplete manifest still gives
// a card.
store::AgentManifest manifest_agent_card(const ManifestJson& manifest, std::string manifest_uri, bool verified,
                                         std::optional<std::string> note) {
    store::AgentManifest card;
    card.version = 3;
    card.name = text_member(manifest, "name");
    card.description = text_member(manifest, "description");
    card.endpoints = read_entries<store::AgentEndpoint>(manifest, "endpoints", next_manifest_endpoint);
    // Only the previous entry is compared, so endpoints of one protocol that stand together list
    // it once: "mcp", "mcp", "a2a" gives "mcp", "a2a".
    for (const auto& endpoint : card.endpoints)
        if (card.protocols.empty() || card.protocols.back() != endpoint.protocol)
            card.protocols.push_back(endpoint.protocol);
    card.capability_details = read_entries<store::AgentCapability>(manifest, "capabilities", next_manifest_capability);
    for (const auto& capability : card.capability_details) card.capabilities.push_back(capability.id);
    // Pricing comes in two shapes. An object gives its "model" as the short text and is kept whole
    // as the detail; a plain text is the short text alone.
    if (const auto* pricing = member(manifest, "pricing"); pricing && pricing->is_object()) {
        card.pricing = text_member(*pricing, "model");
        card.pricing_detail = *pricing;
    } else {
        card.pricing = text_member(manifest, "pricing");
    }
    // This is the owner the manifest claims, in its own spelling; whether it holds shows in the
    // verified flag.
    card.owner = text_member(manifest, "owner");
    card.icon = text_member(manifest, "icon");
    card.website = text_member(manifest, "website");
    card.verified = verified;
    card.manifest_uri = std::move(manifest_uri);
    card.note = std::move(note);
    card.manifest_status = verified ? "verified" : "unverified";
    return card;
}

}  // namespace nerim::resolver::kiv
