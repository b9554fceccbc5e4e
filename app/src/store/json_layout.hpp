// The store files' layout of a JSON document, written fast: two-space indentation, object members
// in the order the value keeps them, non-ASCII text as it is (UTF-8, checked). The bytes are the
// same as nlohmann's `dump(2)`, and so are its errors (text that is not UTF-8 throws the same
// `Json::type_error`); the common case, plain ASCII text and integers, skips its per-byte work.
// A document the store could not read back is never written: the layout stops with
// `ReadBackLimit` at the first level deeper than MAX_STORE_DEPTH, and at the first item once the
// text holds more than MAX_STORE_FILE_BYTES (the indentation grows with the depth, so a file
// laid out anew can outgrow the one it was read from many times over).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "outside_json/outside_json.hpp"
#include "store/record_codec.hpp"

namespace nerim::store {

// A store file is read only when it is a regular file of at most this size; the lists it holds
// are small (history 1000 entries, 64 agents), so anything bigger is not ours.
inline constexpr std::size_t MAX_STORE_FILE_BYTES = std::size_t{64} << 20;
// A store file is outside input when it is read: as deep as any other.
inline constexpr std::size_t MAX_STORE_DEPTH = outside_json::MAX_DEPTH;

// A document over one of the limits above; what() says which.
class ReadBackLimit : public std::runtime_error {
public:
    static ReadBackLimit too_deep();
    static ReadBackLimit too_large();

private:
    using std::runtime_error::runtime_error;
};

// Appends `value` laid out as above to `out` (no final newline), `indent` being the indentation
// of the line it starts on.
void append_laid_out(const Json& value, std::string& out, int indent = 0);

// The pieces, for writing records straight into the layout without building their JSON first.
void append_text(std::string_view text, std::string& out);  // a JSON string
void append_integer(std::uint64_t number, std::string& out);

// An object written member by member, each member's value by the caller right after `member`;
// members must come in ascending byte order of their names, as the store's values keep them.
// A member of plain text or an integer is written in one piece into space reserved for it.
class ObjectLayout {
public:
    ObjectLayout(std::string& out, int indent) : out_(out), indent_(indent) { out_ += '{'; }
    std::string& member(std::string_view name);
    void text(std::string_view name, std::string_view value);
    void optional_text(std::string_view name, const std::optional<std::string>& value) {
        if (value) text(name, *value);
        else null(name);
    }
    void integer(std::string_view name, std::uint64_t value);
    void null(std::string_view name);
    void end();

private:
    template <class Value>
    bool plain_member(std::string_view name, std::size_t value_bound, Value value);

    std::string& out_;
    int indent_;
    bool empty_ = true;
};

// A list of records, each written by `lay_out(record, out, indent)`.
template <class T, class LayOut>
void append_list(const std::vector<T>& items, std::string& out, int indent, LayOut lay_out) {
    if (items.empty()) {
        out += "[]";
        return;
    }
    out += "[\n";
    bool first = true;
    for (const T& item : items) {
        if (!first) out += ",\n";
        first = false;
        out.append(static_cast<std::size_t>(indent + 2), ' ');
        lay_out(item, out, indent + 2);
    }
    out += '\n';
    out.append(static_cast<std::size_t>(indent), ' ');
    out += ']';
}

}  // namespace nerim::store
