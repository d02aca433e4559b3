#pragma once
// The TXT service as an editor meets it: the built kiv-ls driven over its standard streams.
// The first TXT diagnostics of an Envir tree (start, scan, first check), and the latency of
// completion and hover in a 5,000-line script after one edit.

#include <filesystem>
#include <string>

namespace txt_bench {

// Prints the service figures beside `scan_floor`, the in-process index scan on all cores
// measured in the same run.
void service_figures(const std::string& kiv_ls, const std::filesystem::path& envir,
                     double scan_floor, int rounds);

} // namespace txt_bench
