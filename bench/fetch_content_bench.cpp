// The content fetch of a web page against a plain blocking curl loop making the same GETs.
//
//   bench_fetch_content port           prints a free loopback port for nginx
//   bench_fetch_content page <dir>     writes the 50 KiB HTML page as <dir>/page.html
//   bench_fetch_content run <url>      1,000 fetches each way, 5 rounds; prints the medians and
//                                      the ratio
//
// Each fetch_content call builds its own client, as navigation does (its connection comes from
// the process's pool); the curl loop is the plainest client there is: one easy handle, its
// connection kept alive. Both read the page alike (charset decoding, title and icon), with the
// program's own functions: the loop's share of that is printed beside it.
#include <curl/curl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "content/fetch.hpp"
#include "content/page_html.hpp"
#include "net/charset.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;
constexpr int ROUNDS = 1000;
constexpr int ROUNDS_OF_EACH = 5;
constexpr std::size_t PAGE_BYTES = 50 * 1024;

std::string page() {
    std::string html =
        "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Benchmark page</title>\n"
        "<link rel=\"icon\" href=\"./favicon.png\"></head>\n<body>\n";
    for (int i = 0; html.size() < PAGE_BYTES - 64; ++i)
        html += fmt::format("<p id=\"p{}\">Paragraph {} of a page that is about fifty kibibytes long.</p>\n", i, i);
    html += "</body></html>\n";
    html.resize(PAGE_BYTES, '\n');
    return html;
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

struct Timed {
    Millis total{};
    Millis reading{};  // of it, reading the page
};

// The page read as fetch_content reads a page loaded by its address.
void read_page(const std::string& body, const std::string& url) {
    const auto text = nerim::net::charset::decode(nerim::net::as_bytes(body), "text/html");
    const auto base = url.substr(0, url.rfind('/') + 1);
    if (nerim::content::extract_title(text) != "Benchmark page" || !nerim::content::extract_favicon(text, base)) {
        std::cerr << "curl loop: no title or icon\n";
        std::exit(1);
    }
}

Timed curl_loop(const std::string& url) {
    CURL* easy = curl_easy_init();
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Plexaro/0.1");
    Timed timed;
    const auto began = Clock::now();
    for (int i = 0; i < ROUNDS; ++i) {
        body.clear();
        if (curl_easy_perform(easy) != CURLE_OK || body.size() != PAGE_BYTES) {
            std::cerr << "curl loop: bad answer\n";
            std::exit(1);
        }
        const auto fetched = Clock::now();
        read_page(body, url);
        timed.reading += Clock::now() - fetched;
    }
    timed.total = Clock::now() - began;
    curl_easy_cleanup(easy);
    return timed;
}

void check(const nerim::content::NavigateOutcome& result) {
    if (!result || result->title != "Benchmark page") {
        std::cerr << "fetch_content: " << (result ? "no title" : result.error()) << "\n";
        std::exit(1);
    }
}

// The fetches awaited one after another by a coroutine on the runtime, as navigation awaits its
// fetch: the figure.
Millis fetch_content_loop(const std::string& url) {
    return nerim::net::runtime().block_on([&]() -> nerim::net::Task<Millis> {
        const auto began = Clock::now();
        const nerim::resolver::ContentTarget target = nerim::resolver::Http{url};
        for (int i = 0; i < ROUNDS; ++i) {
            auto fetch = nerim::content::fetch_content(target, "/");
            const auto result = co_await std::move(fetch);
            check(result);
        }
        co_return Millis(Clock::now() - began);
    }());
}

// Each fetch started from a plain thread and waited for there (one hop onto the runtime and one
// back per fetch, which a navigation pays once, as a command): for information.
Millis blocking_fetch_loop(const std::string& url) {
    const auto began = Clock::now();
    for (int i = 0; i < ROUNDS; ++i)
        check(nerim::net::runtime().block_on(nerim::content::fetch_content(nerim::resolver::Http{url}, "/")));
    return Clock::now() - began;
}

Millis median(std::vector<Millis> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "port") {
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
        std::cout << acceptor.local_endpoint().port() << "\n";
        return 0;
    }
    if (mode == "page" && argc == 3) {
        std::ofstream(std::string(argv[2]) + "/page.html", std::ios::binary) << page();
        return 0;
    }
    if (mode != "run" || argc != 3) {
        std::cerr << "usage: bench_fetch_content port | page <dir> | run <url>\n";
        return 2;
    }
    const std::string url = argv[2];
    curl_global_init(CURL_GLOBAL_DEFAULT);
    curl_loop(url);  // warm-up of nginx, the page cache and the runtime
    fetch_content_loop(url);
    std::vector<Millis> ours, blocking;
    std::vector<Timed> reference;
    for (int round = 0; round < ROUNDS_OF_EACH; ++round) {
        ours.push_back(fetch_content_loop(url));
        blocking.push_back(blocking_fetch_loop(url));
        reference.push_back(curl_loop(url));
    }
    std::ranges::sort(reference, {}, &Timed::total);
    const Timed curl = reference[reference.size() / 2];
    const Millis our_time = median(ours), blocking_time = median(blocking), curl_time = curl.total;
    auto each = [](Millis total) { return total.count() / ROUNDS; };
    std::cout << fmt::format("{} fetches each way, medians of {} rounds:\n", ROUNDS, ROUNDS_OF_EACH)
              << fmt::format("fetch_content, awaited on the runtime  {:.3f} ms each\n", each(our_time))
              << fmt::format("fetch_content, each from a plain thread {:.3f} ms each (for information)\n",
                             each(blocking_time))
              << fmt::format(
                     "curl loop                               {:.3f} ms each, of it reading the page {:.3f} ms\n",
                     each(curl_time), each(curl.reading))
              << fmt::format("fetch_content: {:.2f} (target <= 1.2)\n", our_time / curl_time);
    return 0;
}
