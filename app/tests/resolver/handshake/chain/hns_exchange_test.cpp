// Direct DNS questions to nameservers: against real nsd, and against scripted peers for what no
// well-behaved server does.
#include "resolver/handshake/chain/hns_exchange.hpp"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kit/dns_message.hpp"
#include "kit/http_server.hpp"
#include "kit/nsd_tree.hpp"
#include "kit/udp_peer.hpp"

namespace nerim::resolver::hns_chain {
namespace {

using namespace std::chrono_literals;
using testkit::reply_to;
using testkit::UdpPeer;
namespace ip = boost::asio::ip;

// Runs the query_nameservers coroutine to its end, so a test can use it like a plain call. Servers
// must be literal IP addresses, because make_address throws on anything else. One port serves
// every server, so tests with several peers bind them to different loopback addresses on the same
// port. The default name and type 16 (TXT) match the record that answer() builds.
std::expected<dns_wire::DnsMessage, ResolverError> ask(std::vector<std::string> servers, int port,
                                                       std::chrono::milliseconds deadline = 2s,
                                                       std::string name = "x.walk", std::uint16_t qtype = 16) {
    std::vector<ip::address> addresses;
    for (const auto& s : servers) addresses.push_back(ip::make_address(s));
    return net::runtime().block_on(query_nameservers(std::move(addresses), std::move(name), qtype,
                                                     {.port = static_cast<std::uint16_t>(port), .deadline = deadline}));
}

// An unexpected success becomes the text "an answer", so a comparison with the expected error
// fails readably and error() is never read from an outcome that holds a value.
std::string failure(const std::expected<dns_wire::DnsMessage, ResolverError>& outcome) {
    return outcome ? "an answer" : outcome.error().display();
}

// The record's owner stays x.walk whatever the query asks, so this only fits questions about that
// name. The text is what tells one scripted reply from another in the assertions.
net::Bytes answer(net::ByteView query, std::string text = "hello") {
    return reply_to(query, {.answers = {testkit::txt_rr("x.walk", {std::move(text)})}});
}

// Folds error, wrong record count and success into one string, so a single EXPECT_EQ checks all
// three and shows the cause when it fails.
std::string only_answer(const std::expected<dns_wire::DnsMessage, ResolverError>& outcome) {
    if (!outcome) return outcome.error().display();
    return outcome->answers.size() == 1 ? outcome->answers[0].data
                                        : "answers: " + std::to_string(outcome->answers.size());
}

// The ID is the first two bytes of a DNS message, high byte first: 0x12 0x34 gives 0x1234. The
// message must hold at least two bytes.
std::uint16_t id_of(net::ByteView message) { return static_cast<std::uint16_t>(message[0] << 8 | message[1]); }

TEST(HnsExchange, DatagramsThatAnswerNoQuestionOfOursAreSkipped) {
    UdpPeer peer([](net::ByteView query) {
        net::Bytes other_id = answer(query, "forged");
        // Flipping one bit gives a different ID whatever value the client drew, which a fixed
        // value could not promise.
        other_id[1] ^= 0x01;
        net::Bytes not_a_reply = answer(query, "echo");
        not_a_reply[2] &= 0x7F;  // QR clear
        net::Bytes other_name = answer(query, "other");
        // The header takes 12 bytes and the length byte of the first label sits at 12, so 13 is
        // the label's only letter.
        other_name[13] = 'y';  // "y.walk" asked
        net::Bytes other_type = answer(query, "type");
        other_type[12 + 8] = 1;  // type A instead of TXT
        net::Bytes upper = answer(query, "right");
        upper[13] = 'X';  // the name in another case still is our question
        // The acceptable reply comes last, so the client has to read past the five others within
        // the same exchange. Accepting one too early would show its own text in the result. The
        // first datagram is shorter than the 12-byte DNS header.
        return std::vector<net::Bytes>{{0x01, 0x02, 0x03}, other_id, not_a_reply, other_name, other_type, upper};
    });
    const auto outcome = ask({"127.0.0.1"}, peer.port());
    EXPECT_EQ(only_answer(outcome), "right");
    // One query means the skipped datagrams did not make the client ask again.
    ASSERT_EQ(peer.queries().size(), 1u);
}

TEST(HnsExchange, TheQuestionIsNonRecursiveWithAFreshIdPerServer) {
    std::vector<std::unique_ptr<UdpPeer>> peers;
    peers.push_back(std::make_unique<UdpPeer>([](net::ByteView) { return std::vector<net::Bytes>{}; }));
    // The first peer's port is read back and reused by the other three, since ask() sends to the
    // same port everywhere.
    const int port = peers[0]->port();
    for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
        peers.push_back(
            std::make_unique<UdpPeer>([](net::ByteView) { return std::vector<net::Bytes>{}; }, address, port));

    // Each of the three servers uses up its own 150ms, and the error names the last one asked,
    // 127.0.0.3.
    EXPECT_EQ(failure(ask({"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}, port, 150ms)),
              "Resolution failed: HNS chain: nameservers unreachable for x.walk: UDP timeout (127.0.0.3)");
    std::vector<std::uint16_t> ids;
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(peers[i]->queries().size(), 1u) << i;
        const auto query = peers[i]->queries()[0];
        EXPECT_EQ(query[2], 0) << "no flags, recursion-desired clear";
        EXPECT_EQ(testkit::question_name_of(query), "x.walk");
        ids.push_back(id_of(query));
    }
    EXPECT_TRUE(peers[3]->queries().empty()) << "only three servers are asked";
    // Random 16-bit IDs may coincide by chance, so two equal ones are tolerated. Only three equal
    // IDs fail, which independent uniform draws would produce about once in 2^32 runs.
    EXPECT_FALSE(ids[0] == ids[1] && ids[1] == ids[2]);

    // With an empty list there is no last server to name, so the reason is "no servers" without an
    // address.
    EXPECT_EQ(failure(ask({}, port)), "Resolution failed: HNS chain: nameservers unreachable for x.walk: no servers");
}

TEST(HnsExchange, ASilentServerCostsTheWholeDeadline) {
    UdpPeer silent([](net::ByteView) { return std::vector<net::Bytes>{}; });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure(ask({"127.0.0.1"}, silent.port())),
              "Resolution failed: HNS chain: nameservers unreachable for x.walk: UDP timeout (127.0.0.1)");
    const auto took = std::chrono::steady_clock::now() - started;
    // The default deadline is 2s. The lower bound leaves 100ms for timer inaccuracy, and the upper
    // one leaves room for a slow machine.
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 6s);
}

TEST(HnsExchange, ATruncatedAnswerWhoseTcpRetryFailsMovesToTheNextServer) {
    // DNS over TCP puts a two-byte length, high byte first, before each message: 300 bytes are
    // announced as 0x01 0x2C.
    auto framed = [](const net::Bytes& message) {
        std::string out{static_cast<char>(message.size() >> 8), static_cast<char>(message.size())};
        return out + std::string(message.begin(), message.end());
    };
    // Reads one framed query. The casts to unsigned char keep a length byte of 0x80 or more from
    // turning negative where char is signed. A connection that ends before both length bytes gives
    // an empty buffer.
    auto read_query = [](testkit::TcpConnection& c) {
        const std::string length = c.read_exactly(2);
        if (length.size() != 2) return net::Bytes{};
        const std::string body =
            c.read_exactly(static_cast<unsigned char>(length[0]) << 8 | static_cast<unsigned char>(length[1]));
        return net::Bytes(body.begin(), body.end());
    };
    struct Case {
        const char* what;
        testkit::TcpPeer::Script script;  // empty: nothing listens
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"refused", nullptr, "Connection refused"},
        {"another ID",
         [&](testkit::TcpConnection& c) {
             net::Bytes reply = answer(read_query(c));
             reply[0] ^= 0x80;
             c.send(framed(reply));
             // Holding the connection open leaves the reply itself as the cause of the failure,
             // not an early close by the peer.
             c.wait_closed(5s);
         },
         "TCP reply ID mismatch"},
        {"five bytes",
         [&](testkit::TcpConnection& c) {
             read_query(c);
             // The frame is complete, but its five bytes are fewer than a DNS header. It is
             // reported with the same text as a foreign ID.
             c.send(framed({1, 2, 3, 4, 5}));
             c.wait_closed(5s);
         },
         "TCP reply ID mismatch"},
        {"silence",
         [&](testkit::TcpConnection& c) {
             read_query(c);
             // The 5s wait outlasts the client's 500ms deadline, so the client gives up first.
             c.wait_closed(5s);
         },
         "TCP timeout"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<testkit::TcpPeer> tcp;
        if (c.script) tcp = std::make_unique<testkit::TcpPeer>(c.script);
        // The client retries over TCP on the port it used for UDP, so this peer takes the TCP
        // peer's port. Without a script it passes 0 and gets a free port, on which no TCP peer of
        // this test listens.
        UdpPeer truncating([](net::ByteView q) { return std::vector<net::Bytes>{reply_to(q, {.truncated = true})}; },
                           "127.0.0.1", tcp ? tcp->port() : 0);
        UdpPeer next([](net::ByteView q) { return std::vector<net::Bytes>{answer(q, "next")}; }, "127.0.0.2",
                     truncating.port());

        // Each case runs twice: first alone, to see the reason for the failure, then with a second
        // server, to see that the failure does not end the query.
        EXPECT_EQ(failure(ask({"127.0.0.1"}, truncating.port(), 500ms)),
                  "Resolution failed: HNS chain: nameservers unreachable for x.walk: " + c.failure + " (127.0.0.1)")
            << c.what;
        EXPECT_EQ(only_answer(ask({"127.0.0.1", "127.0.0.2"}, truncating.port(), 500ms)), "next") << c.what;
    }
}

TEST(HnsExchange, TheTcpRetryAsksWithTheSameId) {
    std::vector<std::uint16_t> tcp_ids;
    std::mutex mutex;
    testkit::TcpPeer tcp([&](testkit::TcpConnection& c) {
        const std::string length = c.read_exactly(2);
        // The low length byte is enough here: the question for x.walk is 12 + 8 + 4 = 24 bytes, so
        // the high byte is zero.
        const std::string body = c.read_exactly(static_cast<unsigned char>(length[1]));
        const net::Bytes query(body.begin(), body.end());
        {
            // The peer's script writes tcp_ids while the test body reads it, so both take the
            // mutex. The inner block releases it before the script goes on to reply and wait for
            // the close.
            std::lock_guard lock(mutex);
            tcp_ids.push_back(id_of(query));
        }
        const net::Bytes reply = answer(query, "over tcp");
        c.send(std::string{0, static_cast<char>(reply.size())} + std::string(reply.begin(), reply.end()));
        c.wait_closed(5s);
    });
    UdpPeer udp([](net::ByteView q) { return std::vector<net::Bytes>{reply_to(q, {.truncated = true})}; }, "127.0.0.1",
                tcp.port());
    EXPECT_EQ(only_answer(ask({"127.0.0.1"}, udp.port())), "over tcp");
    std::lock_guard lock(mutex);
    ASSERT_EQ(tcp_ids.size(), 1u);
    // The datagram and the TCP retry belong to one question, so the ID recorded by the UDP peer
    // must turn up again here.
    EXPECT_EQ(tcp_ids[0], id_of(udp.queries().at(0)));
}

TEST(HnsExchange, AnIpv6ServerIsAskedFromAnIpv6Socket) {
    std::unique_ptr<UdpPeer> peer;
    try {
        // Constructing the peer throws where ::1 cannot be bound. The test is then skipped,
        // because that says nothing about the resolver.
        peer =
            std::make_unique<UdpPeer>([](net::ByteView q) { return std::vector<net::Bytes>{answer(q, "six")}; }, "::1");
    } catch (const std::exception&) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    EXPECT_EQ(only_answer(ask({"::1"}, peer->port())), "six");
}

// A TXT RRset well over 512 bytes, asked without EDNS, so nsd truncates it over UDP.
TEST(HnsExchange, RealNsdAnswersOverUdpAndTheTruncatedAnswerOverTcp) {
    if (!testkit::NsdTree::available()) GTEST_SKIP() << "nsd is not installed";
    std::string big;
    // The index makes each string different, as identical records would count as one in an RRset.
    // The twelve strings hold 10 * 61 + 2 * 62 = 734 bytes of text, already above the 512-byte UDP
    // limit.
    for (int i = 0; i < 12; ++i) big += fmt::format("big TXT \"{}{}\"\n", std::string(60, 'a'), i);
    testkit::NsdTree tree;
    tree.add_server("127.0.1.1", {{"walk",
                                   "@ SOA ns1.walk. h.walk. 1 3600 600 86400 300\n"
                                   "@ NS ns1.walk.\nns1 A 127.0.1.1\nx TXT \"hello from nsd\"\n" +
                                       big}});
    tree.start();

    EXPECT_EQ(only_answer(ask({"127.0.1.1"}, tree.port())), "hello from nsd");
    const auto large = ask({"127.0.1.1"}, tree.port(), 2s, "big.walk");
    ASSERT_TRUE(large) << large.error().display();
    // The UDP reply carries the truncation flag, so a clear flag together with all twelve records
    // shows that the TCP answer was returned.
    EXPECT_FALSE(large->truncated);
    EXPECT_EQ(large->answers.size(), 12u);
}

}  // namespace
}  // namespace nerim::resolver::hns_chain
