// The loopback gateway, spoken to over raw TCP so every byte of the answers is seen as sent.
#include "content/gateway.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/http_server.hpp"
#include "net/cid.hpp"

namespace nerim::content::gateway {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tcp = boost::asio::ip::tcp;

constexpr std::string_view CID_V0 = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";
// Derived from CID_V0, so both constants name the same content and a test can send one spelling
// and expect answers cached under the other.
const std::string CID_V1 = *net::cid_to_v1(CID_V0);

// Another CID for each number, none of them CID_V1.
std::string other_cid(int n) {
    // The digest is 32 copies of the byte n, so numbers from 0 to 255 give distinct CIDs and 256
    // would repeat 0. The tests use 0 to 4.
    net::Cid cid;
    cid.codec = net::multicodec::RAW;
    cid.hash = {net::multicodec::SHA2_256, net::Bytes(32, static_cast<std::uint8_t>(n))};
    return cid.to_string();
}

// One answer split into its parts. When no complete head could be read, closed is true, status
// stays 0 and the strings stay empty.
struct RawResponse {
    int status = 0;
    std::string head;  // status line and header lines, as sent
    std::string body;
    bool closed = false;  // the gateway closed the connection instead of answering

    // Looks for the line break, the name and a colon with one space, so a name inside another
    // header's value does not match. The match is case-sensitive, and the first of several equal
    // headers wins. Nullopt means absent, which differs from a header with an empty value.
    std::optional<std::string> header(std::string_view name) const {
        const auto key = fmt::format("\r\n{}: ", name);
        const auto at = head.find(key);
        if (at == std::string::npos) return std::nullopt;
        const auto start = at + key.size();
        // The head is stored without its closing blank line, so the last header has no line break
        // after it. There find() gives npos, and substr() cuts the oversized count at the end:
        // "Content-Length: 10" in last place still yields "10".
        return head.substr(start, head.find("\r\n", start) - start);
    }
};

// One client connection that writes bytes exactly as given and reads answers by their framing.
class RawConnection {
public:
    // With connect_now false the socket exists but connects only in connect().
    explicit RawConnection(std::uint16_t port, bool connect_now = true) : socket_(io_), port_(port) {
        // Opening creates the descriptor before any connect. The test that uses up all descriptors
        // relies on this.
        socket_.open(tcp::v4());
        const timeval limit{5, 0};
        setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (connect_now) connect();
    }

    // Connects by address, without a name lookup. The host name under test travels in the Host
    // line alone, so a test can send one that would not resolve.
    void connect() { socket_.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port_}); }

    void send(std::string_view bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }

    // Reads exactly one answer and leaves later bytes in buffer_ for the next call, which is what
    // lets several exchanges share a connection. Pass head_only for an answer to HEAD, whose
    // Content-Length announces a body that does not follow.
    RawResponse read(bool head_only = false) {
        RawResponse response;
        boost::system::error_code ec;
        // Returns the count up to and including the blank line, though buffer_ may already hold
        // body bytes beyond it.
        const auto head_end = boost::asio::read_until(socket_, buffer_, "\r\n\r\n", ec);
        if (ec) {
            response.closed = true;
            return response;
        }
        // Drops the four bytes of the blank line: with head_end at 100, head gets the first 96
        // characters and ends with the last header's value.
        response.head.assign(boost::asio::buffers_begin(buffer_.data()),
                             boost::asio::buffers_begin(buffer_.data()) + static_cast<std::ptrdiff_t>(head_end - 4));
        buffer_.consume(head_end);
        // "HTTP/1.1 " is nine characters long, so the three digits of the status start at offset
        // 9.
        response.status = std::stoi(response.head.substr(9, 3));
        // An answer without Content-Length is taken to have no body.
        const auto length = head_only ? 0 : std::stoul(response.header("Content-Length").value_or("0"));
        // Part of the body may have arrived with the head. With a length of 10 and 4 bytes
        // buffered, at least 6 more are read. This overload throws if the connection ends first,
        // so a body cut short fails the test instead of passing as a shorter one.
        if (buffer_.size() < length)
            boost::asio::read(socket_, buffer_, boost::asio::transfer_at_least(length - buffer_.size()));
        response.body.assign(boost::asio::buffers_begin(buffer_.data()),
                             boost::asio::buffers_begin(buffer_.data()) + static_cast<std::ptrdiff_t>(length));
        // Removes this body and nothing more, because the read above may have taken in the start
        // of another answer.
        buffer_.consume(length);
        return response;
    }

    RawResponse exchange(std::string_view request, bool head_only = false) {
        send(request);
        return read(head_only);
    }

    // True when the peer has closed the connection (reads end without data).
    bool closed_by_peer() {
        // Reads from the socket and not from buffer_, so call it after the last answer has been
        // read in full. It blocks until something happens. A data byte is swallowed and gives
        // false, so a gateway that sends an answer before closing does not count as having simply
        // closed.
        char byte;
        boost::system::error_code ec;
        const auto n = socket_.read_some(boost::asio::buffer(&byte, 1), ec);
        return n == 0 && ec;
    }

private:
    // Declared before socket_, which is built on it and must be destroyed first. It is not run
    // anywhere, since the calls here are all synchronous.
    boost::asio::io_context io_;
    tcp::socket socket_;
    std::uint16_t port_;
    boost::asio::streambuf buffer_;
};

