// Content hashes come from registry contracts anyone can write to.
#include <cstddef>
#include <cstdint>

#include "resolver/contenthash.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)nerim::resolver::decode_contenthash(nerim::net::ByteView(data, size));
    return 0;
}
