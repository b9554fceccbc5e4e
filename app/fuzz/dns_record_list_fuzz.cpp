// parse_dns_record_list on arbitrary bytes: records come only from bytes that are there.
#include <cstdint>
#include <cstdlib>

#include "resolver/dns/dns_wire.hpp"

using namespace nerim::resolver::dns_wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto records = parse_dns_record_list({data, size});
    // Every record takes at least a root name and ten bytes of fixed fields.
    if (records && records->size() * 11 > size) std::abort();
    return 0;
}
