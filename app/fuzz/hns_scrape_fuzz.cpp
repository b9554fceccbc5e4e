// scrape_raw_resource on any page text: what it finds is decoded without fault.
#include <cstdint>
#include <string_view>

#include "resolver/handshake/chain/hns_resource.hpp"

using namespace nerim::resolver::hns_chain;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bytes = scrape_raw_resource({reinterpret_cast<const char*>(data), size});
    if (bytes) (void)decode_hns_resource(*bytes);
    return 0;
}
