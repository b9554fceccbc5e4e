// parse_dns_response on arbitrary bytes: never a fault, never a read past the end, and a parse
// that succeeds yields records whose texts the callers can use as they are.
#include <cstdint>
#include <cstdlib>

#include "resolver/dns/dns_wire.hpp"

using namespace nerim::resolver::dns_wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = parse_dns_response({data, size});
    if (!parsed) return 0;
    for (const auto* section : {&parsed->answers, &parsed->authority, &parsed->additional})
        for (const DnsRecord& r : *section)
            for (char c : r.name)
                if (c >= 'A' && c <= 'Z') std::abort();  // owner names are lower-cased
    return 0;
}
