#include "net/secp256k1.hpp"

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <gtest/gtest.h>

namespace nerim::net {
namespace {

// Signs with libsecp256k1 directly so the test owns the key; returns r || s || v.
Bytes sign(const Hash32& digest, const std::array<std::uint8_t, 32>& secret) {
    auto* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    secp256k1_ecdsa_recoverable_signature sig;
    EXPECT_TRUE(secp256k1_ecdsa_sign_recoverable(ctx, &sig, digest.data(), secret.data(), nullptr, nullptr));
    Bytes out(65);
    int recid = 0;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, out.data(), &recid, &sig);
    out[64] = static_cast<std::uint8_t>(recid);
    secp256k1_context_destroy(ctx);
    return out;
}

TEST(Secp256k1, RecoversTheSignersAddressWithEitherRecoveryIdForm) {
    std::array<std::uint8_t, 32> secret{};
    secret[31] = 1;  // the generator point: its address is well known
    Hash32 digest = keccak256(std::string_view("hello"));
    Bytes signature = sign(digest, secret);

    auto key = recover_public_key(digest, signature);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ((*key)[0], 0x04);
    EXPECT_EQ(address_of(*key).checksummed(), "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf");

    signature[64] += 27;
    auto again = recover_public_key(digest, signature);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *key);
}

TEST(Secp256k1, ADifferentDigestRecoversADifferentKey) {
    std::array<std::uint8_t, 32> secret{};
    secret[31] = 7;
    Bytes signature = sign(keccak256(std::string_view("a")), secret);
    auto right = recover_public_key(keccak256(std::string_view("a")), signature);
    auto wrong = recover_public_key(keccak256(std::string_view("b")), signature);
    ASSERT_TRUE(right);
    if (wrong) {
        EXPECT_NE(address_of(*wrong), address_of(*right));
    }
}

TEST(Secp256k1, RefusesMalformedSignatures) {
    Hash32 digest = keccak256(std::string_view("x"));
    EXPECT_FALSE(recover_public_key(digest, Bytes(64, 1)));
    Bytes bad_v(65, 1);
    bad_v[64] = 5;
    EXPECT_FALSE(recover_public_key(digest, bad_v));
    Bytes zero_r(65, 0);  // r = s = 0 is no signature
    EXPECT_FALSE(recover_public_key(digest, zero_r));
}

}  // namespace
}  // namespace nerim::net