// The extra text must be empty or whole header lines, each with its own line break, because the
// format adds just the blank line that ends the head. Nothing is escaped or checked, which lets
// tests send malformed targets and hosts.
std::string get(std::string_view target, std::string_view host, std::string_view extra = "") {
    return fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\n{}\r\n", target, host, extra);
}

// A real upstream path gateway on loopback, counting the requests that reach it. Requests for
// paths ending in "/slow" wait while the upstream is held.
class Upstream {
public:
    // Lets held handlers finish when a test leaves early through a fatal assertion; otherwise they
    // would still be waiting while the server is torn down.
    ~Upstream() { release(); }

    void serve(std::string path, std::string body) {
        // Has to be worked out before path is moved from on the next line.
        const bool slow = path.ends_with("/slow");
        // Each handler counts itself in before it may wait, so a test can see a held request
        // arrive. Waiting gives up the mutex, which allows several requests to be in flight
        // together. Both notifications matter: the first serves wait_for_in_flight(), the second
        // wait_until_idle().
        server_.handle(std::move(path), [this, slow, body = std::move(body)](const testkit::LoggedRequest&) {
            std::unique_lock lock(mutex_);
            ++in_flight_;
            max_in_flight_ = std::max(max_in_flight_, in_flight_);
            changed_.notify_all();
            // Paths that do not end in "/slow" pass even while the upstream is held, so a test can
            // block some requests and let others through.
            changed_.wait(lock, [&] { return !held_ || !slow; });
            --in_flight_;
            changed_.notify_all();
            return testkit::Reply{.body = body};
        });
    }
    std::string origin() const { return server_.origin(); }
    // Taken from the server's request log and not from the counters below, so reset_counts() does
    // not affect it.
    std::size_t hits() const { return server_.requests().size(); }

    // Needs no notification, since setting held_ cannot make a waiting handler's condition true.
    // Requests that have already finished are unaffected.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    // Gives false after five seconds. More than n requests also satisfy it, so tests that need an
    // exact number check max_in_flight() afterwards.
    bool wait_for_in_flight(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return in_flight_ >= n; });
    }
    // Call release() first if slow requests are being held, or they keep the count above zero
    // until the time runs out.
    bool wait_until_idle() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return in_flight_ == 0; });
    }
    int max_in_flight() {
        std::lock_guard lock(mutex_);
        return max_in_flight_;
    }
    // Restarts the peak from the requests now running instead of zero, because those still count
    // towards the load.
    void reset_counts() {
        std::lock_guard lock(mutex_);
        max_in_flight_ = in_flight_;
    }

private:
    testkit::HttpServer server_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int in_flight_ = 0;
    int max_in_flight_ = 0;
};

