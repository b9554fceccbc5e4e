// A client given a proxy reaches names that only the proxy knows, still verifying the server's
// certificate for the name it asked for, and keeps loopback traffic direct.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/connect_proxy.hpp"
#include "kit/nginx_server.hpp"
#include "net/http_client.hpp"

namespace nerim::net {
namespace {

// Returns a failure of the request and a failure of the body read through the same error type. The
// lambda captures by reference, which holds because block_on does not return before the coroutine
// has finished.
std::expected<std::string, HttpError> body_of(HttpClient& client, std::string url) {
    return runtime().block_on([&]() -> Task<std::expected<std::string, HttpError>> {
        auto response = co_await client.get(std::move(url));
        if (!response) co_return std::unexpected(response.error());
        co_return co_await response->body();
    }());
}

class HttpClientThroughProxy : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testkit::NginxServer::available()) GTEST_SKIP() << "nginx or openssl is missing";
        // The last argument puts shop.example on the server's certificate. Tests that ask for
        // another name rely on its absence there.
        nginx = std::make_unique<testkit::NginxServer>(std::map<std::string, std::string>{{"/hello.txt", "hello"}}, "",
                                                       std::vector<std::string>{"shop.example"});
        // The proxy needs nginx's port, so nginx has to start first. Members are destroyed in
        // reverse order, which takes the proxy down before the server it leads to.
        proxy = std::make_unique<testkit::ConnectProxy>(nginx->port());
    }

    std::unique_ptr<testkit::NginxServer> nginx;
    std::unique_ptr<testkit::ConnectProxy> proxy;
};

TEST_F(HttpClientThroughProxy, ANameOnTheCertificateIsFetchedOverHttp2ThroughTheTunnel) {
    HttpClient client({.proxy = proxy->url(), .ca_file = nginx->ca_file()});
    const auto got = body_of(client, "https://shop.example/hello.txt");
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, "hello");
    // The proxy received the host name and not an address, so the client left resolving it to the
    // proxy.
    EXPECT_EQ(proxy->targets(), std::vector<std::string>{"shop.example:443"});
    EXPECT_TRUE(nginx->logged("HTTP/2.0 GET /hello.txt 200")) << nginx->access_log();
}

TEST_F(HttpClientThroughProxy, ATunnelIsReusedOnlyByClientsOfTheSameProxy) {
    testkit::ConnectProxy other_proxy(nginx->port());
    for (int i = 0; i < 2; ++i) {
        // Each pass destroys its client before the next begins, so a single logged tunnel means
        // that connections outlive the client that opened them.
        HttpClient fresh({.proxy = proxy->url(), .ca_file = nginx->ca_file()});
        const auto got = body_of(fresh, "https://shop.example/hello.txt");
        ASSERT_TRUE(got) << got.error().message;
    }
    EXPECT_EQ(proxy->targets(), std::vector<std::string>{"shop.example:443"})
        << "the second client made a tunnel of its own";

    // Same host and same certificate store, but another proxy: the proxy must count when a pooled
    // connection is matched.
    HttpClient through_other({.proxy = other_proxy.url(), .ca_file = nginx->ca_file()});
    const auto got = body_of(through_other, "https://shop.example/hello.txt");
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(other_proxy.targets(), std::vector<std::string>{"shop.example:443"}) << "another proxy's tunnel was used";
}

TEST_F(HttpClientThroughProxy, RefusalsAndCertificateMismatchesFailTheConnectAndLoopbackStaysDirect) {
    HttpClient client({.proxy = proxy->url(), .ca_file = nginx->ca_file()});
    const auto mismatch = body_of(client, "https://other.example/hello.txt");
    ASSERT_FALSE(mismatch) << "the tunnel leads to a certificate without this name";
    EXPECT_EQ(mismatch.error().kind, HttpErrorKind::Connect) << mismatch.error().message;

    const auto other_port = body_of(client, "https://shop.example:8443/hello.txt");
    ASSERT_FALSE(other_port) << "the proxy tunnels nothing but port 443";
    EXPECT_THAT(other_port.error().message, testing::HasSubstr("403"));
    // The log includes the target that was refused with 403, so it records requests for a tunnel
    // and not just tunnels that opened.
    EXPECT_EQ(proxy->targets(), (std::vector<std::string>{"other.example:443", "shop.example:8443"}));

    // Plain HTTP would ask the proxy itself to fetch; it refuses rather than reach anywhere.
    const auto status = runtime().block_on([&]() -> Task<int> {
        auto response = co_await client.get("http://shop.example/hello.txt");
        // A failed request becomes 0, which cannot be confused with the 405 expected from the
        // proxy.
        co_return response ? response->status() : 0;
    }());
    EXPECT_EQ(status, 405);

    const auto direct = body_of(client, nginx->url("/hello.txt"));
    ASSERT_TRUE(direct) << direct.error().message;
    // Still the two targets from above: neither the plain HTTP request nor the loopback one asked
    // for a tunnel.
    EXPECT_EQ(proxy->targets().size(), 2u) << "a loopback address went through the proxy";
}

}  // namespace
}  // namespace nerim::net
