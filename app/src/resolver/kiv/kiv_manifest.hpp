// The manifest of a kiv agent: a JSON document that the name's owner signs (an EIP-191
// personal-message signature over a canonical text of it), fetched from a data: URI, from IPFS
// through public gateways or over https. It becomes the agent card the name resolves to; the
// checks of version, signature and owner travel in the card as its trust status. A manifest that
// cannot be fetched never fails a resolution: the card then shows the on-chain records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/eth_address.hpp"
#include "net/http_client.hpp"
#include "net/keccak.hpp"
#include "net/runtime.hpp"
#include "resolver/kiv/kiv.hpp"
#include "store/agent_manifest.hpp"

namespace nerim::resolver::kiv {

// The largest manifest taken from any source: declared, read or decoded.
inline constexpr std::size_t MAX_MANIFEST_BYTES = 262144;

// Keyless public IPFS path gateways, tried in this order.
inline constexpr std::array<std::string_view, 3> DEFAULT_MANIFEST_GATEWAYS = {
    "https://ipfs.io/ipfs/",
    "https://dweb.link/ipfs/",
    "https://w3s.link/ipfs/",
};

// One parsed manifest: objects keep their members sorted by key, which the signed text relies on.
using ManifestJson = nlohmann::json;

// Where manifests come from: the resolver's client and its IPFS gateways.
struct ManifestSources {
    net::HttpClient client;
    std::vector<std::string> gateways;
};

// The card of the name: the manifest's own with its trust status, or the on-chain card with the
// reason the manifest could not be had. Never fails.
net::Task<store::AgentManifest> kiv_manifest_card(ManifestSources sources, std::string name, KivRecords records);

// The manifest at `uri` ("data:", "ipfs://" or "https://"), or the reason it could not be had.
net::Task<std::expected<ManifestJson, std::string>> fetch_kiv_manifest(ManifestSources sources, std::string uri);

// The JSON value carried by a data: URI (`text` is what follows "data:").
std::expected<ManifestJson, std::string> manifest_from_data_uri(std::string_view text);

// The URL's host, or the whole text when it has none.
std::string url_host_label(std::string_view url);

// What keeps the manifest from verifying, in the order checked; empty when it verifies.
std::vector<std::string> verify_kiv_manifest(const ManifestJson& manifest,
                                             const std::optional<net::Address>& onchain_owner);

// The value as it is signed: nulls and empty texts dropped, and members that end up an empty
// array; none when the value itself is dropped.
std::optional<ManifestJson> canonical_manifest_value(const ManifestJson& value);

// The signed message: the manifest without its top-level "signature", canonical, as compact
// JSON with raw UTF-8 and only the escapes JSON requires.
std::string canonical_manifest_text(const ManifestJson& manifest);

// The digest an Ethereum wallet signs for `message` ("\x19Ethereum Signed Message:\n" + length).
net::Hash32 personal_message_digest(std::string_view message);

// A 65-byte signature read from hexadecimal, v already mapped to its parity (0 or 1).
struct ManifestSignature {
    std::array<std::uint8_t, 32> r{};
    std::array<std::uint8_t, 32> s{};
    int parity = 0;
};
std::expected<ManifestSignature, std::string> parse_manifest_signature(std::string_view text);

// The address whose key made `signature` over `digest`: r and s checked to lie in 1..n-1, a high
// s replaced by its low twin (the parity flipped), then the key recovered.
std::expected<net::Address, std::string> recover_signer(const net::Hash32& digest, ManifestSignature signature);

// The card built from the manifest's members.
store::AgentManifest manifest_agent_card(const ManifestJson& manifest, std::string manifest_uri, bool verified,
                                         std::optional<std::string> note);

}  // namespace nerim::resolver::kiv
