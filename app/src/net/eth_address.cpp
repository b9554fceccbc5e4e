#include "net/eth_address.hpp"

#include <algorithm>
#include <cctype>

#include "net/hex.hpp"
#include "net/keccak.hpp"

namespace nerim::net {

std::optional<Address> Address::from_hex(std::string_view text) {
    if (!text.starts_with("0x") && !text.starts_with("0X")) return std::nullopt;
    auto raw = net::from_hex(text);
    if (!raw || raw->size() != 20) return std::nullopt;
    Address address;
    std::ranges::copy(*raw, address.bytes.begin());
    return address;
}

bool Address::is_zero() const {
    return std::ranges::all_of(bytes, [](std::uint8_t b) { return b == 0; });
}

std::string Address::checksummed() const {
    // EIP-55: a letter is upper-cased when the matching nibble of the hash of the
    // lower-case hex text is 8 or more.
    std::string digits = to_hex(bytes);
    Hash32 hash = keccak256(std::string_view(digits));
    for (std::size_t i = 0; i < digits.size(); ++i) {
        int nibble = i % 2 == 0 ? hash[i / 2] >> 4 : hash[i / 2] & 0x0f;
        if (nibble >= 8) digits[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(digits[i])));
    }
    return "0x" + digits;
}

}  // namespace nerim::net
