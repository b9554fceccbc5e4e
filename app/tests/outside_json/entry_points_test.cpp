// Every door by which outside JSON comes in, each shown a document at the depth limit, one level
// over it, and 100,000 levels deep: the first is read as usual, the others are refused with the
// door's own error before anything recursive meets them, and the process lives on.
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/a2a.hpp"
#include "agent/mcp.hpp"
#include "content/ipns.hpp"
#include "content/local_node.hpp"
#include "content_webviews/content_context.hpp"
#include "kit/fake_eth_node.hpp"
#include "kit/http_server.hpp"
#include "net/eth_rpc.hpp"
#include "outside_json/outside_json.hpp"
#include "platform/page_messages.hpp"
#include "resolver/freename/freename.hpp"
#include "resolver/kiv/kiv_manifest.hpp"
#include "resolver/unstoppable/unstoppable.hpp"
#include "state/test_endpoints.hpp"
#include "state/user_settings.hpp"
#include "store/bookmarks.hpp"
#include "store/store.hpp"

namespace nerim {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using outside_json::MAX_DEPTH;
using testkit::HttpServer;
using testkit::LoggedRequest;
using testkit::Reply;

// `levels` arrays, one inside the other.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string request_id(const LoggedRequest& request) { return json::parse(request.body)["id"].dump(); }

std::filesystem::path temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nerim-outside-json-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// A peer that answers every request with the body `answer` makes of it.
class Peer {
public:
    using Answer = std::function<Reply(const LoggedRequest&)>;

    Peer() {
        server.handle_prefix("/", [this](const LoggedRequest& request) {
            std::lock_guard lock(mutex);
            return answer(request);
        });
    }
    void answer_with(Answer next) {
        std::lock_guard lock(mutex);
        answer = std::move(next);
    }
    std::string url(std::string_view path) const { return server.url(path); }
    std::string origin() const { return server.origin(); }

private:
    std::mutex mutex;
    Answer answer = [](const LoggedRequest&) { return Reply{.status = 404}; };
    HttpServer server;
};

template <class T>
T run(net::Task<T> task) {
    return net::runtime().block_on(std::move(task));
}

class EntryPoints : public ::testing::Test {
protected:
    ~EntryPoints() override { std::filesystem::remove_all(dir); }

    // Each door takes a document of the given depth, its own object or array counted, and
    // says what came of it.
    struct Door {
        const char* what;
        std::function<std::string(std::size_t depth)> answer;
        std::string within;  // at the limit
        std::string over;    // one level over it, and far over it
    };

    std::string eth_answer(std::size_t depth) {
        peer.answer_with([depth](const LoggedRequest& request) {
            return Reply{
                .body = fmt::format(R"({{"jsonrpc":"2.0","id":{},"error":{{"code":3,"message":"m","data":{}}}}})",
                                    request_id(request), nested(depth - 2)),
                .content_type = "application/json"};
        });
        net::EthRpcClient rpc(peer.url("/rpc"), net::HttpClient(net::EthRpcClient::http_options()));
        auto result = run(rpc.eth_call(net::Address{}, {}));
        return result ? "a result" : result.error().message;
    }

    std::string mcp_answer(std::size_t depth, bool stream) {
        peer.answer_with([depth, stream](const LoggedRequest& request) {
            const auto message = fmt::format(R"({{"jsonrpc":"2.0","id":{},"result":{{"tools":{}}}}})",
                                             request_id(request), nested(depth - 2));
            if (stream)
                return Reply{.body = "event: message\ndata: " + message + "\n\n", .content_type = "text/event-stream"};
            return Reply{.body = message, .content_type = "application/json"};
        });
        const auto client = agent::build_mcp_client(*net::Url::parse(peer.url("/mcp")), 5s, 20s);
        auto result = run(agent::mcp_send(client, "tools/list", json::object(), nullptr, agent::MCP_ANSWER_CAP));
        return result ? "a result" : result.error().display();
    }