// A port with nothing listening: the fetcher's local-node attempt is refused at once.
std::uint16_t closed_port() {
    // Port 0 makes the system pick a free port. The acceptor is closed on return, after which
    // connections to that port are refused.
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

// Runs a real gateway against the test's own upstream and cache. A test calls start() first, since
// gateway and host are unset until then, and fills the cache through put() when it wants a hit
// without a fetch.
class GatewayTest : public ::testing::Test {
protected:
    void start(GatewayOptions options = {}) {
        // A test that brings its own fetch keeps it. Otherwise misses go to the upstream as the
        // single remote gateway, after the attempt at the local node has been refused.
        if (!options.fetch) {
            auto fetcher = std::make_shared<ipfs::IpfsFetcher>(
                std::vector<std::string>{upstream.origin()},
                [local = fmt::format("http://127.0.0.1:{}", closed_port())] { return local; });
            // The lambda shares ownership of the fetcher, which therefore lives as long as the
            // gateway's copy of the function.
            options.fetch = [fetcher](std::string cid, std::string path) { return fetcher->fetch(cid, path); };
        }
        // Set for every gateway started here, so put() and the gateway work on the same cache, and
        // a gateway started later in a test finds the earlier entries.
        options.cache = &cache;
        auto started = Gateway::start(std::move(options));
        ASSERT_TRUE(started) << started.error();
        gateway = std::move(*started);
        host = fmt::format("{}.ipfs.localhost:{}", CID_V1, gateway->port());
    }

    // Opens a fresh connection for each call and closes it on return. Tests call it from several
    // threads at once, which works because the calls share no connection.
    RawResponse request(std::string_view raw) {
        RawConnection connection(gateway->port());
        return connection.exchange(raw);
    }

    // Stores under cache_key() for CID_V1, so a request through host for the same path is a hit.
    // Content for other CIDs has to come from the upstream.
    void put(std::string path, std::string body, std::string type = "text/plain") {
        cache.insert(cache_key(CID_V1, path), {std::move(type), std::make_shared<const std::string>(std::move(body))});
    }

    std::string host_of(std::string_view cid) const {
        return fmt::format("{}.ipfs.localhost:{}", cid, gateway->port());
    }

    // Misses fetched from the upstream with a time limit far past any wait of a test.
    GatewayOptions slow_fetching_options() {
        auto fetcher = std::make_shared<ipfs::IpfsFetcher>(
            std::vector<std::string>{upstream.origin()},
            [local = fmt::format("http://127.0.0.1:{}", closed_port())] { return local; },
            ipfs::FetchTimeouts{.local_connect = 300ms, .total = 120s});
        GatewayOptions options;
        // start() replaces a missing fetch only, so these options keep their longer limit there.
        options.fetch = [fetcher](std::string cid, std::string path) { return fetcher->fetch(cid, path); };
        return options;
    }

    // The order matters at teardown: members are destroyed in reverse, so the gateway goes before
    // the cache it points to and the upstream it fetches from.
    Upstream upstream;
    GatewayCache cache;
    std::unique_ptr<Gateway> gateway;
    std::string host;
};

// The message must already be HTML-escaped. The result is compared byte for byte and its size
// checked against Content-Length, so the dash in the title counts as its three UTF-8 bytes.
std::string expected_error_page(std::string_view escaped_message) {
    return fmt::format(
        "<!doctype html><meta charset=\"utf-8\"><title>NERIM \u2014 content unavailable</title>"
        "<body style=\"font-family:system-ui,sans-serif;background:#1a1a1a;color:#e8e8e8;margin:0;"
        "padding:3rem;line-height:1.5\"><h1 style=\"font-weight:600\">Content unavailable</h1>"
        "<p style=\"color:#9aa0a6\">{}</p></body>",
        escaped_message);
}

// ---- serving ranges --------------------------------------------------------------------

struct RangeCase {
    std::string header;  // the whole header line, name included
    int status;
    // Nullopt demands that the header is absent, not that it is empty.
    std::optional<std::string> content_range;
    std::string body;
};

TEST_F(GatewayTest, AnswersSingleByteRangesAndIgnoresWhatItDoesNotServe) {
    start();
    put("/ten", "0123456789");
    // The cases form three groups. Ranges that overlap the ten bytes give 206, cut to fit: "-3"
    // starts at 10 - 3 = 7, and "-30" starts at 0. Ranges that are understood but select nothing
    // give 416, such as a start of 10, a reversed pair or a suffix of zero. Anything else is
    // ignored and the whole body sent with 200: several ranges, stray characters, "Bytes" with a
    // capital, or a 21-digit number, which is beyond 64 bits.
    const std::vector<RangeCase> cases = {
        {"Range: bytes=0-0", 206, "bytes 0-0/10", "0"},
        {"Range: bytes=2-", 206, "bytes 2-9/10", "23456789"},
        {"Range: bytes=0-999", 206, "bytes 0-9/10", "0123456789"},
        {"Range: bytes=-3", 206, "bytes 7-9/10", "789"},
        {"Range: bytes=-30", 206, "bytes 0-9/10", "0123456789"},
        {"Range: bytes=+2-+4", 206, "bytes 2-4/10", "234"},
        {"Range:   bytes= 1-2 ", 206, "bytes 1-2/10", "12"},
        {"range: bytes=3-3", 206, "bytes 3-3/10", "3"},
        {"Range: bytes=-0", 416, "bytes */10", ""},
        {"Range: bytes=10-", 416, "bytes */10", ""},
        {"Range: bytes=12-20", 416, "bytes */10", ""},
        {"Range: bytes=5-2", 416, "bytes */10", ""},
        {"Range: bytes=0-1,4-5", 200, std::nullopt, "0123456789"},
        {"Range: bytes=-", 200, std::nullopt, "0123456789"},
        {"Range: bytes=abc-3", 200, std::nullopt, "0123456789"},
        {"Range: bytes=3", 200, std::nullopt, "0123456789"},
        {"Range: Bytes=0-1", 200, std::nullopt, "0123456789"},
        {"Range: bytes=1 2-3", 200, std::nullopt, "0123456789"},
        {"Range: bytes=123456789012345678901-", 200, std::nullopt, "0123456789"},
    };
    // Sharing one connection also checks the framing: an answer with a wrong Content-Length would
    // shift every answer after it.
    RawConnection connection(gateway->port());  // all on one kept-alive connection
    for (const auto& c : cases) {
        const auto response = connection.exchange(get("/ten", host, c.header + "\r\n"));
        EXPECT_EQ(response.status, c.status) << c.header;
        EXPECT_EQ(response.header("Content-Range"), c.content_range) << c.header;
        EXPECT_EQ(response.body, c.body) << c.header;
    }
}

TEST_F(GatewayTest, SendsExactlyTheSpecifiedHeadersInOrder) {
    start();
    put("/ten", "0123456789", "text/css");
    // Comparing the whole head makes an added, missing or reordered header fail. The 416 answer
    // carries neither Content-Type nor Accept-Ranges.
    EXPECT_EQ(request(get("/ten", host)).head,
              "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\nAccept-Ranges: bytes\r\nContent-Length: 10");
    EXPECT_EQ(request(get("/ten", host, "Range: bytes=1-2\r\n")).head,
              "HTTP/1.1 206 Partial Content\r\nContent-Type: text/css\r\nAccept-Ranges: bytes\r\n"
              "Content-Range: bytes 1-2/10\r\nContent-Length: 2");
    EXPECT_EQ(request(get("/ten", host, "Range: bytes=10-\r\n")).head,
              "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */10\r\nContent-Length: 0");
}

TEST_F(GatewayTest, AnEmptyBodyIsWholeWithoutRangeAndUnsatisfiableWithAny) {
    start();
    put("/empty", "");
    const auto whole = request(get("/empty", host));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, "");
    // "bytes=x-y" gives 416 here, while an unreadable range on the ten-byte body above is ignored
    // with 200. With an empty body, the mere presence of these headers decides the answer.
    for (const auto* range : {"bytes=0-", "bytes=x-y", "bytes=-5"}) {
        const auto response = request(get("/empty", host, fmt::format("Range: {}\r\n", range)));
        EXPECT_EQ(response.status, 416) << range;
        EXPECT_EQ(response.header("Content-Range"), "bytes */0") << range;
    }
}

