// Drives one curl multi handle from the Asio runtime: curl tells us which sockets to watch and
// when to call it back; Asio's reactor does the watching and its timer the calling back.
// Everything that touches the multi handle runs on one strand.
#include "net/http_engine.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nerim::net::http_detail {

namespace asio = boost::asio;
using boost::system::error_code;

// Asio's reactor reports readiness on edges: a socket that was already readable or writable
// when we start waiting would not wake us. So after queueing a wait we also poll the socket
// once and "kick" curl ourselves when it is ready; a bounded run of kicks keeps a socket that
// curl leaves untouched from spinning.
constexpr int kMaxKicksInARow = 16;

struct Engine::Watch {
    explicit Watch(asio::any_io_executor executor, curl_socket_t socket) : descriptor(executor, socket) {}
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

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl_global_init failed");
    });
}

}  // namespace

Engine::Engine(HttpClientOptions options, asio::any_io_executor executor)
    : options_(std::move(options)), strand_(asio::make_strand(executor)), timer_(strand_) {
    global_init();
    template_ = make_template(options_);
    multi_ = curl_multi_init();
    if (!template_ || !multi_) throw std::bad_alloc();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    curl_easy_setopt(template_, CURLOPT_OPENSOCKETFUNCTION, &Engine::on_open);
    curl_easy_setopt(template_, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(template_, CURLOPT_CLOSESOCKETFUNCTION, &Engine::on_close);
    curl_easy_setopt(template_, CURLOPT_CLOSESOCKETDATA, this);
}

Engine::~Engine() {
    // No handler runs now (each holds the engine), so curl may be torn down from this thread.
    // The descriptors are curl's: hand them back before curl closes them.
    while (!watches_.empty()) drop(watches_.begin()->second);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, nullptr);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, nullptr);
    curl_multi_cleanup(multi_);
    curl_easy_cleanup(template_);
}

Task<void> Engine::wait(std::shared_ptr<Transfer> transfer, Milestone milestone) {
    auto initiate = [this, transfer](auto handler, Milestone m) {
        const std::uint64_t id = transfer->next_wait_id.fetch_add(1);
        asio::any_io_executor executor = asio::get_associated_executor(handler, strand_);
        // Erase the type first: the erased handler takes over the handler's cancellation slot.
        WaitHandler erased(std::move(handler));
        auto slot = asio::get_associated_cancellation_slot(erased);
        if (slot.is_connected()) {
            // The slot may fire from any thread and after we completed: only hop to the strand
            // and let cancel_wait judge there whether this wait is still the current one.
            slot.assign([weak_engine = weak_from_this(), weak_transfer = std::weak_ptr(transfer),
                         id](asio::cancellation_type) {
                auto engine = weak_engine.lock();
                auto t = weak_transfer.lock();
                if (!engine || !t) return;
                asio::post(engine->strand_, [engine, t, id] { engine->cancel_wait(t, id); });
            });
        }
        // defer: the awaiting coroutine suspends now, so this thread is free to go on with it.
        asio::defer(strand_, [self = shared_from_this(), transfer, m, id, executor,
                             h = std::move(erased)]() mutable {
            transfer->waiter_executor = executor;
            self->start_waiting(transfer, m, id, std::move(h));
        });
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code)>(initiate, asio::use_awaitable,
                                                                                    milestone);
}

void Engine::start_waiting(std::shared_ptr<Transfer> transfer, Milestone milestone, std::uint64_t id,
                           WaitHandler handler) {
    transfer->waiter = std::move(handler);
    transfer->waiting_for = milestone;
    transfer->waiter_id = id;
    if (transfer->cancelled_id == id) {
        remove(transfer);
        return;
    }
    if (transfer->reached(milestone)) {
        wake(*transfer);
        return;
    }
    if (!running_.contains(transfer->easy) && !transfer->done) {
        running_.emplace(transfer->easy, transfer);
        if (CURLMcode code = curl_multi_add_handle(multi_, transfer->easy); code != CURLM_OK) {
            running_.erase(transfer->easy);
            transfer->finish(CURLE_FAILED_INIT);
            wake(*transfer);
        }
    }
}

void Engine::cancel_wait(const std::shared_ptr<Transfer>& transfer, std::uint64_t id) {
    if (transfer->waiter && transfer->waiter_id == id) {
        remove(transfer);
    } else if (id > transfer->waiter_id) {
        transfer->cancelled_id = id;  // the cancellation overtook its own wait on the way here
    }
}

void Engine::abandon(std::shared_ptr<Transfer> transfer) {
    if (transfer->ended) return;
    asio::defer(strand_, [self = shared_from_this(), transfer] {
        if (self->running_.contains(transfer->easy)) self->remove(transfer);
    });
}

void Engine::remove(const std::shared_ptr<Transfer>& transfer) {
    // Removing a transfer that has not finished makes curl close its connection (or reset its
    // HTTP/2 stream), so the peer learns at once that nobody is listening any more.
    if (running_.erase(transfer->easy) > 0) curl_multi_remove_handle(multi_, transfer->easy);
    transfer->aborted = true;
    transfer->done = true;
    transfer->ended = true;
    wake(*transfer, asio::error::operation_aborted);
}

