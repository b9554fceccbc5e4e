// The loopback gateway: an HTTP/1.1 server on 127.0.0.1 that serves IPFS content to the
// content webviews at "http://<cidv1>.ipfs.localhost:<port>/<path>", from a bounded
// in-memory cache or, on a miss, from a fresh IPFS fetch.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "content/ipfs.hpp"
#include "net/runtime.hpp"

namespace nerim::content::gateway {

struct CachedContent {
    std::string content_type;
    std::shared_ptr<const std::string> body;  // shared by the cache and every answer in flight
};

// Answers by "<cidv1>|<path>". Fed by outside content, so it is bounded: past the byte
// budget the least recently used entries go.
class GatewayCache {
public:
    static constexpr std::size_t DEFAULT_BUDGET = std::size_t{256} << 20;

    explicit GatewayCache(std::size_t budget_bytes = DEFAULT_BUDGET);

    std::optional<CachedContent> find(const std::string& key);
    void insert(std::string key, CachedContent content);
    std::size_t bytes_used() const;

private:
    using Entry = std::pair<std::string, CachedContent>;
    void evict_down_to(std::size_t budget);

    std::size_t budget_;
    std::size_t used_ = 0;
    mutable std::mutex mutex_;
    std::list<Entry> recency_;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

// The process-wide cache that the content fetch fills and the gateway serves from.
GatewayCache& gateway_cache();

std::string cache_key(std::string_view cid, std::string_view path);

using Fetch = std::function<net::Task<ipfs::FetchResult>(std::string cid, std::string path)>;
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

struct GatewayOptions {
    Fetch fetch;
    GatewayCache* cache = nullptr;  // none: the process-wide cache
    // Worker threads, and also the number of cache misses fetched at once. Requests that miss on
    // one key share one fetch, and one CID's misses take at most all but one of these slots.
    unsigned workers = 4;
    // A connection that sends nothing for this long is closed...
    std::chrono::milliseconds idle_timeout{60'000};
    // ...and one whose request head does not complete in this time (slow clients).
    std::chrono::milliseconds head_timeout{5'000};
    std::chrono::milliseconds write_timeout{30'000};
    // How to start a worker thread; std::thread's own failure (std::system_error) is survived.
    ThreadStarter start_thread = [](std::function<void()> run) { return std::thread(std::move(run)); };
};

class Gateway {
public:
    // Binds 127.0.0.1 on a port of the system's choice and starts serving.
    static std::expected<std::unique_ptr<Gateway>, std::string> start(GatewayOptions options);
    ~Gateway();
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    std::uint16_t port() const;
    unsigned running_workers() const;

    struct State;

private:
    explicit Gateway(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// Starts the process's gateway once (set-up calls it); a failed bind is logged and leaves
// the program without a gateway. Misses are fetched with `fetch`, the built-in gateways unless
// given; it lives as long as the process.
void start_gateway(Fetch fetch = {});

// The bound port of the process's gateway, none until it has bound.
std::optional<std::uint16_t> gateway_port();

// "http://<cidv1>.ipfs.localhost:<port><path>", none without a gateway or for a text that is no CID.
std::optional<std::string> gateway_url(std::string_view cid, std::string_view path);

// Stores an answer that was just fetched so the webview's first request is served at once.
void cache_gateway_content(std::string_view cid, std::string_view path, std::string content_type, std::string body);

}  // namespace nerim::content::gateway
