// URLs arrive from the page, from agent cards and from Location headers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const auto base = *nerim::net::Url::parse("https://agent.example:8443/cards/card.json?q#f");
    for (auto url : {nerim::net::Url::parse(text), base.resolve(text)}) {
        if (!url) continue;
        // A serialisation reads back as itself.
        auto again = nerim::net::Url::parse(url->href());
        if (!again || again->href() != url->href()) __builtin_trap();
    }
    return 0;
}
