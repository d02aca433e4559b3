/*
 * Checks how a Channel behaves with sends from other threads, after close, and at a receive
 * deadline. The producer cases run real std::jthreads against the test's own thread, which is the
 * single consumer. The deadline cases use a ManualClock, so elapsed machine time cannot decide
 * whether a receive ends empty.
 */
#include "ide-core/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ide-core/clock.hpp"

namespace {

using namespace std::chrono_literals;
using ide_core::Channel;
using ide_core::Clock;
using ide_core::ManualClock;

TEST(Channel, KeepsEachProducersOrder) {
    Channel<std::pair<int, int>> channel;
    constexpr int PRODUCERS = 4;
    constexpr int EACH = 200;
    std::vector<std::jthread> producers;
    for (int p = 0; p < PRODUCERS; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < EACH; ++i)
                ASSERT_TRUE(channel.send({p, i}));
        });
    }
    // next[p] is the number due from producer p. Producers may interleave in any way, so order is
    // checked per producer, and each count must finish at 200.
    std::vector<int> next(PRODUCERS, 0);
    for (int n = 0; n < PRODUCERS * EACH; ++n) {
        auto [p, i] = channel.receive();
        EXPECT_EQ(i, next[p]) << "producer " << p;
        next[p] = i + 1;
    }
    EXPECT_EQ(next, std::vector<int>(PRODUCERS, EACH));
}

TEST(Channel, CloseDropsTheQueueAndRefusesSends) {
    Channel<std::string> channel;
    ASSERT_TRUE(channel.send("queued"));
    channel.close();
    EXPECT_FALSE(channel.send("late"));
    // The deadline equals the clock's current time, so with "queued" dropped the call returns
    // nullopt without waiting.
    ManualClock clock;
    EXPECT_EQ(channel.receive_until(clock, clock.now()), std::nullopt);
}

// receive_until on a clock that does not move unless a case says so.
struct TimedCase {
    const char* what;
    std::vector<std::string> queued; // sent before receiving
    Clock::duration deadline_in;     // from the clock's start
    Clock::duration advance_before;  // the clock moves this much before receiving
    std::optional<std::string> expected;
};

TEST(Channel, ReceiveUntil) {
    const TimedCase cases[] = {
        {"an item waiting comes first", {"a", "b"}, 10ms, 0ms, "a"},
        {"even past the deadline", {"a"}, 10ms, 1s, "a"},
        {"nothing by the deadline", {}, 10ms, 10ms, std::nullopt},
        {"deadline already behind", {}, 0ms, 0ms, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ManualClock clock;
        // Read before the advance, because deadline_in counts from here: in the second case the
        // deadline is start + 10ms while the clock already reads start + 1s.
        const auto start = clock.now();
        Channel<std::string> channel;
        for (const auto& item : c.queued)
            ASSERT_TRUE(channel.send(item));
        clock.advance(c.advance_before);
        EXPECT_EQ(channel.receive_until(clock, start + c.deadline_in), c.expected);
    }
}

TEST(Channel, ReceiveUntilWakesWhenTheClockReachesTheDeadline) {
    ManualClock clock;
    Channel<int> channel;
    // Fixed before the advancer starts, so its steps cannot shift it; 100ms + 200ms lands exactly
    // on the deadline, which counts as reached.
    const auto deadline = clock.now() + 300ms;
    std::jthread advancer([&] {
        clock.advance(100ms);
        clock.advance(200ms);
    });
    EXPECT_EQ(channel.receive_until(clock, deadline), std::nullopt);
    EXPECT_GE(clock.now(), deadline);
}

TEST(Channel, ReceiveUntilWaitsForAnItemWhileTheClockStands) {
    // The clock never reaches the deadline, so only the item can end the wait.
    ManualClock clock;
    // Declared before the producer, whose destructor joins, so the channel outlives the send.
    Channel<int> channel;
    std::jthread producer([&] { channel.send(7); });
    EXPECT_EQ(channel.receive_until(clock, clock.now() + 1ms), 7);
}

} // namespace
