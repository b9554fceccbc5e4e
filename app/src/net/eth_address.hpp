// A 20-byte Ethereum account or contract address.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nerim::net {

struct Address {
    std::array<std::uint8_t, 20> bytes{};

    // Reads "0x" followed by 40 hex digits of any case; the checksum is not enforced.
    static std::optional<Address> from_hex(std::string_view text);

    bool is_zero() const;

    // The EIP-55 mixed-case text with its "0x" prefix.
    std::string checksummed() const;

    friend bool operator==(const Address&, const Address&) = default;
};

}  // namespace nerim::net
