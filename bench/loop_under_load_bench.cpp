// A fast navigation beside large ones, every peer on loopback, each navigation made as the shell
// page's command makes it (the command table's navigate_to_domain, its answer handed back to the
// main thread of a stand-in platform).
//
// (a) Latency: a name whose content is a small IPFS page is navigated to again and again, first
//     alone, then while two 60 MB pages (one text/html, one application/octet-stream) are
//     navigated to in a loop beside it. The p50 and p99 of the fast navigation, alone and
//     beside the load, are printed; the figure is the p99 beside the load. How long a task
//     handed to the I/O loop waits beside the load is printed for information. The stand-in
//     platform's main thread only takes the answers: what the real one then does with a large
//     answer (the bridge writing it out for the page) is not the back end's part.
// (b) Memory: in a process of its own, four names whose IPFS gateway streams 250 MB answers
//     without announcing their length are navigated to at once; the peak resident set of that
//     process is printed (each is refused at the page cap).
// (c) The loopback gateway: six misses for a CID whose upstream never answers, then a miss for
//     another CID whose upstream answers at once, and a cache hit; how long the last two take.
//
// The last line is the p99 of (a) beside the load.
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <ranges>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/table.hpp"
#include "content/gateway.hpp"
#include "kit/http_server.hpp"
#include "kit/temp_dir.hpp"
#include "net/cid.hpp"
#include "platform/fake.hpp"
#include "state/app_state.hpp"
#include "store/store.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;
using nerim::testkit::TcpConnection;
using nerim::testkit::TcpPeer;

constexpr std::size_t LARGE_PAGE_BYTES = 60'000'000;
constexpr std::size_t HUGE_ANSWER_BYTES = 250'000'000;
constexpr int ALONE_ROUNDS = 500;
// Beside the load, the rounds go on until this many large pages have loaded (so they see every
// step of a large navigation several times), and for at least LOADED_ROUNDS rounds...
constexpr int LOADED_ROUNDS = 1000;
constexpr int LARGE_PAGES_LOADED = 8;
// ...but a loop held up for seconds at a time would take hours: they stop after this long.
constexpr auto LOADED_TIME_LIMIT = std::chrono::seconds(120);
constexpr std::string_view TLD = "loopbench";

[[noreturn]] void fail(const std::string& why) {
    std::cerr << "loop_under_load bench: " << why << "\n";
    std::exit(1);
}

// A CID of its own for each number.
std::string cid(int n) {
    nerim::net::Cid made;
    made.codec = nerim::net::multicodec::RAW;
    made.hash = {nerim::net::multicodec::SHA2_256, nerim::net::Bytes(32, static_cast<std::uint8_t>(n))};
    return made.to_string();
}

std::string html_page(std::string_view title, std::size_t size) {
    std::string html = fmt::format("<!doctype html>\n<html><head><title>{}</title></head>\n<body>\n", title);
    for (int i = 0; html.size() < size; ++i) html += fmt::format("<p>Paragraph {} of a large page.</p>\n", i);
    html.resize(size, '\n');
    return html;
}

struct Answer {
    std::string content_type;
    std::shared_ptr<const std::string> body;
};

// A path gateway on loopback: each request of a kept-alive connection is answered by its target,
// the bytes sent from one shared copy.
TcpPeer::Script path_gateway(std::map<std::string, Answer> answers) {
    return [answers = std::move(answers)](TcpConnection& connection) {
        const int no_delay = 1;  // a small answer goes out at once, not after the client's delayed ACK
        ::setsockopt(connection.socket(), IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
        for (;;) {
            const auto head = connection.read_head(std::chrono::hours(1));
            if (head.empty()) return;
            const auto target = head.substr(4, head.find(' ', 4) - 4);
            const auto found = answers.find(target);
            if (found == answers.end()) {
                connection.send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                continue;
            }
            connection.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Length: {}\r\n\r\n",
                                        found->second.content_type, found->second.body->size()));
            connection.send(*found->second.body);
        }
    };
}

// Streams `size` bytes of HTML without announcing a length, until the client hangs up.
TcpPeer::Script stream_unannounced(std::size_t size) {
    return [size](TcpConnection& connection) {
        if (connection.read_head().empty()) return;
        connection.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n");
        static const std::string piece(1 << 20, 'x');
        for (std::size_t sent = 0; sent < size && connection.send(piece); sent += piece.size()) {
        }
        ::shutdown(connection.socket(), SHUT_WR);
    };
}

