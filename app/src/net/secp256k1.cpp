/*
 * Recovers the signer's public key from a digest and a 65-byte signature with libsecp256k1, and
 * derives an address by hashing such a key; a bad signature returns an error text.
 */
#include "net/secp256k1.hpp"

#include <algorithm>

#include <secp256k1.h>
#include <secp256k1_recovery.h>

namespace nerim::net {
namespace {

// Contexts are thread-safe for verification and recovery once created.
const secp256k1_context* context() {
    static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    return ctx;
}

}  // namespace

std::expected<PublicKey, std::string> recover_public_key(const Hash32& digest, ByteView signature) {
    if (signature.size() != 65) return std::unexpected("signature must be 65 bytes");
    int v = signature[64];
    // Maps 27 to 0 and 28 to 1; smaller values stay as they are, and 35 becomes 8 and is refused.
    if (v >= 27) v -= 27;
    if (v < 0 || v > 3) return std::unexpected("invalid recovery id");

    secp256k1_ecdsa_recoverable_signature sig;
    if (!secp256k1_ecdsa_recoverable_signature_parse_compact(context(), &sig, signature.data(), v))
        return std::unexpected("invalid signature encoding");
    secp256k1_pubkey pubkey;
    if (!secp256k1_ecdsa_recover(context(), &pubkey, &sig, digest.data()))
        return std::unexpected("signature does not recover to a public key");

    PublicKey out;
    // Read and written by the call: it must hold the buffer's capacity beforehand.
    std::size_t size = out.size();
    secp256k1_ec_pubkey_serialize(context(), out.data(), &size, &pubkey, SECP256K1_EC_UNCOMPRESSED);
    return out;
}

Address address_of(const PublicKey& key) {
    // Skips the 0x04 tag, so that just X and Y are hashed.
    Hash32 hash = keccak256(ByteView(key).subspan(1));
    Address address;
    std::ranges::copy(ByteView(hash).subspan(12), address.bytes.begin());
    return address;
}

}  // namespace nerim::net
