// The asynchronous runtime: a thread pool running C++20 coroutines (Boost.Asio).
#pragma once

#include <algorithm>
#include <exception>
#include <future>
#include <stdexcept>
#include <thread>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>

namespace nerim::net {

template <class T>
using Task = boost::asio::awaitable<T>;

class Runtime {
public:
    explicit Runtime(unsigned threads = std::max(2u, std::thread::hardware_concurrency()));
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::any_io_executor executor() { return pool_.get_executor(); }

    // Starts a task; an exception escaping it is logged and dropped.
    void spawn(Task<void> task);

    // Blocks a plain thread until the task has finished and hands back its result (or throws
    // its exception). Calling it on one of the runtime's own threads would wait for work that
    // thread should be doing, so that is refused.
    template <class T>
    T block_on(Task<T> task) {
        if (pool_.get_executor().running_in_this_thread()) {
            throw std::logic_error("block_on called on a runtime thread");
        }
        std::promise<T> promise;
        auto result = promise.get_future();
        boost::asio::co_spawn(executor(), settle(std::move(task), std::move(promise)), boost::asio::detached);
        return result.get();
    }

    // Stops accepting work, cancels what is pending and joins the workers.
    void shutdown();

private:
    template <class T>
    static Task<void> settle(Task<T> task, std::promise<T> promise) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                promise.set_value();
            } else {
                promise.set_value(co_await std::move(task));
            }
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
    }

    boost::asio::thread_pool pool_;
};

// The process-wide runtime, created on first use.
Runtime& runtime();

}  // namespace nerim::net