// Names under the bench's own top-level domain, each pointing at an IPFS CID.
class Names final : public nerim::resolver::NameResolver {
public:
    explicit Names(std::map<std::string, std::string> cids) : cids_(std::move(cids)) {}
    std::string_view name() const override { return "bench"; }
    bool can_resolve(std::string_view tld) const override { return tld == TLD; }
    bool owns(std::string_view tld) const override { return tld == TLD; }
    nerim::net::Task<nerim::resolver::ResolveResult> resolve(std::string name) const override {
        const auto it = cids_.find(name);
        if (it == cids_.end()) co_return std::unexpected(nerim::resolver::ResolverError::not_found(name));
        co_return nerim::resolver::Resolution{3600, nerim::resolver::Ipfs{it->second}, name, "bench"};
    }

private:
    std::map<std::string, std::string> cids_;
};

// The program's state with the names above and one IPFS path gateway (the user's own node absent).
std::unique_ptr<nerim::state::AppState> state_for(std::map<std::string, std::string> cids, std::string gateway,
                                                  nerim::content::ipfs::FetchTimeouts timeouts = {}) {
    const auto closed_local = [] {
        nerim::testkit::BlackHole scratch;  // only borrowed for a port number that is then freed
        return scratch.origin();
    }();
    nerim::content::ContentSources sources;
    sources.ipfs = nerim::content::ipfs::IpfsFetcher(
        {std::move(gateway)}, [closed_local] { return closed_local; }, timeouts);
    return nerim::state::AppState::create({std::make_shared<Names>(std::move(cids))}, std::move(sources));
}

// The shell page's side: calls made through the command table, answers taken on the main thread.
class Page {
public:
    explicit Page(std::unique_ptr<nerim::state::AppState> state) : state_(std::move(state)) {}

    // Navigates and waits on the main thread for the answer; false when it was a rejection.
    bool navigate(const std::string& domain, std::string* rejection = nullptr) {
        bool answered = false, ok = false;
        dispatch(domain, [&](bool fulfilled, nerim::commands::Value value) {
            answered = true;
            ok = fulfilled;
            if (!fulfilled && rejection) *rejection = value.dump();
        });
        if (!app_.run_main_until([&] { return answered; }, 120s)) fail("no answer for " + domain);
        return ok;
    }

    // Starts a navigation whose answer is handed to `done` on the main thread.
    void dispatch(const std::string& domain, nerim::commands::Answer done) {
        const nerim::commands::Shell shell{app_, *state_};
        nlohmann::json args{{"domain", domain}, {"path", "/"}};
        if (!nerim::commands::command_table().dispatch({"navigate_to_domain", std::move(args), std::move(done)}, shell))
            fail("navigate_to_domain is no command");
    }

    void run_main_until(const std::function<bool()>& done) { app_.run_main_until(done, 120s); }

private:
    nerim::platform::FakePlatform app_;
    std::unique_ptr<nerim::state::AppState> state_;
};

double percentile(std::vector<Millis> times, double share) {
    std::ranges::sort(times);
    const auto at = std::min(times.size() - 1, static_cast<std::size_t>(share * static_cast<double>(times.size())));
    return times[at].count();
}

double peak_resident_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024 / 1e6;
}

// Large answers are let go of on a thread of their own: what the platform does with an answer on
// its main thread (the bridge writes it out for the page) is not the back end's part.
class Reaper {
public:
    Reaper() : thread_([this] { run(); }) {}
    ~Reaper() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void take(nerim::commands::Value value) {
        {
            std::lock_guard lock(mutex_);
            values_.push_back(std::move(value));
        }
        changed_.notify_all();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || !values_.empty(); });
            auto values = std::move(values_);
            values_.clear();
            if (values.empty() && stopping_) return;
            lock.unlock();
            values.clear();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<nerim::commands::Value> values_;
    bool stopping_ = false;
    std::thread thread_;
};

// How long a task handed to the I/O loop waits before it runs, asked every millisecond from a
// thread of its own.
class LoopProbe {
public:
    LoopProbe()
        : thread_([this] {
              while (!stopping_) {
                  const auto asked = Clock::now();
                  const auto ran = nerim::net::runtime().block_on(
                      []() -> nerim::net::Task<Clock::time_point> { co_return Clock::now(); }());
                  delays_.push_back(ran - asked);
                  std::this_thread::sleep_for(1ms);
              }
          }) {}
    std::vector<Millis> stop() {
        stopping_ = true;
        thread_.join();
        return delays_;
    }

private:
    std::atomic<bool> stopping_{false};
    std::vector<Millis> delays_;
    std::thread thread_;
};

