// navigate_to_domain for an ICANN name, every peer on loopback: a DNS-over-HTTPS server, and a
// real nginx (HTTPS, HTTP/2, a test certificate for the name) reached through a CONNECT proxy.
//
// (a) Cold: the domain cache entry is dropped before every navigation, so each one makes the DoH
//     exchange and the page fetch and decodes the page; it answers, and its visit is saved
//     durably right after, on the stores' writer. The reference is a plain libcurl loop making
//     the same two exchanges with the program's connection policy: every client shares the
//     process's connection pool, so both the DoH connection and the tunnel to the page are kept
//     alive, each on a handle of its own. It reads both answers as the navigation does, with the
//     program's own functions: the DNS message parsed, the page decoded, its title and icon.
// (b) Cache hit: the entry stays; the time of the navigation outside the page fetch (cache
//     lookup, log lines, handing the visit to the writer) is what a hit costs.
//
// Between rounds the bench waits for the writer (outside the timings), so saves never pile up;
// how long the durable write after each answer takes is printed beside the figures.
//
// The last line is the ratio of (a).
#include <curl/curl.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "content/navigate.hpp"
#include "content/page_html.hpp"
#include "kit/connect_proxy.hpp"
#include "kit/doh_server.hpp"
#include "kit/nginx_server.hpp"
#include "net/charset.hpp"
#include "resolver/dns/dns.hpp"
#include "resolver/dns/dns_wire.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int ROUNDS = 300;
constexpr std::size_t PAGE_BYTES = 50 * 1024;
constexpr const char* NAME = "shop.example.com";

std::string page() {
    std::string html =
        "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Benchmark shop</title>\n"
        "<link rel=\"icon\" href=\"/favicon.png\"></head>\n<body>\n";
    for (int i = 0; html.size() < PAGE_BYTES - 64; ++i)
        html += fmt::format("<p id=\"p{}\">Paragraph {} of a page that is about fifty kibibytes long.</p>\n", i, i);
    html += "</body></html>\n";
    html.resize(PAGE_BYTES, '\n');
    return html;
}

[[noreturn]] void fail(const std::string& why) {
    std::cerr << "navigate bench: " << why << "\n";
    std::exit(1);
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

struct Peers {
    nerim::testkit::NginxServer nginx{{{"/index.html", page()}}, "", {NAME}};
    nerim::testkit::ConnectProxy proxy{nginx.port()};
    nerim::testkit::DohServer doh;

    Peers() { doh.set(1, {.records = {nerim::testkit::a_record(600, {127, 0, 0, 1})}}); }
};

// The two exchanges of a cold navigation, by hand.
class CurlReference {
public:
    explicit CurlReference(const Peers& peers)
        : doh_url_(fmt::format(
              "{}?dns={}", peers.doh.endpoint(),
              nerim::resolver::dns_wire::base64url_encode(nerim::resolver::dns_wire::build_dns_query(NAME, 1)))),
          proxy_(peers.proxy.url()),
          ca_file_(peers.nginx.ca_file()) {
        doh_ = curl_easy_init();
        accept_ = curl_slist_append(nullptr, "Accept: application/dns-message");
        curl_easy_setopt(doh_, CURLOPT_URL, doh_url_.c_str());
        curl_easy_setopt(doh_, CURLOPT_PROXY, "");  // loopback, as the resolver's client goes
        curl_easy_setopt(doh_, CURLOPT_HTTPHEADER, accept_);
        curl_easy_setopt(doh_, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(doh_, CURLOPT_WRITEDATA, &answer_);
    }
    ~CurlReference() {
        curl_easy_cleanup(doh_);
        curl_easy_cleanup(page_);
        curl_slist_free_all(accept_);
    }

    void navigate() {
        answer_.clear();
        if (curl_easy_perform(doh_) != CURLE_OK) fail("curl: no DoH answer");
        const auto dns = nerim::resolver::dns_wire::parse_dns_response(nerim::net::as_bytes(answer_));
        if (!dns || dns->answers.empty()) fail("curl: no address in the DoH answer");
        body_.clear();
        const auto code = curl_easy_perform(page_);
        if (code != CURLE_OK || body_.size() != PAGE_BYTES)
            fail(fmt::format("curl: page: {}", curl_easy_strerror(code)));
        const auto page = nerim::net::charset::decode(nerim::net::as_bytes(body_), "text/html");
        if (nerim::content::extract_title(page) != "Benchmark shop" ||
            !nerim::content::extract_favicon(page, page_url_))
            fail("curl: no title or icon");
    }

private:
    CURL* page_handle() {
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, page_url_.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy_.c_str());
        curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file_.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        curl_easy_setopt(easy, CURLOPT_USERAGENT, "Plexaro/0.1");
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body_);
        return easy;
    }

    std::string doh_url_, proxy_, ca_file_, answer_, body_;
    std::string page_url_ = fmt::format("https://{}/", NAME);
    CURL* doh_ = nullptr;
    CURL* page_ = page_handle();
    curl_slist* accept_ = nullptr;
};

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "nerim-bench-navigate-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) fail("mkdtemp");
        path_ = pattern;
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The navigation under test, with a page fetch that keeps count of its own time.
class Navigator {
public:
    explicit Navigator(const Peers& peers)
        : registry_({std::make_shared<nerim::resolver::dns::DnsResolver>(
              nerim::net::HttpClient(nerim::resolver::dns::doh_client_options()), peers.doh.endpoint())}),
          fetcher_(nerim::content::ContentSources{
              .http = nerim::content::http::HttpFetcher(10s, peers.nginx.ca_file(), peers.proxy.url())}),
          stores_(dir_.path()) {}

