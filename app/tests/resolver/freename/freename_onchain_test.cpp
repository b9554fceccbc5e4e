// The Freename contract fallback racing five loopback chains: who wins, what the budget does,
// and that nothing of the lookup is left once it has answered.
#include "resolver/freename/freename.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/captured_log.hpp"
#include "kit/fake_eth_node.hpp"
#include "kit/http_server.hpp"

namespace nerim::resolver::freename {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using testkit::EthAnswer;
using testkit::FakeEthNode;
using testkit::TcpPeer;

// The filter lets DEBUG lines of the resolver through, because the failures and empty answers of
// single chains are logged at that level.
testkit::CapturedLog& resolver_log() { return testkit::CapturedLog::get("info,nerim::resolver=debug"); }

// Removes the lines it returns, so a second call shows only what was logged in between.
std::vector<std::string> freename_lines() { return resolver_log().take_of("nerim::resolver::freename"); }

const net::Address fns = *net::Address::from_hex(FNS_CONTRACT);

// The values of the five record keys, in key order.
EthAnswer values(std::vector<std::string> values) {
    // A reply carries one value for each requested key, so short lists are padded with empty
    // strings: {"", "QmSlow"} becomes "", "QmSlow", "", "", "".
    values.resize(RECORD_KEYS.size());
    return EthAnswer::returning(testkit::abi_values({net::abi::string_array(std::move(values))}));
}

// A chain that answers every registry call with these values, after `delay`.
std::unique_ptr<FakeEthNode> chain(EthAnswer answer, std::chrono::milliseconds delay = 0ms) {
    auto node = std::make_unique<FakeEthNode>();
    node->answer_any(fns, std::move(answer));
    node->set_delay(delay);
    return node;
}

// A URL's position decides which chain it stands for: index 0 is logged as Polygon and index 1 as
// Base.
std::vector<FreenameChain> chains_at(const std::vector<std::string>& urls) { return freename_chains(urls); }

ResolveResult lookup(std::string name, const std::vector<std::string>& urls,
                     std::chrono::milliseconds budget = ONCHAIN_BUDGET) {
    // Discards lines left by earlier tests, so that freename_lines() afterwards holds this
    // lookup's lines alone.
    resolver_log().take();
    return net::runtime().block_on(freename_onchain_lookup(std::move(name), chains_at(urls),
                                                           net::HttpClient(net::EthRpcClient::http_options()), budget));
}

TEST(FreenameOnchain, SilentChainsGiveUpAtTheBudgetAndLeaveNothingBehind) {
    std::vector<std::unique_ptr<TcpPeer>> silent;
    std::vector<std::string> urls;
    // Each chain gets a peer of its own, so that its connection and the moment it closes can be
    // checked separately.
    for (int i = 0; i < 5; ++i) {
        silent.push_back(std::make_unique<TcpPeer>(TcpPeer::silent()));
        urls.push_back(silent.back()->url("/"));
    }
    const auto started = Clock::now();
    const auto result = lookup("shop.token", urls);
    const auto returned = Clock::now();

    EXPECT_EQ(result,
              std::unexpected(ResolverError::resolution_failed("Freename on-chain lookup timed out for shop.token")));
    // The budget, plus a margin for a loaded machine well short of a call's own 10 s limit: the
    // losers are cancelled, not awaited in full.
    EXPECT_GE(returned - started, 1500ms);
    EXPECT_LT(returned - started, 4000ms);
    EXPECT_THAT(freename_lines(),
                ElementsAre("INFO Freename on-chain fallback for: shop.token",
                            "WARN Freename on-chain fallback for shop.token hit the 1500 ms budget; giving up"));
    // The race contacts each chain once, and giving up has to close all five connections. A close
    // before `returned` gives a negative difference and passes; only one that comes 500 ms or more
    // afterwards fails.
    for (const auto& peer : silent) {
        ASSERT_EQ(peer->connections(), 1u);
        ASSERT_TRUE(peer->wait_for_closes(1, 1s)) << "a chain's connection was left open";
        EXPECT_LT(peer->closed_at().front() - returned, 500ms);
    }
    // The log was emptied above, so a line that appears during this pause was written after the
    // lookup had already answered.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(freename_lines().empty()) << "the lookup left something running";
}

TEST(FreenameOnchain, AnAnswerWaitingAtTheDeadlineWins) {
    // The lookup runs on a thread of its own that is kept busy past the budget, while the chains
    // answer on the runtime: when it looks again, the answer and the deadline are both there.
    TcpPeer silent(TcpPeer::silent());
    auto answering = chain(values({"", "QmWaiting"}));
    std::vector<std::string> urls{answering->url()};
    for (int i = 0; i < 4; ++i) urls.push_back(silent.url("/"));
    resolver_log().take();

    // co_spawn only queues the lookup; nothing runs on this context before run() is called below.
    boost::asio::io_context lookup_thread;
    auto result =
        boost::asio::co_spawn(lookup_thread,
                              freename_onchain_lookup("shop.token", chains_at(urls),
                                                      net::HttpClient(net::EthRpcClient::http_options()), 200ms),
                              boost::asio::use_future);
    // Queued behind the lookup, so the lookup can start before this handler blocks the one thread
    // they share. It waits until the node has been asked, for 5 s at most, then for another 600
    // ms, three times the 200 ms budget.
    boost::asio::post(lookup_thread, [&] {
        const auto until = Clock::now() + 5s;
        while (answering->calls().empty() && Clock::now() < until) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(600ms);  // the answer has arrived and the budget is spent
    });
    // Returns when both the lookup and the blocking handler are finished, so result.get() does not
    // have to wait.
    lookup_thread.run();

    EXPECT_EQ(result.get(), (Resolution{300, Ipfs{"QmWaiting"}, "shop.token", "freename"}));
    // One line for the start and one for the success: a warning about the budget would make it
    // three and show that the deadline had been preferred.
    const auto lines = freename_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[1], StartsWith("INFO Freename on-chain resolved shop.token on Polygon → Ipfs(\"QmWaiting\") ("));
}

