/*
 * Converts agent cards, endpoints and capabilities between JSON and plain records, and writes
 * their debug text. Reading is driven by constexpr tables that tie a member's name to its field, a
 * reader and a presence rule; the public readers pass a table to read_fields, and the manifest's
 * table calls back into the two list readers for its nested entries. Writing does not use the
 * tables: the writers and debug_fmt name the members by hand, so a new field needs a place in the
 * struct, the table, the writer and debug_fmt. Nothing is kept between calls.
 */
#include "store/agent_manifest.hpp"

#include <array>

#include <fmt/format.h>

namespace nerim::store {
namespace {

using P = Presence;

// Row order is part of the format: the array form carries values without names, so swapping two
// rows here would swap their values when such input is read.
constexpr std::array<Field<AgentEndpoint>, 3> ENDPOINT_FIELDS{
    field<AgentEndpoint, &AgentEndpoint::protocol, read_text>("protocol", P::Required),
    field<AgentEndpoint, &AgentEndpoint::url, read_text>("url", P::Required),
    field<AgentEndpoint, &AgentEndpoint::version, read_optional_text>("version", P::Defaulted),
};

// Only id is Required; the other three are the members that agent_capability_to_json leaves out
// when they hold no value.
constexpr std::array<Field<AgentCapability>, 4> CAPABILITY_FIELDS{
    field<AgentCapability, &AgentCapability::id, read_text>("id", P::Required),
    field<AgentCapability, &AgentCapability::description, read_optional_text>("description", P::Defaulted),
    field<AgentCapability, &AgentCapability::input, read_optional_json>("input", P::Defaulted),
    field<AgentCapability, &AgentCapability::output, read_optional_json>("output", P::Defaulted),
};

using M = AgentManifest;
// Rows follow the order of the struct's fields, for the array form's sake. The nested lists use
// agent_endpoints_from_value and agent_capabilities_from_value, which the header declares, so they
// can be named here before their definitions below. A row beyond the stated 16 does not compile
// until the size is raised.
constexpr std::array<Field<M>, 16> MANIFEST_FIELDS{
    field<M, &M::version, read_u32>("version", P::Required),
    field<M, &M::name, read_optional_text>("name", P::Optional),
    field<M, &M::description, read_optional_text>("description", P::Optional),
    field<M, &M::protocols, read_text_list>("protocols", P::Required),
    field<M, &M::capabilities, read_text_list>("capabilities", P::Required),
    field<M, &M::endpoints, agent_endpoints_from_value>("endpoints", P::Required),
    field<M, &M::pricing, read_optional_text>("pricing", P::Optional),
    field<M, &M::owner, read_optional_text>("owner", P::Optional),
    field<M, &M::icon, read_optional_text>("icon", P::Optional),
    field<M, &M::website, read_optional_text>("website", P::Optional),
    field<M, &M::verified, read_bool>("verified", P::Defaulted),
    field<M, &M::manifest_uri, read_optional_text>("manifest_uri", P::Defaulted),
    field<M, &M::note, read_optional_text>("note", P::Defaulted),
    field<M, &M::capability_details, agent_capabilities_from_value>("capability_details", P::Defaulted),
    field<M, &M::pricing_detail, read_optional_json>("pricing_detail", P::Defaulted),
    field<M, &M::manifest_status, read_text>("manifest_status", P::Defaulted),
};

// One body serves both JSON types. Answers keep the order of these assignments and store values
// sort by name, but protocol, url, version is also byte order, so an endpoint comes out alike in
// both.
template <class J>
J endpoint_json(const AgentEndpoint& endpoint) {
    J out = J::object();
    out["protocol"] = endpoint.protocol;
    out["url"] = endpoint.url;
    // An absent version is left out, not written as null.
    if (endpoint.version) out["version"] = *endpoint.version;
    return out;
}

// ---- debug text ----

void debug_text(std::string& out, const std::string& text) { out += detail::quoted(text); }
void debug_text(std::string& out, std::uint32_t number) { out += fmt::format("{}", number); }
void debug_text(std::string& out, bool flag) { out += flag ? "true" : "false"; }
// dump() without an indent keeps the value on one line, as the debug text needs.
void debug_text(std::string& out, const Json& value) { out += value.dump(); }
void debug_text(std::string& out, const AgentEndpoint& endpoint) { endpoint.debug_fmt(out); }
void debug_text(std::string& out, const AgentCapability& capability) { capability.debug_fmt(out); }

// The plain overloads above must stay declared before these templates: argument-dependent lookup
// for std::string or bool does not reach this namespace, so an overload for them placed further
// down would not be considered.
template <class T>
void debug_text(std::string& out, const std::optional<T>& value) {
    // Keeps an absent text apart from an empty one: no value gives None, while an empty string
    // still gets its Some( ) around it.
    if (!value) {
        out += "None";
        return;
    }
    out += "Some(";
    debug_text(out, *value);
    out += ")";
}

template <class T>
void debug_text(std::string& out, const std::vector<T>& items) {
    out += "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The separator goes before every item but the first, so an empty list gives [] and two
        // items give [a, b].
        if (i > 0) out += ", ";
        debug_text(out, items[i]);
    }
    out += "]";
}

// Writes "Type { a: 1, b: "x" }" field after field.
class DebugStruct {
public:
    // No space follows the brace, because field() brings its own: the first call adds " protocol:
    // " and later ones add ", url: ".
    DebugStruct(std::string& out, std::string_view type) : out_(out) { out_ += fmt::format("{} {{", type); }
    // The closing brace is written on destruction. The debug_fmt methods use an unnamed temporary,
    // which dies at the end of the statement, after its last field; a named object would put the
    // brace off until its scope ends.
    ~DebugStruct() { out_ += " }"; }

