// Drives the process's curl multi handle on the runtime's I/O loop: curl tells us which sockets
// to watch and when to call it back; the loop's reactor does the watching and one of its timers
// the calling back. Everything here runs on the I/O thread, so nothing is locked.
#include "net/http_engine.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nerim::net::http_detail {

namespace asio = boost::asio;
using boost::system::error_code;

// Asio's reactor reports readiness on edges: a socket that was already readable or writable
// when we start waiting would not wake us. So after queueing a wait we also poll the socket
// once and "kick" curl ourselves when it is ready; a bounded run of kicks keeps a socket that
// curl leaves untouched from spinning.
constexpr int MAX_KICKS_IN_A_ROW = 16;

// How many rounds of "call me at once" and kicks one turn of the loop works through; the rest
// waits for the loop's next turn, so other tasks are not held up.
constexpr int MAX_INLINE_ROUNDS = 32;

// How many body bytes one turn of the loop takes in before the rest waits for the next turn. A
// body arriving fast keeps curl asking to be called at once (it reads at most about 1.6 MB a
// call); taken in a single turn, a 60 MB page would hold up every other task for as long as it
// takes to copy it.
constexpr std::size_t MAX_BODY_BYTES_A_TURN = std::size_t{1} << 20;

struct Engine::Watch {
    Watch(const asio::any_io_executor& io, curl_socket_t s) : descriptor(io, s), socket(s) {}
    asio::posix::stream_descriptor descriptor;
    curl_socket_t socket = CURL_SOCKET_BAD;
    int wanted = 0;
    bool reading = false;
    bool writing = false;
    bool persistent = false;  // opened through us: watched until curl closes it
    bool write_registered = false;
    bool kick_queued = false;
    int kicks = 0;
    bool gone = false;
};

namespace {
std::atomic<std::chrono::seconds::rep> idle_limit_seconds{IDLE_CONNECTION_LIMIT.count()};
}  // namespace

std::chrono::seconds idle_connection_limit() { return std::chrono::seconds(idle_limit_seconds.load()); }

void set_idle_connection_limit(std::chrono::seconds limit) { idle_limit_seconds.store(limit.count()); }

Engine& Engine::instance() {
    // The engine outlives every static, the runtime included; it is stopped after the runtime's
    // loop and before the runtime goes: the runtime is made first, so the stopper made after it
    // is destroyed before it.
    static Engine* engine = [] {
        runtime();
        auto* made = new Engine();
        static struct Stopper {
            Engine* engine;
            ~Stopper() {
                runtime().shutdown();
                engine->stop();
            }
        } stopper{made};
        return made;
    }();
    return *engine;
}

Engine::Engine() : io_(runtime().executor()), timer_(io_), idle_sweep_(io_) {
    global_init();
    make_multi();
}

void Engine::make_multi() {
    multi_ = curl_multi_init();
    if (!multi_) throw std::bad_alloc();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, MAX_POOLED_CONNECTIONS);
}

// Transfers still running stay as they are: the process is ending, and a task that waits for one
// is torn down with the runtime.
void Engine::stop() { stopped_.store(true); }

// --- waiting -----------------------------------------------------------------------------

Task<void> Engine::wait(std::shared_ptr<Transfer> transfer, Milestone milestone) {
    auto initiate = [this, transfer](auto handler, Milestone m) {
        const std::uint64_t id = transfer->next_wait_id++;
        asio::any_io_executor executor = asio::get_associated_executor(handler, transfer->fallback_executor);
        // Erase the type first: the erased handler takes over the handler's cancellation slot.
        WaitHandler erased(std::move(handler));
        // The awaiting task runs on this thread, so a cancellation comes here too. It may come
        // after the wait has completed (a later wait then holds the transfer): the id tells.
        if (auto slot = asio::get_associated_cancellation_slot(erased); slot.is_connected()) {
            slot.assign([this, weak_transfer = std::weak_ptr(transfer), id](asio::cancellation_type) {
                if (auto t = weak_transfer.lock()) cancel_wait(t, id);
            });
        }
        start_waiting(transfer, m, id, std::move(erased), std::move(executor));
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code)>(initiate, asio::use_awaitable,
                                                                                    milestone);
}

