/*
 * Converts an instant to Beijing calendar fields by flooring it to seconds, adding the fixed
 * offset and splitting the sum into a day number and a second of the day. The text functions
 * format those fields. The current instant comes from the system clock unless a replacement
 * function sits in the one mutex-guarded slot shared by the process.
 */
#include "ide-kiv-project/time.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <utility>

namespace ide_kiv_project::time {

namespace {

constexpr std::int64_t BEIJING_OFFSET_S = 8 * 3600;
constexpr std::int64_t DAY_S = 86400;

struct TestClock {
    std::mutex mutex;
    std::function<double()> clock;
};

TestClock& test_clock() {
    static TestClock c;
    return c;
}

// floor(ms / 1000) as a 64-bit integer, saturating at +-2^62 seconds: converting a double
// outside the integer range (or NaN) is undefined, and the margin keeps the offset and the
// day arithmetic below from overflowing. Such instants lie billions of years away anyway.
std::int64_t floor_seconds(double ms) {
    if (std::isnan(ms)) return 0;
    // Rounding down rather than towards zero puts -1 ms in second -1, which is 07:59:59 and not
    // 08:00:00.
    double s = std::floor(ms / 1000.0);
    constexpr std::int64_t LIMIT = std::int64_t{1} << 62;
    // The comparison is made in double, where 2^62 is exact, before the cast; both infinities are
    // caught here too.
    if (s >= static_cast<double>(LIMIT)) return LIMIT;
    if (s <= -static_cast<double>(LIMIT)) return -LIMIT;
    return static_cast<std::int64_t>(s);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    // Integer division truncates towards zero, so -1 / 86400 gives 0 and is lowered to -1, the day
    // before.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

} // namespace

double now_ms() {
    {
        auto& tc = test_clock();
        std::lock_guard lock(tc.mutex);
        // The replacement runs with the mutex held, so it must not call now_ms() or set the clock
        // itself.
        if (tc.clock) return tc.clock();
    }
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0.0 : static_cast<double>(ms);
}

void set_clock_for_tests(std::function<double()> clock) {
    auto& tc = test_clock();
    std::lock_guard lock(tc.mutex);
    tc.clock = std::move(clock);
}

void reset_clock_for_tests() {
    set_clock_for_tests(nullptr);
}

Civil beijing_civil(double ms) {
    std::int64_t s = floor_seconds(ms) + BEIJING_OFFSET_S;
    std::int64_t days = floor_div(s, DAY_S);
    // In 0..86399 even before the epoch: -28800001 ms becomes second -1 after the offset, day -1,
    // second 86399.
    std::int64_t sod = s - days * DAY_S;

    // Days to proleptic Gregorian date over 400-year eras, years starting on 1 March.
    std::int64_t z = days + 719468;
    // Day 0 of `z` is 0000-03-01 and an era has 146097 days; flooring keeps `doe` in 0..146096 for
    // earlier dates too.
    std::int64_t era = floor_div(z, 146097);
    std::int64_t doe = z - era * 146097;
    // Takes the leap days out first, so that dividing by 365 cannot run into the next year.
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0. For 1970-01-01 `doy` is 306, `mp` 10, the day 1 and the month
    // 1.
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

    Civil c;
    c.year = year;
    c.month = static_cast<unsigned>(month);
    c.day = static_cast<unsigned>(day);
    c.hour = static_cast<unsigned>(sod / 3600);
    c.minute = static_cast<unsigned>(sod % 3600 / 60);
    c.second = static_cast<unsigned>(sod % 60);
    return c;
}

std::string day_stamp_of(double ms) {
    Civil c = beijing_civil(ms);
    return fmt::format("{:04}{:02}{:02}", c.year, c.month, c.day);
}

std::string day_stamp() {
    return day_stamp_of(now_ms());
}

std::string beijing_text(double ms) {
    Civil c = beijing_civil(ms);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour,
                       c.minute, c.second);
}

} // namespace ide_kiv_project::time
