// The one door for JSON that comes from outside the program: peers' answers, store and settings
// files, manifests, page messages. A document is checked for its nesting depth over its bytes
// before nlohmann builds anything, so nothing recursive (a copy, a dump, a comparison, the
// store's layout) ever meets a document deeper than the limit; and a reader's failure comes back
// as a short text of our own, never as the library's exception.
//
//     auto answer = outside_json::parse(body);
//     if (!answer) return protocol(fmt::format("Response is not JSON: {}", answer.error()));
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nerim::outside_json {

// Far deeper than any document the program reads (tool schemas and manifests nest a dozen
// levels), and shallow enough that every recursive walk over a value stays well inside a
// thread's stack, under the sanitizers too.
inline constexpr std::size_t MAX_DEPTH = 256;

// How much of a peer's text an error quotes: enough to recognise it, never the whole of it.
inline constexpr std::size_t QUOTE_BYTES = 200;

// The document as `Json` (nlohmann::json or nlohmann::ordered_json), or why it is none: nested
// deeper than `max_depth` arrays and objects, not JSON (a NUL byte anywhere included, and anything
// after the value), or holding a number no double can hold.
template <class Json = nlohmann::json>
std::expected<Json, std::string> parse(std::string_view text, std::size_t max_depth = MAX_DEPTH);

// The depth check alone, for a reader that takes the document as a stream of events.
std::expected<void, std::string> check_depth(std::string_view text, std::size_t max_depth = MAX_DEPTH);

// A reader's failure in short: the library's description without its "[json.exception...]"
// tag, quoted as `excerpt` does.
std::string describe(const nlohmann::json::exception& error);

// At most QUOTE_BYTES of `text`, fit for an error or a log line: printable ASCII as it is, every
// other byte as \xNN (so a quote is valid UTF-8 on one line whatever the peer sent), and "…"
// where it was cut.
std::string excerpt(std::string_view text);

// A value the way an error quotes it: its compact JSON through `excerpt`.
std::string excerpt_json(const nlohmann::json& value);

// A peer's own words where an answer or a log line carries them (a node's or an agent's error
// message): at most `max_bytes` of the text, cut between two characters, and "…" where it was
// cut. Unlike `excerpt` it keeps the text as it is, in any script; the log line escapes what
// must not reach a file or a terminal.
std::string bounded(std::string_view text, std::size_t max_bytes = QUOTE_BYTES);

}  // namespace nerim::outside_json
