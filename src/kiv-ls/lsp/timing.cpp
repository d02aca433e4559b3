/*
 * Writes a duration in the largest unit it reaches, using integer arithmetic throughout so that no
 * digit is lost to rounding.
 */
#include "kiv-ls/lsp/timing.hpp"

#include <fmt/format.h>

namespace kiv_ls::timing {

std::string format_duration(std::chrono::nanoseconds d) {
    const std::int64_t ns = d.count() < 0 ? 0 : d.count();
    struct Unit {
        std::int64_t size;
        const char* name;
    };
    static constexpr Unit UNITS[] = {
        {1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "\u00b5s"}, {1, "ns"}};
    for (const Unit& u : UNITS) {
        // The size 1 row is never skipped, which is how zero, and a negative count raised to zero,
        // ends as "0ns".
        if (ns < u.size && u.size != 1) continue;
        std::string out = fmt::format("{}", ns / u.size);
        std::int64_t rest = ns % u.size;
        if (rest != 0) {
            // Exact decimal digits of the remainder, trailing zeros dropped.
            std::string frac;
            // For 1001us the remainder is 1'000 of 1'000'000: steps 100'000 and 10'000 write
            // zeros, step 1'000 writes 1, giving "001".
            for (std::int64_t step = u.size / 10; step > 0 && rest != 0; step /= 10) {
                frac += static_cast<char>('0' + rest / step);
                rest %= step;
            }
            out += '.' + frac;
        }
        return out + u.name;
    }
    return "0ns";
}

} // namespace kiv_ls::timing
