// Keccak-256 as Ethereum uses it (the original Keccak padding, not SHA3-256).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "net/bytes.hpp"

namespace nerim::net {

using Hash32 = std::array<std::uint8_t, 32>;

Hash32 keccak256(ByteView data);

inline Hash32 keccak256(std::string_view text) { return keccak256(as_bytes(text)); }

}  // namespace nerim::net
