// Server-sent events read from a response body as it arrives, chunk by chunk: the event-stream
// format of the HTML standard, fed any cutting of the bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nerim::agent {

struct SseEvent {
    std::string data;
    std::optional<std::string> event;
    std::optional<std::string> id;
    bool operator==(const SseEvent&) const = default;
};

// The reader state of one event stream.
class SseDecoder {
public:
    // The events the chunk completes, in order. Lines end at LF (a CR before it is dropped; a
    // lone CR ends nothing); an empty line dispatches; a byte-order mark is not skipped.
    std::vector<SseEvent> feed(std::string_view chunk);

private:
    static std::string_view without_cr(std::string_view line);
    void take_line(std::string_view line, std::vector<SseEvent>& events);

    std::string buffer_;       // bytes of the line under way, from `line_start_` on
    std::size_t line_start_ = 0;
    std::size_t scanned_ = 0;  // no LF before this offset
    std::string data_;
    std::optional<std::string> event_;
    std::optional<std::string> id_;
    bool has_data_ = false;
};

inline std::vector<SseEvent> parse_sse_events(SseDecoder& decoder, std::string_view chunk) {
    return decoder.feed(chunk);
}

}  // namespace nerim::agent
