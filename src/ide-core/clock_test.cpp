/*
 * Checks that ManualClock time is changed by advance() alone, that a wait on a reached deadline
 * leaves the caller's lock held, and that the steady clock is one shared, non-decreasing instance.
 */
#include "ide-core/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using ide_core::Clock;
using ide_core::ManualClock;

TEST(ManualClock, MovesOnlyWhenAdvanced) {
    const Clock::time_point start{1h};
    ManualClock clock(start);
    EXPECT_EQ(clock.now(), start);
    EXPECT_EQ(clock.now(), start);
    clock.advance(250ms);
    EXPECT_EQ(clock.now(), start + 250ms);
    clock.advance(0ms);
    clock.advance(750ms);
    EXPECT_EQ(clock.now(), start + 1s);
}

TEST(ManualClock, WaitPastTheDeadlineReturnsAtOnce) {
    ManualClock clock;
    // The clock starts at the zero time point, so this puts it exactly on the 5s deadline, not
    // beyond it.
    clock.advance(5s);
    std::mutex mutex;
    std::condition_variable ready;
    std::unique_lock lock(mutex);
    // Nobody notifies: returning at all shows the deadline was seen.
    clock.wait_until(ready, lock, Clock::time_point{5s});
    EXPECT_TRUE(lock.owns_lock());
}

TEST(SteadyClock, NeverGoesBack) {
    const Clock& clock = ide_core::steady_clock();
    auto first = clock.now();
    EXPECT_LE(first, clock.now());
    EXPECT_EQ(&clock, &ide_core::steady_clock());
}

} // namespace
