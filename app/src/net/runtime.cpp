#include "net/runtime.hpp"

#include "log/log.hpp"

namespace nerim::net {

Runtime::Runtime(unsigned threads) : pool_(threads) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(Task<void> task) {
    boost::asio::co_spawn(executor(), std::move(task), [](std::exception_ptr e) {
        if (!e) return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            log::error("nerim::net::runtime", "runtime: task failed: {}", ex.what());
        } catch (...) {
            log::error("nerim::net::runtime", "runtime: task failed");
        }
    });
}

void Runtime::shutdown() {
    pool_.stop();
    pool_.join();
}

Runtime& runtime() {
    static Runtime instance;
    return instance;
}

}  // namespace nerim::net
