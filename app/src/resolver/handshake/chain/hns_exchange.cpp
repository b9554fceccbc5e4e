/*
 * Puts one DNS question to nameservers in turn and returns the first reply that parses. For each
 * server query_nameservers takes one unit from the budget and builds a question with its own ID,
 * then ask_server runs the UDP exchange and, on truncation, the TCP one. Both check the raw bytes
 * with reply_matches before parsed_reply decodes them. Failures travel as plain strings until
 * query_nameservers wraps the last one in a ResolverError. Each exchange owns its socket and
 * Deadline; the caller's budget is the only state carried from one question to another.
 */
#include "resolver/handshake/chain/hns_exchange.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "ascii/ascii.hpp"
#include "log/log.hpp"
#include "resolver/handshake/chain/hns_deadline.hpp"

namespace nerim::resolver::hns_chain {
namespace {

namespace asio = boost::asio;
namespace ip = asio::ip;
using boost::system::error_code;
using Exchange = std::expected<dns_wire::DnsMessage, std::string>;

constexpr std::size_t HEADER_BYTES = 12;
constexpr std::size_t QTYPE_AND_CLASS_BYTES = 4;

// A reply that matches the question but does not parse counts as that server's failure, so the
// loop in query_nameservers goes on to the next server.
Exchange parsed_reply(net::ByteView reply) {
    auto message = dns_wire::parse_dns_response(reply);
    if (!message) return std::unexpected(std::move(message.error()));
    return std::move(*message);
}

// Connected, so that only the server's own datagrams arrive; stray or forged ones are skipped.
// Opening, connecting (which binds the socket too) and sending a datagram never wait, so only the
// receive is asynchronous.
net::Task<Exchange> udp_exchange(ip::udp::endpoint server, const DnsQuestion& question,
                                 std::chrono::milliseconds time) {
    const auto executor = co_await asio::this_coro::executor;
    const auto task = co_await asio::this_coro::cancellation_state;
    ip::udp::socket socket(executor);
    error_code ec;
    socket.open(server.protocol(), ec);
    // Each step runs only while `ec` is clear, so the first failure is the one reported.
    if (!ec) socket.connect(server, ec);
    if (!ec) socket.send(asio::buffer(question.message), 0, ec);
    if (ec) co_return std::unexpected(ec.message());

    // Started once, outside the loop, so skipped datagrams do not extend the wait.
    Deadline deadline(executor, task, time);
    std::array<std::uint8_t, UDP_BUFFER_BYTES> buffer;
    while (true) {
        const std::size_t n = co_await socket.async_receive(asio::buffer(buffer), deadline.token(ec));
        // Tested before `ec`: expiry cancels the receive, which would otherwise be reported as an
        // aborted operation instead of a timeout.
        if (deadline.expired()) co_return std::unexpected("UDP timeout");
        if (ec) co_return std::unexpected(ec.message());
        const net::ByteView datagram(buffer.data(), n);
        if (reply_matches(question.message, datagram)) co_return parsed_reply(datagram);
    }
}

// RFC 1035 section 4.2.2 framing: a two-byte length before the message, both ways.
net::Task<Exchange> tcp_exchange(ip::tcp::endpoint server, const DnsQuestion& question,
                                 std::chrono::milliseconds time) {
    const auto executor = co_await asio::this_coro::executor;
    // One deadline covers the connect, the write and both reads together.
    Deadline deadline(executor, co_await asio::this_coro::cancellation_state, time);
    ip::tcp::socket socket(executor);
    error_code ec;
    // Run after every step, since it reads `ec` as the latest operation left it; expiry again
    // takes precedence over the cancellation error it causes.
    auto failed = [&]() -> std::optional<std::string> {
        if (deadline.expired()) return "TCP timeout";
        if (ec) return ec.message();
        return std::nullopt;
    };

    co_await socket.async_connect(server, deadline.token(ec));
    if (auto failure = failed()) co_return std::unexpected(*failure);
    const std::size_t size = question.message.size();
    // High byte first: a 29-byte question is preceded by 0, 29.
    const std::array<std::uint8_t, 2> prefix{static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    const std::array framed{asio::buffer(prefix), asio::buffer(question.message)};
    co_await asio::async_write(socket, framed, deadline.token(ec));
    if (auto failure = failed()) co_return std::unexpected(*failure);

    std::array<std::uint8_t, 2> length;
    co_await asio::async_read(socket, asio::buffer(length), deadline.token(ec));
    if (auto failure = failed()) co_return std::unexpected(*failure);
    // Length bytes 1 and 44 give 1 << 8 | 44 = 300. A length of zero gives an empty reply, which
    // reply_matches refuses as shorter than the question.
    net::Bytes reply(static_cast<std::size_t>(length[0] << 8 | length[1]));
    co_await asio::async_read(socket, asio::buffer(reply), deadline.token(ec));
    if (auto failure = failed()) co_return std::unexpected(*failure);
    // Unlike the UDP loop, this does not wait for another reply: a mismatch ends the exchange.
    if (!reply_matches(question.message, reply)) co_return std::unexpected("TCP reply ID mismatch");
    co_return parsed_reply(reply);
}

// One server: UDP, then TCP with the same question when the UDP answer is truncated.
net::Task<Exchange> ask_server(ip::address address, DnsQuestion question, ExchangeSettings settings) {
    // `question` is held by value in this coroutine's frame because both exchanges only refer to
    // it while they are suspended.
    auto udp = co_await udp_exchange({address, settings.port}, question, settings.deadline);
    if (!udp || !udp->truncated) co_return udp;
    co_return co_await tcp_exchange({address, settings.port}, question, settings.deadline);
}

}  // namespace

DnsQuestion dns_query_with_random_id(std::string_view name, std::uint16_t qtype) {
    DnsQuestion question{0, dns_wire::build_dns_query(name, qtype)};
    std::uint16_t id = 0;
    // getrandom of two bytes from an initialised pool never blocks and never comes up short.
    if (getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) id = 0;
    question.id = id;
    // The ID goes out high byte first, so 0x1234 is written as 0x12, 0x34 over the one
    // build_dns_query put there.
    question.message[0] = static_cast<std::uint8_t>(id >> 8);
    question.message[1] = static_cast<std::uint8_t>(id);
    question.message[2] = 0;  // only the recursion-desired flag was set there
    return question;
}

bool reply_matches(net::ByteView question, net::ByteView reply) {
    // Keeps every index below in range. A matching reply repeats the question section, so it
    // cannot be shorter than the question.
    if (question.size() < HEADER_BYTES + QTYPE_AND_CLASS_BYTES || reply.size() < question.size()) return false;
    const bool same_id = reply[0] == question[0] && reply[1] == question[1];
    const bool is_response = (reply[2] & 0x80) != 0;
    const bool one_question = reply[4] == 0 && reply[5] == 1;
    if (!same_id || !is_response || !one_question) return false;

    const std::size_t name_end = question.size() - QTYPE_AND_CLASS_BYTES;
    // Compares the encoded name, length bytes included. Those are at most 63, below 'A' (65), so
    // lower-casing leaves them alone. For the name "abc" the question has 12 + 5 + 4 = 21 bytes:
    // 12 to 16 are compared here, 17 to 20 exactly below.
    for (std::size_t i = HEADER_BYTES; i < name_end; ++i)
        if (ascii::lower(static_cast<char>(reply[i])) != ascii::lower(static_cast<char>(question[i]))) return false;
    return std::equal(question.begin() + static_cast<std::ptrdiff_t>(name_end), question.end(),
                      reply.begin() + static_cast<std::ptrdiff_t>(name_end));
}

net::Task<std::expected<dns_wire::DnsMessage, ResolverError>> query_nameservers(std::vector<ip::address> servers,
                                                                                std::string name, std::uint16_t qtype,
                                                                                ExchangeSettings settings,
                                                                                ExchangeBudget* budget) {
    std::string last_error = "no servers";
    // An empty list skips the loop and ends in the unreachable error with "no servers" as its
    // reason.
    const std::size_t count = std::min(servers.size(), MAX_SERVERS_PER_QUESTION);
    for (std::size_t i = 0; i < count; ++i) {
        if (budget) {
            // With one unit left and two servers, the first is asked; if it fails, the second
            // finds zero and sets `exhausted`, which lets the caller tell a spent budget from
            // unreachable servers. The unit is taken before asking and also covers a TCP retry.
            if (budget->left == 0) {
                budget->exhausted = true;
                co_return std::unexpected(ResolverError::resolution_failed(budget_exhausted_text(name)));
            }
            --budget->left;
        }
        auto reply = co_await ask_server(servers[i], dns_query_with_random_id(name, qtype), settings);
        if (reply) co_return std::move(*reply);
        const std::string server = servers[i].to_string();
        log::debug(LOG_TARGET, "HNS chain: {} for {} via {}", reply.error(), name, server);
        last_error = fmt::format("{} ({})", reply.error(), server);
    }
    co_return std::unexpected(ResolverError::resolution_failed(
        fmt::format("HNS chain: nameservers unreachable for {}: {}", name, last_error)));
}

std::string budget_exhausted_text(std::string_view name) {
    return fmt::format("HNS chain: walk budget exhausted for {}", name);
}

}  // namespace nerim::resolver::hns_chain
