// A real nginx on 127.0.0.1 speaking HTTPS with HTTP/2 (and HTTP/1.1 over TLS), with a
// certificate made for the test: for clients that must prove TLS verification and HTTP/2.
//
//   if (!nerim::testkit::NginxServer::available()) GTEST_SKIP() << "nginx or openssl missing";
//   nerim::testkit::NginxServer nginx({{"/hello.txt", "hello"}});
//   HttpClient client({.ca_file = nginx.ca_file()});
//   ... client.get(nginx.url("/hello.txt")) ...
//   EXPECT_TRUE(nginx.logged("HTTP/2.0 GET /hello.txt 200"));
//
// Its certificate is valid for localhost and 127.0.0.1, and for any extra DNS names given: a
// client that reaches the port under such a name (through the kit's ConnectProxy) verifies it.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

namespace nerim::testkit {

class NginxServer {
public:
    // Serves each file (path below the root -> content). `extra_server_config` goes into the
    // server block as written (for locations with `return`, headers and so on). `extra_names`
    // join the certificate's subject names; the server answers whatever name a client asks for.
    explicit NginxServer(const std::map<std::string, std::string>& files, std::string_view extra_server_config = "",
                         const std::vector<std::string>& extra_names = {});
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    static bool available();

    int port() const { return port_; }
    // "https://127.0.0.1:<port>" followed by the path.
    std::string url(std::string_view path) const;
    // The PEM certificate that signs the server's certificate, for HttpClientOptions::ca_file.
    std::string ca_file() const { return (dir_ / "cert.pem").string(); }
    // One line per request: "<protocol> <method> <uri> <status> conn=<n>", where n numbers the
    // client connections. nginx writes a line after the answer has gone out, so a client may be
    // done before its line is there.
    std::string access_log() const;
    // Waits (up to two seconds) until the access log holds the text.
    bool logged(std::string_view text) const;

private:
    std::filesystem::path dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace nerim::testkit
