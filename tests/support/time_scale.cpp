/*
 * Reads the wait factor from the environment on the first call and keeps it for later ones.
 */
#include "time_scale.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kiv_test {

double time_scale() {
    static const double scale = [] {
        const char* text = std::getenv("KIV_TEST_TIME_SCALE");
        if (!text || !*text) return 1.0;
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        // Trailing text such as "2x" is refused, and the negated comparison also catches NaN.
        if (*end || !(value > 0)) {
            std::fprintf(stderr, "KIV_TEST_TIME_SCALE=%s is not a positive number\n", text);
            std::abort();
        }
        return value;
    }();
    return scale;
}

} // namespace kiv_test
