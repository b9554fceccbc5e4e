// The agent card that an agent name resolves to, with its endpoint and capability entries:
// plain values with one JSON form that every part of the program reads and writes.
//
// Written forms: in answers to the shell page the members follow field order; absent optional
// texts of the manifest are written as null, while an absent `pricing_detail`, an endpoint's
// absent `version` and a capability's absent `description`, `input` and `output` are left out.
// Readers take the object form or the array form of the field values in field order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "store/record_codec.hpp"

namespace nerim::store {

struct AgentEndpoint {
    std::string protocol;  // "mcp", "a2a", "http", ... as the manifest gives it
    std::string url;
    std::optional<std::string> version;

    void debug_fmt(std::string& out) const;
    bool operator==(const AgentEndpoint&) const = default;
};

struct AgentCapability {
    std::string id;
    std::optional<std::string> description;
    std::optional<Json> input;   // any JSON: a schema or a description
    std::optional<Json> output;

    void debug_fmt(std::string& out) const;
    bool operator==(const AgentCapability&) const = default;
};

struct AgentManifest {
    std::uint32_t version = 0;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::vector<std::string> protocols;
    std::vector<std::string> capabilities;
    std::vector<AgentEndpoint> endpoints;
    std::optional<std::string> pricing;
    std::optional<std::string> owner;
    std::optional<std::string> icon;
    std::optional<std::string> website;
    bool verified = false;
    std::optional<std::string> manifest_uri;
    std::optional<std::string> note;
    std::vector<AgentCapability> capability_details;
    std::optional<Json> pricing_detail;
    std::string manifest_status;  // "verified", "unverified", "none", "unavailable", "legacy" or empty

    // An independent deep copy: the copy shares no list or JSON value with this record.
    AgentManifest clone() const { return *this; }

    // Appends the one-line debug text that log lines show:
    // AgentManifest { version: 3, name: Some("x"), ..., manifest_status: "verified" }
    void debug_fmt(std::string& out) const;

    bool operator==(const AgentManifest&) const = default;
};

// ---- readers: object or array form; the reading text on failure ----
Read<AgentManifest> agent_manifest_from_value(const Json& value);
Read<AgentEndpoint> agent_endpoint_from_value(const Json& value);
Read<AgentCapability> agent_capability_from_value(const Json& value);
Read<std::vector<AgentEndpoint>> agent_endpoints_from_value(const Json& value);
Read<std::vector<AgentCapability>> agent_capabilities_from_value(const Json& value);

// ---- writers into answers (field order); dump() compact for the page ----
AnswerJson agent_manifest_to_json(const AgentManifest& manifest);
AnswerJson agent_endpoint_to_json(const AgentEndpoint& endpoint);
AnswerJson agent_capability_to_json(const AgentCapability& capability);

// ---- writers into store values (members in byte order) ----
Json agent_endpoint_to_value(const AgentEndpoint& endpoint);
Json agent_endpoints_to_value(const std::vector<AgentEndpoint>& endpoints);

// ---- hooks of the command dispatcher and of nlohmann::ordered_json conversions ----
inline Read<AgentManifest> read_record(const Json& v, std::type_identity<AgentManifest>) {
    return agent_manifest_from_value(v);
}
inline void to_json(AnswerJson& out, const AgentManifest& record) { out = agent_manifest_to_json(record); }
inline void to_json(AnswerJson& out, const AgentEndpoint& record) { out = agent_endpoint_to_json(record); }
inline void to_json(AnswerJson& out, const AgentCapability& record) { out = agent_capability_to_json(record); }

}  // namespace nerim::store
