// Internal to the HTTP client: the process's one network engine (one curl multi handle driven by
// the runtime's I/O loop) and the state of one transfer. Nothing outside net/http_*.cpp includes
// this.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <curl/curl.h>

#include "net/http_client.hpp"

namespace nerim::net::http_detail {

// The pool is bounded: past this many open connections curl closes the oldest idle one.
inline constexpr long MAX_POOLED_CONNECTIONS = 32;

// An idle pooled connection is not reused after this long; curl closes such connections when it
// next looks for one, and the engine empties a pool that has been idle this long by itself.
inline constexpr std::chrono::seconds IDLE_CONNECTION_LIMIT{60};

// The idle limit in force: IDLE_CONNECTION_LIMIT, unless a test has set a shorter one (it holds
// for requests made after the change).
std::chrono::seconds idle_connection_limit();
void set_idle_connection_limit(std::chrono::seconds limit);

// How long a host name's addresses are kept before they are looked up again.
inline constexpr std::chrono::seconds DNS_CACHE_LIFETIME{60};

using WaitHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

// What a waiting coroutine waits for: the final headers, body bytes not handed over yet (or
// the end), or the end of the transfer.
enum class Milestone { FinalHeaders, BodyData, Done };

// One request in flight. Its fields are written on the I/O thread only. An owner elsewhere reads
// only the final response's fields, which never change once set, and `ended`.
struct Transfer {
    explicit Transfer(CURL* easy);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* easy;
    curl_slist* header_list = nullptr;
    std::string post_body;
    std::size_t max_body_bytes = 0;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    bool follows_redirects = false;
    // Where the completion goes when the awaiting handler names no executor of its own.
    boost::asio::any_io_executor fallback_executor;

    // The response being received (a redirect's or an interim one's until the final one).
    Headers incoming;
    // The final response, set once.
    bool headers_final = false;
    int status = 0;
    Headers headers;
    std::string final_url;
    std::string body;
    // Every body byte received, handed over by read_some or not: what max_body_bytes bounds.
    std::size_t body_received = 0;
    bool body_too_large = false;

    bool started = false;
    bool done = false;
    // done, readable on any thread (release/acquire): a finished transfer is dropped at once.
    std::atomic<bool> ended{false};
    CURLcode result = CURLE_OK;

    std::optional<WaitHandler> waiter;
    boost::asio::any_io_executor waiter_executor;
    Milestone waiting_for = Milestone::Done;
    std::uint64_t waiter_id = 0;
    std::uint64_t next_wait_id = 1;

    bool reached(Milestone m) const {
        return done || (m == Milestone::FinalHeaders && headers_final) || (m == Milestone::BodyData && !body.empty());
    }
    // Records the final response when the transfer ends without a body having started.
    void finish(CURLcode code);
    // The failure of a finished transfer, phrased for users.
    HttpError error() const;
};

// curl's process-wide set-up, made once before the first handle.
void global_init();

// How many body bytes curl has handed over on this thread so far; the engine counts what one
// turn of its loop takes in.
std::size_t body_bytes_taken();

// The URL with any user:password@ removed, fit for texts users see and logs.
std::string without_user_info(const std::string& url);

// A fresh easy handle with the client's settings, the request and what every request shares
// (TLS sessions, the pool's bounds); the engine adds its socket callbacks when it starts it.
// Fails only for a header that would smuggle another line.
std::expected<std::shared_ptr<Transfer>, HttpError> make_transfer(const HttpClientOptions& options,
                                                                  HttpRequest request);

// The engine every client of the process shares: one curl multi handle, so one connection pool,
// one DNS cache, one TLS session cache and HTTP/2 multiplexing across clients. curl keeps apart
// what must stay apart: a pooled connection is reused only by a request with the same proxy,
// the same trust (CA file, verification) and the same TLS settings.
//
// It lives on the runtime's I/O thread, and so does every call into it but `abandon`: curl's
// sockets are watched by the I/O loop, curl's timer is one of the loop's timers, a request is
// started by the task that sends it, and a finished transfer resumes the task awaiting it, all
// on that one thread. No lock, and no thread is woken between a request and its answer.
class Engine {
public:
    // The process's engine, made on first use on the I/O thread. It is stopped when the process
    // ends, once the runtime's loop has stopped and before the runtime goes: tasks torn down with
    // the runtime may still drop their responses.
    static Engine& instance();

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Starts the transfer (when not yet started) and waits for the milestone. A cancelled wait
    // removes the transfer and completes with operation_aborted.
    Task<void> wait(std::shared_ptr<Transfer> transfer, Milestone milestone);

    // Ends the transfer if it is still running; its connection is closed. Called on another
    // thread, it hands the transfer to the I/O thread to be ended there.
    void abandon(std::shared_ptr<Transfer> transfer);

private:
    struct Watch;

    Engine();
    void stop();

    static curl_socket_t on_open(void* engine, curlsocktype purpose, curl_sockaddr* address);
    static int on_close(void* engine, curl_socket_t socket);
    static int on_socket(CURL* easy, curl_socket_t socket, int what, void* engine, void* watch);
    static int on_timer(CURLM* multi, long timeout_ms, void* engine);

    void make_multi();
    void start_waiting(const std::shared_ptr<Transfer>& transfer, Milestone milestone, std::uint64_t id,
                       WaitHandler handler, boost::asio::any_io_executor executor);
    void start(const std::shared_ptr<Transfer>& transfer);
    void cancel_wait(const std::shared_ptr<Transfer>& transfer, std::uint64_t id);
    void end(const std::shared_ptr<Transfer>& transfer);
    void remove(const std::shared_ptr<Transfer>& transfer);
    void wake(Transfer& transfer, boost::system::error_code ec = {});

    std::shared_ptr<Watch> adopt(curl_socket_t socket, bool persistent);
    void drop(const std::shared_ptr<Watch>& watch);
    void arm(const std::shared_ptr<Watch>& watch);
    void queue_wait(const std::shared_ptr<Watch>& watch, int direction);
    void probe(const std::shared_ptr<Watch>& watch, int directions);
    void on_ready(const std::shared_ptr<Watch>& watch, int events, bool kicked);
    void begin_turn();
    void act(curl_socket_t socket, int events);
    void settle();
    void run_curl(curl_socket_t socket, int events);
    void collect_finished();
    void wake_running();
    void arm_timer(long timeout_ms);
    void became_idle();
    void sweep_idle_pool(boost::system::error_code ec);

    // Set once the runtime's loop has stopped for good; nothing is handed to it any more.
    std::atomic<bool> stopped_{false};
    boost::asio::any_io_executor io_;
    CURLM* multi_ = nullptr;
    boost::asio::steady_timer timer_;
    bool timer_armed_ = false;
    // curl asked to be called at once; done once curl has returned.
    bool due_now_ = false;
    // Sockets found ready when their waits were queued, handled once curl has returned.
    std::vector<std::pair<std::shared_ptr<Watch>, int>> kicks_;
    // body_bytes_taken() when the loop's current turn began.
    std::size_t turn_began_at_ = 0;
    boost::asio::steady_timer idle_sweep_;
    bool idle_sweep_armed_ = false;
    std::chrono::steady_clock::time_point idle_since_;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> running_;
    std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
};

}  // namespace nerim::net::http_detail
