#pragma once
// The one form every timing line of the language server writes a duration in.
//
//   format_duration(1250ms)   "1.25s"
//   format_duration(35us)     "35µs"

#include <chrono>
#include <string>

namespace kiv_ls::timing {

// The largest of s, ms, µs and ns that the duration reaches, with fractional digits only as
// far as they are not zero; anything below a nanosecond's worth is "0ns".
std::string format_duration(std::chrono::nanoseconds d);

} // namespace kiv_ls::timing