    std::string a2a_card_answer(std::size_t depth) {
        peer.answer_with([depth](const LoggedRequest& request) {
            if (request.path != "/card") return Reply{.status = 404};
            return Reply{.body = R"({"name":"Deep","url":"https://a.example/rpc","x":)" + nested(depth - 1) + "}",
                         .content_type = "application/json"};
        });
        auto card = run(agent::fetch_agent_card(peer.url("/card"), {}));
        return card ? card->name.value_or("a card without a name") : card.error().display();
    }

    std::string a2a_send_answer(std::size_t depth) {
        peer.answer_with([depth](const LoggedRequest&) {
            return Reply{.body = R"({"id":1,"jsonrpc":"2.0","result":)" + nested(depth - 1) + "}",
                         .content_type = "application/json"};
        });
        auto sent = run(agent::send_a2a_message(peer.url("/rpc"), "hi", std::nullopt, {}));
        return sent ? "a result" : sent.error().display();
    }

    std::string ud_answer(std::size_t depth) {
        peer.answer_with([depth](const LoggedRequest&) {
            return Reply{.body = R"({"records":{"dns.A":"192.0.2.1"},"x":)" + nested(depth - 1) + "}",
                         .content_type = "application/json"};
        });
        const resolver::unstoppable::UdResolver ud({eth.url(), eth.url(), eth.url()}, peer.origin());
        auto resolved = run(ud.resolve("deep.wif"));
        return resolved ? resolver::debug_text(resolved->target) : resolved.error().text();
    }

    std::string ipns_answer(std::size_t depth) {
        peer.answer_with([depth](const LoggedRequest&) {
            return Reply{.body = R"({"Path":"/ipfs/QmdfTbBqBPQ7VNxZEYEj14VmRuZBkqFbiwReogJgS1zR1n","x":)" +
                                 nested(depth - 1) + "}",
                         .content_type = "application/json"};
        });
        const content::ipns::IpnsFetcher fetcher({.public_gateways = {},
                                                  .local_gateway = [] { return std::string(); },
                                                  .local_api = [this] { return peer.origin(); }});
        return run(fetcher.resolve_local("k51")).value_or("no answer");
    }

    std::string store_answer(std::size_t depth) {
        const auto data = temp_dir();
        std::ofstream(data / "bookmarks.json") << R"({"bookmarks":[],"x":)" + nested(depth - 1) + "}";
        {
            store::Stores stores(data);
            (void)store::add_bookmark(stores, "a.eth", "A", std::nullopt);
        }
        bool kept = false;
        for (const auto& entry : std::filesystem::directory_iterator(data))
            kept = kept || entry.path().filename().string().starts_with("bookmarks.json.corrupt-");
        std::filesystem::remove_all(data);
        return kept ? "unreadable, kept aside" : "read";
    }

    std::string page_message_answer(std::size_t depth) {
        std::string answered;
        const auto commands = [](platform::PageCall call) {
            call.answer(true, "ran");
            return true;
        };
        platform::handle_page_message(R"({"kind":"invoke","cmd":"c","args":{"v":)" + nested(depth - 2) + "}}", nullptr,
                                      commands,
                                      [&](bool, platform::PageValue value) { answered = value.get<std::string>(); });
        return answered;
    }

    std::string repo_config_answer(std::size_t depth) {
        std::ofstream(dir / "config") << R"({"Addresses":{"Gateway":"/ip4/127.0.0.1/tcp/8080"},"x":)" +
                                             nested(depth - 1) + "}";
        return content::ipfs::repo_config_address(dir, "Gateway").value_or("none");
    }

