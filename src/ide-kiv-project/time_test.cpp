/*
 * Pins the Beijing conversion at its edges: midnight, the epoch, leap days, years outside four
 * digits, and doubles that no integer can hold. Expected values are written out, so they do not
 * depend on the machine's time zone. The tests share a fixture because an installed clock is
 * global to the process and has to be removed after each of them.
 */
#include "ide-kiv-project/time.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

namespace t = ide_kiv_project::time;

class TimeTest : public ::testing::Test {
protected:
    // Runs even when a fatal assertion ends the test early, so a replaced clock cannot leak into
    // the next test.
    void TearDown() override { t::reset_clock_for_tests(); }
};

TEST_F(TimeTest, DayStampFollowsBeijingMidnight) {
    struct Case {
        double ms;
        std::string stamp;
    };
    // Beijing midnight is 16:00 UTC, so -28800000 ms still falls on 1 January 1970 and one
    // millisecond less on the day before.
    const Case cases[] = {
        {1704040200000.0, "20240101"}, // 2023-12-31 16:30 UTC
        {1704038399000.0, "20231231"}, // 2023-12-31 15:59:59 UTC
        {1704038399999.0, "20231231"},
        {1704038400000.0, "20240101"}, // 16:00:00 UTC is Beijing midnight
        {1709136000000.0, "20240229"}, // leap day
        {0.0, "19700101"},
        {-28800000.0, "19700101"},
        {-28800001.0, "19691231"},
    };
    for (const auto& c : cases) {
        // The lambda refers to an element of `cases`; it is not called again after the loop, and
        // TearDown drops it.
        t::set_clock_for_tests([&] { return c.ms; });
        EXPECT_EQ(t::day_stamp(), c.stamp) << c.ms;
        EXPECT_EQ(t::day_stamp_of(c.ms), c.stamp) << c.ms;
    }
}

TEST_F(TimeTest, BeijingText) {
    struct Case {
        double ms;
        std::string text;
    };
    // Fractions of a second are floored away on both sides of the epoch. Four digits are a minimum
    // for the year, so 10000 takes five, and the year before 1 is written 0000.
    const Case cases[] = {
        {0.0, "1970-01-01 08:00:00"},
        {999.9, "1970-01-01 08:00:00"},
        {-1.0, "1970-01-01 07:59:59"},
        {-28800000.0, "1970-01-01 00:00:00"},
        {-28800001.0, "1969-12-31 23:59:59"},
        {-86400000.0 * 365, "1969-01-01 08:00:00"},
        {1702468800000.0, "2023-12-13 20:00:00"},
        {1702468800000.5, "2023-12-13 20:00:00"},
        {1704040200000.0, "2024-01-01 00:30:00"},
        {951825600000.0, "2000-02-29 20:00:00"},
        {253402271999000.0, "9999-12-31 23:59:59"},
        {253402272000000.0, "10000-01-01 00:00:00"},
        {-62135596800000.0, "0001-01-01 08:00:00"},
        {-62135596800000.0 - 86400000.0, "0000-12-31 08:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(t::beijing_text(c.ms), c.text) << c.ms;
}

TEST_F(TimeTest, OutOfRangeInputsAreClampedNotUndefined) {
    // 9.3e18 * 1000 ms is finite but gives 9.3e18 seconds, just above the largest 64-bit integer
    // of about 9.22e18, so it has to be clamped before the cast.
    const double inputs[] = {
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::max(),
        std::numeric_limits<double>::lowest(),
        9.3e18 * 1000,
        -9.3e18 * 1000,
        std::numeric_limits<double>::denorm_min(),
    };
    for (double ms : inputs) {
        auto civil = t::beijing_civil(ms);
        EXPECT_GE(civil.month, 1u);
        EXPECT_LE(civil.month, 12u);
        EXPECT_GE(civil.day, 1u);
        EXPECT_LE(civil.day, 31u);
        EXPECT_LT(civil.hour, 24u);
        EXPECT_FALSE(t::beijing_text(ms).empty());
        EXPECT_FALSE(t::day_stamp_of(ms).empty());
    }
    // NaN is taken as second 0, which is 08:00 in Beijing.
    EXPECT_EQ(t::beijing_text(std::numeric_limits<double>::quiet_NaN()), "1970-01-01 08:00:00");
    // Far future and past order like the instants they stand for.
    EXPECT_GT(t::beijing_civil(std::numeric_limits<double>::infinity()).year, 1'000'000'000);
    // The clamp at 2^62 seconds is about 146 billion years, well past the bound in either
    // direction.
    EXPECT_LT(t::beijing_civil(-std::numeric_limits<double>::infinity()).year, -1'000'000'000);
}

TEST_F(TimeTest, ClockSeam) {
    double real = t::now_ms();
    // 1.6e12 ms lies in September 2020, so this needs a machine clock set later than that.
    EXPECT_GT(real, 1.6e12);
    EXPECT_EQ(real, std::floor(real));
    t::set_clock_for_tests([] { return 1704040200000.0; });
    EXPECT_EQ(t::now_ms(), 1704040200000.0);
    EXPECT_EQ(t::day_stamp(), "20240101");
    t::reset_clock_for_tests();
    EXPECT_GE(t::now_ms(), real);
}

} // namespace
