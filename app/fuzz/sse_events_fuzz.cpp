// The event-stream decoder on any bytes: however the stream is cut into chunks, it gives the
// same events. The first byte picks the chunk length; the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "agent/sse.hpp"

using nerim::agent::SseDecoder;
using nerim::agent::SseEvent;

namespace {

std::vector<SseEvent> decode(std::string_view stream, std::size_t chunk) {
    SseDecoder decoder;
    std::vector<SseEvent> events;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        for (auto& event : nerim::agent::parse_sse_events(decoder, stream.substr(at, chunk)))
            events.push_back(std::move(event));
    }
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = 1 + data[0] % 64;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto whole = decode(stream, stream.size() + 1);
    if (decode(stream, chunk) != whole) __builtin_trap();
    if (decode(stream, 1) != whole) __builtin_trap();
    return 0;
}
