#pragma once
// A project with and without a one-line minified Lua file of N MB, each through its own
// kiv-ls: the first diagnostics, the peak and the resident memory after the minified file's
// buffer was open, edited and closed and the next full check ran; hover and completion each
// after an edit of that buffer; and in the same run the one-thread parse of the file (the
// floor of the first diagnostics).

#include <cstddef>
#include <filesystem>
#include <string>

namespace ls_bench {

// The figures of `root` as it is and of a /tmp copy with the minified file written in; the
// exit code.
int run_minified(const std::filesystem::path& root, std::size_t mb, const std::string& server);

} // namespace ls_bench
