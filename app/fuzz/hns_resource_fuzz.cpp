// decode_hns_resource on any bytes: a resource or a text, and every glue name is also an NS name.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "resolver/handshake/chain/hns_resource.hpp"

using namespace nerim::resolver::hns_chain;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto resource = decode_hns_resource({data, size});
    if (!resource) return 0;
    for (const auto& glue : resource->glue)
        if (std::find(resource->ns.begin(), resource->ns.end(), glue.name) == resource->ns.end()) std::abort();
    return 0;
}
