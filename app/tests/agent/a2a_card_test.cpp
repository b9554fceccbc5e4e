// Finding and reading agent cards: the document reader, and the card search against hostile
// peers on loopback (redirect chains, refused redirect targets, oversized and foreign bodies).
#include "agent/a2a.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/http_server.hpp"

namespace nerim::agent {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testkit::HttpServer;
using testkit::Reply;
using testkit::TcpConnection;
using testkit::TcpPeer;

// Ends the message of a miss once the well-known paths have missed as well. Errors that stop the
// search at once, and a search cut short by a time-out, carry no such ending.
constexpr std::string_view SUFFIX = " (also tried /.well-known/agent-card.json and /.well-known/agent.json)";

std::string replaced(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [key, value] : values) {
        // The search resumes behind the inserted value, so a value that contains its own key is
        // not expanded again and the loop ends.
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

// ---- reading documents ----------------------------------------------------------------------

TEST(AgentDocuments, ReadCardsAndManifestsIntoOneSummary) {
    // The card sits in a directory, so "../rpc" climbs out of /cards/ to /rpc, while "/jsonrpc"
    // starts from the root of the same origin.
    const auto base = *net::Url::parse("https://agent.example/cards/card.json");
    // Each pair holds a document and the summary expected from it. Names and ids come out trimmed,
    // an empty description is left out, and "skills" is present even when empty. A card's skill
    // without an id takes its name as id and is dropped when it has neither, whereas a manifest's
    // capability without an id is dropped even if named. Transport names match in any letter case,
    // but a manifest's protocol must be "a2a" in lower case: "A2A" yields no endpoint.
    const std::pair<const char*, const char*> cases[] = {
        // An A2A card: relative "url" against the card's URL; a skill known by its name only.
        {R"({"name":" Echo ","description":"","url":"../rpc","iconUrl":"https://i.example/a.png",
            "skills":[{"id":" s1 ","name":"Say","description":"Says"},{"name":"Named"},{"description":"none"}]})",
         R"({"name":"Echo","rpc_url":"https://agent.example/rpc","skills":[{"id":"s1","name":"Say","description":"Says"},{"id":"Named","name":"Named"}],"icon_url":"https://i.example/a.png","raw_kind":"a2a"})"},
        // A real card's "capabilities" is an object: still a card, skills and endpoint kept.
        {R"({"name":"Real","url":"https://other.example/a2a","capabilities":{"streaming":false},"skills":[{"id":"k"}]})",
         R"({"name":"Real","rpc_url":"https://other.example/a2a","skills":[{"id":"k"}],"raw_kind":"a2a"})"},
        // "url" serves the preferred transport: gRPC's is passed over for the JSON-RPC interface.
        {R"({"name":"G","url":"https://grpc.example/","preferredTransport":"GRPC",
            "additionalInterfaces":[{"url":"https://grpc.example/","transport":"GRPC"},{"url":"/jsonrpc","transport":" JSONRpc "}]})",
         R"({"name":"G","rpc_url":"https://agent.example/jsonrpc","skills":[],"raw_kind":"a2a"})"},
        {R"({"name":"J","url":"https://a.example/x","preferredTransport":" jsonRPC "})",
         R"({"name":"J","rpc_url":"https://a.example/x","skills":[],"raw_kind":"a2a"})"},
        {R"({"name":"N","url":"https://a.example/x","preferredTransport":null})",
         R"({"name":"N","rpc_url":"https://a.example/x","skills":[],"raw_kind":"a2a"})"},
        // A refused "url" falls through to the interfaces; gRPC first, then JSON-RPC in capitals.
        {R"({"url":"http://remote.example/","supportedInterfaces":[{"url":"https://g.example/","protocolBinding":"GRPC"},
            {"url":"https://j.example/rpc","protocolBinding":"JSONRPC"}]})",
         R"({"rpc_url":"https://j.example/rpc","skills":[],"raw_kind":"a2a"})"},
        {R"({"supportedInterfaces":[{"url":"http://remote.example/","protocolBinding":"JSONRPC"}],"icon":"http://i.example/"})",
         R"({"skills":[],"raw_kind":"a2a"})"},
        // An "iconUrl" that is not https does not fall back to "icon".
        {R"({"name":"I","iconUrl":"http://i.example/a.png","icon":"https://i.example/b.png"})",
         R"({"name":"I","skills":[],"raw_kind":"a2a"})"},
        // kiv manifests: the first "a2a" endpoint decides alone, its URL kept as written.
        {R"({"name":"M","capabilities":[{"id":"c1","name":"C"},{"name":"no id"}],"skills":[{"id":"ignored"}],
            "endpoints":[{"protocol":"mcp","url":"https://m.example/mcp"},{"protocol":" a2a ","url":" https://M.example:443/a2a "},
                         {"protocol":"a2a","url":"https://later.example/"}],"icon":"https://m.example/i.png"})",
         R"({"name":"M","rpc_url":"https://M.example:443/a2a","skills":[{"id":"c1","name":"C"}],"icon_url":"https://m.example/i.png","raw_kind":"kiv-manifest"})"},
        {R"({"kiv":1,"endpoints":[{"protocol":"A2A","url":"https://m.example/a2a"}]})",
         R"({"skills":[],"raw_kind":"kiv-manifest"})"},
        {R"({"capabilities":[],"endpoints":[{"protocol":"a2a","url":"/relative"},{"protocol":"a2a","url":"https://m.example/"}]})",
         R"({"skills":[],"raw_kind":"kiv-manifest"})"},
    };
    for (const auto& [document, summary] : cases) {
        auto read = parse_agent_document(json::parse(document), base);
        ASSERT_TRUE(read) << document << ": " << read.error().message;
        // Both sides are ordered_json, which keeps members in insertion order, so the comparison
        // also pins the order in which the summary is written. Parsing the expected text first
        // takes its spacing out of the comparison.
        EXPECT_EQ(nlohmann::ordered_json(*read).dump(), nlohmann::ordered_json::parse(summary).dump()) << document;
    }
    // The last document shows that a "capabilities" object does not make a manifest, and that it
    // and a description together are not enough for a card.
    const std::pair<const char*, const char*> refused[] = {
        {"[]", "Agent card is not a JSON object"},
        {"\"card\"", "Agent card is not a JSON object"},
        {"{}", "Document is neither an A2A agent card nor an kiv manifest"},
        {R"({"capabilities":{"streaming":true},"description":"no card"})",
         "Document is neither an A2A agent card nor an kiv manifest"},
    };
    for (const auto& [document, message] : refused) {
        // The whole error is compared, kind included. The reader's message is bare here; the same
        // texts carry SUFFIX when they come out of the card search, which tries the other paths.
        EXPECT_EQ(parse_agent_document(json::parse(document), base).error(),
                  AgentError::of(AgentErrorKind::Protocol, message))
            << document;
    }
}