void Engine::start_waiting(const std::shared_ptr<Transfer>& transfer, Milestone milestone, std::uint64_t id,
                           WaitHandler handler, asio::any_io_executor executor) {
    transfer->waiter = std::move(handler);
    transfer->waiter_executor = std::move(executor);
    transfer->waiting_for = milestone;
    transfer->waiter_id = id;
    if (transfer->reached(milestone)) {
        wake(*transfer);
        return;
    }
    if (!transfer->started) start(transfer);
}

void Engine::start(const std::shared_ptr<Transfer>& transfer) {
    transfer->started = true;
    curl_easy_setopt(transfer->easy, CURLOPT_OPENSOCKETFUNCTION, &Engine::on_open);
    curl_easy_setopt(transfer->easy, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(transfer->easy, CURLOPT_CLOSESOCKETFUNCTION, &Engine::on_close);
    curl_easy_setopt(transfer->easy, CURLOPT_CLOSESOCKETDATA, this);
    running_.emplace(transfer->easy, transfer);
    if (curl_multi_add_handle(multi_, transfer->easy) != CURLM_OK) {
        running_.erase(transfer->easy);
        transfer->finish(CURLE_FAILED_INIT);
        wake(*transfer);
        return;
    }
    // curl asks for a call at once to start the transfer: made now, so the request is on the
    // wire before the loop turns.
    begin_turn();
    act(CURL_SOCKET_TIMEOUT, 0);
    wake_running();
}

void Engine::cancel_wait(const std::shared_ptr<Transfer>& transfer, std::uint64_t id) {
    if (transfer->waiter && transfer->waiter_id == id) remove(transfer);
}

void Engine::abandon(std::shared_ptr<Transfer> transfer) {
    if (transfer->ended.load(std::memory_order_acquire) || stopped_.load()) return;
    if (!runtime().on_io_thread()) {
        asio::post(io_, [this, transfer = std::move(transfer)] { end(transfer); });
        return;
    }
    end(transfer);
}

void Engine::end(const std::shared_ptr<Transfer>& transfer) {
    if (running_.contains(transfer->easy)) remove(transfer);
}

void Engine::remove(const std::shared_ptr<Transfer>& transfer) {
    // Removing a transfer that has not finished makes curl close its connection (or reset its
    // HTTP/2 stream), so the peer learns at once that nobody is listening any more, and a
    // half-read answer never goes back to the pool.
    if (running_.erase(transfer->easy) > 0) curl_multi_remove_handle(multi_, transfer->easy);
    transfer->done = true;
    transfer->ended.store(true, std::memory_order_release);
    wake(*transfer, asio::error::operation_aborted);
    if (running_.empty()) became_idle();
}

// The completion is posted to the awaiting task's executor, never run here: resumed at once, the
// task could start its next request while curl is still being driven.
void Engine::wake(Transfer& transfer, error_code ec) {
    if (!transfer.waiter) return;
    if (!ec && !transfer.reached(transfer.waiting_for)) return;
    asio::post(std::move(transfer.waiter_executor),
               [handler = std::move(*transfer.waiter), ec]() mutable { std::move(handler)(ec); });
    transfer.waiter.reset();
}

void Engine::collect_finished() {
    int left = 0;
    bool finished_any = false;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto found = running_.find(message->easy_handle);
        if (found == running_.end()) continue;
        auto transfer = found->second;
        const CURLcode code = message->data.result;
        running_.erase(found);
        curl_multi_remove_handle(multi_, transfer->easy);
        transfer->finish(code);
        wake(*transfer);
        finished_any = true;
    }
    if (finished_any && running_.empty()) became_idle();
}

// Final headers or body bytes may have arrived for transfers that are still running. Called once
// whatever was ready has been read: a short answer is then usually whole, so its reader takes
// the body at once instead of waiting (and being woken) a second time.
void Engine::wake_running() {
    for (auto& [easy, transfer] : running_) {
        if (transfer->waiter && transfer->waiting_for != Milestone::Done) wake(*transfer);
    }
}

// Calls curl, then does what curl asked to be done at once (a call without delay, sockets that
// were ready before their waits), so none of it waits for another turn of the loop.
void Engine::act(curl_socket_t socket, int events) {
    run_curl(socket, events);
    settle();
}

void Engine::begin_turn() { turn_began_at_ = body_bytes_taken(); }

