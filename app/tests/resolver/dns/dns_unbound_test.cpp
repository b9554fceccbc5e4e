// The DNS-over-HTTPS resolver against a real DNS server: Debian's unbound, serving DoH over TLS
// (HTTP/2) on loopback with a certificate made for the run and zone data of its own.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "resolver/default_registry.hpp"
#include "resolver/dns/dns.hpp"

namespace nerim::resolver::dns {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checked both by SetUpTestSuite and by SetUp, so a machine without this file skips the tests
// instead of failing them.
constexpr const char* UNBOUND_BINARY = "/usr/sbin/unbound";

// Starts a program from an argument vector with its output going to `log`; returns its pid.
// Everything the child needs is prepared before fork: after it, only async-signal-safe calls.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& log) {
    // The pointers refer to the strings in argv, which stay alive until execvp has taken them
    // over. The closing null pointer is how execvp finds the end of the list.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // O_APPEND lets openssl and unbound share one log without overwriting each other. O_CLOEXEC
    // drops this descriptor when the program starts, while the copies made by dup2 stay open as
    // its output.
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        execvp(args[0], args.data());
        // Reached only if execvp fails. _exit skips the exit handlers and buffered output copied
        // from the parent, and 127 is the shell's code for a command that could not be found.
        _exit(127);
    }
    close(fd);
    return pid;
}

// Waits for the program to end and returns its exit code. Death by a signal gives -1, so it cannot
// pass for a success.
int run(const std::vector<std::string>& argv, const fs::path& log) {
    int status = 0;
    waitpid(spawn(argv, log), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Binds with port 0, so that the kernel picks a free port, and reads the choice back with
// getsockname. The socket is closed again because unbound has to bind that port itself.
int free_port() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    close(s);
    return ntohs(addr.sin_port);
}

// A completed TCP connection is enough to count as ready; no TLS or HTTP is exchanged.
bool accepts_connections(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(s);
    return ok;
}

// Supplies the log for failure messages. A file that cannot be opened reads as empty text.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One unbound for the whole suite: it is authoritative for nerimtest.com (following CNAMEs
// inside the zone) and refuses every other name, so it never asks another server.
class UnboundDoh : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Returning here leaves dir empty and pid at -1, so the teardown has nothing to do; SetUp
        // then marks the tests as skipped.
        if (access(UNBOUND_BINARY, X_OK) != 0) return;
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char pattern[] = "/tmp/nerim-unbound-XXXXXX";
        dir = mkdtemp(pattern);
        const fs::path log = dir / "unbound.log";
        const int made =
            run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                 (dir / "key.pem").string(), "-out", (dir / "cert.pem").string()},
                log);
        ASSERT_EQ(made, 0) << read_file(log);

        // The TTLs probe the resolver's limits: 5 must rise to 60 and 100000 must fall to 86400.
        // v6only has no A record and so forces the AAAA lookup, and alias (300) leads to www (120)
        // to show which TTL is used. The temporary stream closes at the end of the statement, so
        // the file is complete before unbound reads it.
        std::ofstream(dir / "nerimtest.zone") << R"($ORIGIN nerimtest.com.
@       3600   IN SOA   ns admin 1 3600 600 86400 60
@       3600   IN NS    ns
ns      3600   IN A     127.0.0.53
www     120    IN A     127.0.0.9
www     120    IN A     127.0.0.10
short   5      IN A     127.0.0.11
v6only  100000 IN AAAA  ::1
alias   300    IN CNAME www
)";
        port = free_port();
        std::ofstream(dir / "unbound.conf") << "server:\n"
                                            << "  interface: 127.0.0.1@" << port << "\n"
                                            << "  https-port: " << port << "\n"
                                            << "  http-endpoint: \"/dns-query\"\n"
                                            << "  tls-service-key: \"" << (dir / "key.pem").string() << "\"\n"
                                            << "  tls-service-pem: \"" << (dir / "cert.pem").string() << "\"\n"
                                            << "  directory: \"" << dir.string() << "\"\n"
                                            << R"(  do-daemonize: no
  chroot: ""
  username: ""
  pidfile: ""
  use-syslog: no
  logfile: ""
  verbosity: 1
  num-threads: 1
  do-ip6: no
  module-config: "iterator"
  local-zone: "." refuse
  local-zone: "nerimtest.com." transparent