// (a)
double measure_latency() {
    const auto fast = cid(1), large_html = cid(2), large_binary = cid(3);
    const auto small = std::make_shared<const std::string>(html_page("Fast page", 2048));
    const auto big_html = std::make_shared<const std::string>(html_page("Large page", LARGE_PAGE_BYTES));
    const auto big_binary = std::make_shared<const std::string>(LARGE_PAGE_BYTES, '\x01');
    std::map<std::string, Answer> answers;
    for (const auto& [id, answer] :
         {std::pair{fast, Answer{"text/html", small}}, std::pair{large_html, Answer{"text/html", big_html}},
          std::pair{large_binary, Answer{"application/octet-stream", big_binary}}}) {
        answers.emplace(fmt::format("/ipfs/{}/", id), answer);
    }
    TcpPeer gateway(path_gateway(std::move(answers)));
    const std::vector<std::string> loads = {"large-html.loopbench", "large-binary.loopbench"};
    Page page(
        state_for({{"fast.loopbench", fast}, {loads[0], large_html}, {loads[1], large_binary}}, gateway.origin()));

    const auto navigate_fast = [&] {
        if (std::string why; !page.navigate("fast.loopbench", &why)) fail("the fast navigation failed: " + why);
    };
    for (int i = 0; i < 20; ++i) navigate_fast();
    for (const auto& name : loads)
        if (std::string why; !page.navigate(name, &why)) fail(fmt::format("{} failed: {}", name, why));

    // A navigation that fails (its fetch ran out of time while the loop was held up) counts with
    // the time it took to fail.
    int failed = 0;
    const auto timed_rounds = [&](int rounds, const std::function<bool()>& more) {
        std::vector<Millis> times;
        const auto deadline = Clock::now() + LOADED_TIME_LIMIT;
        for (int i = 0; (i < rounds || more()) && Clock::now() < deadline; ++i) {
            const auto began = Clock::now();
            if (!page.navigate("fast.loopbench")) ++failed;
            times.push_back(Clock::now() - began);
            nerim::store::app_stores().settle();
        }
        return times;
    };
    const auto alone = timed_rounds(ALONE_ROUNDS, [] { return false; });
    if (failed) fail("the fast navigation failed on its own");
    const double alone_p50 = percentile(alone, 0.5);
    std::cout << fmt::format("fast navigation alone            p50 {:.2f} ms, p99 {:.2f} ms ({} rounds)\n", alone_p50,
                             percentile(alone, 0.99), alone.size())
              << std::flush;

    // Each large navigation is started again as soon as it is answered, until the fast ones are done.
    Reaper reaper;
    bool stopping = false;
    int running = 0, loaded = 0, loads_failed = 0;
    Millis loading{};
    std::function<void(const std::string&)> load = [&](const std::string& name) {
        ++running;
        const auto began = Clock::now();
        page.dispatch(name, [&, name, began](bool ok, nerim::commands::Value value) {
            if (!ok) ++loads_failed;
            reaper.take(std::move(value));
            --running;
            ++loaded;
            loading += Clock::now() - began;
            if (!stopping) load(name);
        });
    };
    for (const auto& name : loads) load(name);
    LoopProbe probe;
    const auto beside = timed_rounds(LOADED_ROUNDS, [&] { return loaded < LARGE_PAGES_LOADED; });
    const auto loop_delays = probe.stop();
    stopping = true;
    page.run_main_until([&] { return running == 0; });

    const double beside_p50 = percentile(beside, 0.5), beside_p99 = percentile(beside, 0.99);
    std::cout << fmt::format(
                     "beside two 60 MB pages loading   p50 {:.2f} ms, p99 {:.2f} ms, slowest {:.2f} ms ({} rounds, {} "
                     "failed; {} large pages loaded, {} failed, {:.0f} ms each)\n",
                     beside_p50, beside_p99, percentile(beside, 1.0), beside.size(), failed, loaded, loads_failed,
                     loaded ? loading.count() / loaded : 0.0)
              << fmt::format(
                     "the I/O loop beside the load: a task handed to it ran after p50 {:.2f} ms, p99 {:.2f} ms, "
                     "at worst {:.2f} ms\n",
                     percentile(loop_delays, 0.5), percentile(loop_delays, 0.99), percentile(loop_delays, 1.0))
              << fmt::format("loop_under_load p50 beside the load / alone: {:.2f} (target <= 1.5)\n",
                             beside_p50 / alone_p50)
              << std::flush;
    return beside_p99;
}