void Engine::wake(Transfer& transfer, error_code ec) {
    if (!transfer.waiter) return;
    if (!ec && !transfer.reached(transfer.waiting_for)) return;
    auto handler = std::move(*transfer.waiter);
    transfer.waiter.reset();
    // defer: resume the coroutine on this thread once the engine's work at hand is done,
    // instead of waking another one.
    asio::defer(transfer.waiter_executor, [handler = std::move(handler), ec]() mutable { std::move(handler)(ec); });
}

void Engine::collect_finished() {
    int left = 0;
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
    }
    // Final headers may also have arrived for transfers that are still receiving their body.
    for (auto& [easy, transfer] : running_) {
        if (transfer->waiter && transfer->waiting_for == Milestone::FinalHeaders) wake(*transfer);
    }
}

void Engine::act(curl_socket_t socket, int events) {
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
    // edge-triggered, reports it writable at every re-armed read wait: a wasted wake-up of a pool
    // thread per response. A fresh registration of a socket curl now only reads from avoids that.
    if (!(what & CURL_POLL_OUT) && watch->write_registered) watch = engine->adopt(socket, watch->persistent);
    watch->wanted = what;
    engine->arm(watch);
    return 0;
}

std::shared_ptr<Engine::Watch> Engine::adopt(curl_socket_t socket, bool persistent) {
    if (auto stale = watches_.find(socket); stale != watches_.end()) drop(stale->second);
    auto watch = std::make_shared<Watch>(strand_, socket);
    watch->socket = socket;
    watch->persistent = persistent;
    watches_.emplace(socket, watch);
    return watch;
}

void Engine::drop(std::shared_ptr<Watch> watch) {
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
        asio::bind_executor(strand_, [weak = weak_from_this(), watch, read, direction](error_code ec) {
            (read ? watch->reading : watch->writing) = false;
            auto engine = weak.lock();
            if (ec || watch->gone || !engine) return;
            engine->on_ready(watch, direction, false);
        }));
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
    if (watch->kick_queued || watch->kicks >= kMaxKicksInARow) return;
    pollfd probe{watch->socket, 0, 0};
    if (directions & CURL_CSELECT_IN) probe.events |= POLLIN;
    if (directions & CURL_CSELECT_OUT) probe.events |= POLLOUT;
    if (::poll(&probe, 1, 0) <= 0) return;
    int events = 0;
    if ((directions & CURL_CSELECT_IN) && (probe.revents & (POLLIN | POLLHUP | POLLERR))) events |= CURL_CSELECT_IN;
    if ((directions & CURL_CSELECT_OUT) && (probe.revents & (POLLOUT | POLLERR))) events |= CURL_CSELECT_OUT;
    if (events == 0) return;
    watch->kick_queued = true;
    asio::defer(strand_, [weak = weak_from_this(), watch, events] {
        watch->kick_queued = false;
        auto engine = weak.lock();
        if (watch->gone || !engine) return;
        engine->on_ready(watch, events, true);
    });
}

void Engine::on_ready(const std::shared_ptr<Watch>& watch, int events, bool kicked) {
    watch->kicks = kicked ? watch->kicks + 1 : 0;
    if (watch->wanted == 0) return;  // a pooled connection nobody uses at the moment
    act(watch->socket, events);
    // The next waits go in after curl has read: queued before, they would report the very data
    // curl is about to read and wake a pool thread for nothing. What arrived meanwhile, the probe
    // of the fresh waits finds.
    if (!watch->gone) arm(watch);
    // curl may stop writing while the socket would take more, and no edge would say so.
    if (!watch->gone && (watch->wanted & CURL_POLL_OUT)) probe(watch, CURL_CSELECT_OUT);
}

// --- timer -------------------------------------------------------------------------------

// curl may be called back early: it then just reports the time left. So a pending wake-up that
// comes no later than the one asked for is left alone, and a cancelled one is left to fire:
// re-arming the timer for every change costs more than an occasional spare call.
int Engine::on_timer(CURLM*, long timeout_ms, void* engine_ptr) {
    auto* engine = static_cast<Engine*>(engine_ptr);
    if (timeout_ms < 0) return 0;
    if (timeout_ms == 0) {
        asio::defer(engine->strand_, [weak = engine->weak_from_this()] {
            if (auto self = weak.lock()) self->act(CURL_SOCKET_TIMEOUT, 0);
        });
        return 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    if (engine->timer_armed_ && engine->timer_.expiry() <= deadline) return 0;
    engine->timer_armed_ = true;
    engine->timer_.expires_at(deadline);
    engine->timer_.async_wait(asio::bind_executor(engine->strand_, [weak = engine->weak_from_this()](error_code ec) {
        auto self = weak.lock();
        if (ec || !self) return;  // replaced by an earlier deadline, whose own wait is pending
        self->timer_armed_ = false;
        self->act(CURL_SOCKET_TIMEOUT, 0);
    }));
    return 0;
}

}  // namespace nerim::net::http_detail
