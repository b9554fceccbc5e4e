/*
 * Runs a real nginx with TLS and HTTP/2 for a test, out of a temporary directory of its own. The
 * constructor writes the files to serve, has openssl make a self-signed certificate, picks a port,
 * writes the configuration from these, starts nginx and returns once it accepts connections. The
 * access log in that directory is how a test sees what was requested. The destructor ends the
 * process before deleting the directory.
 */
#include "kit/nginx_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace nerim::testkit {
namespace {

constexpr const char* NGINX = "/usr/sbin/nginx";
constexpr const char* OPENSSL = "/usr/bin/openssl";

// Runs a program with an argument vector and waits; true when it exited with 0.
bool run(std::vector<std::string> argv) {
    // posix_spawn takes an array of mutable char pointers that ends in a null. They point into
    // argv, which is this function's own copy and outlives the call.
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 go to /dev/null, which keeps the program's output out of the test's.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The order matters: without a started child there is nothing to wait for, and the exit code
    // is only meaningful after a normal exit. A child ended by a signal counts as a failure.
    return failed == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int free_loopback_port() {
    // Binds to port 0 to have the kernel choose, reads the choice back and closes the socket, so
    // that nginx can bind the port itself.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool accepts_connections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

}  // namespace

bool NginxServer::available() { return ::access(NGINX, X_OK) == 0 && ::access(OPENSSL, X_OK) == 0; }

NginxServer::NginxServer(const std::map<std::string, std::string>& files, std::string_view extra_server_config,
                         const std::vector<std::string>& extra_names) {
    dir_ =
        std::filesystem::temp_directory_path() / fmt::format("nerim-nginx-{}-{}", ::getpid(), std::random_device{}());
    std::filesystem::create_directories(dir_ / "www");
    // relative_path() drops the leading slash: "/a/b.html" is written to www/a/b.html. With the
    // slash kept, joining the paths would discard the directory on the left and give "/a/b.html"
    // on the real root.
    for (const auto& [path, content] : files)
        write_file(dir_ / "www" / std::filesystem::path(path).relative_path(), content);

    const std::string cert = (dir_ / "cert.pem").string(), key = (dir_ / "key.pem").string();
    std::string subject_names = "subjectAltName=DNS:localhost,IP:127.0.0.1";
    // An extra name "site.test" appends ",DNS:site.test", which makes the certificate match that
    // host as well as localhost and 127.0.0.1.
    for (const auto& name : extra_names) subject_names += ",DNS:" + name;
    // The arguments go to openssl without a shell, so paths need no quoting. -nodes leaves the key
    // unencrypted, so nginx can load it without asking for a passphrase.
    if (!run({OPENSSL, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
              key, "-out", cert, "-days", "2", "-subj", "/CN=localhost", "-addext", subject_names})) {
        throw std::runtime_error("openssl could not make the test certificate");
    }

    port_ = free_loopback_port();
    const std::string d = dir_.string();
    // Doubled braces are literal ones for fmt. With the daemon and the master process off, nginx
    // stays the single process that was spawned, so pid_ is the one to signal and wait for. The
    // extra configuration lands inside the server block.
    write_file(dir_ / "nginx.conf", fmt::format(R"(daemon off;
master_process off;
pid {0}/nginx.pid;
error_log {0}/error.log;
events {{ worker_connections 256; }}
http {{
    log_format nerim '$server_protocol $request_method $request_uri $status conn=$connection';
    access_log {0}/access.log nerim;
    client_body_temp_path {0}/tmp; proxy_temp_path {0}/tmp; fastcgi_temp_path {0}/tmp;
    uwsgi_temp_path {0}/tmp; scgi_temp_path {0}/tmp;
    server {{
        listen 127.0.0.1:{1} ssl http2;
        ssl_certificate {2};
        ssl_certificate_key {3};
        root {0}/www;
        {4}
    }}
}}
)",
                                                d, port_, cert, key, extra_server_config));

    // -e sends errors to the directory's log even before the configuration has been read.
    std::vector<std::string> argv{NGINX, "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"};
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, NGINX, nullptr, nullptr, args.data(), environ) != 0)
        throw std::runtime_error("cannot start nginx");
    // Up to 500 tries, 10 ms apart, allow about five seconds for the start. The check after the
    // loop tells success from running out of tries.
    for (int i = 0; i < 500 && !accepts_connections(port_); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!accepts_connections(port_)) throw std::runtime_error("nginx did not start");
}

NginxServer::~NginxServer() {
    // kill() with a zero or negative pid would signal a group of processes. Waiting after the
    // signal reaps the child and ensures it no longer writes to the directory.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string NginxServer::url(std::string_view path) const { return fmt::format("https://127.0.0.1:{}{}", port_, path); }

std::string NginxServer::access_log() const {
    // If the log does not exist yet, the result is an empty string.
    std::ifstream in(dir_ / "access.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool NginxServer::logged(std::string_view text) const {
    // nginx logs a request when it has finished with it, so the client can have its answer before
    // the line is written. Polling for up to two seconds bridges that gap, and text already
    // present returns at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (access_log().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace nerim::testkit