// (b), run in a process of its own so that its peak is its own.
void measure_memory() {
    TcpPeer streaming(stream_unannounced(HUGE_ANSWER_BYTES));
    std::map<std::string, std::string> cids;
    for (int i = 0; i < 4; ++i) cids.emplace(fmt::format("huge{}.loopbench", i), cid(100 + i));
    // Time enough for every answer to reach the cap, however busy the machine.
    Page page(state_for(cids, streaming.origin(), {.total = std::chrono::minutes(5)}));
    const double before = peak_resident_mb();
    int answered = 0, refused = 0;
    std::string rejection;
    for (const auto& name : cids | std::views::keys) {
        page.dispatch(name, [&](bool ok, nerim::commands::Value value) {
            ++answered;
            if (!ok) {
                ++refused;
                rejection = value.value("message", value.dump());
            }
        });
    }
    page.run_main_until([&] { return answered == 4; });
    std::cout << fmt::format("four 250 MB answers at once: {} of 4 refused ({})\n", refused, rejection.substr(0, 160))
              << fmt::format("loop_under_load_rss: {:.0f} MB peak resident set ({:.0f} MB before) (target <= 400)\n",
                             peak_resident_mb(), before);
}

std::string get_through(std::uint16_t port, const std::string& host_cid, const std::string& path, long* status) {
    CURL* easy = curl_easy_init();
    std::string body;
    const auto url = fmt::format("http://127.0.0.1:{}{}", port, path);
    const auto host = fmt::format("Host: {}.ipfs.localhost:{}", host_cid, port);
    curl_slist* headers = curl_slist_append(nullptr, host.c_str());
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
            static_cast<std::string*>(out)->append(data, size * count);
            return size * count;
        });
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(easy);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return body;
}

// (c)
void measure_gateway() {
    const auto silent = *nerim::net::cid_to_v1(cid(200)), other = *nerim::net::cid_to_v1(cid(201));
    std::mutex mutex;
    std::condition_variable released_changed;
    bool released = false;
    nerim::testkit::HttpServer upstream;
    upstream.handle_prefix("/ipfs/", [&](const nerim::testkit::LoggedRequest& request) {
        if (request.path.starts_with("/ipfs/" + silent)) {
            std::unique_lock lock(mutex);
            released_changed.wait_for(lock, 120s, [&] { return released; });
        }
        return nerim::testkit::Reply{.body = "answer", .content_type = "text/plain"};
    });
    const auto closed_local = [] {
        nerim::testkit::BlackHole scratch;
        return scratch.origin();
    }();
    auto fetcher = std::make_shared<nerim::content::ipfs::IpfsFetcher>(std::vector<std::string>{upstream.origin()},
                                                                       [closed_local] { return closed_local; });
    nerim::content::gateway::GatewayCache cache;
    nerim::content::gateway::GatewayOptions options;
    options.fetch = [fetcher](std::string cid, std::string path) { return fetcher->fetch(cid, path); };
    options.cache = &cache;
    auto gateway = nerim::content::gateway::Gateway::start(std::move(options));
    if (!gateway) fail("the loopback gateway did not start: " + gateway.error());
    const auto port = (*gateway)->port();
    cache.insert(nerim::content::gateway::cache_key(other, "/cached"),
                 {"text/plain", std::make_shared<const std::string>(10, 'x')});

    std::vector<std::thread> waiting;
    for (int i = 0; i < 6; ++i) {
        waiting.emplace_back([&, i] {
            long status = 0;
            get_through(port, silent, fmt::format("/{}", i), &status);
        });
    }
    std::this_thread::sleep_for(500ms);
    const auto timed_get = [&](const std::string& path) {
        long status = 0;
        const auto began = Clock::now();
        get_through(port, other, path, &status);
        const Millis took = Clock::now() - began;
        if (status != 200) fail(fmt::format("the loopback gateway answered {} for {}", status, path));
        return took.count();
    };
    const double miss = timed_get("/miss"), hit = timed_get("/cached");
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    released_changed.notify_all();
    for (auto& thread : waiting) thread.join();
    std::cout
        << fmt::format(
               "loopback gateway beside six misses for a silent CID: a miss for another CID {:.1f} ms, a cache hit "
               "{:.1f} ms\n",
               miss, hit)
        << std::flush;
}

}  // namespace

int main() {
    nerim::testkit::TempDir data;  // the visits the navigations record go here, not into the user's history
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::cout.flush();
    // Before any thread is started: the memory measurement runs in a child process.
    const pid_t child = ::fork();
    if (child < 0) fail("fork");
    if (child == 0) {
        measure_memory();
        std::cout.flush();
        std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the memory measurement failed");

    measure_gateway();
    const double p99 = measure_latency();
    std::cout << fmt::format("loop_under_load: {:.1f} (target <= 50)\n", p99);
    return 0;
}
