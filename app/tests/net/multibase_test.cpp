/*
 * Checks multibase text encoding and unsigned varints against fixed tables. One vector table
 * serves two tests: the first compares exact texts in both directions, the second uses only its
 * bases for round trips of awkward inputs. Malformed texts must come back as failures, while the
 * varint table also pins the wording of each error.
 */
#include "net/multibase.hpp"
#include "net/varint.hpp"

#include <gtest/gtest.h>

namespace nerim::net {
namespace {

using multibase::Base;

struct Vector {
    Base base;
    // Holds the prefix as well as the digits. The prefix of Identity is a NUL byte, so that entry
    // gives its length, 11 for the NUL and ten characters; built from a plain literal, the string
    // would end at once.
    std::string text;
};

// "yes mani !" in every base of the table.
const Vector vectors[] = {
    {Base::Identity, std::string("\0yes mani !", 11)},
    {Base::Base2, "001111001011001010111001100100000011011010110000101101110011010010010000000100001"},
    {Base::Base8, "7362625631006654133464440102"},
    {Base::Base10, "9573277761329450583662625"},
    {Base::Base16Lower, "f796573206d616e692021"},
    {Base::Base16Upper, "F796573206D616E692021"},
    {Base::Base32Lower, "bpfsxgidnmfxgsibb"},
    {Base::Base32Upper, "BPFSXGIDNMFXGSIBB"},
    {Base::Base32HexLower, "vf5in683dc5n6i811"},
    {Base::Base32HexUpper, "VF5IN683DC5N6I811"},
    {Base::Base32PadLower, "cpfsxgidnmfxgsibb"},
    {Base::Base32HexPadUpper, "TF5IN683DC5N6I811"},
    {Base::Base32Z, "hxf1zgedpcfzg1ebb"},
    {Base::Base36Lower, "k2lcpzo5yikidynfl"},
    {Base::Base36Upper, "K2LCPZO5YIKIDYNFL"},
    {Base::Base58Flickr, "Z7Pznk19XTTzBtx"},
    {Base::Base58Btc, "z7paNL19xttacUY"},
    {Base::Base64, "meWVzIG1hbmkgIQ"},
    {Base::Base64Pad, "MeWVzIG1hbmkgIQ=="},
    {Base::Base64Url, "ueWVzIG1hbmkgIQ"},
    {Base::Base64UrlPad, "UeWVzIG1hbmkgIQ=="},
    {Base::Base256Emoji, "🚀🏃✋🌈😅🌷🤤😻🌟😅👏"},
};

TEST(Multibase, EncodesAndDecodesEveryBaseOfTheTable) {
    const Bytes data(as_bytes("yes mani !").begin(), as_bytes("yes mani !").end());
    for (const auto& v : vectors) {
        EXPECT_EQ(multibase::encode(v.base, data), v.text);
        // Decoding starts from the text of the table and not from the encoder's output, so an
        // error made alike in both directions cannot cancel out. The base is recovered from the
        // prefix alone.
        auto decoded = multibase::decode(v.text);
        ASSERT_TRUE(decoded) << v.text << ": " << decoded.error();
        EXPECT_EQ(decoded->base, v.base) << v.text;
        EXPECT_EQ(decoded->bytes, data) << v.text;
    }
}

TEST(Multibase, KeepsLeadingZeroBytesAndEmptyInputInEveryBase) {
    // Bases that treat the input as one large number, such as base 10 or 58, would lose the two
    // leading zeros, since they do not change its value. The final zero checks the other end.
    const Bytes data{0, 0, 1, 0xff, 0};
    for (const auto& v : vectors) {
        // Empty data encodes to a prefix alone, which must decode to zero bytes, unlike the empty
        // text, which has no prefix and is refused below.
        for (const Bytes& d : {data, Bytes{}}) {
            auto decoded = multibase::decode(multibase::encode(v.base, d));
            ASSERT_TRUE(decoded) << static_cast<int>(v.base);
            EXPECT_EQ(decoded->bytes, d) << static_cast<int>(v.base);
        }
    }
}

// Leftover bits count as an error even when the digits are valid: in "bab" the digits a and b are
// 00000 and 00001, ten bits that give one zero byte and leave 01 over.
TEST(Multibase, RefusesMalformedTexts) {
    const char* cases[] = {
        "",                    // no prefix
        "x1234",               // unknown prefix
        "bpfsxgidnmfxgsib1",   // '1' is not base32
        "bBB",                 // upper case in the lower-case alphabet
        "bpfsxgidnmfxgsib",    // a length no byte string encodes to
        "bab",                 // non-zero bits after the last byte
        "MeWVzIG1hbmkgIQ",     // padding missing
        "meWVzIG1hbmkgIQ==",   // padding where none belongs
        "z0OIl",               // not base58btc
        "🚀🏃x",                // not an emoji of the table
    };
    for (const char* text : cases) EXPECT_FALSE(multibase::decode(text)) << text;
}

TEST(Varint, ReadsMinimalVarintsAndNamesEachFault) {
    struct Case {
        // A case expects success when its error is empty; only then are value and length compared.
        // The length counts the bytes consumed, which may be fewer than the input holds: 0x7f ends
        // a varint, so the 0xaa after it is left alone.
        Bytes in;
        std::uint64_t value;
        std::size_t length;
        std::string error;
    };
    // Seven bits per byte, lowest first: 0xe3 0x01 is 0x63 + (1 << 7) = 0xe3. Nine bytes carry 63
    // bits, so a tenth may add only one more: 0x01 there completes UINT64_MAX, and 0x02 no longer
    // fits. A last byte of zero after others adds nothing and is not minimal, while a lone 0x00 is
    // the proper form of zero.
    const Case cases[] = {
        {{0x00}, 0, 1, ""},
        {{0x7f, 0xaa}, 127, 1, ""},
        {{0xe3, 0x01}, 0xe3, 2, ""},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, UINT64_MAX, 10, ""},
        {{}, 0, 0, "not enough input bytes"},
        {{0xe3}, 0, 0, "not enough input bytes"},
        {{0x80, 0x00}, 0, 0, "encoding is not minimal"},
        {{0x81, 0x80, 0x00}, 0, 0, "encoding is not minimal"},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, 0, 0, "input bytes exceed maximum"},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}, 0, 0, "input bytes exceed maximum"},
    };
    for (const auto& c : cases) {
        auto v = read_varint(c.in);
        if (c.error.empty()) {
            ASSERT_TRUE(v) << v.error();
            EXPECT_EQ(v->value, c.value);
            EXPECT_EQ(v->length, c.length);
            Bytes written;
            append_varint(written, c.value);
            // Writing the value back must give exactly the bytes consumed, so the comparison stops
            // at the length and leaves trailing input out.
            EXPECT_EQ(written, Bytes(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(c.length)));
        } else {
            ASSERT_FALSE(v);
            EXPECT_EQ(v.error(), c.error);
        }
    }
}

}  // namespace
}  // namespace nerim::net
