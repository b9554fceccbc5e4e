// The signed text of a manifest is written from whatever JSON the manifest holds; writing it
// and checking a signature over it must hold for every document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "outside_json/outside_json.hpp"
#include "resolver/kiv/kiv_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace kiv = nerim::resolver::kiv;
    // Manifests come in through the one door for outside JSON, as in the program.
    const auto manifest =
        nerim::outside_json::parse<kiv::ManifestJson>(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!manifest) return 0;
    (void)kiv::canonical_manifest_text(*manifest);
    (void)kiv::verify_kiv_manifest(*manifest, std::nullopt);
    return 0;
}