// What is left after the turn's rounds or body bytes are spent is done by a timer due at once,
// which runs after the tasks already waiting for the loop; sockets found ready stay queued for it.
void Engine::settle() {
    for (int round = 0; due_now_ || !kicks_.empty(); ++round) {
        if (round == MAX_INLINE_ROUNDS || body_bytes_taken() - turn_began_at_ > MAX_BODY_BYTES_A_TURN) {
            due_now_ = false;
            arm_timer(0);
            return;
        }
        if (due_now_) {
            due_now_ = false;
            run_curl(CURL_SOCKET_TIMEOUT, 0);
        }
        auto kicks = std::move(kicks_);
        kicks_.clear();
        for (auto& [watch, ready] : kicks) {
            watch->kick_queued = false;
            if (!watch->gone) on_ready(watch, ready, true);
        }
    }
}

void Engine::run_curl(curl_socket_t socket, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, socket, events, &running);
    collect_finished();
}

// --- sockets -----------------------------------------------------------------------------
//
// Sockets curl opens through us stay registered with the reactor until curl closes them, so a
// pooled connection is not registered anew for every request. Other sockets curl asks us to
// watch (the name resolver's wake-up pipe) are watched only while it asks.

curl_socket_t Engine::on_open(void* engine_ptr, curlsocktype, curl_sockaddr* address) {
    auto* engine = static_cast<Engine*>(engine_ptr);
    const int socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket < 0) return CURL_SOCKET_BAD;
    engine->adopt(socket, true);
    return socket;
}

int Engine::on_close(void* engine_ptr, curl_socket_t socket) {
    auto* engine = static_cast<Engine*>(engine_ptr);
    if (auto found = engine->watches_.find(socket); found != engine->watches_.end()) engine->drop(found->second);
    return ::close(socket);
}

int Engine::on_socket(CURL*, curl_socket_t socket, int what, void* engine_ptr, void*) {
    auto* engine = static_cast<Engine*>(engine_ptr);
    auto found = engine->watches_.find(socket);
    if (what == CURL_POLL_REMOVE) {
        if (found == engine->watches_.end()) return 0;
        if (found->second->persistent) {
            found->second->wanted = 0;
        } else {
            engine->drop(found->second);
        }
        return 0;
    }
    auto watch = found != engine->watches_.end() ? found->second : engine->adopt(socket, false);
    // Once a socket has waited for writing, the reactor keeps watching it for writing and, being
    // edge-triggered, reports it writable at every re-armed read wait: a wasted turn of the loop
    // per response. A fresh registration of a socket curl now only reads from avoids that.
    if (!(what & CURL_POLL_OUT) && watch->write_registered) watch = engine->adopt(socket, watch->persistent);
    watch->wanted = what;
    engine->arm(watch);
    return 0;
}

std::shared_ptr<Engine::Watch> Engine::adopt(curl_socket_t socket, bool persistent) {
    if (auto stale = watches_.find(socket); stale != watches_.end()) drop(stale->second);
    auto watch = std::make_shared<Watch>(io_, socket);
    watch->persistent = persistent;
    watches_.emplace(socket, watch);
    return watch;
}

void Engine::drop(const std::shared_ptr<Watch>& watch) {
    watch->gone = true;
    watch->wanted = 0;
    watch->descriptor.release();  // cancels the pending waits; the socket stays curl's to close
    if (auto found = watches_.find(watch->socket); found != watches_.end() && found->second == watch) {
        watches_.erase(found);
    }
}

void Engine::queue_wait(const std::shared_ptr<Watch>& watch, int direction) {
    const bool read = direction == CURL_CSELECT_IN;
    (read ? watch->reading : watch->writing) = true;
    if (!read) watch->write_registered = true;
    watch->descriptor.async_wait(
        read ? asio::posix::descriptor_base::wait_read : asio::posix::descriptor_base::wait_write,
        [this, watch, read, direction](error_code ec) {
            (read ? watch->reading : watch->writing) = false;
            if (ec || watch->gone) return;
            begin_turn();
            on_ready(watch, direction, false);
            // What the fresh waits' probe found ready is read now, not at some later call.
            settle();
            wake_running();
        });
}

// Queues the waits curl asks for. A new wait misses readiness that came before it (the reactor
// reports edges), so the socket is probed once for what the new waits cover.
void Engine::arm(const std::shared_ptr<Watch>& watch) {
    int fresh = 0;
    if ((watch->wanted & CURL_POLL_IN) && !watch->reading) {
        queue_wait(watch, CURL_CSELECT_IN);
        fresh |= CURL_CSELECT_IN;
    }
    if ((watch->wanted & CURL_POLL_OUT) && !watch->writing) {
        queue_wait(watch, CURL_CSELECT_OUT);
        fresh |= CURL_CSELECT_OUT;
    }
    if (fresh) probe(watch, fresh);
}

