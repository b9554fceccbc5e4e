/*
 * Derives addresses from private keys and makes recoverable signatures with libsecp256k1. A
 * personal message is framed, hashed with Keccak-256 and passed to sign_digest, whose 65 bytes are
 * then written as hex. All curve calls share one context, created on first use.
 */
#include "kit/eth_signer.hpp"

#include <stdexcept>

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include "net/hex.hpp"
#include "net/secp256k1.hpp"

namespace nerim::testkit {
namespace {

const secp256k1_context* context() {
    static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    return ctx;
}

PrivateKey key_of(std::string_view hex) {
    PrivateKey key;
    // The text must be valid hex of exactly 32 bytes, as the literals below are: the result is
    // dereferenced unchecked and copied into a fixed array.
    const auto bytes = *net::from_hex(hex);
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

}  // namespace

PrivateKey ganache_key(int account) {
    switch (account) {
    case 0: return key_of("4f3edf983ac636a65a842ce7c78d9aa706d3b113bce9c46f30d7d21715b23b1d");
    case 1: return key_of("6cbed15c793ce57650b9877cf6fa156fbef513c4e6134f022a85b1ffdd59b2a1");
    case 2: return key_of("6370fd033278c143179d81c5526140625662b8daa446c22ee2d73db3707e620c");
    default: throw std::invalid_argument("ganache_key: accounts 0 to 2 only");
    }
}

net::Address address_of_key(const PrivateKey& key) {
    secp256k1_pubkey pubkey;
    if (!secp256k1_ec_pubkey_create(context(), &pubkey, key.data())) throw std::invalid_argument("not a private key");
    net::PublicKey out;
    // Tells the library how much room there is; the uncompressed form takes 65 bytes: 0x04, X and
    // Y.
    std::size_t size = out.size();
    secp256k1_ec_pubkey_serialize(context(), out.data(), &size, &pubkey, SECP256K1_EC_UNCOMPRESSED);
    return net::address_of(out);
}

net::Bytes sign_digest(const PrivateKey& key, const net::Hash32& digest) {
    secp256k1_ecdsa_recoverable_signature signature;
    // With no nonce function given, the library derives the nonce from key and digest, so signing
    // the same digest again gives the same bytes.
    if (!secp256k1_ecdsa_sign_recoverable(context(), &signature, digest.data(), key.data(), nullptr, nullptr))
        throw std::invalid_argument("signing failed");
    net::Bytes out(65);
    int recovery_id = 0;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(context(), out.data(), &recovery_id, &signature);
    out[64] = static_cast<std::uint8_t>(27 + recovery_id);
    return out;
}

std::string sign_personal_message(const PrivateKey& key, std::string_view message) {
    // The prefix is split after \x19 because the E that follows is a hex digit and would be read
    // as part of the escape. The length is in bytes, in decimal: "hello" is framed with 5.
    std::string framed =
        "\x19"
        "Ethereum Signed Message:\n" +
        std::to_string(message.size());
    framed.append(message);
    return "0x" + net::to_hex(sign_digest(key, net::keccak256(std::string_view(framed))));
}

}  // namespace nerim::testkit