TEST(AgentDocuments, TryTheWellKnownPathsOfTheOriginOnce) {
    auto hrefs = [](const char* url) {
        std::vector<std::string> list;
        for (const auto& candidate : card_url_candidates(*net::Url::parse(url))) list.push_back(candidate.href());
        return list;
    };
    // The URL as given comes first, query and fragment included. The two well-known ones keep its
    // scheme, host and port but drop its path, query and fragment.
    EXPECT_EQ(hrefs("https://a.example:8443/x/card?q=1#f"),
              (std::vector<std::string>{"https://a.example:8443/x/card?q=1#f",
                                        "https://a.example:8443/.well-known/agent-card.json",
                                        "https://a.example:8443/.well-known/agent.json"}));
    // A given URL that already is one of the well-known paths is listed once, which leaves two
    // candidates instead of three.
    EXPECT_EQ(hrefs("https://a.example/.well-known/agent-card.json"),
              (std::vector<std::string>{"https://a.example/.well-known/agent-card.json",
                                        "https://a.example/.well-known/agent.json"}));
}

// ---- the card search ------------------------------------------------------------------------

// Redirects to `location` with the given status.
Reply redirect(std::string location, int status = 302) {
    // The target goes into the header as given, so the tests can send relative, absolute and
    // forbidden locations alike.
    return {.status = status, .headers = {{"Location", std::move(location)}}};
}

// Answers every request with this head (and no body); notes nothing else.
TcpPeer::Script head_only(std::string head) {
    // The script runs after this function has returned, so it captures its own copy of the head.
    return [head](TcpConnection& connection) {
        while (!connection.read_head().empty()) connection.send(head);
    };
}

