// Talking to A2A agents: the card search with its redirects, and message/send.
#include "agent/a2a.hpp"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "net/jsonrpc.hpp"
#include "net/utf8.hpp"
#include "outside_json/outside_json.hpp"
#include "store/text.hpp"

namespace nerim::agent {
namespace {

using nlohmann::json;

// Every message/send is the only request of its exchange.
constexpr std::uint64_t MESSAGE_SEND_ID = 1;

// Appended by fetch_agent_card once all candidates have missed, so its paths must match those that
// card_url_candidates adds. The leading space joins it to the first miss's message.
constexpr std::string_view NOT_FOUND_SUFFIX = " (also tried /.well-known/agent-card.json and /.well-known/agent.json)";

// ---- fetching the card ----------------------------------------------------------------------

// Where a redirect leads: its Location, checked byte by byte before it is parsed, resolved
// against the current URL and held to the endpoint policy.
AgentResult<net::Url> redirect_target(const net::HttpResponse& response, const net::Url& current) {
    const auto location = response.header("location");
    // A Location holding any other byte is reported just like a missing one.
    if (!location || !is_visible_ascii_or_tab(*location)) {
        return std::unexpected(AgentError::http(response.status(), "Redirect without a Location header"));
    }
    auto target = current.resolve(*location);
    if (!target) return std::unexpected(protocol(fmt::format("Bad redirect target: {}", target.error().text)));
    // The policy is applied to the resolved URL, so every hop is held to it and not just the URL
    // the search began with.
    return validate_endpoint_url(*target);
}

AgentResult<AgentCardSummary> read_card_body(const std::string& body, const net::Url& url) {
    const auto document = outside_json::parse(body);
    if (!document) return std::unexpected(protocol(fmt::format("Agent card is not JSON: {}", document.error())));
    auto summary = parse_agent_document(*document, url);
    // The URL passed in is the one after any redirects, so the summary names the address that
    // really served the card.
    if (summary) summary->card_url = url.href();
    return summary;
}

net::HttpRequest card_request(const net::Url& url) {
    // The same cap goes to read_body_capped in fetch_candidate; change both together.
    return {.method = net::HttpMethod::Get,
            .url = url.href(),
            .headers = {{"Accept", "application/json"}},
            .max_body_bytes = CARD_BODY_CAP};
}

// One candidate: the first request and at most three redirects.
net::Task<AgentResult<AgentCardSummary>> fetch_candidate(net::HttpClient& client, net::Url url) {
    // The count includes the request about to be sent. With CARD_MAX_REQUESTS at 4, redirects
    // answering requests 1 to 3 are followed and one answering request 4 ends the candidate.
    for (int sent = 1;; ++sent) {
        auto request = card_request(url);
        auto response = co_await client.send(std::move(request));
        if (!response) co_return std::unexpected(agent_error_from_http(response.error()));
        const int status = response->status();
        if (status >= 300 && status <= 399) {
            // The target is judged before the count, so a bad target on the last allowed request
            // reports its own error rather than too many redirects.
            auto next = redirect_target(*response, url);
            if (!next) co_return std::unexpected(next.error());
            if (sent == CARD_MAX_REQUESTS)
                co_return std::unexpected(protocol("Too many redirects fetching the agent card"));
            // From here on the new URL is the base for a further relative Location and for
            // relative URLs in the card.
            url = std::move(*next);
            continue;
        }
        if (status < 200 || status > 299) {
            co_return std::unexpected(
                AgentError::http(status, fmt::format("Agent card request failed with HTTP {}", status)));
        }
        auto body = co_await read_body_capped(std::move(*response), CARD_BODY_CAP);
        if (!body) co_return std::unexpected(body.error());
        // The lambda refers to body and url in this coroutine's frame, so the task must be awaited
        // here; handing it out unawaited would leave it with dangling references.
        auto read = net::runtime().offload_when_large(body->size(), [&] { return read_card_body(*body, url); });
        co_return co_await std::move(read);
    }
}

// ---- messages -------------------------------------------------------------------------------

void append_part_texts(const json& object, std::vector<std::string>& texts) {
    const json* parts = find_member(object, "parts");
    if (!parts || !parts->is_array()) return;
    for (const auto& part : *parts) {
        const json* text = find_member(part, "text");
        // The type test must come first, because get_ref throws on a value that is not a string.
        // Parts without usable text are passed over and the rest still count.
        if (text && text->is_string() && !text->get_ref<const std::string&>().empty())
            texts.push_back(text->get<std::string>());
    }
}

// dump() throws on a string that is not valid UTF-8, so the message text has to be valid by the
// time it gets here.
net::HttpRequest message_request(const net::Url& endpoint, const json& body) {
    return {.method = net::HttpMethod::Post,
            .url = endpoint.href(),
            .headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}},
            .body = body.dump(),
            .max_body_bytes = MESSAGE_ANSWER_CAP};
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const A2aSendResult& result) {
    json = nlohmann::ordered_json::object();
    json["texts"] = result.texts;
    json["raw"] = result.raw;
}

