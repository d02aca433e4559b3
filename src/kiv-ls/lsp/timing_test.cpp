/*
 * Compares format_duration with the expected text for values on and around the unit borders.
 */
#include "kiv-ls/lsp/timing.hpp"

#include <gtest/gtest.h>

namespace kiv_ls::timing {
namespace {

using namespace std::chrono_literals;

// 1001us and 1000000001ns show that zeros between the point and the first other digit stay, while
// 1250ms shows that trailing ones go.
TEST(Timing, DurationsWithTheirUnit) {
    struct Case {
        std::chrono::nanoseconds d;
        const char* want;
    } cases[] = {
        {1250ms, "1.25s"},
        {812305100ns, "812.3051ms"},
        {35us, "35\u00b5s"},
        {999ns, "999ns"},
        {0ns, "0ns"},
        {-5ns, "0ns"},
        {2s, "2s"},
        {1001us, "1.001ms"},
        {1000000001ns, "1.000000001s"},
        {1000ns, "1\u00b5s"},
        {12345678ns, "12.345678ms"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_duration(c.d), c.want) << c.d.count();
}

} // namespace
} // namespace kiv_ls::timing