// Loopback peers for the search. `site` serves the cards, the redirects and the faulty bodies,
// `slow` delays one well-known path, and `elsewhere` is a redirect target that must never be
// contacted. The raw TCP peers send exact bytes, for malformed headers and a body without an end.
// Members are built before the constructor's body runs, so their ports are already known when the
// redirects are registered.
class CardSearch : public ::testing::Test {
protected:
    CardSearch() {
        // The relative "rpc" resolves to /rpc only against the URL where the card was found, which
        // is what the redirect cases check.
        const std::string card = R"({"name":"Echo","url":"rpc","skills":[{"id":"s1"}]})";
        site.reply("/card", {.body = card, .content_type = "application/json"});
        // The same card under another content type must still be read: the body decides, not its
        // label.
        site.reply("/plain", {.body = card, .content_type = "text/plain"});
        site.reply("/html", {.body = "<!doctype html><title>no</title>", .content_type = "text/html"});
        site.reply("/array", {.body = "[]", .content_type = "application/json"});
        site.reply("/empty", {.body = "{}", .content_type = "application/json"});
        // One byte over the cap, the smallest body that has to be refused.
        site.reply("/big", {.body = std::string(CARD_BODY_CAP + 1, ' '), .content_type = "application/json"});
        // A chain in which each step adds one redirect: /r3 goes through /r2 and /r1 to /card,
        // three in all, and /r4 makes it four, one too many. The steps differ in status and in the
        // form of their target: from the root, relative to the path, and a full URL.
        site.reply("/r1", redirect("/card", 301));
        site.reply("/r2", redirect("r1", 307));
        site.reply("/r3", redirect(site.url("/r2"), 308));
        site.reply("/r4", redirect("/r3"));
        // A status in the 3xx range without a target; the search treats it as a broken redirect.
        site.reply("/not-modified", {.status = 304});
        site.reply("/to-other-loopback", redirect(elsewhere.url("/card")));
        site.reply("/to-credentials", redirect(fmt::format("http://u:p@127.0.0.1:{}/card", site.port())));
        site.reply("/to-ftp", redirect("ftp://127.0.0.1/card"));
        // The delay is far above the 500 ms limit of the time-out test. Other paths on this server
        // are not held up by it.
        slow.reply("/.well-known/agent-card.json", {.body = "{}", .delay = 3s});
    }

    // Runs the asynchronous fetch to its end on the calling thread, so `url` and `profile` outlive
    // it. Only the time limit differs from a default profile.
    AgentResult<AgentCardSummary> search(const std::string& url, std::chrono::milliseconds limit = 5s) {
        AgentProfile profile;
        profile.card_timeout = limit;
        return net::runtime().block_on(fetch_agent_card(url, profile));
    }

    HttpServer site;
    HttpServer slow;
    TcpPeer elsewhere{TcpPeer::silent(), "127.0.0.2"};
    // A lone carriage return inside the value makes the target unusable; the search answers as if
    // there were no Location.
    TcpPeer carriage_return{head_only("HTTP/1.1 302 Found\r\nLocation: /ca\rrd\r\nContent-Length: 0\r\n\r\n")};
    // The bytes C3 A9 are valid UTF-8 but not ASCII, and such a target is likewise treated as
    // absent.
    TcpPeer high_byte{head_only("HTTP/1.1 302 Found\r\nLocation: /caf\xc3\xa9\r\nContent-Length: 0\r\n\r\n")};
    TcpPeer chunked{[](TcpConnection& connection) {
        if (connection.read_head().empty()) return;
        connection.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
        const std::string chunk(64 * 1024, ' ');
        // The total passes the cap by up to one chunk: at 1024 KiB, 17 chunks of 64 KiB are sent,
        // 1088 KiB in all. A chunked response announces no length, so the client has to count what
        // it receives.
        for (std::size_t sent = 0; sent <= CARD_BODY_CAP; sent += chunk.size()) {
            connection.send(fmt::format("{:x}\r\n{}\r\n", chunk.size(), chunk));
        }
        // No closing chunk is sent and the connection stays open, so the client must give up
        // because of the size and not because the body ended.
        connection.wait_closed(10s);
    }};
};

