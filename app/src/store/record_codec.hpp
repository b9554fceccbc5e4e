// The JSON encoding of every browser-data record, and the value readers behind it.
//
// Records are read from parsed JSON values, either as an object (members matched to fields by
// exact name, examined in ascending byte order, unknown members skipped) or as an array of the
// field values in field order. The reading texts are those of the JSON reader the shell page's
// arguments go through ("invalid type: ..., expected ..."), so the command dispatcher reuses the
// same readers for its scalar arguments, its record arguments and its lists of records.
//
// Records are written twice over: into store files as `nlohmann::json` (members in ascending byte
// order, as that type keeps them) and into command answers as `nlohmann::ordered_json` (members in
// field order). One writer template per record serves both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nerim::store {

using Json = nlohmann::json;             // a parsed value; objects keep members in byte order
using AnswerJson = nlohmann::ordered_json;  // an answer to the shell page; members in field order

// An optional text as a member of an answer: the text, or null.
inline AnswerJson text_or_null(const std::optional<std::string>& text) {
    return text ? AnswerJson(*text) : AnswerJson(nullptr);
}

// A reading result: the value, or the reading text that says why it does not read.
template <class T>
using Read = std::expected<T, std::string>;

// ---- reading texts --------------------------------------------------------------------------

// How a found value is named in reading texts: "null", "boolean `true`", "integer `5`",
// "floating point `2.0`", "string \"x\"", "sequence", "map".
std::string describe_found(const Json& value);
std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view field);

// ---- scalar readers (also the dispatcher's argument readers) ---------------------------------

Read<std::string> read_text(const Json& value);
Read<std::optional<std::string>> read_optional_text(const Json& value);  // null: no value
Read<std::uint32_t> read_u32(const Json& value);
Read<std::uint64_t> read_u64(const Json& value);
Read<std::int32_t> read_i32(const Json& value);
Read<double> read_f64(const Json& value);  // any JSON number
Read<bool> read_bool(const Json& value);
Read<std::optional<Json>> read_optional_json(const Json& value);  // null: no value

// A JSON array whose items all read with `read_item`; the first item that fails fails the list.
template <class T>
Read<std::vector<T>> read_list(const Json& value, Read<T> (*read_item)(const Json&)) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<T> items;
    items.reserve(value.size());
    for (const Json& item : value) {
        auto read = read_item(item);
        if (!read) return std::unexpected(std::move(read.error()));
        items.push_back(std::move(*read));
    }
    return items;
}

Read<std::vector<std::string>> read_text_list(const Json& value);

// ---- record readers ------------------------------------------------------------------------

// What a record reader does when a field has no member (object form) or no element (array form).
enum class Presence {
    Required,   // object: "missing field"; array: "invalid length"
    Optional,   // object: no value; array: "invalid length" (null stands for no value)
    Defaulted,  // object and array: the record's default
};

template <class R>
struct Field {
    std::string_view name;
    Presence presence;
    // Reads the member's value into the record; the reading text on failure.
    std::optional<std::string> (*read)(const Json& value, R& record);
};

// Binds a field to the record member `M` through the value reader `Reader`.
template <class R, auto M, auto Reader>
constexpr Field<R> field(std::string_view name, Presence presence) {
    return {name, presence, [](const Json& value, R& record) -> std::optional<std::string> {
                auto read = Reader(value);
                if (!read) return std::move(read.error());
                record.*M = std::move(*read);
                return std::nullopt;
            }};
}

namespace detail {
// A text in double quotes with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text);
std::string struct_expectation(std::string_view record);
std::string struct_length_expectation(std::string_view record, std::size_t fields);
}  // namespace detail

// Reads a record of type R (default-constructed with its field defaults) from an object or an
// array; `record_name` is the type name the reading texts show ("Bookmark").
template <class R>
Read<R> read_fields(const Json& value, std::string_view record_name, std::span<const Field<R>> fields) {
    R record{};
    if (value.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        for (const auto& [key, member] : value.items()) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].name != key) continue;
                if (auto fault = fields[i].read(member, record)) return std::unexpected(std::move(*fault));
                seen[i] = true;
                break;
            }
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i] && fields[i].presence == Presence::Required)
                return std::unexpected(missing_field(fields[i].name));
        }
        return record;
    }
    if (value.is_array()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i < value.size()) {
                if (auto fault = fields[i].read(value[i], record)) return std::unexpected(std::move(*fault));
            } else if (fields[i].presence != Presence::Defaulted) {
                return std::unexpected(
                    invalid_length(value.size(), detail::struct_length_expectation(record_name, fields.size())));
            }
        }
        if (value.size() > fields.size())
            return std::unexpected(invalid_length(value.size(), "fewer elements in array"));
        return record;
    }
    return std::unexpected(invalid_type(value, detail::struct_expectation(record_name)));
}

// ---- writing -------------------------------------------------------------------------------

// An optional text as its JSON value: the text, or null.
template <class J>
J optional_text_value(const std::optional<std::string>& text) {
    return text ? J(*text) : J(nullptr);
}

// A list written into an answer or a store value, item by item with `write_item`.
template <class J, class T, class W>
J list_value(const std::vector<T>& items, W write_item) {
    J list = J::array();
    for (const T& item : items) list.push_back(write_item(item));
    return list;
}

}  // namespace nerim::store
