/*
 * Compares the ABI encoder's output with calls written out by hand as hex, and feeds the decoder
 * both well-formed and malformed data. Expected data is put together from 32-byte words: an
 * offset, then a length or count at that offset, then the contents padded to whole words. The same
 * builders make the decoder's input, which is turned into bytes and read through a fresh
 * AbiDecoder for each case. Errors are compared by their exact text.
 */
#include "net/abi.hpp"
#include "net/hex.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace nerim::net {
namespace {

// Dereferences the parse result unchecked, so callers must pass valid hex.
Bytes hex(std::string_view text) { return *from_hex(text); }

// Sixty-four hex digits, zeros on the left, are one big-endian 32-byte word: word(64) ends in
// "40".
std::string word(std::uint64_t value) { return fmt::format("{:064x}", value); }

// Pads on the right to whole words: "abc" is 6 digits and grows to 64, 34 characters are 68 digits
// and grow to 128, and empty text stays empty.
std::string padded(std::string_view text) {
    std::string out = to_hex(as_bytes(text));
    out.resize((out.size() + 63) / 64 * 64, '0');
    return out;
}

TEST(AbiEncoding, WritesStaticArgumentsInTheHeadAndStringsInTheTail) {
    // Different first and last bytes, so a reversed or shifted word would show.
    Hash32 node{};
    node[0] = 0xaa;
    node[31] = 0xbb;
    Bytes data = abi::encode_call("text(bytes32,string)", {abi::bytes32(node), abi::string("url")});
    // Offsets count from behind the four-byte selector. The head is two words, so the string's
    // length word is at 64.
    EXPECT_EQ(to_hex(data), "59d1d43c" + to_hex(node) + word(64) + word(3) + padded("url"));

    Bytes dns = abi::encode_call("dnsRecord(bytes32,bytes32,uint16)",
                                 {abi::bytes32(node), abi::bytes32(node), abi::uint16(16)});
    EXPECT_EQ(to_hex(dns), "a8fa5682" + to_hex(node) + to_hex(node) + word(16));
}

TEST(AbiEncoding, WritesAStringArrayWithOffsetsRelativeToItsElementHeads) {
    // Element offsets count from behind the count word. Two heads take 64 bytes, so "a" starts at
    // 64; its length and one padded word take 64 more, which puts the second element at 128.
    Bytes data = abi::encode_call("getData(string[],uint256)",
                                  {abi::string_array({"a", "0123456789012345678901234567890123"}), abi::uint256(7)});
    std::string expected = "91015f6b" + word(64) + word(7)  // head: offset of the array, token id
                           + word(2) + word(64) + word(128)  // count, element offsets
                           + word(1) + padded("a") + word(34) + padded("0123456789012345678901234567890123");
    EXPECT_EQ(to_hex(data), expected);

    // Skips the selector, since the offsets do not include it.
    AbiDecoder decoder(ByteView(data).subspan(4));
    auto items = abi_decode_string_array(decoder);
    ASSERT_TRUE(items) << items.error().message;
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ(as_text((*items)[1]), "0123456789012345678901234567890123");
}

TEST(AbiDecoding, ReadsBytesAndRefusesEveryReadOutsideTheData) {
    struct Case {
        std::string hex;
        std::string result;  // hex of the bytes, or the error text
    };
    const std::string overrun = "buffer overrun while deserializing";
    // A word with its top byte set does not fit a usize and fails the type check, even when it is
    // the length. The largest 64-bit length does fit, but added to the start at 64 it would wrap
    // to 63, seemingly inside the data.
    const Case cases[] = {
        {word(32) + word(3) + padded("abc"), to_hex(as_bytes("abc"))},
        {word(32) + word(0), ""},
        {"", overrun},                                   // no offset word
        {word(32).substr(0, 62), overrun},               // 31 bytes
        {word(64) + word(0), overrun},                   // offset past the end
        {word(32) + word(33) + padded("abc"), overrun},  // length past the end
        {word(32), overrun},                             // offset to the end, no length word
        {"01" + word(32).substr(2), "type check failed for \"offset (usize)\" with data: 01" + word(32).substr(2)},
        {word(32) + "ff" + word(0).substr(2),
         "type check failed for \"offset (usize)\" with data: ff" + word(0).substr(2)},
        {word(32) + word(0xffffffffffffffffull), overrun},  // a length that would wrap the arithmetic
    };
    for (const auto& c : cases) {
        Bytes data = hex(c.hex);
        AbiDecoder decoder(data);
        auto bytes = abi_decode_bytes(decoder);
        if (bytes) EXPECT_EQ(to_hex(*bytes), c.result) << c.hex;
        else EXPECT_EQ(bytes.error().message, c.result) << c.hex;
    }
}

TEST(AbiDecoding, RefusesStringArrayCountsAndSizesTheDataCannotHold) {
    const std::string overrun = "buffer overrun while deserializing";
    // In the last case four heads of 128 all lead to the same 64 bytes, so 224 bytes behind the
    // count would yield 256 of content.
    const std::string cases[] = {
        word(32) + word(1ull << 40),                  // a huge count: no reservation is attempted
        word(32) + word(2) + word(64),                // the second element head is missing
        word(32) + word(1) + word(32) + word(5),      // the element is cut short
        // many heads pointing at one long element would multiply it
        word(32) + word(4) + word(128) + word(128) + word(128) + word(128) + word(64) + padded(std::string(64, 'x')),
    };
    for (const auto& c : cases) {
        Bytes data = hex(c);
        AbiDecoder decoder(data);
        auto items = abi_decode_string_array(decoder);
        ASSERT_FALSE(items) << c;
        EXPECT_EQ(items.error().message, overrun);
    }

    // A count of zero is valid and gives an empty list, not an error.
    Bytes empty = hex(word(32) + word(0));
    AbiDecoder decoder(empty);
    auto items = abi_decode_string_array(decoder);
    ASSERT_TRUE(items);
    EXPECT_TRUE(items->empty());
}

TEST(AbiDecoding, RefusesNestingDeeperThanTheRecursionLimit) {
    // An offset of zero points back at its own word, so 32 bytes can be nested without end and
    // only the depth limit stops it.
    Bytes data = hex(word(0));
    AbiDecoder decoder(data);
    // The outermost decoder counts as the first level, so 15 children reach the limit of 16 and
    // the next one is refused.
    for (int depth = 1; depth <= 15; ++depth) {
        auto child = decoder.child(0);
        ASSERT_TRUE(child) << depth;
        decoder = *child;
    }
    auto too_deep = decoder.child(0);
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().message, "recursion limit of 16 exceeded");
}

}  // namespace
}  // namespace nerim::net
