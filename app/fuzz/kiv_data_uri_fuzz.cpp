// A manifest URI is a text record anyone who owns a kiv name can write; data: URIs carry the
// manifest itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "resolver/kiv/kiv_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)nerim::resolver::kiv::manifest_from_data_uri(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
