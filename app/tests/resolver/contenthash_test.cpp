/*
 * Checks how a contenthash becomes a typed target: a leading varint names the codec, and the
 * remaining bytes are read as an IPFS CID, an IPNS name or an Arweave id. Inputs are joined from a
 * hex prefix and a payload made by the small helpers. Good inputs are compared as whole targets,
 * bad ones by their exact error text.
 */
#include "resolver/contenthash.hpp"

#include "net/cid.hpp"
#include "net/hex.hpp"

#include <gtest/gtest.h>

namespace nerim::resolver {
namespace {

using net::Bytes;

// The result is dereferenced unchecked, so pass only well-formed hex.
Bytes hex(std::string_view text) { return *net::from_hex(text); }

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text_bytes(std::string_view text) { return Bytes(net::as_bytes(text).begin(), net::as_bytes(text).end()); }

// The decoder keeps the CID version it was given: version 0 bytes come back as "Qm" text, version
// 1 bytes as base32 text starting with "b".
constexpr const char* V0 = "QmdfTbBqBPQ7VNxZEYEj14VmRuZBkqFbiwReogJgS1zR1n";
constexpr const char* V0_AS_V1 = "bafybeihdwdcefgh4dqkjv67uzcmw7ojee6xedzdetojuzjevtenxquvyku";

TEST(DecodeContenthash, TurnsEachSupportedCodecIntoItsTarget) {
    Bytes cid_v0 = net::Cid::parse(V0)->to_bytes();
    Bytes cid_v1 = net::Cid::parse(V0_AS_V1)->to_bytes();
    // An IPNS key: libp2p-key codec, identity multihash of a protobuf-wrapped ed25519 key.
    Bytes key_digest = concat(hex("08011220"), Bytes(32, 0x5a));
    // This CID and the legacy one below share codec and multihash code and differ only in the
    // digest. The decoder must therefore look inside: a key gives the CID's text, a DNS name gives
    // the bare name.
    net::Cid key{1, net::multicodec::LIBP2P_KEY, {net::multicodec::IDENTITY, key_digest}};
    // Old ENS names: an identity "hash" holding a DNS name.
    net::Cid legacy{1, net::multicodec::LIBP2P_KEY, {net::multicodec::IDENTITY, text_bytes("app.uniswap.org")}};
    // Unpadded base64url turns 32 bytes into 43 characters, as 256 bits need 43 groups of six. The
    // byte 0xfb yields both "-" and "_", the two characters in which this alphabet differs from
    // plain base64.
    Bytes arweave_id(32, 0xfb);

    struct Case {
        Bytes in;
        ContentTarget expected;
    };
    const Case cases[] = {
        {concat(hex("e301"), cid_v0), Ipfs{V0}},
        {concat(hex("e301"), cid_v1), Ipfs{V0_AS_V1}},
        {concat(hex("e501"), key.to_bytes()), IpnsPath{key.to_string()}},
        {concat(hex("e501"), legacy.to_bytes()), IpnsPath{"app.uniswap.org"}},
        {concat(hex("e501"), text_bytes("docs.ipfs.tech")), IpnsPath{"docs.ipfs.tech"}},
        {concat(hex("f001"), arweave_id), Arweave{"-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_s"}},
        {concat(hex("f001"), text_bytes("bNbA3TEQVL60xlgCcqdz4ZPHFZ711cZ3hmkpGttDt_U")),
         Arweave{"bNbA3TEQVL60xlgCcqdz4ZPHFZ711cZ3hmkpGttDt_U"}},
        {concat(hex("f001"), hex("ff00")), Arweave{"ff00"}},
    };
    for (const auto& c : cases) {
        auto target = decode_contenthash(c.in);
        ASSERT_TRUE(target) << net::to_hex(c.in) << ": " << target.error();
        EXPECT_EQ(*target, c.expected) << net::to_hex(c.in) << " -> " << debug_text(*target);
    }
    EXPECT_TRUE(std::get<Ipfs>(*decode_contenthash(concat(hex("e301"), cid_v1))).cid.starts_with("b"));
    EXPECT_EQ(std::get<Arweave>(*decode_contenthash(concat(hex("f001"), arweave_id))).id.size(), 43u);
}

TEST(DecodeContenthash, NamesEveryFaultInItsOwnText) {
    // Codec varints hold seven bits a byte, low bits first: e4 01 is 0x64 + 0x80 = 0xe4. A lone e3
    // promises another byte, 80 00 spends two bytes on zero, and ten bytes of 80 never end.
    const std::pair<std::string, std::string> cases[] = {
        {"", "Empty contenthash"},
        {"00", "Unsupported contenthash codec: 0x0"},
        {"e401", "Unsupported contenthash codec: 0xe4"},
        {"e3", "Invalid varint: not enough input bytes"},
        {"8000", "Invalid varint: encoding is not minimal"},
        {"80808080808080808080", "Invalid varint: input bytes exceed maximum"},
        {"e301", "Invalid IPFS CID: not enough input bytes"},
        {"e30102701220ab", "Invalid IPFS CID: unsupported CID version"},
        {"e50102ff", "Invalid IPNS name: not valid CID or UTF-8"},
    };
    for (const auto& [in, text] : cases) {
        auto target = decode_contenthash(hex(in));
        ASSERT_FALSE(target) << in;
        EXPECT_EQ(target.error(), text) << in;
    }
}

}  // namespace
}  // namespace nerim::resolver
