// Public-key recovery from an Ethereum-style recoverable ECDSA signature.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "net/bytes.hpp"
#include "net/eth_address.hpp"
#include "net/keccak.hpp"

namespace nerim::net {

// An uncompressed secp256k1 public key: 0x04, then X and Y (32 bytes each).
using PublicKey = std::array<std::uint8_t, 65>;

// `signature` is r (32 bytes), s (32 bytes) and the recovery id v, which may be
// written 0/1 or 27/28. The error text says what was wrong with the signature.
std::expected<PublicKey, std::string> recover_public_key(const Hash32& digest, ByteView signature);

// The address of a public key: the last 20 bytes of Keccak-256 of X and Y.
Address address_of(const PublicKey& key);

}  // namespace nerim::net
