#pragma once
// A run-once flag like `std::once_flag`, without its cost: glibc's `pthread_once` wakes
// waiters with a system call on every first run, waiting or not, and a corpus runs several per
// file of a project on each pass.

#include <atomic>
#include <cstdint>
#include <utility>

namespace ide_core {

class Once {
public:
    Once() = default;
    Once(const Once&) = delete;
    Once& operator=(const Once&) = delete;

    // `fn()` unless a call has completed: one caller runs it, the others wait for it to end.
    // One that throws leaves the flag as it was, and the exception goes to its caller; a
    // waiting caller then tries in turn, as `std::call_once` does.
    template <typename Fn> void call(Fn&& fn) {
        std::uint32_t state = state_.load(std::memory_order_acquire);
        while (state != DONE) {
            if (state == IDLE) {
                if (!state_.compare_exchange_weak(state, RUNNING, std::memory_order_acquire))
                    continue;
                try {
                    std::forward<Fn>(fn)();
                } catch (...) {
                    finish(IDLE);
                    throw;
                }
                finish(DONE);
                return;
            }
            state_.wait(RUNNING, std::memory_order_acquire);
            state = state_.load(std::memory_order_acquire);
        }
    }

    bool done() const { return state_.load(std::memory_order_acquire) == DONE; }

private:
    static constexpr std::uint32_t IDLE = 0, RUNNING = 1, DONE = 2;
    // Wakes only threads that wait: the library keeps count of them.
    void finish(std::uint32_t state) {
        state_.store(state, std::memory_order_release);
        state_.notify_all();
    }
    std::atomic<std::uint32_t> state_{IDLE};
};

} // namespace ide_core
