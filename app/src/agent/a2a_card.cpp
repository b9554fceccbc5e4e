// Reading agent documents: A2A agent cards and kiv manifests condensed into one summary.
#include "agent/a2a.hpp"

#include <algorithm>

#include "ascii/ascii.hpp"
#include "store/text.hpp"

namespace nerim::agent {
namespace {

using nlohmann::json;

// A member's text, trimmed; an empty text counts as absent.
std::optional<std::string> trimmed_text(const json& object, std::string_view name) {
    // find_member gives null when `object` is no JSON object, so callers may pass raw list
    // elements without checking them first. A number or a null under `name` also reads as absent.
    const json* value = find_member(object, name);
    if (!value || !value->is_string()) return std::nullopt;
    const auto text = store::trim_white_space(value->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> https_icon(std::optional<std::string> icon) {
    if (icon && icon->starts_with("https://")) return icon;
    return std::nullopt;
}

// ---- skills ---------------------------------------------------------------------------------

enum class SkillForm { Manifest, Card };

// An element without a usable id is no skill and gives nullopt. For {"name": "Search"} the Card
// form returns id "Search" with name "Search", while the Manifest form returns nothing.
std::optional<AgentSkill> read_skill(const json& element, SkillForm form) {
    auto name = trimmed_text(element, "name");
    auto id = trimmed_text(element, "id");
    // This copies the name. It has to run before the return statement moves `name` away, and a
    // card skill with neither member still ends with no id.
    if (!id && form == SkillForm::Card) id = name;  // a card's skill may go by its name alone
    if (!id) return std::nullopt;
    return AgentSkill{std::move(*id), std::move(name), trimmed_text(element, "description")};
}

// A missing or non-array list gives an empty vector, not an error. Elements that read_skill
// rejects are dropped one by one, and the rest keep their order; repeated ids are not merged.
std::vector<AgentSkill> collect_skills(const json* list, SkillForm form) {
    std::vector<AgentSkill> skills;
    if (!list || !list->is_array()) return skills;
    for (const auto& element : *list) {
        if (auto skill = read_skill(element, form)) skills.push_back(std::move(*skill));
    }
    return skills;
}

// ---- endpoints ------------------------------------------------------------------------------

std::optional<std::string> endpoint_url_of(const json& object) { return trimmed_text(object, "url"); }

// Returns the first entry that both names JSON-RPC and has a URL the endpoint policy accepts. An
// entry failing either test is passed over, so with a "grpc" entry, a "JSONRPC" entry on plain
// http to a remote host and a "JSONRPC" entry on https, the third one is returned.
std::optional<net::Url> find_jsonrpc_interface(const json& document, std::string_view list_key,
                                               std::string_view binding_key, const net::Url& card_url) {
    const json* list = find_member(document, list_key);
    if (!list || !list->is_array()) return std::nullopt;
    for (const auto& element : *list) {
        const auto binding = trimmed_text(element, binding_key);
        if (!binding || !ascii::equal_ignoring_case(*binding, "jsonrpc")) continue;
        const auto url = endpoint_url_of(element);
        if (!url) continue;
        // Relative URLs are resolved against the card's own address. A refused URL only moves the
        // loop to the next entry.
        if (auto resolved = resolve_card_url(*url, &card_url)) return resolved;
    }
    return std::nullopt;
}

// A card's "url" serves its preferred transport, so it is a JSON-RPC endpoint only when the
// card prefers JSON-RPC or names no preference.
bool url_speaks_jsonrpc(const json& document) {
    // A null preference counts as none. A value of another type, such as a number, or an empty
    // text does count as a preference, and one that is not JSON-RPC, so the card's "url" is then
    // not used.
    const json* preferred = find_member(document, "preferredTransport");
    if (!preferred || preferred->is_null()) return true;
    if (!preferred->is_string()) return false;
    return ascii::equal_ignoring_case(store::trim_white_space(preferred->get_ref<const std::string&>()), "jsonrpc");
}

// Tries three sources in a fixed order: the card's own "url", then "supportedInterfaces", then
// "additionalInterfaces". A source that yields nothing acceptable falls through to the next, and
// nullopt means that the card offers no JSON-RPC endpoint the policy allows. The result is the
// resolved URL's serialisation, not the card's text.
std::optional<std::string> card_rpc_url(const json& document, const net::Url& card_url) {
    if (url_speaks_jsonrpc(document)) {
        if (const auto url = endpoint_url_of(document)) {
            if (auto resolved = resolve_card_url(*url, &card_url)) return resolved->href();
        }
    }
    if (auto found = find_jsonrpc_interface(document, "supportedInterfaces", "protocolBinding", card_url)) {
        return found->href();
    }
    if (auto found = find_jsonrpc_interface(document, "additionalInterfaces", "transport", card_url)) {
        return found->href();
    }
    return std::nullopt;
}

// The first "a2a" endpoint decides alone; its URL is kept as written.
std::optional<std::string> manifest_rpc_url(const json& document) {
    // Unlike a card's endpoints, these have no base URL, so a relative "url" fails validation and
    // the manifest ends up without an RPC URL.
    const json* endpoints = find_member(document, "endpoints");
    if (!endpoints || !endpoints->is_array()) return std::nullopt;
    for (const auto& endpoint : *endpoints) {
        const json* protocol_name = find_member(endpoint, "protocol");
        // This comparison is case-sensitive after trimming: " a2a " matches, "A2A" is skipped. The
        // "jsonrpc" comparisons for cards ignore case.
        if (!protocol_name || !protocol_name->is_string() ||
            store::trim_white_space(protocol_name->get_ref<const std::string&>()) != "a2a") {
            continue;
        }
        auto url = endpoint_url_of(endpoint);
        // validate_endpoint_url serves only as a yes or no here; its parsed URL is discarded.
        // Returning nullopt instead of continuing keeps a later "a2a" endpoint from standing in
        // for a refused first one.
        if (!url || !validate_endpoint_url(*url)) return std::nullopt;
        return url;
    }
    return std::nullopt;
}

// A kiv manifest names "kiv" or lists its capabilities; an A2A card's "capabilities" is an
// object, so it does not make a card a manifest.
bool is_manifest(const json& document) {
    // The mere presence of "kiv" decides, whatever its value, even null. An array under
    // "capabilities" is enough without it.
    const json* capabilities = find_member(document, "capabilities");
    return document.contains("kiv") || (capabilities && capabilities->is_array());
}

// Reading a manifest cannot fail: members that are missing or of the wrong type leave their
// summary fields empty. {"kiv": 1} alone gives a summary with no skills, no name and no RPC URL.
AgentCardSummary read_manifest(const json& document) {
    AgentCardSummary summary;
    summary.skills = collect_skills(find_member(document, "capabilities"), SkillForm::Manifest);
    summary.rpc_url = manifest_rpc_url(document);
    summary.name = trimmed_text(document, "name");
    summary.description = trimmed_text(document, "description");
    summary.icon_url = https_icon(trimmed_text(document, "icon"));
    summary.raw_kind = "kiv-manifest";
    return summary;
}

AgentResult<AgentCardSummary> read_card(const json& document, const net::Url& card_url) {
    // One of these four members is enough, whatever its type, so {"name": 5} passes as a card
    // whose name stays empty. A document with only "additionalInterfaces" is refused, although
    // card_rpc_url would look there.
    const bool looks_like_card = document.contains("name") || document.contains("skills") || document.contains("url") ||
                                 document.contains("supportedInterfaces");
    if (!looks_like_card) return std::unexpected(protocol("Document is neither an A2A agent card nor an kiv manifest"));
    AgentCardSummary summary;
    summary.skills = collect_skills(find_member(document, "skills"), SkillForm::Card);
    summary.rpc_url = card_rpc_url(document, card_url);
    auto icon = trimmed_text(document, "iconUrl");
    // "icon" is consulted only when "iconUrl" has no text. The https test comes after that choice,
    // so an "iconUrl" on plain http leaves the card without an icon even when "icon" holds an
    // https URL.
    summary.icon_url = https_icon(icon ? std::move(icon) : trimmed_text(document, "icon"));
    summary.name = trimmed_text(document, "name");
    summary.description = trimmed_text(document, "description");
    summary.raw_kind = "a2a";
    return summary;
}

}  // namespace

// An absent name or description is left out, not written as null. Because the JSON type is
// ordered, the members appear in the order they are assigned here.
void to_json(nlohmann::ordered_json& json, const AgentSkill& skill) {
    json = nlohmann::ordered_json::object();
    json["id"] = skill.id;
    if (skill.name) json["name"] = *skill.name;
    if (skill.description) json["description"] = *skill.description;
}

void to_json(nlohmann::ordered_json& json, const AgentCardSummary& summary) {
    json = nlohmann::ordered_json::object();
    if (summary.name) json["name"] = *summary.name;
    if (summary.description) json["description"] = *summary.description;
    if (summary.rpc_url) json["rpc_url"] = *summary.rpc_url;
    // Written even when empty, so a reader finds a list in every summary. Each element goes
    // through the AgentSkill overload above.
    json["skills"] = summary.skills;
    if (summary.icon_url) json["icon_url"] = *summary.icon_url;
    json["raw_kind"] = summary.raw_kind;
    // read_manifest and read_card do not set this field, so a summary straight from
    // parse_agent_document carries no "card_url" unless its caller fills it in.
    if (summary.card_url) json["card_url"] = *summary.card_url;
}

std::vector<net::Url> card_url_candidates(const net::Url& url) {
    std::vector<net::Url> candidates{url};
    for (std::string_view well_known : {"/.well-known/agent-card.json", "/.well-known/agent.json"}) {
        // The leading slash makes the path start at the host's root, replacing the given URL's
        // whole path and query. A URL that cannot serve as a base just adds no candidate.
        auto candidate = url.resolve(well_known);
        if (!candidate) continue;
        const bool seen = std::any_of(candidates.begin(), candidates.end(),
                                      [&](const net::Url& known) { return known.href() == candidate->href(); });
        if (!seen) candidates.push_back(std::move(*candidate));
    }
    return candidates;
}

AgentResult<AgentCardSummary> parse_agent_document(const json& document, const net::Url& card_url) {
    if (!document.is_object()) return std::unexpected(protocol("Agent card is not a JSON object"));
    // The manifest test has to come first: a manifest usually has a "name" too, which read_card
    // would accept as an agent card.
    if (is_manifest(document)) return read_manifest(document);
    return read_card(document, card_url);
}

std::optional<net::Url> resolve_card_url(std::string_view text, const net::Url* base) {
    auto url = net::Url::parse(text);
    if (!url && base) url = base->resolve(text);
    if (!url) return std::nullopt;
    // The policy runs on the resolved URL, so relative and absolute texts meet the same rules. The
    // reason for a refusal is dropped; callers learn only that there is no usable URL.
    auto valid = validate_endpoint_url(*url);
    if (!valid) return std::nullopt;
    return std::move(*valid);
}

}  // namespace nerim::agent