// The parameters are taken by value because the coroutine may outlive the caller's arguments.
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
        // An earlier miss takes precedence over the failure that ends the search: if the first
        // candidate answers 404 and the second cannot be reached, the caller gets the 404, without
        // the suffix.
        if (kind != AgentErrorKind::Http && kind != AgentErrorKind::Protocol)
            co_return std::unexpected(first_miss.value_or(card.error()));
        // Only the first miss is kept, as it concerns the URL the caller actually gave.
        if (!first_miss) first_miss = std::move(card.error());
    }
    // The fallback text is used only if there was no candidate at all.
    AgentError miss = first_miss.value_or(protocol("No agent card found"));
    miss.message += NOT_FOUND_SUFFIX;
    co_return std::unexpected(std::move(miss));
}

std::string next_message_id(std::chrono::system_clock::time_point now) {
    static std::atomic<std::uint64_t> sent{0};
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // A clock set before 1970 counts as 0. fetch_add returns the old value, so the first message
    // at 1700000000000 ms becomes "nerim-1700000000000-1"; being atomic, it gives concurrent calls
    // different numbers.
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
    return {{"id", MESSAGE_SEND_ID},
            {"jsonrpc", "2.0"},
            {"method", "message/send"},
            {"params", {{"message", std::move(message)}}}};
}

// Texts are gathered in a fixed order: the result's own parts, the status message, then the
// artifacts. The history is consulted only when all of these gave nothing.
std::vector<std::string> a2a_result_texts(const json& result) {
    std::vector<std::string> texts;
    append_part_texts(result, texts);
    if (const json* status = find_member(result, "status")) {
        if (const json* message = find_member(*status, "message")) append_part_texts(*message, texts);
    }
    if (const json* artifacts = find_member(result, "artifacts"); artifacts && artifacts->is_array()) {
        for (const auto& artifact : *artifacts) append_part_texts(artifact, texts);
    }
    if (!texts.empty()) return texts;
    // Nothing else said: the agent's last word in the task's history.
    const json* history = find_member(result, "history");
    if (!history || !history->is_array()) return texts;
    // Walks from the newest entry back and stops at the first agent entry with text. For agent
    // "Working", agent "Done", user "Thanks", the result is "Done" alone; an agent entry without
    // text is skipped.
    for (auto entry = history->rbegin(); entry != history->rend(); ++entry) {
        const json* role = find_member(*entry, "role");
        if (!role || *role != "agent") continue;
        append_part_texts(*entry, texts);
        if (!texts.empty()) break;
    }
    return texts;
}

AgentResult<A2aSendResult> read_a2a_send_answer(std::string_view body) {
    auto document = parse_json_answer(body);
    if (!document) return std::unexpected(document.error());
    const auto addressee = net::addressee(*document, MESSAGE_SEND_ID);
    // This comes before the error member is read, so an error meant for another request is not
    // taken for ours.
    if (addressee == net::JsonRpcAddressee::Other) {
        return std::unexpected(protocol(fmt::format("JSON-RPC response id {} is not the request's id {}",
                                                    net::quoted_id(*document), MESSAGE_SEND_ID)));
    }
    // Error is looked at before result, so an answer holding both counts as a failure.
    if (const json* error = find_member(*document, "error")) return std::unexpected(jsonrpc_error(*error));
    const json* result = find_member(*document, "result");
    if (!result) return std::unexpected(protocol("JSON-RPC response has no result"));
    // Has to stay below the error branch: there a missing id is tolerated, here it is not.
    if (addressee != net::JsonRpcAddressee::Request) {
        return std::unexpected(protocol(fmt::format("JSON-RPC result without the request's id {}", MESSAGE_SEND_ID)));
    }
    return A2aSendResult{a2a_result_texts(*result), *result};
}

net::Task<AgentResult<A2aSendResult>> send_a2a_message(std::string url, std::string text,
                                                       std::optional<std::string> skill_id, AgentProfile profile) {
    // Trimming serves this test only; the text is sent with its white space intact.
    if (store::trim_white_space(text).empty()) co_return std::unexpected(protocol("Message is empty"));
    // Scalars are counted, not bytes: "é" is one character though it takes two bytes in UTF-8.
    if (net::utf8::count_scalars(text) > MESSAGE_MAX_CHARACTERS) {
        co_return std::unexpected(AgentError::of(AgentErrorKind::TooLarge,
                                                 fmt::format("Message exceeds {} characters", MESSAGE_MAX_CHARACTERS)));
    }
    auto endpoint = validate_endpoint_url(url);
    if (!endpoint) co_return std::unexpected(endpoint.error());

    auto client = agent_client(profile.connect_timeout, profile.send_timeout);
    const auto body = build_a2a_message_send(text, skill_id, next_message_id(profile.now()));
    auto request = message_request(*endpoint, body);
    auto response = co_await client.send(std::move(request));
    if (!response) co_return std::unexpected(agent_error_from_http(response.error()));
    // Unlike the card search, a redirect is not followed here: a 302 ends as an HTTP failure and
    // the message is not posted elsewhere.
    if (!response->is_success()) {
        const int status = response->status();
        co_return std::unexpected(AgentError::http(status, fmt::format("message/send failed with HTTP {}", status)));
    }
    auto answer = co_await read_body_capped(std::move(*response), MESSAGE_ANSWER_CAP);
    if (!answer) co_return std::unexpected(answer.error());
    // The lambda borrows answer from this frame, so the task is awaited before returning, as in
    // fetch_candidate.
    auto read = net::runtime().offload_when_large(answer->size(), [&] { return read_a2a_send_answer(*answer); });
    co_return co_await std::move(read);
}

}  // namespace nerim::agent
