// Return data of a contract call straight from a peer: every decoder must stay inside it.
#include <cstddef>
#include <cstdint>

#include "net/abi.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nerim::net::ByteView input(data, size);
    {
        nerim::net::AbiDecoder decoder(input);
        (void)nerim::net::abi_decode_bytes(decoder);
    }
    {
        nerim::net::AbiDecoder decoder(input);
        (void)nerim::net::abi_decode_string_array(decoder);
    }
    if (size >= 64) {
        nerim::net::AbiDecoder decoder(input);
        (void)decoder.take_word();
        (void)decoder.take_word();
        (void)nerim::net::abi_decode_string_array(decoder);
    }
    return 0;
}
