// Loopback figure for the ENS resolver: 1,000 .eth names resolved one after another against a
// local JSON-RPC node, against a plain blocking curl easy-handle loop making the same two
// eth_call exchanges per name (registry, then resolver) on the same node.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kit/fake_eth_node.hpp"
#include "net/cid.hpp"
#include "net/hex.hpp"
#include "resolver/contract_calls.hpp"
#include "resolver/ens/ens.hpp"

namespace {

using nerim::net::Bytes;
using nerim::testkit::Clock;
using Millis = std::chrono::duration<double, std::milli>;

// Gives a fake node the same content hash for each name, then times three sequential loops over
// those names: the full resolver, a single curl handle making both calls itself, and our RPC
// client sending calls encoded in advance. Each loop starts its clock only once its client is set
// up. main runs the two loops it compares once untimed, then all three in each round, and reports
// medians and the ratio of resolver to curl.
constexpr int NAMES = 1000;
constexpr int ROUNDS = 5;

const nerim::net::Address registry = *nerim::net::Address::from_hex("0x1000000000000000000000000000000000000001");
const nerim::net::Address resolver_at = *nerim::net::Address::from_hex("0x2000000000000000000000000000000000000002");

std::string name_of(int i) { return fmt::format("site{}.eth", i); }

std::string call_body(const nerim::net::Address& to, const Bytes& input, int id) {
    // A brace list of string-keyed pairs becomes a JSON object and other lists become arrays, so
    // params is an array of the call object and "latest".
    return nlohmann::json{
        {"jsonrpc", "2.0"},
        {"id", id},
        {"method", "eth_call"},
        {"params",
         {{{"to", "0x" + nerim::net::to_hex(to.bytes)}, {"data", "0x" + nerim::net::to_hex(input)}}, "latest"}}}
        .dump();
}

// curl may deliver one response in several pieces, hence the append. Returning anything but the
// full size would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// One POST on the kept-alive handle; the JSON result's hex, or "" on failure.
std::string post(CURL* easy, const std::string& body) {
    std::string answer;
    // curl keeps this pointer without copying the body, so body must stay alive until
    // curl_easy_perform returns. The same holds for answer, which is why both are set again on
    // each call.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
    if (curl_easy_perform(easy) != CURLE_OK) return "";
    // With exceptions turned off, malformed JSON gives a discarded value; that is not an object,
    // so it ends as "" like a failed transfer.
    auto reply = nlohmann::json::parse(answer, nullptr, false);
    return reply.is_object() && reply.contains("result") ? reply["result"].get<std::string>() : "";
}

Millis curl_easy_loop(const std::string& url) {
    CURL* easy = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
    const auto start = Clock::now();
    for (int i = 0; i < NAMES; ++i) {
        auto node = nerim::resolver::namehash(name_of(i));
        auto resolver = post(
            easy, call_body(registry,
                            nerim::net::abi::encode_call("resolver(bytes32)", {nerim::net::abi::bytes32(node)}), 1));
        // The address fills the last 20 bytes of a 32-byte word. In "0x" plus 64 digits, 66
        // characters, it starts at 26.
        auto address = nerim::net::Address::from_hex("0x" + resolver.substr(resolver.size() - 40));
        auto hash = post(
            easy, call_body(*address,
                            nerim::net::abi::encode_call("contenthash(bytes32)", {nerim::net::abi::bytes32(node)}), 2));
        // "0x", a 64-digit offset and a 64-digit length make 130 characters, so a shorter answer
        // cannot hold an encoded byte string.
        if (hash.size() < 130) std::fprintf(stderr, "curl loop: no content hash for %s\n", name_of(i).c_str());
    }
    const Millis took = Clock::now() - start;
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return took;
}

Millis resolver_loop(const nerim::resolver::ens::EnsResolver& ens) {
    // The coroutine reads its captures through the lambda object, a temporary that lives until the
    // end of this statement. block_on returns only when the task is done, so the captures stay
    // valid throughout.
    return nerim::net::runtime().block_on([&]() -> nerim::net::Task<Millis> {
        const auto start = Clock::now();
        for (int i = 0; i < NAMES; ++i) {
            auto result = co_await ens.resolve(name_of(i));
            if (!result) std::fprintf(stderr, "resolver: %s\n", result.error().display().c_str());
        }
        co_return Millis(Clock::now() - start);
    }());
}

// The same two calls through our JSON-RPC client alone, to tell the resolver's own cost from the
// HTTP client's.
Millis eth_call_loop(const std::string& url) {
    nerim::net::EthRpcClient rpc(url, nerim::net::HttpClient(nerim::net::EthRpcClient::http_options()));
    // Hashing and encoding are done before the clock starts, which leaves only the exchanges in
    // the measured time.
    std::vector<std::pair<Bytes, Bytes>> calls;
    for (int i = 0; i < NAMES; ++i) {
        auto node = nerim::resolver::namehash(name_of(i));
        calls.emplace_back(nerim::net::abi::encode_call("resolver(bytes32)", {nerim::net::abi::bytes32(node)}),
                           nerim::net::abi::encode_call("contenthash(bytes32)", {nerim::net::abi::bytes32(node)}));
    }
    return nerim::net::runtime().block_on([&]() -> nerim::net::Task<Millis> {
        const auto start = Clock::now();
        for (const auto& [first, second] : calls) {
            auto a = co_await rpc.eth_call(registry, first);
            // Uses the known resolver address instead of decoding the first answer, but still
            // waits for that answer, so the calls stay in sequence as in the other loops.
            auto b = co_await rpc.eth_call(resolver_at, second);
            if (!a || !b) std::fprintf(stderr, "eth_call failed\n");
        }
        co_return Millis(Clock::now() - start);
    }());
}

// Takes a copy, so sorting leaves the caller's order alone. With five rounds it returns index 2;
// the list must not be empty.
Millis median(std::vector<Millis> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

}  // namespace

int main() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    nerim::testkit::FakeEthNode node;
    Bytes contenthash{0xe3, 0x01};
    Bytes cid = nerim::net::Cid::parse("QmdfTbBqBPQ7VNxZEYEj14VmRuZBkqFbiwReogJgS1zR1n")->to_bytes();
    contenthash.insert(contenthash.end(), cid.begin(), cid.end());
    for (int i = 0; i < NAMES; ++i) {
        // The names must come from name_of here too, since the node finds its entries by the hash
        // of the name.
        node.set_ens_resolver(registry, nerim::resolver::namehash(name_of(i)), resolver_at);
        node.set_contenthash(resolver_at, nerim::resolver::namehash(name_of(i)), contenthash);
    }
    nerim::resolver::ens::EnsResolver ens({node.url()}, registry);