auth-zone:
  name: "nerimtest.com."
  for-downstream: yes
  for-upstream: no
  fallback-enabled: no
)"
                                            << "  zonefile: \"" << (dir / "nerimtest.zone").string() << "\"\n";
        pid = spawn({UNBOUND_BINARY, "-d", "-c", (dir / "unbound.conf").string()}, log);
        // Tries every 50 ms for up to ten seconds, and the tests start as soon as the port
        // answers.
        for (auto waited = 0ms; waited < 10s; waited += 50ms) {
            if (accepts_connections(port)) return;
            int status;
            // With WNOHANG, waitpid returns 0 while the child is running. Anything else, such as
            // an exit over a bad configuration, fails at once with the log instead of using up the
            // ten seconds.
            ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "unbound ended:\n" << read_file(log);
            std::this_thread::sleep_for(50ms);
        }
        FAIL() << "unbound did not start:\n" << read_file(log);
    }

    static void TearDownTestSuite() {
        // The check matters: kill with pid -1 would signal every process the user may signal.
        // Waiting for the exit comes before removing the directory that unbound works in.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!dir.empty()) fs::remove_all(dir);
    }

    void SetUp() override {
        if (access(UNBOUND_BINARY, X_OK) != 0) GTEST_SKIP() << "unbound is not installed (scripts/setup installs it)";
    }

    static std::string endpoint() { return "https://127.0.0.1:" + std::to_string(port) + "/dns-query"; }

    static std::shared_ptr<DnsResolver> trusting_resolver() {
        auto options = doh_client_options();
        // Trusts the certificate made for this run; without it the TLS handshake fails, as the
        // last test shows.
        options.ca_file = (dir / "cert.pem").string();
        return std::make_shared<DnsResolver>(net::HttpClient(options), endpoint());
    }

    static ResolveResult resolve(const std::string& name) {
        // The temporary shared_ptr lives until the end of the whole expression, so the resolver
        // outlasts the lookup that block_on waits for.
        return net::runtime().block_on(trusting_resolver()->resolve(name));
    }

    // Static because the suite's setup and teardown run without a fixture object. The initial
    // values mean that nothing has been created or started.
    static inline fs::path dir;
    static inline int port = 0;
    static inline pid_t pid = -1;
};

TEST_F(UnboundDoh, IcannNamesResolveThroughTheRegistryToHttpTargets) {
    ResolverRegistry registry({trusting_resolver()});
    pin_default_routes(registry);
    auto result = net::runtime().block_on(registry.resolve_domain("www.nerimtest.com"));
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(*result, (Resolution{120, Http{"https://www.nerimtest.com"}, "www.nerimtest.com", "dns"}));

    auto missing = net::runtime().block_on(registry.resolve_domain("missing.nerimtest.com"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "Domain not found: No A/AAAA records for missing.nerimtest.com");
    // Only the missing name is counted; the successful lookup before it adds no negative entry.
    EXPECT_EQ(registry.negative_count(), 1u);
}

TEST_F(UnboundDoh, AnswersOfARealServerGiveAddressesTtlsAndFailures) {
    const struct {
        const char* name;
        ResolveResult expected;
    } cases[] = {
        {"short.nerimtest.com", Resolution{60, Http{"https://short.nerimtest.com"}, "short.nerimtest.com", "dns"}},
        {"v6only.nerimtest.com",
         Resolution{86400, Http{"https://v6only.nerimtest.com"}, "v6only.nerimtest.com", "dns"}},
        {"alias.nerimtest.com", Resolution{120, Http{"https://alias.nerimtest.com"}, "alias.nerimtest.com", "dns"}},
        {"WWW.NerimTest.com.", Resolution{120, Http{"https://WWW.NerimTest.com."}, "WWW.NerimTest.com.", "dns"}},
        {"missing.nerimtest.com",
         std::unexpected(ResolverError::not_found("No A/AAAA records for missing.nerimtest.com"))},
        {"www.refused.org", std::unexpected(ResolverError::resolution_failed(
                                "DoH server answered rcode 5 (REFUSED) for www.refused.org"))},
    };
    for (const auto& c : cases) {
        auto result = resolve(c.name);
        EXPECT_EQ(result, c.expected) << c.name << " gave "
                                      << (result ? debug_text(result->target) : result.error().display());
    }
}

TEST_F(UnboundDoh, AServerCertificateOutsideTheTrustedSetIsRefused) {
    // Same endpoint, but the default options do not include the run's certificate. The connection
    // fails before any HTTP status arrives, hence the prefix of the request stage.
    DnsResolver untrusting(net::HttpClient(doh_client_options()), endpoint());
    auto result = net::runtime().block_on(untrusting.resolve("www.nerimtest.com"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ResolverError::Kind::ResolutionFailed);
    EXPECT_TRUE(result.error().text().starts_with("DoH request: ")) << result.error().text();
}

}  // namespace
}  // namespace nerim::resolver::dns