    template <class T>
    DebugStruct& field(std::string_view name, const T& value) {
        out_ += fmt::format("{} {}: ", first_ ? "" : ",", name);
        first_ = false;
        debug_text(out_, value);
        return *this;
    }

private:
    std::string& out_;
    bool first_ = true;
};

}  // namespace

Read<AgentManifest> agent_manifest_from_value(const Json& value) {
    return read_fields<AgentManifest>(value, "AgentManifest", MANIFEST_FIELDS);
}

Read<AgentEndpoint> agent_endpoint_from_value(const Json& value) {
    return read_fields<AgentEndpoint>(value, "AgentEndpoint", ENDPOINT_FIELDS);
}

Read<AgentCapability> agent_capability_from_value(const Json& value) {
    return read_fields<AgentCapability>(value, "AgentCapability", CAPABILITY_FIELDS);
}

// Serves callers and also the "endpoints" row of MANIFEST_FIELDS, so its signature has to stay
// that of a field reader.
Read<std::vector<AgentEndpoint>> agent_endpoints_from_value(const Json& value) {
    return read_list<AgentEndpoint>(value, agent_endpoint_from_value);
}

Read<std::vector<AgentCapability>> agent_capabilities_from_value(const Json& value) {
    return read_list<AgentCapability>(value, agent_capability_from_value);
}

AnswerJson agent_endpoint_to_json(const AgentEndpoint& endpoint) { return endpoint_json<AnswerJson>(endpoint); }

AnswerJson agent_capability_to_json(const AgentCapability& capability) {
    AnswerJson out = AnswerJson::object();
    out["id"] = capability.id;
    if (capability.description) out["description"] = *capability.description;
    // The explicit construction converts from the store's JSON type to the answers' one; members
    // nested inside keep the order they already had.
    if (capability.input) out["input"] = AnswerJson(*capability.input);
    if (capability.output) out["output"] = AnswerJson(*capability.output);
    return out;
}

AnswerJson agent_manifest_to_json(const AgentManifest& m) {
    using J = AnswerJson;
    // Answers keep insertion order, so the order of these assignments is the order the page sees.
    // Absent texts go through optional_text_value and appear as null.
    J out = J::object();
    out["version"] = m.version;
    out["name"] = optional_text_value<J>(m.name);
    out["description"] = optional_text_value<J>(m.description);
    out["protocols"] = m.protocols;
    out["capabilities"] = m.capabilities;
    out["endpoints"] = list_value<J>(m.endpoints, agent_endpoint_to_json);
    out["pricing"] = optional_text_value<J>(m.pricing);
    out["owner"] = optional_text_value<J>(m.owner);
    out["icon"] = optional_text_value<J>(m.icon);
    out["website"] = optional_text_value<J>(m.website);
    out["verified"] = m.verified;
    out["manifest_uri"] = optional_text_value<J>(m.manifest_uri);
    out["note"] = optional_text_value<J>(m.note);
    out["capability_details"] = list_value<J>(m.capability_details, agent_capability_to_json);
    // Unlike the texts above, an absent pricing_detail gets no member at all.
    if (m.pricing_detail) out["pricing_detail"] = J(*m.pricing_detail);
    out["manifest_status"] = m.manifest_status;
    return out;
}

// A plain function around the template, so that list_value can take it as its element writer.
Json agent_endpoint_to_value(const AgentEndpoint& endpoint) { return endpoint_json<Json>(endpoint); }

Json agent_endpoints_to_value(const std::vector<AgentEndpoint>& endpoints) {
    return list_value<Json>(endpoints, agent_endpoint_to_value);
}

void AgentEndpoint::debug_fmt(std::string& out) const {
    DebugStruct(out, "AgentEndpoint").field("protocol", protocol).field("url", url).field("version", version);
}

void AgentCapability::debug_fmt(std::string& out) const {
    DebugStruct(out, "AgentCapability")
        .field("id", id)
        .field("description", description)
        .field("input", input)
        .field("output", output);
}

void AgentManifest::debug_fmt(std::string& out) const {
    DebugStruct(out, "AgentManifest")
        .field("version", version)
        .field("name", name)
        .field("description", description)
        .field("protocols", protocols)
        .field("capabilities", capabilities)
        .field("endpoints", endpoints)
        .field("pricing", pricing)
        .field("owner", owner)
        .field("icon", icon)
        .field("website", website)
        .field("verified", verified)
        .field("manifest_uri", manifest_uri)
        .field("note", note)
        .field("capability_details", capability_details)
        .field("pricing_detail", pricing_detail)
        .field("manifest_status", manifest_status);
}

}  // namespace nerim::store
