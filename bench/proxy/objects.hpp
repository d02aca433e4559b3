#pragma once
// Objects of many members in one notification's params: keys plain or written with escapes
// ("\u006b\u0061" for "ka"), distinct and out of key order, at member counts around the
// point where the relay stops keeping members whole, and of a given size.

#include <cstddef>
#include <string>
#include <vector>

namespace proxy_bench {

// The body of a notification whose params hold `members` members (or, when it is 0, members
// until the body has `bytes` bytes).
std::string object_body(bool escaped, std::size_t members, std::size_t bytes);

// Each case rewritten in a process of its own (CPU seconds, peak) beside the same message
// parsed and written again as a value; then, for each of `programs`, the framed message through
// `PROGRAM luals-proxy R M -- cat` (the proxy's CPU seconds and peak, its output compared with
// the first program's) beside `cat` alone. `mb`: the size of the largest cases.
void objects(std::size_t mb, const std::vector<std::string>& programs);

// `args`: IN OUT PROGRAM [ARGS…]. Runs PROGRAM with IN as its standard input and OUT as its
// standard output, and prints its CPU seconds and peak resident MB (of it and the children it
// waited for) when it exits with 0, else "-1 0".
int run_measured(const std::vector<std::string>& args);

} // namespace proxy_bench
