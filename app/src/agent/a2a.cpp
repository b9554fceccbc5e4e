#include "agent/a2a.hpp"

// GCC 12 misreads Asio's coroutine frame allocator (aligned_alloc paired with its own
// operator delete) as a mismatched pair; the pairing is Asio's and correct.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "store/text.hpp"

namespace nerim::agent {
namespace {

using nlohmann::json;

constexpr std::string_view NOT_FOUND_SUFFIX = " (also tried /.well-known/agent-card.json and /.well-known/agent.json)";

AgentError protocol(std::string message) { return AgentError::of(AgentErrorKind::Protocol, std::move(message)); }

const json* member(const json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// A member's text, trimmed; an empty text counts as absent.
std::optional<std::string> trimmed_text(const json& object, std::string_view name) {
    const json* value = member(object, name);
    if (!value || !value->is_string()) return std::nullopt;
    const auto text = store::trim_white_space(value->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

std::optional<std::string> https_icon(std::optional<std::string> icon) {
    if (icon && icon->starts_with("https://")) return icon;
    return std::nullopt;
}

// ---- skills ---------------------------------------------------------------------------------

enum class SkillForm { Manifest, Card };

std::optional<AgentSkill> read_skill(const json& element, SkillForm form) {
    auto name = trimmed_text(element, "name");
    auto id = trimmed_text(element, "id");
    if (!id && form == SkillForm::Card) id = name;  // a card's skill may go by its name alone
    if (!id) return std::nullopt;
    return AgentSkill{std::move(*id), std::move(name), trimmed_text(element, "description")};
}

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

std::optional<net::Url> find_jsonrpc_interface(const json& document, std::string_view list_key,
                                               std::string_view binding_key, const net::Url& card_url) {
    const json* list = member(document, list_key);
    if (!list || !list->is_array()) return std::nullopt;
    for (const auto& element : *list) {
        const auto binding = trimmed_text(element, binding_key);
        if (!binding || !equals_ignoring_ascii_case(*binding, "jsonrpc")) continue;
        const auto url = endpoint_url_of(element);
        if (!url) continue;
        if (auto resolved = resolve_card_url(*url, &card_url)) return resolved;
    }
    return std::nullopt;
}

// A card's "url" serves its preferred transport, so it is a JSON-RPC endpoint only when the
// card prefers JSON-RPC or names no preference.
bool url_speaks_jsonrpc(const json& document) {
    const json* preferred = member(document, "preferredTransport");
    if (!preferred || preferred->is_null()) return true;
    if (!preferred->is_string()) return false;
    return equals_ignoring_ascii_case(store::trim_white_space(preferred->get_ref<const std::string&>()), "jsonrpc");
}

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
    const json* endpoints = member(document, "endpoints");
    if (!endpoints || !endpoints->is_array()) return std::nullopt;
    for (const auto& endpoint : *endpoints) {
        const json* protocol_name = member(endpoint, "protocol");
        if (!protocol_name || !protocol_name->is_string() ||
            store::trim_white_space(protocol_name->get_ref<const std::string&>()) != "a2a") {
            continue;
        }
        auto url = endpoint_url_of(endpoint);
        if (!url || !validate_endpoint_url(*url)) return std::nullopt;
        return url;
    }
    return std::nullopt;
}

// A kiv manifest names "kiv" or lists its capabilities; an A2A card's "capabilities" is an
// object, so it does not make a card a manifest.
bool is_manifest(const json& document) {
    const json* capabilities = member(document, "capabilities");
    return document.contains("kiv") || (capabilities && capabilities->is_array());
}

AgentCardSummary read_manifest(const json& document) {
    AgentCardSummary summary;
    summary.skills = collect_skills(member(document, "capabilities"), SkillForm::Manifest);
    summary.rpc_url = manifest_rpc_url(document);
    summary.name = trimmed_text(document, "name");
    summary.description = trimmed_text(document, "description");
    summary.icon_url = https_icon(trimmed_text(document, "icon"));
    summary.raw_kind = "kiv-manifest";
    return summary;
}

AgentResult<AgentCardSummary> read_card(const json& document, const net::Url& card_url) {
    const bool looks_like_card = document.contains("name") || document.contains("skills") ||
                                 document.contains("url") || document.contains("supportedInterfaces");
    if (!looks_like_card) return std::unexpected(protocol("Document is neither an A2A agent card nor an kiv manifest"));
    AgentCardSummary summary;
    summary.skills = collect_skills(member(document, "skills"), SkillForm::Card);
    summary.rpc_url = card_rpc_url(document, card_url);
    auto icon = trimmed_text(document, "iconUrl");
    summary.icon_url = https_icon(icon ? std::move(icon) : trimmed_text(document, "icon"));
    summary.name = trimmed_text(document, "name");
    summary.description = trimmed_text(document, "description");
    summary.raw_kind = "a2a";
    return summary;
}

// ---- fetching the card ----------------------------------------------------------------------

bool is_visible_ascii_or_tab(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
    });
}

// Where a redirect leads: its Location, checked byte by byte before it is parsed, resolved
// against the current URL and held to the endpoint policy.
AgentResult<net::Url> redirect_target(const net::HttpResponse& response, const net::Url& current) {
    const auto location = response.header("location");
    if (!location || !is_visible_ascii_or_tab(*location)) {
        return std::unexpected(AgentError::http(response.status(), "Redirect without a Location header"));
    }
    auto target = current.resolve(*location);
    if (!target) return std::unexpected(protocol(fmt::format("Bad redirect target: {}", target.error())));
    return validate_endpoint_url(*target);
}

AgentResult<AgentCardSummary> read_card_body(const std::string& body, const net::Url& url) {
    json document;
    try {
        document = json::parse(body);
    } catch (const json::parse_error& error) {
        return std::unexpected(protocol(fmt::format("Agent card is not JSON: {}", error.what())));
    }
    auto summary = parse_agent_document(document, url);
    if (summary) summary->card_url = url.href();
    return summary;
}

net::HttpRequest card_request(const net::Url& url) {
    return {.method = net::HttpMethod::Get,
            .url = url.href(),
            .headers = {{"Accept", "application/json"}},
            .max_body_bytes = CARD_BODY_CAP};
}

// One candidate: the first request and at most three redirects.
net::Task<AgentResult<AgentCardSummary>> fetch_candidate(net::HttpClient& client, net::Url url) {
    for (int sent = 1;; ++sent) {
        auto request = card_request(url);
        auto response = co_await client.send(std::move(request));
        if (!response) co_return std::unexpected(agent_error_from_http(response.error()));
        const int status = response->status();
        if (status >= 300 && status <= 399) {
            auto next = redirect_target(*response, url);
            if (!next) co_return std::unexpected(next.error());
            if (sent == CARD_MAX_REQUESTS) co_return std::unexpected(protocol("Too many redirects fetching the agent card"));
            url = std::move(*next);
            continue;
        }
        if (status < 200 || status > 299) {
            co_return std::unexpected(AgentError::http(status, fmt::format("Agent card request failed with HTTP {}", status)));
        }
        auto body = co_await read_body_capped(std::move(*response), CARD_BODY_CAP);
        if (!body) co_return std::unexpected(body.error());
        co_return read_card_body(*body, url);
    }
}

// ---- messages -------------------------------------------------------------------------------

std::size_t scalar_count(std::string_view utf8) {
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void append_part_texts(const json& object, std::vector<std::string>& texts) {
    const json* parts = member(object, "parts");
    if (!parts || !parts->is_array()) return;
    for (const auto& part : *parts) {
        const json* text = member(part, "text");
        if (text && text->is_string() && !text->get_ref<const std::string&>().empty()) texts.push_back(text->get<std::string>());
    }
}

net::HttpRequest message_request(const net::Url& endpoint, const json& body) {
    return {.method = net::HttpMethod::Post,
            .url = endpoint.href(),
            .headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}},
            .body = body.dump(),
            .max_body_bytes = MESSAGE_ANSWER_CAP};
}

AgentResult<A2aSendResult> read_send_answer(const std::string& body) {
    auto document = parse_json_answer(body);
    if (!document) return std::unexpected(document.error());
    if (const json* error = member(*document, "error")) return std::unexpected(jsonrpc_error(*error));
    const json* result = member(*document, "result");
    if (!result) return std::unexpected(protocol("JSON-RPC response has no result"));
    return A2aSendResult{a2a_result_texts(*result), *result};
}

}  // namespace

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
    json["skills"] = summary.skills;
    if (summary.icon_url) json["icon_url"] = *summary.icon_url;
    json["raw_kind"] = summary.raw_kind;
    if (summary.card_url) json["card_url"] = *summary.card_url;
}

