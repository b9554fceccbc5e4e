/*
 * Checks the incremental decoder that turns the bytes of a server-sent event stream into events.
 * feed_all runs one new decoder over a list of chunks, so whatever a chunk leaves unfinished has
 * to survive in the decoder until the next one. A table gives the events expected of each stream,
 * and the same bytes are then fed again one at a time and split at every position.
 */
#include "agent/sse.hpp"

#include <gtest/gtest.h>

namespace nerim::agent {
namespace {

using Events = std::vector<SseEvent>;

// Nothing tells the decoder that the input is over, so an event still waiting for its blank line
// is dropped.
Events feed_all(const std::vector<std::string>& chunks) {
    SseDecoder decoder;
    Events events;
    for (const auto& chunk : chunks) {
        for (auto& event : parse_sse_events(decoder, chunk)) events.push_back(std::move(event));
    }
    return events;
}

struct Case {
    const char* what;
    std::vector<std::string> chunks;
    Events events;
};

TEST(SseDecoder, ReadsEventStreamsAsTheStandardSaysWhereverTheyAreCut) {
    // Some rows fix finer choices: a lone CR stays in the data, a byte-order mark costs the first
    // line its field name, and an event name without data still dispatches.
    const Case cases[] = {
        {"two data lines", {"data: a\ndata: b\n\n"}, {{"a\nb", {}, {}}}},
        {"CR LF endings", {"event: message\r\nid: 7\r\ndata: x\r\n\r\n"}, {{"x", "message", "7"}}},
        {"a lone CR ends no line", {"data: a\rb\n\n"}, {{"a\rb", {}, {}}}},
        {"a byte-order mark names an unknown field",
         {"\xEF\xBB\xBF"
          "data: x\n\ndata: y\n\n"},
         {{"y", {}, {}}}},
        {"an endpoint event with empty data", {"event: endpoint\ndata:\n\n"}, {{"", "endpoint", {}}}},
        {"an event name alone dispatches", {"event: ping\n\n"}, {{"", "ping", {}}}},
        {"a blank line with nothing pending emits nothing", {"\n\n: comment\nretry: 5\n\n"}, {}},
        {"no blank line after the last event", {"data: 1\n\ndata: 2\n"}, {{"1", {}, {}}}},
        {"the id does not carry over", {"id: 1\ndata: a\n\ndata: b\n\n"}, {{"a", {}, "1"}, {"b", {}, {}}}},
        {"one space removed, others kept; no colon is an empty value", {"data:  two\ndata\n\n"}, {{" two\n", {}, {}}}},
        {"field names are case-sensitive", {"Data: x\nDATA: y\n\n"}, {}},
        {"later names and ids replace earlier ones",
         {"event: a\nevent: b\nid: 1\nid: 2\ndata: d\n\n"},
         {{"d", "b", "2"}}},
        {"a cut mid-line and mid-character", {"da", "ta: caf\xC3", "\xA9\n", "\n"}, {{"caf\xC3\xA9", {}, {}}}},
        {"invalid UTF-8 becomes U+FFFD", {"data: \xFF!\n\n"}, {{"\xEF\xBF\xBD!", {}, {}}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(feed_all(c.chunks), c.events) << c.what;
        std::string whole;
        for (const auto& chunk : c.chunks) whole += chunk;
        std::vector<std::string> bytes;
        for (char b : whole) bytes.emplace_back(1, b);
        EXPECT_EQ(feed_all(bytes), c.events) << c.what << ", byte by byte";
        // Cuts at 0 and at the full size make one chunk empty, which must change nothing.
        for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
            EXPECT_EQ(feed_all({whole.substr(0, cut), whole.substr(cut)}), c.events) << c.what << ", cut at " << cut;
        }
    }
}

TEST(SseDecoder, StaysLinearOnALongLineInTinyChunks) {
    SseDecoder decoder;
    const std::string piece(16, 'x');
    // The line grows to 1 MiB. Rescanning it on each chunk would touch about 65536 * 512 KiB, some
    // 34 GB; no time is asserted, so that would show as a very slow run.
    for (int i = 0; i < 65536; ++i) ASSERT_TRUE(parse_sse_events(decoder, i == 0 ? "data: " + piece : piece).empty());
    const auto events = parse_sse_events(decoder, "\n\n");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data.size(), 16u * 65536);
}

}  // namespace
}  // namespace nerim::agent
