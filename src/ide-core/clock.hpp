#pragma once
// Time for timers, handed in by whoever owns the timer: the steady clock in programs, a
// manual clock in tests that moves only when told to. Waiting goes through the clock as well,
// so that a waiter on a manual clock sees the test advance it.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ide_core {

class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    // Waits on `ready`, whose mutex `lock` holds, until it is notified or this clock may have
    // reached `deadline`. It can return early: the caller checks its condition and now() again.
    virtual void wait_until(std::condition_variable& ready, std::unique_lock<std::mutex>& lock,
                            time_point deadline) const = 0;
};

class SteadyClock final : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void wait_until(std::condition_variable& ready, std::unique_lock<std::mutex>& lock,
                    time_point deadline) const override {
        ready.wait_until(lock, deadline);
    }
};

// The process's steady clock, for owners not given another.
const Clock& steady_clock();

// A clock for tests: starts at `start` and moves only by advance(). Safe to advance from one
// thread while others read or wait on it.
class ManualClock final : public Clock {
public:
    explicit ManualClock(time_point start = time_point{}) : now_(start) {}

    time_point now() const override;
    void advance(duration by);
    // Notifications come from whoever owns `ready`, never from advance(): the waiter wakes
    // every millisecond to look at the time, so no lock of the clock's is ever held with the
    // waiter's.
    void wait_until(std::condition_variable& ready, std::unique_lock<std::mutex>& lock,
                    time_point deadline) const override;

private:
    mutable std::mutex lock_;
    time_point now_;
};

} // namespace ide_core
