/*
 * Splits a content hash into its codec number and payload and turns the payload into the target
 * for IPFS, IPNS or Arweave. decode_contenthash reads the varint prefix and picks one decoder by
 * its value. The IPFS and IPNS decoders can refuse a payload, while the Arweave one has a form for
 * whatever bytes it gets.
 */
#include "resolver/contenthash.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "net/cid.hpp"
#include "net/hex.hpp"
#include "net/multibase.hpp"
#include "net/utf8.hpp"
#include "net/varint.hpp"

namespace nerim::resolver {
namespace {

constexpr std::uint64_t IPFS_CODEC = 0xe3;
constexpr std::uint64_t IPNS_CODEC = 0xe5;
constexpr std::uint64_t ARWEAVE_CODEC = 0xf0;
constexpr std::size_t ARWEAVE_ID_BYTES = 32;

// Old ENS records put a DNS name into an identity-hashed CID; the name, not the CID text,
// is what an IPNS lookup can use. Real keys never pass this: they start with protobuf bytes.
bool is_host_name(net::ByteView bytes) {
    // Bytes from 0x80 up pass when the whole is valid UTF-8. A protobuf key starts with a control
    // byte such as 0x08, which fails the 0x20 test.
    return !bytes.empty() && net::utf8::is_valid(bytes) &&
           std::ranges::none_of(bytes, [](std::uint8_t b) { return b <= 0x20 || b == 0x7f || b == '/'; });
}

std::expected<ContentTarget, std::string> decode_ipfs(net::ByteView payload) {
    auto cid = net::Cid::from_bytes(payload);
    if (!cid) return std::unexpected("Invalid IPFS CID: " + cid.error());
    return Ipfs{cid->to_string()};
}

std::expected<ContentTarget, std::string> decode_ipns(net::ByteView payload) {
    if (auto cid = net::Cid::from_bytes(payload)) {
        if (cid->hash.code == net::multicodec::IDENTITY && is_host_name(cid->hash.digest))
            return IpnsPath{std::string(net::as_text(cid->hash.digest))};
        return IpnsPath{cid->to_string()};
    }
    // Reached only when the payload is not a binary CID: the bytes are then the name itself, as
    // text.
    if (net::utf8::is_valid(payload)) return IpnsPath{std::string(net::as_text(payload))};
    return std::unexpected("Invalid IPNS name: not valid CID or UTF-8");
}

ContentTarget decode_arweave(net::ByteView payload) {
    // The length decides first, so 32 bytes that happen to be readable text are still encoded as a
    // raw id. Other lengths stay text if valid UTF-8, else become hex.
    if (payload.size() == ARWEAVE_ID_BYTES)
        return Arweave{net::multibase::encode_bare(net::multibase::Base::Base64Url, payload)};
    if (net::utf8::is_valid(payload)) return Arweave{std::string(net::as_text(payload))};
    return Arweave{net::to_hex(payload)};
}

}  // namespace

std::expected<ContentTarget, std::string> decode_contenthash(net::ByteView bytes) {
    if (bytes.empty()) return std::unexpected("Empty contenthash");
    auto codec = net::read_varint(bytes);
    if (!codec) return std::unexpected("Invalid varint: " + codec.error());
    // The prefix length varies with the codec: 0xe3 needs two varint bytes, e3 01, so its payload
    // starts at offset 2.
    net::ByteView payload = bytes.subspan(codec->length);
    switch (codec->value) {
    case IPFS_CODEC: return decode_ipfs(payload);
    case IPNS_CODEC: return decode_ipns(payload);
    case ARWEAVE_CODEC: return decode_arweave(payload);
    default: return std::unexpected(fmt::format("Unsupported contenthash codec: 0x{:x}", codec->value));
    }
}

}  // namespace nerim::resolver
