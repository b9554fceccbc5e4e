// The URI list of a drop on the window, as any program that drags may write it: every path taken
// from it is absolute and holds no NUL.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/file_drop.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view list(reinterpret_cast<const char*>(data), size);
    for (const auto& path : nerim::platform::paths_from_uri_list(list)) {
        if (!path.starts_with('/') || path.find('\0') != std::string::npos) __builtin_trap();
    }
    return 0;
}
