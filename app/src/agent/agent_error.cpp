/*
 * Turns failures of agent requests into AgentError records and writes those records out as display
 * text or JSON. HTTP client failures enter through agent_error_from_http, JSON-RPC error objects
 * through jsonrpc_error, and bodies that do not parse through parse_json_answer. The names used on
 * the way out come from one table indexed by the error kind. find_member is the lookup that lets
 * readers of foreign JSON skip type checks. Nothing here keeps state between calls.
 */
#include "agent/agent_error.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "outside_json/outside_json.hpp"

namespace nerim::agent {
namespace {

struct KindNames {
    std::string_view json;
    std::string_view debug;
};

// The row number is the enum's value, so rows must stay in the order of AgentErrorKind: Rpc is 6
// and finds {"rpc", "Rpc"}. A new kind needs its row at the same position and a larger array size;
// `at` throws for a value past the end.
constexpr std::array<KindNames, 9> KIND_NAMES{{
    {"invalid_url", "InvalidUrl"},
    {"blocked_url", "BlockedUrl"},
    {"timeout", "Timeout"},
    {"network", "Network"},
    {"http", "Http"},
    {"protocol", "Protocol"},
    {"rpc", "Rpc"},
    {"too_large", "TooLarge"},
    {"unsupported_transport", "UnsupportedTransport"},
}};

// A code that is no integer, or does not fit a signed 64-bit integer, reads as 0.
std::int64_t signed_code(const nlohmann::json& code) {
    // The unsigned case must come first, because is_number_integer is also true for unsigned
    // numbers and a large one would not survive conversion to a signed type. 9223372036854775808
    // is one too large and gives 0, while -32601 takes the signed path below.
    if (code.is_number_unsigned()) {
        const auto value = code.get<std::uint64_t>();
        return value <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(value) : 0;
    }
    return code.is_number_integer() ? code.get<std::int64_t>() : 0;
}

// Whether the message already says "HTTP {status}" (and not "HTTP {status}0"): a status is said once.
bool names_status(std::string_view message, std::uint16_t status) {
    const auto words = fmt::format("HTTP {}", status);
    // A hit followed by another digit is a longer number, so the search goes on behind it. With
    // status 404, "HTTP 4040, then HTTP 404" fails at the first hit and succeeds at the second,
    // which ends the text.
    for (auto at = message.find(words); at != std::string_view::npos; at = message.find(words, at + 1)) {
        const auto after = at + words.size();
        if (after == message.size() || message[after] < '0' || message[after] > '9') return true;
    }
    return false;
}

}  // namespace

std::string_view json_name(AgentErrorKind kind) { return KIND_NAMES.at(static_cast<std::size_t>(kind)).json; }
std::string_view debug_name(AgentErrorKind kind) { return KIND_NAMES.at(static_cast<std::size_t>(kind)).debug; }

std::string AgentError::display() const {
    if (status && !names_status(message, *status))
        return fmt::format("{}: {} (HTTP {})", debug_name(kind), message, *status);
    return fmt::format("{}: {}", debug_name(kind), message);
}

nlohmann::ordered_json agent_error_to_json(const AgentError& error) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["kind"] = json_name(error.kind);
    json["message"] = error.message;
    if (error.status) json["status"] = *error.status;
    return json;
}

AgentError agent_error_from_http(const net::HttpError& error) {
    using net::HttpErrorKind;
    // The order of these tests decides the kind. Timeouts and connection failures are recognised
    // before `while_reading_body` is looked at, so a timeout in the middle of a body is still a
    // Timeout.
    if (error.kind == HttpErrorKind::Timeout) {
        return AgentError::of(AgentErrorKind::Timeout, "The agent did not answer in time");
    }
    if (error.kind == HttpErrorKind::Connect) {
        return AgentError::of(AgentErrorKind::Network, fmt::format("Could not reach the agent: {}", error.message));
    }
    if (error.while_reading_body) {
        return AgentError::of(AgentErrorKind::Protocol,
                              fmt::format("Malformed response from the agent: {}", error.message));
    }
    // A transport failure gets here only when it happened outside body reading; during the body it
    // has already become a Protocol error above.
    if (error.kind == HttpErrorKind::Transport) {
        return AgentError::of(AgentErrorKind::Network, fmt::format("Could not reach the agent: {}", error.message));
    }
    return AgentError::of(AgentErrorKind::Network, error.message);
}

AgentError response_too_large(std::size_t cap) {
    // The division rounds down: a cap of 1536 bytes is reported as 1 KiB.
    return AgentError::of(AgentErrorKind::TooLarge, fmt::format("Response exceeded the {} KiB limit", cap / 1024));
}

// The pointer refers into `value`, so it is good only while that JSON lives and is not changed. A
// member that is present but null gives a pointer to a null value, not a null pointer.
const nlohmann::json* find_member(const nlohmann::json& value, std::string_view name) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(name);
    return found == value.end() ? nullptr : &*found;
}

// An `error` that is no object has neither member and reads "Unknown error (code 0)".
AgentError jsonrpc_error(const nlohmann::json& error) {
    const auto* message = find_member(error, "message");
    const auto* code = find_member(error, "code");
    return AgentError::of(
        AgentErrorKind::Rpc,
        fmt::format("{} (code {})",
                    message && message->is_string() ? outside_json::bounded(message->get_ref<const std::string&>())
                                                    : "Unknown error",
                    code ? signed_code(*code) : 0));
}

std::expected<nlohmann::json, AgentError> parse_json_answer(std::string_view body) {
    auto answer = outside_json::parse(body);
    if (!answer) return std::unexpected(protocol(fmt::format("Response is not JSON: {}", answer.error())));
    return std::move(*answer);
}

}  // namespace nerim::agent
