// read_dns_name at an offset taken from the first two bytes: the offset it returns stays in the data.
#include <cstdint>
#include <cstdlib>

#include "resolver/dns/dns_wire.hpp"

using namespace nerim::resolver::dns_wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t offset = static_cast<std::size_t>(data[0]) << 8 | data[1];
    auto name = read_dns_name({data + 2, size - 2}, offset);
    if (name && name->next > size - 2) std::abort();
    return 0;
}
