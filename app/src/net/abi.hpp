// Solidity contract ABI: call data for the argument types our contracts take, and the
// decoding of the dynamic return values they give back (bytes, string, string[]).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/bytes.hpp"
#include "net/eth_address.hpp"
#include "net/keccak.hpp"

namespace nerim::net::abi {

using Word = std::array<std::uint8_t, 32>;
using Selector = std::array<std::uint8_t, 4>;

// The first four bytes of Keccak-256 of a signature such as "resolver(bytes32)".
Selector selector(std::string_view signature);

// One argument of a call. Static types (bytes32, uint256, uint16, address) travel as the
// word they occupy; string and bytes as their raw bytes; string[] as its elements.
struct DynamicBytes {
    Bytes bytes;
};
struct StringArray {
    std::vector<std::string> items;
};
using Argument = std::variant<Word, DynamicBytes, StringArray>;

Argument bytes32(const Hash32& value);
Argument uint256(std::uint64_t value);
Argument uint256(const Word& big_endian);
Argument uint16(std::uint16_t value);
Argument address(const Address& value);
Argument string(std::string_view value);
Argument string_array(std::vector<std::string> items);

// Selector, then the head and tail encoding of the arguments.
Bytes encode_call(std::string_view signature, const std::vector<Argument>& arguments);

// Address in the low 20 bytes of a word; the 12 bytes above it are not checked.
Address address_of_word(ByteView word);

}  // namespace nerim::net::abi

namespace nerim::net {

struct AbiError {
    std::string message;  // "buffer overrun while deserializing", ...
};

// A read position over return data. Entering a dynamic value makes a child decoder whose
// positions are relative to where the value starts, one nesting level deeper.
class AbiDecoder {
public:
    explicit AbiDecoder(ByteView data) : data_(data) {}

    std::expected<abi::Word, AbiError> take_word();
    // The decoder for the data at `offset` from this decoder's start.
    std::expected<AbiDecoder, AbiError> child(std::size_t offset) const;
    // The decoder for the data from the current position on.
    std::expected<AbiDecoder, AbiError> raw_child() const { return child(position_); }
    std::expected<ByteView, AbiError> take_bytes(std::size_t length);

    std::size_t position() const { return position_; }
    std::size_t remaining() const { return data_.size() - position_; }

private:
    AbiDecoder(ByteView data, int depth) : data_(data), depth_(depth) {}

    ByteView data_;
    std::size_t position_ = 0;
    int depth_ = 0;
};

// Reads the next word as an offset or length: a word whose upper 24 bytes are not zero is
// refused, so later arithmetic on it cannot overflow.
std::expected<std::size_t, AbiError> abi_decode_offset(AbiDecoder& decoder);

// A `bytes` or `string` value whose offset is the next word.
std::expected<Bytes, AbiError> abi_decode_bytes(AbiDecoder& decoder);

// A `string[]` value whose offset is the next word. A count that the remaining bytes could
// not hold is an error before anything is allocated for it.
std::expected<std::vector<Bytes>, AbiError> abi_decode_string_array(AbiDecoder& decoder);

}  // namespace nerim::net