void to_json(nlohmann::ordered_json& json, const A2aSendResult& result) {
    json = nlohmann::ordered_json::object();
    json["texts"] = result.texts;
    json["raw"] = result.raw;
}

std::vector<net::Url> card_url_candidates(const net::Url& url) {
    std::vector<net::Url> candidates{url};
    for (std::string_view well_known : {"/.well-known/agent-card.json", "/.well-known/agent.json"}) {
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
    if (is_manifest(document)) return read_manifest(document);
    return read_card(document, card_url);
}

std::optional<net::Url> resolve_card_url(std::string_view text, const net::Url* base) {
    auto url = net::Url::parse(text);
    if (!url && base) url = base->resolve(text);
    if (!url) return std::nullopt;
    auto valid = validate_endpoint_url(*url);
    if (!valid) return std::nullopt;
    return std::move(*valid);
}

net::Task<AgentResult<AgentCardSummary>> fetch_agent_card(std::string url, AgentProfile profile) {
    auto start = validate_endpoint_url(url);
    if (!start) co_return std::unexpected(start.error());
    auto client = agent_client(profile.connect_timeout, profile.card_timeout);

    // A missing or unreadable card at one candidate sends us on to the next; anything else
    // (a refused URL, an agent that cannot be reached in time, a body over the cap) ends the search.
    std::optional<AgentError> first_miss;
    for (auto& candidate : card_url_candidates(*start)) {
        auto card = co_await fetch_candidate(client, std::move(candidate));
        if (card) co_return card;
        const auto kind = card.error().kind;
        if (kind != AgentErrorKind::Http && kind != AgentErrorKind::Protocol) co_return std::unexpected(first_miss.value_or(card.error()));
        if (!first_miss) first_miss = std::move(card.error());
    }
    AgentError miss = first_miss.value_or(protocol("No agent card found"));
    miss.message += NOT_FOUND_SUFFIX;
    co_return std::unexpected(std::move(miss));
}

std::string next_message_id(std::chrono::system_clock::time_point now) {
    static std::atomic<std::uint64_t> sent{0};
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return fmt::format("nerim-{}-{}", std::max<std::int64_t>(since_epoch, 0), sent.fetch_add(1) + 1);
}

json build_a2a_message_send(std::string_view text, const std::optional<std::string>& skill_id, std::string message_id) {
    json message = {
        {"kind", "message"},
        {"messageId", std::move(message_id)},
        {"parts", json::array({{{"kind", "text"}, {"text", text}}})},
        {"role", "user"},
    };
    if (skill_id && !skill_id->empty()) message["metadata"] = {{"skillId", *skill_id}};
    return {{"id", 1}, {"jsonrpc", "2.0"}, {"method", "message/send"}, {"params", {{"message", std::move(message)}}}};
}

std::vector<std::string> a2a_result_texts(const json& result) {
    std::vector<std::string> texts;
    append_part_texts(result, texts);
    if (const json* status = member(result, "status")) {
        if (const json* message = member(*status, "message")) append_part_texts(*message, texts);
    }
    if (const json* artifacts = member(result, "artifacts"); artifacts && artifacts->is_array()) {
        for (const auto& artifact : *artifacts) append_part_texts(artifact, texts);
    }
    if (!texts.empty()) return texts;
    // Nothing else said: the agent's last word in the task's history.
    const json* history = member(result, "history");
    if (!history || !history->is_array()) return texts;
    for (auto entry = history->rbegin(); entry != history->rend(); ++entry) {
        const json* role = member(*entry, "role");
        if (!role || *role != "agent") continue;
        append_part_texts(*entry, texts);
        if (!texts.empty()) break;
    }
    return texts;
}

net::Task<AgentResult<A2aSendResult>> send_a2a_message(std::string url, std::string text,
                                                        std::optional<std::string> skill_id, AgentProfile profile) {
    if (store::trim_white_space(text).empty()) co_return std::unexpected(protocol("Message is empty"));
    if (scalar_count(text) > MESSAGE_MAX_CHARACTERS) {
        co_return std::unexpected(
            AgentError::of(AgentErrorKind::TooLarge, fmt::format("Message exceeds {} characters", MESSAGE_MAX_CHARACTERS)));
    }
    auto endpoint = validate_endpoint_url(url);
    if (!endpoint) co_return std::unexpected(endpoint.error());

    auto client = agent_client(profile.connect_timeout, profile.send_timeout);
    const auto body = build_a2a_message_send(text, skill_id, next_message_id(profile.now()));
    auto request = message_request(*endpoint, body);
    auto response = co_await client.send(std::move(request));
    if (!response) co_return std::unexpected(agent_error_from_http(response.error()));
    if (!response->is_success()) {
        const int status = response->status();
        co_return std::unexpected(AgentError::http(status, fmt::format("message/send failed with HTTP {}", status)));
    }
    auto answer = co_await read_body_capped(std::move(*response), MESSAGE_ANSWER_CAP);
    if (!answer) co_return std::unexpected(answer.error());
    co_return read_send_answer(*answer);
}

}  // namespace nerim::agent
