// CID texts arrive in Host headers of the loopback gateway and in resolved records.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/cid.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto v1 = nerim::net::cid_to_v1(text);
    // The version-1 text must read back as the same CID.
    if (v1 && nerim::net::cid_to_v1(*v1) != v1) __builtin_trap();
    return 0;
}
