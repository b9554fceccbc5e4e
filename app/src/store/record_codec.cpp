/*
 * Turns single JSON values into C++ scalars and words the reason when one does not fit. Each
 * reader returns either the converted value or a complete reading text, and nothing here throws to
 * report a bad kind or range. A value of the wrong JSON kind goes through invalid_type, an integer
 * outside the target's range through invalid_value, and both name the value found with
 * describe_found. The record and list templates in the header call these readers and pass a
 * failure text on unchanged.
 */
#include "store/record_codec.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace nerim::store {

// A text as the reading texts quote it: in double quotes, with quotes, backslashes and control
// characters escaped; every other character, non-ASCII included, as it is.
std::string detail::quoted(std::string_view text) {
    std::string out = "\"";
    // The unsigned type keeps the bytes of non-ASCII UTF-8 at 0x80 or above. As negative chars
    // they would pass the test below 0x20 and be escaped.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
            else out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

namespace {

// A floating-point number the way the reading texts name it: the shortest digits that read back
// as the same number, in plain decimal notation with at least one fractional digit
// ("2.0", "1000.0", "0.001", "18446744073709552000.0").
std::string decimal(double number) {
    // Infinities and NaN have no exponent part, so the parsing below would fail on them.
    if (!std::isfinite(number)) return fmt::format("{}", number);
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific).ptr;
    std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));  // "-1.25e+03"
    std::string sign(scientific.starts_with('-') ? "-" : "");
    scientific.remove_prefix(sign.size());
    auto e = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exponent = std::stoi(std::string(scientific.substr(e + 1)));
    int point = exponent + 1;  // digits before the decimal point
    int count = static_cast<int>(digits.size());
    // The digits end at or before the decimal point: 1000 arrives as "1e+03", giving digits "1"
    // and point 4, so three zeros are added before ".0".
    if (point >= count) return sign + digits + std::string(static_cast<std::size_t>(point - count), '0') + ".0";
    // The number is below one: 0.001 arrives as "1e-03", giving point -2 and so two zeros after
    // "0.".
    if (point <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    // The point falls inside the digits: 1250.5 gives "12505" with point 4.
    return sign + digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
}

// The value of a JSON integer that may be held signed (built in code) or unsigned (parsed).
// Nothing for a value that is no integer.
struct Integer {
    bool negative;
    std::uint64_t magnitude;  // the value itself when not negative
};

std::optional<Integer> integer_of(const Json& value) {
    // This test must come first, because is_number_integer also holds for unsigned values, and
    // those above the int64 maximum would turn negative in the signed branch.
    if (value.is_number_unsigned()) return Integer{false, value.get<std::uint64_t>()};
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if (v >= 0) return Integer{false, static_cast<std::uint64_t>(v)};
        // The magnitude is dropped because read_unsigned rejects a negative number on its sign
        // alone.
        return Integer{true, 0};
    }
    return std::nullopt;
}

// A float such as 5.0 fails as a wrong type, while -1 or a number above U's maximum fails as a
// wrong value. For 32 bits, 4294967295 reads and 4294967296 does not.
template <class U>
Read<U> read_unsigned(const Json& value, std::string_view expectation) {
    auto integer = integer_of(value);
    if (!integer) return std::unexpected(invalid_type(value, expectation));
    if (integer->negative || integer->magnitude > std::numeric_limits<U>::max())
        return std::unexpected(invalid_value(value, expectation));
    return static_cast<U>(integer->magnitude);
}

}  // namespace

std::string describe_found(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", decimal(value.get<double>()));
    case Json::value_t::string: return "string " + detail::quoted(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
    }
    // Reached only for a discarded value, whose case leaves the switch.
    return "unit value";
}

std::string invalid_type(const Json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_found(found), expected);
}

// For example, read_u32 on -1 gives "invalid value: integer `-1`, expected u32".
std::string invalid_value(const Json& found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe_found(found), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view field) { return fmt::format("missing field `{}`", field); }

namespace detail {
std::string struct_expectation(std::string_view record) { return fmt::format("struct {}", record); }
// read_fields passes the record's full field count here, defaulted fields included, even though an
// array may leave those out.
std::string struct_length_expectation(std::string_view record, std::size_t fields) {
    return fmt::format("struct {} with {} elements", record, fields);
}
}  // namespace detail

Read<std::string> read_text(const Json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Read<std::optional<std::string>> read_optional_text(const Json& value) {
    if (value.is_null()) return std::optional<std::string>{};
    auto text = read_text(value);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<std::string>{std::move(*text)};
}

Read<std::uint32_t> read_u32(const Json& value) { return read_unsigned<std::uint32_t>(value, "u32"); }

Read<std::uint64_t> read_u64(const Json& value) { return read_unsigned<std::uint64_t>(value, "u64"); }

// Each branch checks the range in the type the value is held in, before narrowing: unsigned
// 2147483648 is rejected, signed -2147483648 is accepted.
Read<std::int32_t> read_i32(const Json& value) {
    constexpr std::string_view expectation = "i32";
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            return std::unexpected(invalid_value(value, expectation));
        return static_cast<std::int32_t>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
            return std::unexpected(invalid_value(value, expectation));
        return static_cast<std::int32_t>(v);
    }
    return std::unexpected(invalid_type(value, expectation));
}

// Integers are accepted too, and those beyond 2^53 may be rounded to the nearest double.
Read<double> read_f64(const Json& value) {
    if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
    return value.get<double>();
}

Read<bool> read_bool(const Json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

// Never fails: any value but null is copied whole, nested content included.
Read<std::optional<Json>> read_optional_json(const Json& value) {
    if (value.is_null()) return std::optional<Json>{};
    return std::optional<Json>{value};
}

Read<std::vector<std::string>> read_text_list(const Json& value) { return read_list<std::string>(value, read_text); }

}  // namespace nerim::store
