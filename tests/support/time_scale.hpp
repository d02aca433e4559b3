#pragma once
// How long a test waits for something that does come. Every such wait is a generous time for an
// idle machine times `time_scale()`, the factor in KIV_TEST_TIME_SCALE (1 when unset): a loaded
// or slow machine raises it. Waits that expect nothing to happen stay short and fixed.

#include <chrono>

namespace kiv_test {

// A value that is not a positive number aborts the test binary, naming it.
double time_scale();

template <class Rep, class Period>
std::chrono::steady_clock::duration scaled(std::chrono::duration<Rep, Period> wait) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double, Period>(wait) * time_scale());
}

} // namespace kiv_test
