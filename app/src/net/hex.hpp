// Hexadecimal text of byte strings, as Ethereum JSON-RPC writes them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/bytes.hpp"

namespace nerim::net {

// Lower-case digits, two per byte, no prefix.
std::string to_hex(ByteView bytes);

// Reads an even number of hex digits of either case, after an optional "0x"/"0X".
std::optional<Bytes> from_hex(std::string_view text);

}  // namespace nerim::net