    std::vector<Door> doors() {
        const std::string too_deep = "nested deeper than 256 levels";
        return {
            {"an Ethereum node's answer", [this](std::size_t d) { return eth_answer(d); },
             "server returned an error response: error code 3: m, data: " + std::string(200, '[') + "…",
             "invalid JSON-RPC reply: not JSON: " + too_deep},
            {"an MCP answer", [this](std::size_t d) { return mcp_answer(d, false); }, "a result",
             "Protocol: Response is not JSON: " + too_deep},
            // An event that is no JSON is passed over.
            {"an MCP event stream", [this](std::size_t d) { return mcp_answer(d, true); }, "a result",
             "Protocol: The event stream ended before the agent answered"},
            {"an A2A agent card", [this](std::size_t d) { return a2a_card_answer(d); }, "Deep",
             "Protocol: Agent card is not JSON: " + too_deep +
                 " (also tried /.well-known/agent-card.json and /.well-known/agent.json)"},
            {"an A2A answer", [this](std::size_t d) { return a2a_send_answer(d); }, "a result",
             "Protocol: Response is not JSON: " + too_deep},
            {"a kiv manifest",
             [](std::size_t d) {
                 const auto manifest =
                     resolver::kiv::manifest_from_data_uri(R"(,{"kiv":"3.0","x":)" + nested(d - 1) + "}");
                 return manifest ? std::string("a manifest") : manifest.error();
             },
             "a manifest", "not JSON: " + too_deep},
            {"the Unstoppable profile API", [this](std::size_t d) { return ud_answer(d); },
             "Http(\"http://192.0.2.1\")", "UD API parse: " + too_deep},
            {"the Freename API",
             [](std::size_t d) {
                 const auto read = resolver::freename::parse_freename_response(
                     R"({"data":{"name":"a","network":"n","records":[]},"x":)" + nested(d - 1) + "}");
                 return read ? std::string("records") : read.error();
             },
             "records", too_deep},
            {"the local IPFS node's answer", [this](std::size_t d) { return ipns_answer(d); },
             "QmdfTbBqBPQ7VNxZEYEj14VmRuZBkqFbiwReogJgS1zR1n", "no answer"},
            {"a store file", [this](std::size_t d) { return store_answer(d); }, "read", "unreadable, kept aside"},
            {"the settings file",
             [](std::size_t d) { return parse_user_settings(R"({"kiv_rpc_urls":)" + nested(d - 1) + "}").error(); },
             R"("kiv_rpc_urls" must be a list of one or more http or https URLs)", "not valid JSON: " + too_deep},
            {"the test endpoint file",
             [](std::size_t d) { return parse_test_endpoints(R"({"eth_rpc_urls":)" + nested(d - 1) + "}").error(); },
             R"("eth_rpc_urls" must be a list of non-empty texts)", "not valid JSON: " + too_deep},
            {"the IPFS repository's config", [this](std::size_t d) { return repo_config_answer(d); },
             "http://127.0.0.1:8080", "none"},
            {"a message of the shell page", [this](std::size_t d) { return page_message_answer(d); }, "ran",
             "the bridge message is not JSON: " + too_deep},
            // The page's scripts run beside ours and can hand back any text.
            {"a content page's context",
             [](std::size_t d) {
                 const auto inner = R"({"url":"https://a.example/","x":)" + nested(d - 1) + "}";
                 return content_webviews::parse_content_context(json(inner).dump()).url.value_or("no context");
             },
             "https://a.example/", "no context"},
        };
    }

    std::filesystem::path dir = temp_dir();
    Peer peer;
    testkit::FakeEthNode eth;
};

TEST_F(EntryPoints, ReadADocumentAtTheDepthLimitAndRefuseADeeperOneWithTheirOwnError) {
    for (const auto& door : doors()) {
        EXPECT_EQ(door.answer(MAX_DEPTH), door.within) << door.what;
        EXPECT_EQ(door.answer(MAX_DEPTH + 1), door.over) << door.what;
        EXPECT_EQ(door.answer(100'000), door.over) << door.what;
    }
}

}  // namespace
}  // namespace nerim