    resolver_loop(ens);  // warm up both paths once
    curl_easy_loop(node.url());
    std::vector<Millis> ours, reference, calls_only;
    // The loops alternate within a round, so a slow spell of the machine tends to touch all three
    // rather than only one.
    for (int round = 0; round < ROUNDS; ++round) {
        ours.push_back(resolver_loop(ens));
        reference.push_back(curl_easy_loop(node.url()));
        calls_only.push_back(eth_call_loop(node.url()));
    }
    const Millis our_time = median(ours), their_time = median(reference);
    // Milliseconds for the whole run become microseconds per name: 250 ms over 1000 names is 250
    // us.
    auto per_name = [](Millis total) { return total.count() * 1000 / NAMES; };
    fmt::print("{} .eth names, two eth_call exchanges each (median of {} rounds):\n", NAMES, ROUNDS);
    fmt::print("  resolver                         {:.1f} us/name\n", per_name(our_time));
    fmt::print("  its two eth_calls alone          {:.1f} us/name\n", per_name(median(calls_only)));
    fmt::print("  blocking curl easy-handle loop   {:.1f} us/name\n", per_name(their_time));
    // Dividing two durations gives a plain number; below 1 the resolver was faster than the curl
    // loop.
    fmt::print("ens_resolve: {:.2f} (target <= 1.15)\n", our_time / their_time);
}
