// The asynchronous runtime: a thread pool running C++20 coroutines (Boost.Asio).
#pragma once

#include <algorithm>
#include <exception>
#include <future>
#include <thread>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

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

    // Blocks a plain thread (never a runtime worker) until the task has finished.
    template <class T>
    T block_on(Task<T> task) {
        return boost::asio::co_spawn(executor(), std::move(task), boost::asio::use_future).get();
    }

    // Stops accepting work, cancels what is pending and joins the workers.
    void shutdown();

private:
    boost::asio::thread_pool pool_;
};

// The process-wide runtime, created on first use.
Runtime& runtime();

}  // namespace nerim::net