    // As the shell page's command runs it: handed to the runtime's I/O thread, the answer handed back.
    void navigate(const std::string& path) {
        nerim::content::Navigation navigation{registry_, cache_, stores_, [this](auto target, auto path) {
                                                  return timed_fetch(this, std::move(target), std::move(path));
                                              }};
        check(nerim::net::runtime().block_on(nerim::content::navigate_to_domain(navigation, NAME, path)));
    }

    // A cold navigation timed inside its task on the I/O thread, without the two hand-offs between
    // threads a command makes (for information).
    Millis navigate_on_the_loop() {
        forget();
        return nerim::net::runtime().block_on(timed_navigation(this));
    }

    void forget() { cache_.remove(NAME); }
    // Waits until the visits handed to the stores' writer are on disk.
    void settle() { stores_.settle(); }
    Millis fetching() const { return fetching_; }
    void reset_clock() { fetching_ = {}; }

private:
    static void check(const nerim::content::NavigateAnswer& answer) {
        if (!answer) fail("navigate_to_domain: " + answer.error().message);
        if (answer->title != "Benchmark shop") fail("navigate_to_domain: wrong page");
    }

    static nerim::net::Task<Millis> timed_navigation(Navigator* self) {
        const nerim::content::Navigation navigation{
            self->registry_, self->cache_, self->stores_,
            [self](auto target, auto path) { return self->fetcher_.fetch(std::move(target), std::move(path)); }};
        const auto began = Clock::now();
        auto navigate = nerim::content::navigate_to_domain(navigation, NAME, "/");
        auto answer = co_await std::move(navigate);
        const Millis took = Clock::now() - began;
        check(answer);
        co_return took;
    }

    static nerim::net::Task<nerim::content::NavigateOutcome> timed_fetch(Navigator* self,
                                                                         nerim::resolver::ContentTarget target,
                                                                         std::string path) {
        const auto began = Clock::now();
        auto result = co_await self->fetcher_.fetch(std::move(target), std::move(path));
        self->fetching_ += Clock::now() - began;
        co_return result;
    }

    nerim::resolver::ResolverRegistry registry_;
    nerim::content::DomainCache cache_;
    nerim::content::ContentFetcher fetcher_;
    TempDir dir_;
    nerim::store::Stores stores_;
    Millis fetching_{};
};

template <class Step>
Millis timed(Step step) {
    const auto began = Clock::now();
    step();
    return Clock::now() - began;
}

}  // namespace

// The ways are interleaved round by round, so a busy machine slows all of them alike.
int main() {
    if (!nerim::testkit::NginxServer::available()) fail("nginx or openssl is missing");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Peers peers;
    CurlReference reference(peers);
    Navigator navigator(peers);
    const auto cold_navigation = [&] {
        navigator.forget();
        navigator.navigate("/");
    };

    // Warm-up of nginx, the proxy, the runtime and the history file.
    for (int i = 0; i < 20; ++i) {
        reference.navigate();
        cold_navigation();
    }

    Millis cold{}, on_the_loop{}, curl{}, history{};
    navigator.reset_clock();
    const auto asked_before = peers.doh.asked().size();
    for (int i = 0; i < ROUNDS; ++i) {
        cold += timed(cold_navigation);
        history += timed([&] { navigator.settle(); });
        on_the_loop += navigator.navigate_on_the_loop();
        navigator.settle();
        curl += timed([&] { reference.navigate(); });
    }
    // One question from each cold navigation (two a round) and one from each reference round.
    const auto asked_cold = peers.doh.asked().size();
    if (asked_cold - asked_before != 3 * ROUNDS) fail("a cold navigation did not ask the DoH server");
    const auto cold_fetching = navigator.fetching();

    Millis hits{};
    navigator.reset_clock();
    for (int i = 0; i < ROUNDS; ++i) {
        hits += timed([&] { navigator.navigate("/"); });
        navigator.settle();
    }
    if (peers.doh.asked().size() != asked_cold) fail("a cache hit asked the DoH server");
    const auto outside_fetch = (hits - navigator.fetching()) / ROUNDS;

    const auto each = [](Millis total) { return total.count() / ROUNDS; };
    std::cout << fmt::format("cold navigate_to_domain   {:.3f} ms each ({} rounds), the page fetch {:.3f} ms of it\n",
                             each(cold), ROUNDS, each(cold_fetching))
              << fmt::format(
                     "  timed inside its task   {:.3f} ms each (without a command's two hand-offs; for information)\n",
                     each(on_the_loop))
              << fmt::format("libcurl DoH + page        {:.3f} ms each\n", each(curl))
              << fmt::format(
                     "the visit's durable write {:.3f} ms after each answer (on the stores' writer,\n"
                     "                          not part of the answer; waited for outside the timings)\n",
                     each(history))
              << fmt::format(
                     "cache hit                 {:.3f} ms each; outside the page fetch {:.3f} ms (target < 1 ms)\n",
                     each(hits), outside_fetch.count())
              << fmt::format("navigate: {:.2f} (target <= 1.2)\n", cold.count() / curl.count());
    return 0;
}
