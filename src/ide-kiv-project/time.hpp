#pragma once
// Beijing time (UTC+8, no daylight saving) for day stamps and shown dates, computed by
// hand so that the machine's time zone never matters; instants are milliseconds since
// the Unix epoch.

#include <cstdint>
#include <functional>
#include <string>

namespace ide_kiv_project::time {

// Calendar fields of an instant in Beijing time.
struct Civil {
    std::int64_t year = 1970;
    unsigned month = 1; // 1..12
    unsigned day = 1;   // 1..31
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    bool operator==(const Civil&) const = default;
};

// The wall clock in whole milliseconds (0 before the epoch), or the test clock when one
// is installed.
double now_ms();

// Replaces the wall clock for this process until reset; for tests that place writes on
// other days.
void set_clock_for_tests(std::function<double()> clock);
void reset_clock_for_tests();

// Beijing calendar fields of `ms`; non-finite and out-of-range values are clamped.
Civil beijing_civil(double ms);

// "YYYYMMDD" of the Beijing day holding `ms`.
std::string day_stamp_of(double ms);

// Today's Beijing date as "YYYYMMDD".
std::string day_stamp();

// "YYYY-MM-DD HH:MM:SS" in Beijing time.
std::string beijing_text(double ms);

} // namespace ide_kiv_project::time
