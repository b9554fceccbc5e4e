// Typed readers for the arguments a command takes from the page's JSON object.
// Each reader turns one member value into a C++ value or into the JSON reader's text of why
// it cannot; the dispatcher wraps that text into the call's rejection.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "store/record_codec.hpp"

namespace nerim::commands {

template <class T>
using Reading = std::expected<T, std::string>;

// The scalar readers are the browser data's own value readers, so an argument and a record
// field of one type read alike and fail with the same texts.
using store::invalid_type;

struct Text {
    using type = std::string;
    static Reading<type> read(const nlohmann::json& value) { return store::read_text(value); }
};

struct U32 {
    using type = std::uint32_t;
    static Reading<type> read(const nlohmann::json& value) { return store::read_u32(value); }
};

struct U64 {
    using type = std::uint64_t;
    static Reading<type> read(const nlohmann::json& value) { return store::read_u64(value); }
};

// Any JSON number, taken as a 64-bit float.
struct Number {
    using type = double;
    static Reading<type> read(const nlohmann::json& value) { return store::read_f64(value); }
};

struct Boolean {
    using type = bool;
    static Reading<type> read(const nlohmann::json& value) { return store::read_bool(value); }
};

// Any JSON value, null included, passed on unchanged.
struct JsonValue {
    using type = nlohmann::json;
    static Reading<type> read(const nlohmann::json& value) { return value; }
};

// An absent member and null both read as no value.
template <class Inner>
struct Optional {
    using type = std::optional<typename Inner::type>;
    static constexpr bool may_be_absent = true;
    static Reading<type> read(const nlohmann::json& value) {
        if (value.is_null()) return type{};
        return Inner::read(value);
    }
};

using OptText = Optional<Text>;
using OptUnsigned = Optional<U64>;

// A record argument. The record's own module supplies the reading, found by argument-dependent
// lookup: `Reading<T> read_record(const nlohmann::json&, std::type_identity<T>)`.
template <class T>
struct Record {
    using type = T;
    static Reading<type> read(const nlohmann::json& value) { return read_record(value, std::type_identity<T>{}); }
};

// A JSON array of records; the first element that cannot be read fails the list.
template <class T>
struct Records {
    using type = std::vector<T>;
    static Reading<type> read(const nlohmann::json& value) { return store::read_list<T>(value, &Record<T>::read); }
};

// One page argument of a command: its key and how its value is read.
template <class Reader>
struct Arg {
    using reader = Reader;
    std::string_view key;
};

template <class Reader>
constexpr Arg<Reader> arg(std::string_view key) {
    return {key};
}

// The member under `key`, nullptr when there is none, or the rejection text when the payload
// is bytes or the member is required and absent.
Reading<const nlohmann::json*> find_argument(std::string_view command, std::string_view key, bool may_be_absent,
                                             const Payload& payload);

// "invalid args `{key}` for command `{command}`: {reading}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reading);

template <class Reader>
constexpr bool may_be_absent() {
    if constexpr (requires { Reader::may_be_absent; }) return Reader::may_be_absent;
    else return false;
}

// Takes one argument out of the payload, with the call's rejection text on a fault.
template <class Reader>
Reading<typename Reader::type> take(const Arg<Reader>& argument, std::string_view command, const Payload& payload) {
    auto member = find_argument(command, argument.key, may_be_absent<Reader>(), payload);
    if (!member) return std::unexpected(std::move(member.error()));
    if (*member == nullptr) return typename Reader::type{};
    auto value = Reader::read(**member);
    if (!value) return std::unexpected(invalid_args(argument.key, command, value.error()));
    return value;
}

}  // namespace nerim::commands