TEST_F(GatewayTest, HeadGetsTheHeadersOfGetAndNoBody) {
    start();
    put("/ten", "0123456789");
    RawConnection connection(gateway->port());
    // The second argument keeps read() from waiting for the ten bytes that Content-Length
    // announces.
    const auto head = connection.exchange(fmt::format("HEAD /ten HTTP/1.1\r\nHost: {}\r\n\r\n", host), true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), "10");
    // Had any body bytes followed, they would be read here as the next answer's status line.
    EXPECT_EQ(connection.exchange(get("/ten", host, "Range: bytes=0-1\r\n")).body, "01");
}

// ---- whom it answers ------------------------------------------------------------------

TEST_F(GatewayTest, AnswersOnlyItsOwnHostNames) {
    start();
    // Caching the root means an accepted host is answered without a fetch, so the check for zero
    // upstream hits at the end covers accepted and refused hosts alike.
    put("/", "root");
    const auto port = gateway->port();
    struct HostCase {
        std::string host_line;
        int status;
    };
    // The accepted forms show that the port may be left out, that the suffix matches in any case,
    // and that a v0 CID finds the entry stored under v1. The refused ones lack a CID, have another
    // suffix, put an extra label before the CID, or carry a malformed port or a control character.
    const std::vector<HostCase> cases = {
        {fmt::format("Host: {}.ipfs.localhost:{}\r\n", CID_V1, port), 200},
        {fmt::format("Host: {}.ipfs.localhost\r\n", CID_V1), 200},
        {fmt::format("Host: {}.IPFS.LocalHost:{}\r\n", CID_V1, port), 200},
        {fmt::format("host: {}.ipfs.localhost:{}\r\n", CID_V0, port), 200},  // same content under its v1 key
        {"", 400},
        {fmt::format("Host: localhost:{}\r\n", port), 400},
        {fmt::format("Host: LOCALHOST:{}\r\n", port), 400},
        {fmt::format("Host: 127.0.0.1:{}\r\n", port), 400},
        {fmt::format("Host: .ipfs.localhost:{}\r\n", port), 400},
        {fmt::format("Host: {}.attacker.example\r\n", CID_V1), 400},
        {fmt::format("Host: {}.ipfs.localhost.attacker.example\r\n", CID_V1), 400},
        // As long as ".ipfs.localhost": only the suffix itself tells it apart.
        {fmt::format("Host: {}.rebind.example:{}\r\n", CID_V1, port), 400},
        {fmt::format("Host: {}.IPFS.LOCALHOSU\r\n", CID_V1), 400},
        {fmt::format("Host: notacid.ipfs.localhost:{}\r\n", port), 400},
        {fmt::format("Host: a.{}.ipfs.localhost:{}\r\n", CID_V1, port), 400},
        {fmt::format("Host: {}.ipfs.localhost:80a\r\n", CID_V1), 400},
        {fmt::format("Host: {}\x01.ipfs.localhost\r\n", CID_V1), 400},
    };
    for (const auto& c : cases) {
        // Each host_line brings its own line break, so the empty one leaves a well-formed request
        // with no Host line at all.
        const auto response = request(fmt::format("GET / HTTP/1.1\r\n{}\r\n", c.host_line));
        EXPECT_EQ(response.status, c.status) << c.host_line;
    }
    EXPECT_EQ(upstream.hits(), 0u);
}

TEST_F(GatewayTest, ATurnedAwayHostGetsTheErrorPage) {
    start();
    const auto response = request(get("/", fmt::format("localhost:{}", gateway->port())));
    EXPECT_EQ(response.head,
              fmt::format("HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}",
                          expected_error_page("no CID in Host").size()));
    EXPECT_EQ(response.body, expected_error_page("no CID in Host"));
}

TEST_F(GatewayTest, ServesOnlyPathsInsideItsOwnCidAndOnlyToGetAndHead) {
    start();
    put("/a/b", "b");
    // A name that merely begins with two dots is not a parent segment and has to stay reachable.
    put("/a/..b", "dots in a name");
    const std::string other = "bafkreigh2akiscaildcqabsyg3dfr6chu3fgpregiymsck7e7aqa4s52zy";
    struct TargetCase {
        std::string request;
        int status;
    };
    // Dot segments are refused both plain and percent-encoded, and so are an encoded slash or zero
    // byte and targets that do not start with "/". What follows "?" or "#" is not judged as a
    // path, so "/../../x" is harmless there. A Host port must lie between 1 and 65535; 65535 is
    // accepted although the gateway listens on the port it was given, so the number is checked for
    // range and not for equality.
    const std::vector<TargetCase> cases = {
        {get("/../../ipfs/" + other, host), 400},
        {get("/a/%2e%2e/%2E%2E/ipfs/" + other, host), 400},
        {get("/a/%2E%2E/ipfs/" + other, host), 400},
        {get("/a/%2e%2e", host), 400},
        {get("/a/%2E%2E", host), 400},
        {get("/a%2f..%2fb", host), 400},
        {get("/a/./b", host), 400},
        {get("/a/%2e/b", host), 400},
        {get("/a/..", host), 400},
        {get("/a/b%00.html", host), 400},
        {get("http://evil.example/", host), 400},
        {get("*", host), 400},
        {get("/a/b", host), 200},
        {get("/a/..b", host), 200},
        {get("/a/b?next=/../../x", host), 200},
        {get("/a/b#/../x", host), 200},
        {fmt::format("GET /a/b HTTP/1.1\r\nHost: {0}\r\nHost: {0}\r\n\r\n", host), 400},
        {get("/a/b", fmt::format("{}.ipfs.localhost:0", CID_V1)), 400},
        {get("/a/b", fmt::format("{}.ipfs.localhost:65536", CID_V1)), 400},
        {get("/a/b", fmt::format("{}.ipfs.localhost:99999", CID_V1)), 400},
        {get("/a/b", fmt::format("{}.ipfs.localhost:+80", CID_V1)), 400},
        {get("/a/b", fmt::format("{}.ipfs.localhost:65535", CID_V1)), 200},
    };
    for (const auto& c : cases) EXPECT_EQ(request(c.request).status, c.status) << c.request;

    // "BREW" stands for a method the gateway cannot know; it gets the same 405 as the familiar
    // ones, with the same Allow list.
    for (const std::string method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH", "BREW"}) {
        const auto response =
            request(fmt::format("{} /a/b HTTP/1.1\r\nHost: {}\r\nContent-Length: 0\r\n\r\n", method, host));
        EXPECT_EQ(response.status, 405) << method;
        EXPECT_EQ(response.header("Allow"), "GET, HEAD") << method;
    }
    // The path is not in the cache, so together with the hit count below this shows that the
    // method is refused before a fetch begins.
    const auto fetch_refused = request(fmt::format("POST /not-cached HTTP/1.1\r\nHost: {}\r\n\r\n", host));
    EXPECT_EQ(fetch_refused.status, 405);
    EXPECT_EQ(upstream.hits(), 0u);
}

