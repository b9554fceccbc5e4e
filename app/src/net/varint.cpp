/*
 * Turns 64-bit numbers into bytes and back, seven bits per byte, lowest group first, the high bit
 * marking that more follow.
 */
#include "net/varint.hpp"

namespace nerim::net {

std::expected<Varint, std::string> read_varint(ByteView input) {
    constexpr std::size_t max_length = 10;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        std::uint8_t b = input[i];
        // The tenth byte may only carry the 64th bit.
        if (i == max_length - 1 && (b & 0x80 || b > 1)) return std::unexpected("input bytes exceed maximum");
        value |= std::uint64_t{b & 0x7fu} << (7 * i);
        if ((b & 0x80) == 0) {
            // A final zero byte adds no bits, so 80 00 would be a second spelling of 0.
            if (b == 0 && i > 0) return std::unexpected("encoding is not minimal");
            return Varint{value, i + 1};
        }
    }
    // Empty input ends here too.
    return std::unexpected("not enough input bytes");
}

void append_varint(Bytes& out, std::uint64_t value) {
    while (value >= 0x80) {
        // The cast drops all but the low eight bits, so 300 becomes AC 02.
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

}  // namespace nerim::net
