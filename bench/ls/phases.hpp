#pragma once
// The server's own figures from the lines of its standard error (it runs with `KIV_LS_TIMING`):
// its memory estimates and the phase times of its checks.

#include <string>
#include <vector>

namespace ls_bench {

// The server's memory lines after load and after the first full check, in MB and bytes per
// byte of Lua.
void print_memory(const std::vector<std::string>& lines, double lua_bytes);

// The phases of the first full check beside the median of each over the saves' checks and
// over the full checks that followed them.
void print_phases(const std::vector<std::string>& lines);

} // namespace ls_bench
