/*
 * Checks the CID reader and writer against known text pairs and hand-built values. Text enters
 * through cid_to_v1 or Cid::parse and binary through Cid::from_bytes; results are compared as
 * version 1 base32 text, as fields, or as the version 0 text that went in. Input that is no CID
 * must give a result that tests false, so callers have to check before they dereference.
 */
#include "net/cid.hpp"
#include "net/hex.hpp"
#include "net/multibase.hpp"

#include <gtest/gtest.h>

namespace nerim::net {
namespace {

constexpr const char* V0 = "QmdfTbBqBPQ7VNxZEYEj14VmRuZBkqFbiwReogJgS1zR1n";
constexpr const char* V0_AS_V1 = "bafybeihdwdcefgh4dqkjv67uzcmw7ojee6xedzdetojuzjevtenxquvyku";

TEST(Cid, ConvertsAVersion0CidToTheBase32TextOfVersion1WithTheSameHash) {
    EXPECT_EQ(cid_to_v1(V0), V0_AS_V1);
    EXPECT_EQ(cid_to_v1("QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG"),
              "bafybeie5nqv6kd3qnfjupgvz34woh3oksc3iau6abmyajn7qvtf6d2ho34");
}

TEST(Cid, KeepsTheCodecOfAVersion1CidWhateverItsBase) {
    // The expected prefix follows from the first bytes: 01 (version), 55 (raw), 12 20 (SHA2-256,
    // 32 bytes). In groups of five bits they spell "afkrei", after the "b" that marks base32. A
    // DAG-PB codec would give "bafybei" instead.
    Cid raw{1, multicodec::RAW, Multihash{multicodec::SHA2_256, Bytes(32, 0xab)}};
    std::string base32 = raw.to_string();
    EXPECT_TRUE(base32.starts_with("bafkrei")) << base32;
    for (auto base : {multibase::Base::Base58Btc, multibase::Base::Base36Lower, multibase::Base::Base16Upper}) {
        EXPECT_EQ(cid_to_v1(multibase::encode(base, raw.to_bytes())), base32);
    }
    EXPECT_EQ(cid_to_v1(base32), base32);
}

TEST(Cid, ReadsBinaryCidsAndWritesTheStandardTextForms) {
    auto parsed_v0 = Cid::parse(V0);
    ASSERT_TRUE(parsed_v0);
    // A binary version 0 CID is the bare multihash, with no version or codec byte in front, so the
    // reader has to recognise it by its leading 12 20.
    auto from_binary = Cid::from_bytes(parsed_v0->to_bytes());
    ASSERT_TRUE(from_binary);
    EXPECT_EQ(from_binary->version, 0);
    EXPECT_EQ(from_binary->to_string(), V0);

    auto parsed_v1 = Cid::parse(V0_AS_V1);
    ASSERT_TRUE(parsed_v1);
    EXPECT_EQ(parsed_v1->codec, multicodec::DAG_PB);
    EXPECT_EQ(parsed_v1->hash, parsed_v0->hash);
    EXPECT_EQ(Cid::from_bytes(parsed_v1->to_bytes())->to_string(), V0_AS_V1);
}

TEST(Cid, RefusesTextsAndBytesThatAreNoCid) {
    const char* texts[] = {
        "",
        "localhost",
        "Qm",
        "QmdfTbBqBPQ7VNxZEYEj14VmRuZBkqFbiwReogJgS1zR1",
        "bafy",
        "example.eth",
        "zQmdfTbBqBPQ7VNxZEYEj14VmRuZBkqFbiwReogJgS1zR1n",  // version 0 bytes behind a multibase prefix
    };
    for (const char* text : texts) EXPECT_FALSE(cid_to_v1(text)) << text;

    const char* binaries[] = {
        "",
        "02701220",                  // version 2
        "0170",                      // no multihash
        "01701220ab",                // digest shorter than its length
        "017000"
        "00"
        "ff",          // trailing byte after the CID
        "1220ab",                    // a cut version-0 multihash
    };
    for (const char* hex : binaries) EXPECT_FALSE(Cid::from_bytes(*from_hex(hex))) << hex;
}

}  // namespace
}  // namespace nerim::net
