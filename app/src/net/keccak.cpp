/*
 * Hashes the whole input in one Update; Final then fills all 32 bytes.
 */
#include "net/keccak.hpp"

#include <crypto++/keccak.h>

namespace nerim::net {

Hash32 keccak256(ByteView data) {
    CryptoPP::Keccak_256 hash;
    hash.Update(data.data(), data.size());
    Hash32 out;
    hash.Final(out.data());
    return out;
}

}  // namespace nerim::net
