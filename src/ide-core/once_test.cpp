/*
 * Exercises the run-once flag under contention and when the callable throws. Variables captured by
 * the callables count the runs, and threads are joined before those counts are read.
 */
#include "ide-core/once.hpp"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using ide_core::Once;

TEST(Once, RunsOnceForManyThreadsAndEachSeesWhatItMade) {
    for (int round = 0; round < 50; ++round) {
        Once once;
        std::atomic<int> runs{0};
        int value = 0; // written by the one run, read by every caller after it
        std::vector<int> seen(8, -1);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < seen.size(); ++t) {
            threads.emplace_back([&, t] {
                once.call([&] {
                    std::this_thread::yield();
                    value = 42;
                    ++runs;
                });
                // A plain int is enough: the release store that ends the run and the acquire load
                // in call() make its write visible here.
                seen[t] = value;
            });
        }
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(runs.load(), 1);
        EXPECT_EQ(seen, std::vector<int>(8, 42));
        EXPECT_TRUE(once.done());
    }
}

TEST(Once, AThrowingRunLeavesItToTheNextCaller) {
    Once once;
    EXPECT_THROW(once.call([] { throw std::runtime_error("no"); }), std::runtime_error);
    EXPECT_FALSE(once.done());
    int runs = 0;
    once.call([&] { ++runs; });
    once.call([&] { ++runs; });
    EXPECT_EQ(runs, 1);
}

TEST(Once, AWaitingCallerRunsItWhenTheFirstThrows) {
    Once once;
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::thread first([&] {
        EXPECT_THROW(once.call([&] {
            started = true;
            while (!release)
                std::this_thread::yield();
            throw std::runtime_error("no");
        }),
                     std::runtime_error);
    });
    // Before the first run has begun, second could take the flag itself; first would then return
    // without throwing and its EXPECT_THROW would fail.
    while (!started)
        std::this_thread::yield();
    int runs = 0;
    std::thread second([&] { once.call([&] { ++runs; }); });
    // second may already be waiting or may arrive after the throw; either way it ends up finding
    // the flag idle and runs once.
    release = true;
    first.join();
    second.join();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(once.done());
}

} // namespace
