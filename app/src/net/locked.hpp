// The lock wrapper of values that commands on several threads share.
#pragma once

#include <mutex>
#include <utility>

namespace nerim::net {

// A value that is only ever touched under its own mutex. Holders copy in or out and let go:
// a lock is never kept across a network wait or a window-shell call.
template <class T>
class Locked {
public:
    class Access {
    public:
        Access(std::mutex& mutex, T& value) : lock_(mutex), value_(value) {}
        T& operator*() { return value_; }
        T* operator->() { return &value_; }

    private:
        std::unique_lock<std::mutex> lock_;
        T& value_;
    };

    Access lock() { return Access(mutex_, value_); }

    // Copies the value out under the lock.
    T get() {
        std::lock_guard guard(mutex_);
        return value_;
    }

    // Replaces the value, returning the one it held.
    T exchange(T value) {
        std::lock_guard guard(mutex_);
        return std::exchange(value_, std::move(value));
    }

private:
    std::mutex mutex_;
    T value_{};
};

}  // namespace nerim::net
