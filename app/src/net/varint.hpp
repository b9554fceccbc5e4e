// Minimal unsigned varints of the multiformats family (LEB128, at most 10 bytes).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "net/bytes.hpp"

namespace nerim::net {

struct Varint {
    std::uint64_t value = 0;
    std::size_t length = 0;  // bytes the varint took
};

// Errors read "not enough input bytes", "input bytes exceed maximum" or
// "encoding is not minimal".
std::expected<Varint, std::string> read_varint(ByteView input);

void append_varint(Bytes& out, std::uint64_t value);

}  // namespace nerim::net
