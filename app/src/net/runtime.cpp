/*
 * Starts the event loop's thread and the worker pool, logs what a spawned task throws, and stops
 * and joins both on shutdown.
 */
#include "net/runtime.hpp"

#include "log/log.hpp"

namespace nerim::net {
namespace {

constexpr auto LOG_TARGET = "nerim::net::runtime";

}  // namespace

// The work guard is made before the thread starts: without it run() would return at once for lack
// of work.
Runtime::Runtime(unsigned workers) : work_(io_.get_executor()), workers_(workers), thread_([this] { io_.run(); }) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(Task<void> task) {
    boost::asio::co_spawn(executor(), std::move(task), [](std::exception_ptr e) {
        if (!e) return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            log::error(LOG_TARGET, "runtime: task failed: {}", ex.what());
        } catch (...) {
            log::error(LOG_TARGET, "runtime: task failed");
        }
    });
}

void Runtime::shutdown() {
    if (on_io_thread()) throw std::logic_error("shutdown called on the runtime's I/O thread");
    work_.reset();
    io_.stop();
    // The check lets the destructor call this again after an explicit shutdown.
    if (thread_.joinable()) thread_.join();
    workers_.stop();
    workers_.join();
}

Runtime& runtime() {
    static Runtime instance;
    return instance;
}

}  // namespace nerim::net