TEST_F(GatewayTest, RefusesTargetsWithControlOrNonAsciiBytes) {
    start();
    put("/a", "a");
    // Covers a control byte, DEL, and a two-byte UTF-8 character. Since "/a" is cached, a gateway
    // that dropped the odd byte and served the rest would show up as a 200.
    for (const std::string target : {"/a\x01", "/a\x7f", "/\xc3\xa9"}) {
        const auto response = request(get(target, host));
        EXPECT_EQ(response.status, 400) << target;
    }
    EXPECT_EQ(upstream.hits(), 0u);
}

TEST_F(GatewayTest, BoundsTheRequestHead) {
    start();
    put("/", "root");
    const auto big = request(get("/", host, fmt::format("X-Big: {}\r\n", std::string(20'000, 'x'))));
    EXPECT_EQ(big.status, 431);
    std::string many;
    // These 120 short lines add up to about 1,100 bytes, far less than the single 20,000-byte
    // header above, so this case tests the number of headers and not their size.
    for (int i = 0; i < 120; ++i) many += fmt::format("X-{}: 1\r\n", i);
    EXPECT_EQ(request(get("/", host, many)).status, 431);
}

// ---- the path and the cache -----------------------------------------------------------

TEST_F(GatewayTest, ServesThePathBeforeAnyQueryOrFragmentFromOneCacheEntry) {
    upstream.serve("/ipfs/" + CID_V1 + "/doc.html", "doc");
    upstream.serve("/ipfs/" + CID_V1 + "/", "root");
    start();
    RawConnection connection(gateway->port());
    EXPECT_EQ(connection.exchange(get("/doc.html", host)).body, "doc");
    EXPECT_EQ(connection.exchange(get("/doc.html?x=1", host)).body, "doc");
    EXPECT_EQ(connection.exchange(get("/doc.html?x=1#top", host)).body, "doc");
    EXPECT_EQ(connection.exchange(get("/doc.html#top", host)).body, "doc");
    EXPECT_EQ(connection.exchange(get("/?q", host)).body, "root");
    // Five requests named two paths, so two fetches are expected: the query and fragment are cut
    // off before both the cache lookup and the upstream request.
    EXPECT_EQ(upstream.hits(), 2u);
}

TEST_F(GatewayTest, AFailedFetchIsA502WithTheEscapedError) {
    GatewayOptions options;
    // Fails without any network traffic, so the text on the error page is exactly the one given
    // here.
    options.fetch = [](std::string, std::string) -> net::Task<ipfs::FetchResult> {
        co_return std::unexpected(FetchError{FetchError::Kind::BadAnswer, "gw <said> &lt; no"});
    };
    start(std::move(options));
    const auto response = request(get("/x", host));
    EXPECT_EQ(response.status, 502);
    EXPECT_EQ(response.header("Content-Type"), "text/html; charset=utf-8");
    // The ampersand has to be escaped before the angle brackets, or in the same pass. The "&lt;"
    // already in the message becomes "&amp;lt;", while "<" becomes "&lt;" and must not be escaped
    // a second time.
    EXPECT_EQ(response.body, expected_error_page("IPFS fetch failed: gw &lt;said&gt; &amp;lt; no"));
}

TEST_F(GatewayTest, AMissIsFetchedOnceAndThenServedFromTheCache) {
    upstream.serve("/ipfs/" + CID_V1 + "/page", "fetched");
    start();
    EXPECT_EQ(request(get("/page", host)).body, "fetched");
    // The first request cached the whole body, and the range is cut from that copy, which is why
    // the upstream still counts one hit.
    EXPECT_EQ(request(get("/page", host, "Range: bytes=0-2\r\n")).body, "fet");
    EXPECT_EQ(upstream.hits(), 1u);
    EXPECT_EQ(request(get("/missing", host)).status, 502);
}

TEST_F(GatewayTest, IdleConnectionsHoldNoFetchSlotAndMissesRunFourAtATime) {
    // Each miss uses its own CID, because misses of a single CID may hold at most three slots and
    // could not fill all four.
    for (int i = 0; i < 5; ++i) upstream.serve(fmt::format("/ipfs/{}/slow", other_cid(i)), fmt::format("slow {}", i));
    start();
    put("/cached", "hit");
    std::vector<std::unique_ptr<RawConnection>> idle;
    // Eight idle connections are twice the number of fetch slots; if an open connection held a
    // slot, no miss could start.
    for (int i = 0; i < 8; ++i) idle.push_back(std::make_unique<RawConnection>(gateway->port()));
    for (auto& connection : idle) EXPECT_EQ(connection->exchange(get("/cached", host)).body, "hit");

    upstream.hold();
    std::vector<std::future<RawResponse>> misses;
    // The index is captured by value, since the loop moves on while the threads run.
    for (int i = 0; i < 5; ++i)
        misses.push_back(
            std::async(std::launch::async, [&, i] { return request(get("/slow", host_of(other_cid(i)))); }));
    ASSERT_TRUE(upstream.wait_for_in_flight(4));
    // Gives a fifth fetch time to reach the upstream, if one were wrongly let through, before the
    // peak is read.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(upstream.max_in_flight(), 4);
    EXPECT_EQ(request(get("/cached", host)).body, "hit");  // a hit needs no slot
    upstream.release();
    for (auto& miss : misses) EXPECT_THAT(miss.get().body, StartsWith("slow "));
    // The fifth miss ran after the release, in a slot that had been freed, so the peak must still
    // be four.
    EXPECT_EQ(upstream.max_in_flight(), 4);
}

// Misses for one CID whose upstream never answers: requests for one key share one fetch, and a
// CID's misses hold at most three of the four slots, so a miss for another CID is fetched at once
// and a hit is served at once. (A starved request would wait for the silent fetches' two-minute
// limit and fail the five-second read.)
TEST_F(GatewayTest, ASilentUpstreamForOneCidHoldsBackNeitherAnotherCidNorAHit) {
    struct Case {
        std::string name;
        std::vector<int> paths;  // of the six requests for the silent CID: "/<case>/<n>/slow"
        int fetches;             // reaching the upstream for them at once
    };
    const std::vector<Case> cases = {
        {"six requests for one path", {0, 0, 0, 0, 0, 0}, 1},
        {"six requests for six paths", {0, 1, 2, 3, 4, 5}, 3},
    };
    start(slow_fetching_options());
    put("/cached", "hit");
    // The case number is part of every path, so the second case cannot be served from what the
    // first one left in the cache.
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const auto& c = cases[k];
        for (int n = 0; n < 6; ++n)
            upstream.serve(fmt::format("/ipfs/{}/{}/{}/slow", CID_V1, k, n), fmt::format("late {}", n));
        upstream.serve(fmt::format("/ipfs/{}/{}/fast", other_cid(0), k), "fast");
        // Must follow the wait for idle at the end of the previous round, so that the peak starts
        // again from zero.
        upstream.reset_counts();
        upstream.hold();
        std::vector<std::future<RawResponse>> silent;
        // All six requests stay open at once. For six paths, three reach the upstream and three
        // wait; for one path, a single fetch answers all six.
        for (const int n : c.paths) {
            silent.push_back(std::async(std::launch::async, [&, target = fmt::format("/{}/{}/slow", k, n)] {
                return request(get(target, host));
            }));
        }
        ASSERT_TRUE(upstream.wait_for_in_flight(c.fetches)) << c.name;
        std::this_thread::sleep_for(200ms);
        // Read before the request for the other CID below, whose own fetch could raise the peak by
        // one.
        EXPECT_EQ(upstream.max_in_flight(), c.fetches) << c.name;

        // This path does not end in "/slow", so the upstream answers it while holding the others,
        // provided the gateway still has a slot to fetch it with.
        EXPECT_EQ(request(get(fmt::format("/{}/fast", k), host_of(other_cid(0)))).body, "fast") << c.name;
        EXPECT_EQ(request(get("/cached", host)).body, "hit") << c.name;
        upstream.release();
        for (std::size_t i = 0; i < silent.size(); ++i)
            EXPECT_EQ(silent[i].get().body, fmt::format("late {}", c.paths[i])) << c.name;
        ASSERT_TRUE(upstream.wait_until_idle()) << c.name;
    }
}

// Stopping the gateway while misses are being fetched cancels those fetches and waits only for
// them to let go; a fetch that completes just as the gateway stops must not reach its event
// loops after they are gone (AddressSanitizer watches that).
TEST_F(GatewayTest, StopsAtOnceWhileMissesAreBeingFetched) {
    constexpr int rounds = 12;
    for (int round = 0; round < rounds; ++round) {
        // Every round has its own paths, because the cache outlives each gateway and an answer
        // stored in one round would turn a later miss into a hit.
        upstream.serve(fmt::format("/ipfs/{}/{}/slow", CID_V1, round), "late");
        for (int other = 1; other <= 3; ++other)
            upstream.serve(fmt::format("/ipfs/{}/{}/{}/slow", CID_V1, round, other), "late");
    }
    // One fetcher serves all rounds and outlives each gateway, so stopping a gateway does not end
    // the fetches by destroying the fetcher.
    auto fetcher = std::make_shared<ipfs::IpfsFetcher>(
        std::vector<std::string>{upstream.origin()},
        [local = fmt::format("http://127.0.0.1:{}", closed_port())] { return local; },
        ipfs::FetchTimeouts{.local_connect = 300ms, .total = 120s});
    for (int round = 0; round < rounds; ++round) {
        upstream.hold();
        GatewayOptions options;
        options.fetch = [fetcher](std::string cid, std::string path) { return fetcher->fetch(cid, path); };
        start(std::move(options));
        // A miss every round, a second request waiting for the same fetch, and three more
        // misses of the CID, one of them waiting for a slot.
        std::vector<std::unique_ptr<RawConnection>> waiting;
        // Five requests make four distinct keys, since the first two are equal. A CID may hold
        // three slots, so three fetches reach the upstream and the fourth waits. The answers are
        // not read: the connections just have to be open when the gateway stops.
        for (const auto& target :
             {fmt::format("/{}/slow", round), fmt::format("/{}/slow", round), fmt::format("/{}/1/slow", round),
              fmt::format("/{}/2/slow", round), fmt::format("/{}/3/slow", round)}) {
            waiting.push_back(std::make_unique<RawConnection>(gateway->port()));
            waiting.back()->send(get(target, host));
        }
        ASSERT_TRUE(upstream.wait_for_in_flight(3)) << round;
        // Every other round the upstream answers just as the gateway stops.
        if (round % 2 == 1) upstream.release();
        // Destroying the gateway on another thread lets the test notice a stop that hangs. The 30
        // seconds are well below the fetcher's 120, so a gateway that waits for a fetch to time
        // out is caught.
        auto stopped = std::async(std::launch::async, [this] { gateway.reset(); });
        if (stopped.wait_for(30s) != std::future_status::ready) {
            // The future from std::async waits for its thread when destroyed, so the upstream has
            // to be released before FAIL() returns, or leaving the test would hang on the same
            // fetch.
            upstream.release();
            FAIL() << "the gateway waited for its fetch to end on its own, round " << round;
        }
        stopped.get();
        // In even rounds the upstream is still holding its requests. They must drain before the
        // next round, whose wait for three in flight would otherwise count them.
        upstream.release();
        ASSERT_TRUE(upstream.wait_until_idle()) << round;
    }
}

TEST_F(GatewayTest, ConcurrentMissesOnOneKeyAllGetTheContent) {
    upstream.serve("/ipfs/" + CID_V1 + "/same", "same");
    start();
    std::vector<std::future<RawResponse>> misses;
    for (int i = 0; i < 6; ++i)
        misses.push_back(std::async(std::launch::async, [&] { return request(get("/same", host)); }));
    for (auto& miss : misses) EXPECT_EQ(miss.get().body, "same");
    EXPECT_EQ(request(get("/same", host)).body, "same");
    // Allows up to one fetch per request. That simultaneous requests share a single fetch is
    // checked with the held upstream above, where the timing is under control.
    EXPECT_LE(upstream.hits(), 6u);
}

// ---- slow clients and hard times ------------------------------------------------------

TEST_F(GatewayTest, DropsAHeadThatDoesNotArriveInTime) {
    GatewayOptions options;
    options.head_timeout = 300ms;
    start(std::move(options));
    put("/", "root");
    RawConnection slow(gateway->port());
    // Stops in the middle of a header name, so the head stays incomplete and the head timeout is
    // the one that applies.
    slow.send("GET / HTTP/1.1\r\nHo");
    const auto began = std::chrono::steady_clock::now();
    // Demands a close without an answer, because even one byte of an error response would make
    // this false.
    EXPECT_TRUE(slow.closed_by_peer());
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
    EXPECT_EQ(request(get("/", host)).body, "root");
}

TEST_F(GatewayTest, ClosesAConnectionThatStaysIdle) {
    GatewayOptions options;
    options.idle_timeout = 300ms;
    start(std::move(options));
    put("/", "root");
    RawConnection connection(gateway->port());
    // Completes one exchange first, so the timeout tested is that of a kept-alive connection
    // between requests and not that of an unfinished head.
    EXPECT_EQ(connection.exchange(get("/", host)).body, "root");
    EXPECT_TRUE(connection.closed_by_peer());
}

TEST_F(GatewayTest, RunsOnTheWorkersThatCouldStart) {
    GatewayOptions options;
    // Held by shared_ptr because std::function copies its target, and all copies have to count on
    // the same number.
    auto attempts = std::make_shared<int>(0);
    options.start_thread = [attempts](std::function<void()> run) {
        // The same kind of error std::thread throws when the system has no thread to give. The
        // first two attempts fail and later ones succeed, so the two running workers expected
        // below imply four attempts.
        if ((*attempts)++ < 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(run));
    };
    start(std::move(options));
    EXPECT_EQ(gateway->running_workers(), 2u);
    put("/", "root");
    EXPECT_EQ(request(get("/", host)).body, "root");

    // Calls Gateway::start directly, since the fixture's start() treats an error as a test
    // failure. The cache and fetch that start() would have filled in are therefore set by hand.
    GatewayOptions none;
    none.cache = &cache;
    none.fetch = [](std::string, std::string) -> net::Task<ipfs::FetchResult> {
        co_return std::unexpected(FetchError{});
    };
    none.start_thread = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    const auto failed = Gateway::start(std::move(none));
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error(), HasSubstr("no worker thread could be started"));
}

// While descriptors run out, the sanitizers cannot check a polymorphic object they meet for the
// first time (their check needs a pipe) and report a false "invalid vptr". So every path that
// runs while they are out has run once before: an exchange that the gateway closes, and the
// error category of a failed accept.
void warm_up_the_sanitizer_checks(RawConnection& closing, std::string_view host) {
    // Needs "root" cached for "/" under the given host. The connection is used up afterwards,
    // because the request asks for it to be closed.
    EXPECT_EQ(closing.exchange(get("/", host, "Connection: close\r\n")).body, "root");
    EXPECT_TRUE(closing.closed_by_peer());
    // Builds the error a failed accept reports when descriptors run out, then compares it and asks
    // for its message, so those checks have run once.
    const boost::system::error_code failed(EMFILE, boost::system::system_category());
    EXPECT_FALSE(failed == boost::asio::error::operation_aborted);
    EXPECT_FALSE(failed.message().empty());
}

TEST_F(GatewayTest, SurvivesRunningOutOfFileDescriptors) {
    start();
    put("/", "root");
    EXPECT_EQ(request(get("/", host)).body, "root");
    RawConnection closing(gateway->port());
    warm_up_the_sanitizer_checks(closing, host);
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    RawConnection waiting(gateway->port(), false);  // its descriptor exists before they run out
    rlimit low = original;
    // Lowers just the soft limit, which the process may raise again afterwards. A value of 512
    // also keeps the loop below short.
    low.rlim_cur = 512;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    // Opens files until the limit refuses one. The gateway runs in this same process, so it has no
    // descriptor left either.
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) fillers.push_back(fd);
    // Succeeds even so: the system completes the connection in the listening socket's queue, and
    // the client's own descriptor already exists.
    waiting.connect();  // the gateway's accept now fails for want of a descriptor
    waiting.send(get("/", host));
    // Leaves time for accepting to fail while no descriptor is free; freeing them at once could
    // let the first attempt succeed and test nothing.
    std::this_thread::sleep_for(300ms);
    for (const int fd : fillers) close(fd);
    setrlimit(RLIMIT_NOFILE, &original);
    // The same connection is answered once descriptors are free again, which requires the gateway
    // to have kept accepting after the failure.
    EXPECT_EQ(waiting.read().body, "root");
    EXPECT_EQ(request(get("/", host)).body, "root");
}

// ---- the cache on its own -------------------------------------------------------------

CachedContent content_of(std::size_t size) { return {"t", std::make_shared<const std::string>(size, 'x')}; }

TEST(GatewayCacheTest, EvictsTheLeastRecentlyUsedPastItsBudget) {
    // A body of 297 bytes, a two-byte key and a one-byte type cost 300. Three entries take 900 of
    // the 1000, and a fourth would need 1200, so one has to go.
    GatewayCache cache(1000);  // an entry below costs its body plus 3 bytes of key and type
    cache.insert("a|", content_of(297));
    cache.insert("b|", content_of(297));
    cache.insert("c|", content_of(297));
    // A lookup counts as use. Without it "a|" would be the oldest entry and would be evicted in
    // place of "b|".
    EXPECT_TRUE(cache.find("a|"));  // now the most recently used
    cache.insert("d|", content_of(297));
    EXPECT_TRUE(cache.find("a|"));
    EXPECT_FALSE(cache.find("b|"));
    EXPECT_TRUE(cache.find("c|"));
    EXPECT_TRUE(cache.find("d|"));
    EXPECT_EQ(cache.bytes_used(), 900u);
}

TEST(GatewayCacheTest, ReplacesAnEntryAndNeverKeepsOneLargerThanTheBudget) {
    GatewayCache cache(1000);
    cache.insert("a|", content_of(500));
    cache.insert("a|", content_of(100));
    EXPECT_EQ(cache.find("a|")->body->size(), 100u);
    // 100 bytes of body, two of key and one of type. The 503 of the replaced entry must be
    // subtracted, or the total would read 606.
    EXPECT_EQ(cache.bytes_used(), 103u);
    // Costs 2005, more than the whole budget. It must be turned away without evicting others
    // first, so "a|" is still there.
    cache.insert("big|", content_of(2000));
    EXPECT_FALSE(cache.find("big|"));
    EXPECT_TRUE(cache.find("a|"));
}

// ---- the process's gateway ------------------------------------------------------------

TEST(ProcessGatewayTest, ServesWhatTheContentFetchCachedAtItsUrl) {
    // The process-wide gateway must not have been started yet, so no earlier test in this program
    // may call start_gateway().
    EXPECT_FALSE(gateway_url(CID_V0, "/"));
    EXPECT_FALSE(gateway_port());
    start_gateway();
    ASSERT_TRUE(gateway_port());
    const auto port = *gateway_port();
    start_gateway();  // a second call changes nothing
    EXPECT_EQ(gateway_port(), port);

    // The URL carries the v1 form whichever version is passed in, and an empty path becomes "/".
    EXPECT_EQ(gateway_url(CID_V0, ""), fmt::format("http://{}.ipfs.localhost:{}/", CID_V1, port));
    EXPECT_EQ(gateway_url(CID_V1, "/a/b.html"), fmt::format("http://{}.ipfs.localhost:{}/a/b.html", CID_V1, port));
    EXPECT_FALSE(gateway_url("not-a-cid", "/"));

    // Stored under the v0 CID with an empty path, then requested under the v1 CID with "/". The
    // hit shows that both are brought to the same key before storing.
    cache_gateway_content(CID_V0, "", "text/html", "hi");
    RawConnection connection(port);
    const auto response = connection.exchange(get("/", fmt::format("{}.ipfs.localhost:{}", CID_V1, port)));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Type"), "text/html");
    EXPECT_EQ(response.body, "hi");
}

}  // namespace
}  // namespace nerim::content::gateway
