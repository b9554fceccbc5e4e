// Content identifiers (CID versions 0 and 1) and the multihash they carry.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net/bytes.hpp"

namespace nerim::net {

namespace multicodec {
inline constexpr std::uint64_t IDENTITY = 0x00;
inline constexpr std::uint64_t SHA2_256 = 0x12;
inline constexpr std::uint64_t DAG_PB = 0x70;
inline constexpr std::uint64_t RAW = 0x55;
inline constexpr std::uint64_t LIBP2P_KEY = 0x72;
}  // namespace multicodec

struct Multihash {
    std::uint64_t code = 0;
    Bytes digest;

    Bytes to_bytes() const;
    friend bool operator==(const Multihash&, const Multihash&) = default;
};

struct Cid {
    int version = 1;
    std::uint64_t codec = multicodec::DAG_PB;
    Multihash hash;

    // The binary form; the whole input must be one CID.
    static std::expected<Cid, std::string> from_bytes(ByteView bytes);
    // The text form: a base58btc CIDv0 ("Qm…") or a multibase CIDv1.
    static std::expected<Cid, std::string> parse(std::string_view text);

    Bytes to_bytes() const;
    // Version 0 in base58btc, version 1 in lower-case base32 with its "b" prefix.
    std::string to_string() const;

    friend bool operator==(const Cid&, const Cid&) = default;
};

// The version-1 base32 text of a CID text, or none when it is no CID (a
// version-0 CID must be dag-pb). Loopback gateway host labels use this form.
std::optional<std::string> cid_to_v1(std::string_view text);

}  // namespace nerim::net
