#include "platform/fake.hpp"

namespace nerim::platform {

void FakePlatform::post_to_main(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    posted_.notify_all();
}

void FakePlatform::emit(const std::string& event, const nlohmann::json& payload) {
    std::lock_guard lock(mutex_);
    emitted_.push_back({event, payload});
}

void FakePlatform::run_pending() {
    std::deque<std::function<void()>> now;
    {
        std::lock_guard lock(mutex_);
        now.swap(queue_);
    }
    for (auto& work : now) work();
}

bool FakePlatform::run_main_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        run_pending();
        if (done()) return true;
        std::unique_lock lock(mutex_);
        if (!posted_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) {
            lock.unlock();
            run_pending();
            return done();
        }
    }
}

std::vector<FakePlatform::Emitted> FakePlatform::emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}

}  // namespace nerim::platform