TEST_F(CardSearch, FollowsHandMadeRedirectsWithinThePolicyAndFallsBackOnlyOnMisses) {
    // The peers' ports are known only at run time, so the table below uses placeholders:
    // "{site}/card" becomes the origin of `site` followed by /card.
    const std::map<std::string, std::string> places = {
        {"{site}", site.origin()},          {"{slow}", slow.origin()},      {"{other}", elsewhere.origin()},
        {"{cr}", carriage_return.origin()}, {"{high}", high_byte.origin()}, {"{chunked}", chunked.origin()}};
    const std::string suffix(SUFFIX);
    struct Case {
        std::string url;
        std::string answer;  // the summary or the error, as JSON
    };
    // After a miss the search goes on to the well-known paths of the same origin, which miss here
    // too, and the first candidate's error is the one answered. Thus /array keeps its own message
    // although later paths fail differently. Rows without the suffix are errors that end the
    // search before those paths are tried.
    const Case cases[] = {
        {"{site}/card",
         R"({"name":"Echo","rpc_url":"{site}/rpc","skills":[{"id":"s1"}],"raw_kind":"a2a","card_url":"{site}/card"})"},
        {"{site}/plain",
         R"({"name":"Echo","rpc_url":"{site}/rpc","skills":[{"id":"s1"}],"raw_kind":"a2a","card_url":"{site}/plain"})"},
        // Three redirects are followed, and "url" resolves against where the card was found.
        {"{site}/r3",
         R"({"name":"Echo","rpc_url":"{site}/rpc","skills":[{"id":"s1"}],"raw_kind":"a2a","card_url":"{site}/card"})"},
        {"{site}/r4", R"({"kind":"protocol","message":"Too many redirects fetching the agent card)" + suffix + R"("})"},
        {"{site}/missing",
         R"({"kind":"http","message":"Agent card request failed with HTTP 404)" + suffix + R"(","status":404})"},
        {"{site}/not-modified",
         R"({"kind":"http","message":"Redirect without a Location header)" + suffix + R"(","status":304})"},
        {"{cr}/", R"({"kind":"http","message":"Redirect without a Location header)" + suffix + R"(","status":302})"},
        {"{high}/", R"({"kind":"http","message":"Redirect without a Location header)" + suffix + R"(","status":302})"},
        {"{site}/array", R"({"kind":"protocol","message":"Agent card is not a JSON object)" + suffix + R"("})"},
        {"{site}/empty", R"({"kind":"protocol","message":"Document is neither an A2A agent card nor an kiv manifest)" +
                             suffix + R"("})"},
        // A refused redirect target, a body over the cap and a time-out end the search at once.
        {"{site}/to-other-loopback",
         R"j({"kind":"blocked_url","message":"Only https endpoints are allowed (plain http is limited to localhost)"})j"},
        {"{site}/to-credentials", R"({"kind":"blocked_url","message":"Endpoint URLs may not carry credentials"})"},
        {"{site}/to-ftp", R"({"kind":"blocked_url","message":"Unsupported URL scheme `ftp`"})"},
        {"{site}/big", R"({"kind":"too_large","message":"Response exceeded the 1024 KiB limit"})"},
        {"{chunked}/", R"({"kind":"too_large","message":"Response exceeded the 1024 KiB limit"})"},
        {"{site}/html?then-big", R"(not JSON)"},
    };
    for (const auto& c : cases) {
        const auto url = replaced(c.url, places);
        auto card = search(url);
        // Success and failure both become JSON text, so one column of the table can describe
        // either.
        const auto answer = card ? nlohmann::ordered_json(*card).dump() : agent_error_to_json(card.error()).dump();
        // The middle of this message is not pinned, so only its beginning and its suffix are
        // checked, along with the kind.
        if (c.answer == "not JSON") {
            ASSERT_FALSE(card) << url;
            EXPECT_EQ(card.error().kind, AgentErrorKind::Protocol);
            EXPECT_THAT(card.error().message, testing::StartsWith("Agent card is not JSON: "));
            EXPECT_THAT(card.error().message, testing::EndsWith(suffix));
            continue;
        }
        // The answer needs its placeholders filled as well, since rpc_url and card_url contain the
        // ports.
        EXPECT_EQ(answer, replaced(c.answer, places)) << url;
    }
    // Checked after all the cases: a refused target must be turned down before a connection is
    // opened, not merely reported as blocked afterwards.
    EXPECT_EQ(elsewhere.connections(), 0u);
    // Each card request asked for JSON and named the agent client.
    for (const auto& request : site.requests()) {
        // The list also includes the requests made for redirects and for the well-known paths, so
        // the headers must be set on every hop and not only on the first.
        EXPECT_EQ(request.header("accept"), "application/json");
        EXPECT_EQ(request.header("user-agent"), "NERIM/0.1.22");
    }
}

TEST_F(CardSearch, AnswersTheFirstMissWhenALaterCandidateTimesOut) {
    // /missing answers 404 at once, then the first well-known path takes 3 s against a limit of
    // 500 ms. The time-out ends the search but does not replace the miss already found.
    auto card = search(slow.url("/missing"), 500ms);
    ASSERT_FALSE(card);
    // Equality with the bare message also shows that the suffix is left out when the search was
    // cut short.
    EXPECT_EQ(card.error(), AgentError::http(404, "Agent card request failed with HTTP 404"));
}

}  // namespace
}  // namespace nerim::agent