void Engine::probe(const std::shared_ptr<Watch>& watch, int directions) {
    if (watch->kick_queued || watch->kicks >= MAX_KICKS_IN_A_ROW) return;
    pollfd probe{watch->socket, 0, 0};
    if (directions & CURL_CSELECT_IN) probe.events |= POLLIN;
    if (directions & CURL_CSELECT_OUT) probe.events |= POLLOUT;
    if (::poll(&probe, 1, 0) <= 0) return;
    int events = 0;
    if ((directions & CURL_CSELECT_IN) && (probe.revents & (POLLIN | POLLHUP | POLLERR))) events |= CURL_CSELECT_IN;
    if ((directions & CURL_CSELECT_OUT) && (probe.revents & (POLLOUT | POLLERR))) events |= CURL_CSELECT_OUT;
    if (events == 0) return;
    watch->kick_queued = true;
    kicks_.emplace_back(watch, events);
}

void Engine::on_ready(const std::shared_ptr<Watch>& watch, int events, bool kicked) {
    watch->kicks = kicked ? watch->kicks + 1 : 0;
    if (watch->wanted == 0) return;  // a pooled connection nobody uses at the moment
    act(watch->socket, events);
    // The next waits go in after curl has read: queued before, they would report the very data
    // curl is about to read and turn the loop for nothing. What arrived meanwhile, the probe of
    // the fresh waits finds.
    if (!watch->gone) arm(watch);
    // curl may stop writing while the socket would take more, and no edge would say so.
    if (!watch->gone && (watch->wanted & CURL_POLL_OUT)) probe(watch, CURL_CSELECT_OUT);
}

// --- timers ------------------------------------------------------------------------------

// A call without delay is made once curl has returned (see act).
// curl may be called back early: it then just reports the time left. So a pending wake-up that
// comes no later than the one asked for is left alone, and a cancelled one is left to fire:
// re-arming the timer for every change costs more than an occasional spare call.
int Engine::on_timer(CURLM*, long timeout_ms, void* engine_ptr) {
    auto* engine = static_cast<Engine*>(engine_ptr);
    if (timeout_ms == 0) {
        engine->due_now_ = true;
    } else if (timeout_ms > 0) {
        engine->arm_timer(timeout_ms);
    }
    return 0;
}

void Engine::arm_timer(long timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    if (timer_armed_ && timer_.expiry() <= deadline) return;
    timer_armed_ = true;
    timer_.expires_at(deadline);
    timer_.async_wait([this](error_code ec) {
        if (ec) return;  // replaced by an earlier deadline, whose own wait is pending
        timer_armed_ = false;
        begin_turn();
        act(CURL_SOCKET_TIMEOUT, 0);
        wake_running();
    });
}

// A pool left idle is emptied once it has been idle for the limit, so a peer that keeps a
// connection open holds nothing of ours for long. (With transfers running, curl closes over-age
// idle connections itself whenever it looks for one.)
void Engine::became_idle() {
    idle_since_ = std::chrono::steady_clock::now();
    const auto due = idle_since_ + idle_connection_limit();
    if (idle_sweep_armed_ && idle_sweep_.expiry() <= due) return;
    idle_sweep_armed_ = true;
    idle_sweep_.expires_at(due);  // a sweep due later (under a longer limit) gives way to this one
    idle_sweep_.async_wait([this](error_code ec) { sweep_idle_pool(ec); });
}

void Engine::sweep_idle_pool(error_code ec) {
    if (ec) return;  // replaced by an earlier sweep
    idle_sweep_armed_ = false;
    if (!running_.empty()) return;  // a busy engine sweeps when it next goes idle
    if (std::chrono::steady_clock::now() < idle_since_ + idle_connection_limit()) {
        idle_sweep_armed_ = true;
        idle_sweep_.expires_at(idle_since_ + idle_connection_limit());
        idle_sweep_.async_wait([this](error_code again) { sweep_idle_pool(again); });
        return;
    }
    // Every pooled connection goes, each socket through on_close; DNS answers go with them.
    curl_multi_cleanup(multi_);
    make_multi();
}

}  // namespace nerim::net::http_detail
