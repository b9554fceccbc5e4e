// EIP-1577 content hashes: a codec number as an unsigned varint, then the codec's payload.
#pragma once

#include <expected>
#include <string>

#include "net/bytes.hpp"
#include "resolver/resolver.hpp"

namespace nerim::resolver {

// IPFS (0xe3), IPNS (0xe5) and Arweave (0xf0) content hashes; any fault is a text such as
// "Unsupported contenthash codec: 0xe4".
std::expected<ContentTarget, std::string> decode_contenthash(net::ByteView bytes);

}  // namespace nerim::resolver