TEST(FreenameOnchain, TheFirstUsableAnswerWinsNotTheBestOne) {
    // Within one chain's records IPFS ranks above an address, but between chains arrival decides:
    // the address sent at once beats the IPFS hash that comes 600 ms later.
    auto slow_ipfs = chain(values({"", "QmSlow"}), 600ms);
    auto fast_address = chain(values({"", "", "", "192.0.2.7"}));
    auto empty = chain(values({}));
    const auto result =
        lookup("shop.token", {slow_ipfs->url(), fast_address->url(), empty->url(), empty->url(), empty->url()});

    EXPECT_EQ(result, (Resolution{300, Http{"http://192.0.2.7"}, "shop.token", "freename"}));
    // Only the last line is fixed, since timing decides how many of the empty chains report before
    // the winner does.
    const auto lines = freename_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.back(),
                StartsWith("INFO Freename on-chain resolved shop.token on Base → Http(\"http://192.0.2.7\") ("));
}

TEST(FreenameOnchain, AFailureIsLoggedAndALaterAnswerStillWins) {
    // The failure comes at once, the usable answer after 300 ms and the silent chains never reply,
    // so the order of the three log lines is certain.
    auto failing = chain(EthAnswer::failing(3, "execution reverted"));
    auto late_ipfs = chain(values({"", "QmLate"}), 300ms);
    TcpPeer silent(TcpPeer::silent());
    const auto result =
        lookup("shop.token", {failing->url(), late_ipfs->url(), silent.url("/"), silent.url("/"), silent.url("/")});

    EXPECT_EQ(result, (Resolution{300, Ipfs{"QmLate"}, "shop.token", "freename"}));
    const auto lines = freename_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1],
              "DEBUG Freename: Polygon query failed for shop.token: Resolution failed: FNS contract call failed "
              "on Polygon: server returned an error response: error code 3: execution reverted");
    EXPECT_THAT(lines[2], StartsWith("INFO Freename on-chain resolved shop.token on Base → Ipfs(\"QmLate\") ("));
}

TEST(FreenameOnchain, FiveEmptyAnswersAreNotFound) {
    auto empty = chain(values({}));
    // One node plays all five chains. Once the last of them has answered there is nothing left to
    // wait for, so the error is not_found and not a timeout.
    const auto result = lookup("shop.token", std::vector<std::string>(5, empty->url()));

    EXPECT_EQ(result, std::unexpected(ResolverError::not_found("No on-chain records for Freename domain: shop.token")));
    auto lines = freename_lines();
    ASSERT_EQ(lines.size(), 6u);
    // The chains may answer in any order, so only the opening line has a fixed place and the other
    // five are compared as a set.
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.end()),
                UnorderedElementsAre("DEBUG Freename: no records on Polygon for shop.token",
                                     "DEBUG Freename: no records on Base for shop.token",
                                     "DEBUG Freename: no records on Aurora for shop.token",
                                     "DEBUG Freename: no records on Cronos for shop.token",
                                     "DEBUG Freename: no records on BSC for shop.token"));
}

TEST(FreenameOnchain, RecordsNoPickerTakesAndBadUrlsAreMisses) {
    auto unusable = chain(values({"", "", "", "", "v=spf1 -all"}));
    const auto result = lookup("shop.token", {unusable->url(), "not a url", "", unusable->url(), unusable->url()});

    // A URL that cannot be parsed counts as a failure of that chain alone. Together with records
    // that fit no target it ends like five empty answers, in not_found.
    EXPECT_EQ(result, std::unexpected(ResolverError::not_found("No on-chain records for Freename domain: shop.token")));
    const auto lines = freename_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "DEBUG Freename: shop.token has records on Polygon but none are web-renderable"),
              1);
    EXPECT_EQ(
        std::count_if(
            lines.begin(), lines.end(),
            [](const std::string& line) {
                // Only the beginning is compared, because the text after the colon describes how
                // the URL failed to parse.
                return line.starts_with(
                    "DEBUG Freename: Base query failed for shop.token: Resolution failed: Invalid Base RPC URL: ");
            }),
        1);
}

TEST(FreenameOnchain, AKivNameWithAVersionTextWinsWithItsAgentCard) {
    auto card = chain(values({"", "", "", "", "kiv-version=1"}));
    const std::vector<std::string> urls(5, card->url());

    // The chains return the same record for both spellings. For the ending .kiv it makes an agent
    // card; for .KIV the card is not considered, and the text fits no web target, so nothing is
    // found.
    auto agent = lookup("bot.kiv", urls);
    ASSERT_TRUE(agent) << agent.error().display();
    EXPECT_EQ(std::get<Agent>(agent->target).manifest->manifest_status, "legacy");
    EXPECT_EQ(lookup("bot.KIV", urls).error(),
              ResolverError::not_found("No on-chain records for Freename domain: bot.KIV"));
}

TEST(FreenameOnchain, ASingleLabelNameAsksNoChain) {
    auto node = chain(values({"", "QmX"}));
    // The token id is built from a first label and the rest after the dot. A name without a dot
    // has no such id, so the lookup ends before a request is sent.
    EXPECT_EQ(lookup("token", std::vector<std::string>(5, node->url())),
              std::unexpected(ResolverError::not_found("Invalid domain format: token")));
    EXPECT_TRUE(node->calls().empty());
}

}  // namespace
}  // namespace nerim::resolver::freename
