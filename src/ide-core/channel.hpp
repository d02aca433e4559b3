#pragma once
// The one unbounded queue between threads: many producers, one consumer. Producers only ever
// send; the consumer alone receives, and closes the channel when it stops receiving.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "ide-core/clock.hpp"

namespace ide_core {

template <typename T> class Channel {
public:
    // False once the consumer no longer receives.
    bool send(T item) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
        return true;
    }

    // The oldest item, waiting for one as long as it takes.
    T receive() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !items_.empty(); });
        return take();
    }

    // The oldest item, or nothing when `clock` reaches `deadline` before one comes. An item
    // already waiting is taken even when the deadline has passed.
    std::optional<T> receive_until(const Clock& clock, Clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        while (items_.empty()) {
            if (clock.now() >= deadline) return std::nullopt;
            clock.wait_until(ready_, lock, deadline);
        }
        return take();
    }

    // Whether nothing is queued now: the consumer's look before it turns to other work.
    bool empty() {
        std::lock_guard lock(mutex_);
        return items_.empty();
    }

    // Drops what is queued; later sends fail.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        items_.clear();
    }

private:
    T take() {
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
    bool closed_ = false;
};

} // namespace ide_core
