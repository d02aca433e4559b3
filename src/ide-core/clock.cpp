/*
 * Defines the shared steady clock and a mutex-guarded manual clock whose waits poll in slices of
 * one real millisecond.
 */
#include "ide-core/clock.hpp"

namespace ide_core {

const Clock& steady_clock() {
    // Built on first use; the language makes that initialisation thread-safe.
    static const SteadyClock clock;
    return clock;
}

Clock::time_point ManualClock::now() const {
    std::lock_guard guard(lock_);
    return now_;
}

void ManualClock::advance(duration by) {
    std::lock_guard guard(lock_);
    now_ += by;
}

void ManualClock::wait_until(std::condition_variable& ready, std::unique_lock<std::mutex>& lock,
                             time_point deadline) const {
    if (now() >= deadline) return;
    ready.wait_for(lock, std::chrono::milliseconds(1));
}

} // namespace ide_core
