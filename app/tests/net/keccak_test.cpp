/*
 * Checks Keccak-256 digests, hex conversion and Ethereum address parsing against fixed known
 * answers.
 */
#include "net/keccak.hpp"
#include "ascii/ascii.hpp"
#include "net/eth_address.hpp"
#include "net/hex.hpp"

#include <gtest/gtest.h>

namespace nerim::net {
namespace {

// The two hashes differ in the padding appended before the last block, so even the empty input
// gives different digests.
TEST(Keccak256, HashesWithTheOriginalKeccakPaddingNotSha3) {
    EXPECT_EQ(to_hex(keccak256(std::string_view(""))),
              "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
    EXPECT_EQ(to_hex(keccak256(std::string_view("abc"))),
              "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
}

TEST(Hex, ReadsEitherCaseWithOrWithoutPrefixAndRefusesOddOrForeignDigits) {
    EXPECT_EQ(from_hex("0xAbCd"), (Bytes{0xab, 0xcd}));
    EXPECT_EQ(from_hex("abcd"), (Bytes{0xab, 0xcd}));
    // A bare prefix is valid input for zero bytes, so the result must hold an empty value and not
    // a failure.
    EXPECT_EQ(from_hex("0x"), Bytes{});
    // Three digits leave half a byte over, which is refused and not padded with a zero.
    EXPECT_FALSE(from_hex("0xabc"));
    EXPECT_FALSE(from_hex("0xzz"));
    EXPECT_EQ(to_hex(Bytes{0x00, 0xff, 0x10}), "00ff10");
}

TEST(Address, WritesTheEip55ChecksumForm) {
    const char* cases[] = {
        "0x00000000000C2E074eC69A0dFb2997BA6C7d2e1e",  // the ENS registry
        "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
        "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB", "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb",
    };
    for (std::string expected : cases) {
        // Lowering the text first removes the checksum, which lives only in the case of the
        // letters. The mixed case compared below must therefore be computed anew and cannot be
        // carried over from the input.
        auto address = Address::from_hex(ascii::lower(expected));
        ASSERT_TRUE(address) << expected;
        EXPECT_EQ(address->checksummed(), expected);
    }
}

TEST(Address, RefusesTextsThatAreNotTwentyBytesWithPrefix) {
    EXPECT_FALSE(Address::from_hex("00000000000c2e074ec69a0dfb2997ba6c7d2e1e"));
    EXPECT_FALSE(Address::from_hex("0x00"));
    EXPECT_FALSE(Address::from_hex("0x00000000000c2e074ec69a0dfb2997ba6c7d2e1e00"));
    EXPECT_TRUE(Address::from_hex("0x0000000000000000000000000000000000000000")->is_zero());
}

}  // namespace
}  // namespace nerim::net
