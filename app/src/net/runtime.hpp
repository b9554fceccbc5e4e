// The asynchronous runtime: C++20 coroutines on Boost.Asio, and which thread runs what.
//
// - One I/O thread runs one event loop, and on it everything that waits on the network: the
//   HTTP engine (curl's sockets are watched by this loop and its timer is one of the loop's),
//   the Handshake UDP/TCP exchanges, and every task that awaits them — resolvers, fetches (the
//   loopback gateway's misses included), agent calls, the shell page's asynchronous commands. A
//   socket that becomes ready resumes the task waiting on it on this same thread: a request and
//   its answer never change threads. A hand-off between threads costs a wake-up of the other
//   thread (a futex, and a scheduler slice on a busy desktop) for every completion, and costs
//   more the more cores a machine has.
// - Being one thread, the loop needs no strands: tasks never run at the same time, so state
//   they share needs no lock and a cancellation never races the completion it cancels. Tasks
//   that share state must therefore never be run on an executor of several threads.
// - Work on the loop must be short, and nothing whose cost grows with the size of a body or an
//   answer runs there: the loop only takes a body in as it arrives, one piece at a time, into a
//   buffer sized once from the announced length (else doubling, never past the body's cap, which
//   holds while the body arrives). Whatever reads, decodes, searches, copies or writes out a
//   whole body — decoding a page, the listing check, parsing a large answer, writing a command's
//   answer out for the page — goes to a small pool of worker threads (`offload_when_large` past
//   LARGE_INPUT_BYTES), and the task comes back to the loop once with the result; bodies move
//   between the threads, they are not copied.
// - The loopback gateway runs loops of its own, one per gateway thread: they read requests and
//   write answers from bytes they share with the gateway's cache, and hand every miss's fetch to
//   the I/O thread. They decode and copy no body either.
// - Other threads only hand work in and take results out: the UI thread spawns a command's task
//   and gets its answer posted back to the main loop; a plain thread (a test, a benchmark) may
//   block on a task. The loop's own thread must never block on a task it would have to run.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nerim::net {

template <class T>
using Task = boost::asio::awaitable<T>;

// Outside input larger than this is decoded or parsed on the worker pool (`offload_when_large`):
// parsing 64 KiB of JSON, or decoding a 64 KiB page from a single-byte charset, takes about half
// a millisecond, and the time grows with the size.
inline constexpr std::size_t LARGE_INPUT_BYTES = 64 * 1024;

class Runtime {
public:
    // Starts the I/O thread and `workers` worker threads.
    explicit Runtime(unsigned workers = 2);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The I/O thread's loop.
    boost::asio::any_io_executor executor() { return io_.get_executor(); }

    // True on the I/O thread (in any handler of its loop, a strand's included).
    bool on_io_thread() { return io_.get_executor().running_in_this_thread(); }

    // Starts a task on the I/O thread; an exception escaping it is logged and dropped.
    void spawn(Task<void> task);

    // Runs the task on the I/O thread; the awaiting task resumes on its own executor, and
    // cancelling it cancels the task on the I/O thread.
    template <class T>
    Task<T> on_io(Task<T> task) {
        return run_on(executor(), std::move(task));
    }

    // Blocks a plain thread until the task has finished on the I/O thread and hands back its
    // result (or throws its exception). On the I/O thread it would wait for work only that thread
    // can do, so there it is refused.
    template <class T>
    T block_on(Task<T> task) {
        if (on_io_thread()) throw std::logic_error("block_on called on the runtime's I/O thread");
        std::promise<T> promise;
        auto result = promise.get_future();
        boost::asio::co_spawn(executor(), settle(std::move(task), std::move(promise)), boost::asio::detached);
        return result.get();
    }

    // Runs `work` on the worker pool and resumes the awaiting task on its own executor with what
    // it returned (or throws what it threw).
    template <class F>
    Task<std::invoke_result_t<F&>> offload(F work) {
        auto on_worker = [](F work) -> Task<std::invoke_result_t<F&>> { co_return work(); };
        return run_on(workers_.get_executor(), on_worker(std::move(work)));
    }

    // Runs `work` on the worker pool, waiting for nothing.
    void run_on_workers(std::function<void()> work) { boost::asio::post(workers_, std::move(work)); }

    // `work` on input of `bytes` bytes: at once when the input is small, on the worker pool when
    // it is larger than LARGE_INPUT_BYTES.
    template <class F>
    Task<std::invoke_result_t<F&>> offload_when_large(std::size_t bytes, F work) {
        if (bytes <= LARGE_INPUT_BYTES) co_return work();
        auto offloaded = offload(std::move(work));
        co_return co_await std::move(offloaded);
    }

    // Stops the loop and the workers and joins their threads; pending tasks are not resumed.
    void shutdown();

private:
    // Runs the task on `executor`; the awaiting task resumes on its own. (What is awaited is named
    // first: GCC 12 mishandles temporaries that live across a co_await.)
    template <class T, class Executor>
    static Task<T> run_on(Executor executor, Task<T> task) {
        // Asio hands a result over through a default value, which T may lack.
        auto boxed = [](Task<T> task) -> Task<std::optional<T>> { co_return co_await std::move(task); };
        auto spawned = boost::asio::co_spawn(executor, boxed(std::move(task)), boost::asio::use_awaitable);
        auto result = co_await std::move(spawned);
        co_return std::move(*result);
    }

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

    boost::asio::io_context io_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::asio::thread_pool workers_;
    std::thread thread_;
};

// The process-wide runtime, created on first use.
Runtime& runtime();

}  // namespace nerim::net
