// Signing as an Ethereum wallet does, for tests that need signatures a verifier must accept:
// the deterministic keys of ganache's test accounts and EIP-191 personal messages.
//
//   auto signature = nerim::testkit::sign_personal_message(nerim::testkit::ganache_key(1), text);
//   EXPECT_EQ(nerim::testkit::address_of_key(nerim::testkit::ganache_key(1)), owner);
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/bytes.hpp"
#include "net/eth_address.hpp"
#include "net/keccak.hpp"

namespace nerim::testkit {

using PrivateKey = std::array<std::uint8_t, 32>;

// The key of ganache's deterministic account 0, 1 or 2 (`wallet.deterministic`).
PrivateKey ganache_key(int account);

net::Address address_of_key(const PrivateKey& key);

// r (32 bytes), s (32 bytes, the low form) and v (27 or 28).
net::Bytes sign_digest(const PrivateKey& key, const net::Hash32& digest);

// "0x" and the hexadecimal signature of the message's EIP-191 personal-message digest.
std::string sign_personal_message(const PrivateKey& key, std::string_view message);

}  // namespace nerim::testkit
