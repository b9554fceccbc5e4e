// Internal to the HTTP client: one curl multi handle driven by an Asio strand, and the state
// of one transfer. Nothing outside net/http_*.cpp includes this.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <curl/curl.h>

#include "net/http_client.hpp"

namespace nerim::net::http_detail {

using WaitHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

// What a waiting coroutine waits for.
enum class Milestone { FinalHeaders, Done };

// One request in flight. Every field is touched on the engine's strand only, except that the
// owner reads the response fields after a wait has told it they are final.
struct Transfer {
    Transfer(std::shared_ptr<Engine> engine, CURL* easy);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    std::shared_ptr<Engine> engine;
    CURL* easy;
    curl_slist* header_list = nullptr;
    std::string post_body;
    std::size_t max_body_bytes = 0;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    bool follows_redirects = false;

    // The response being received (a redirect's or an interim one's until the final one).
    Headers incoming;
    // The final response, set once.
    bool headers_final = false;
    int status = 0;
    Headers headers;
    std::string final_url;
    std::string body;
    bool body_too_large = false;

    bool done = false;
    bool aborted = false;
    // done, readable from any thread: a response whose transfer has ended needs no clean-up.
    std::atomic<bool> ended{false};
    CURLcode result = CURLE_OK;

    std::optional<WaitHandler> waiter;
    boost::asio::any_io_executor waiter_executor;
    Milestone waiting_for = Milestone::Done;
    std::uint64_t waiter_id = 0;
    std::uint64_t cancelled_id = 0;
    std::atomic<std::uint64_t> next_wait_id{1};

    bool reached(Milestone m) const { return done || (m == Milestone::FinalHeaders && headers_final); }
    // Records the final response when the transfer ends without a body having started.
    void finish(CURLcode code);
    // The failure of a finished transfer, phrased for users.
    HttpError error() const;
};

// The URL with any user:password@ removed, fit for texts users see and logs.
std::string without_user_info(const std::string& url);

// The easy handle every request of a client is copied from, its options applied once.
CURL* make_template(const HttpClientOptions& options);

class Engine : public std::enable_shared_from_this<Engine> {
public:
    Engine(HttpClientOptions options, boost::asio::any_io_executor executor);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    const HttpClientOptions& options() const { return options_; }

    // A transfer for the request with the client's options applied, not yet started.
    std::expected<std::shared_ptr<Transfer>, HttpError> prepare(HttpRequest request);

    // Starts the transfer (when not yet started) and waits for the milestone. A cancelled wait
    // removes the transfer and completes with operation_aborted.
    Task<void> wait(std::shared_ptr<Transfer> transfer, Milestone milestone);

    // Ends the transfer if it is still running; its connection is closed.
    void abandon(std::shared_ptr<Transfer> transfer);

private:
    struct Watch;

    static curl_socket_t on_open(void* engine, curlsocktype purpose, curl_sockaddr* address);
    static int on_close(void* engine, curl_socket_t socket);
    static int on_socket(CURL* easy, curl_socket_t socket, int what, void* engine, void* watch);
    static int on_timer(CURLM* multi, long timeout_ms, void* engine);

    void start_waiting(std::shared_ptr<Transfer> transfer, Milestone milestone, std::uint64_t id,
                       WaitHandler handler);
    void cancel_wait(const std::shared_ptr<Transfer>& transfer, std::uint64_t id);
    void remove(const std::shared_ptr<Transfer>& transfer);
    void wake(Transfer& transfer, boost::system::error_code ec = {});

    std::shared_ptr<Watch> adopt(curl_socket_t socket, bool persistent);
    void drop(std::shared_ptr<Watch> watch);
    void arm(const std::shared_ptr<Watch>& watch);
    void queue_wait(const std::shared_ptr<Watch>& watch, int direction);
    void probe(const std::shared_ptr<Watch>& watch, int directions);
    void on_ready(const std::shared_ptr<Watch>& watch, int events, bool kicked);
    void act(curl_socket_t socket, int events);
    void collect_finished();

    HttpClientOptions options_;
    boost::asio::strand<boost::asio::any_io_executor> strand_;
    boost::asio::steady_timer timer_;
    bool timer_armed_ = false;
    std::mutex template_mutex_;
    CURL* template_ = nullptr;
    CURLM* multi_ = nullptr;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> running_;
    std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
};

}  // namespace nerim::net::http_detail
