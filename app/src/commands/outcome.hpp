// What a command body's result becomes for the page: a value that fulfils the call, or a
// failure that rejects it. Bodies return their own types; the conversion lives here, once.
#pragma once

#include <concepts>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "commands/dispatch.hpp"

namespace nerim::commands {

// A rejection: a plain text (sent as a JSON string) or a ready JSON object such as a
// navigation or agent error record.
class Failure {
public:
    Failure(std::string text) : value_(std::move(text)) {}
    Failure(const char* text) : value_(text) {}
    static Failure object(Value record) { return Failure(std::move(record), 0); }

    const Value& value() const& { return value_; }
    Value value() && { return std::move(value_); }

private:
    Failure(Value value, int) : value_(std::move(value)) {}
    Value value_;
};

using Outcome = std::expected<Value, Failure>;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

// A success value as JSON: no value is null; records come through their `to_json` for
// ordered JSON, so members stay in field order.
template <class T>
Value to_value(T&& value) {
    using Plain = std::remove_cvref_t<T>;
    if constexpr (is_optional<Plain>::value) {
        if (!value) return nullptr;
        return to_value(*std::forward<T>(value));
    } else {
        return Value(std::forward<T>(value));
    }
}

// An error as a rejection. Texts reject as JSON strings; other error types say how they
// reject through `Failure to_failure(const E&)`, found by argument-dependent lookup.
template <class E>
Failure failure_of(E&& error) {
    using Plain = std::remove_cvref_t<E>;
    if constexpr (std::same_as<Plain, Failure>) {
        return std::forward<E>(error);
    } else if constexpr (std::convertible_to<E, std::string>) {
        return Failure(std::string(std::forward<E>(error)));
    } else {
        static_assert(
            requires {
                { to_failure(std::as_const(error)) } -> std::same_as<Failure>;
            }, "an error type needs a text or `Failure to_failure(const E&)` to reject with");
        return to_failure(std::as_const(error));
    }
}

// A body's fault (an exception it let through) as a rejection: in the shape of the body's own
// errors when their type says how, through `E fault_error(std::type_identity<E>, std::string text)`
// found by argument-dependent lookup; else as the text.
using FaultFailure = Failure (*)(std::string text);

template <class R>
FaultFailure fault_failure() {
    using Plain = std::remove_cvref_t<R>;
    if constexpr (is_expected<Plain>::value) {
        using E = typename Plain::error_type;
        if constexpr (requires(std::string text) {
                          { fault_error(std::type_identity<E>{}, std::move(text)) } -> std::same_as<E>;
                      }) {
            return [](std::string text) { return failure_of(fault_error(std::type_identity<E>{}, std::move(text))); };
        }
    }
    return [](std::string text) { return Failure(std::move(text)); };
}

template <class R>
Outcome to_outcome(R&& result) {
    using Plain = std::remove_cvref_t<R>;
    if constexpr (std::same_as<Plain, Outcome>) {
        return std::forward<R>(result);
    } else if constexpr (is_expected<Plain>::value) {
        if (!result) return std::unexpected(failure_of(std::forward<R>(result).error()));
        if constexpr (std::is_void_v<typename Plain::value_type>) return Value(nullptr);
        else return to_value(*std::forward<R>(result));
    } else {
        return to_value(std::forward<R>(result));
    }
}

}  // namespace nerim::commands
