#pragma once
// A save sent early, while the first full check still reads: a copy of the project for each
// given workbook, written in as its configuration table `<config_src>/cfg_h.<ext>`, each through
// its own kiv-ls, and the project as it is (the floor). Each server is sent "initialized", then
// the save of the project's first server Lua file a fixed time later; the figure is the save to
// that file's next diagnostics, judged against 5 s, beside the first diagnostics, the end of the
// first check's burst and the peak resident size.

#include <filesystem>
#include <string>
#include <vector>

namespace ls_bench {

// The exit code.
int run_early_save(const std::filesystem::path& root,
                   const std::vector<std::filesystem::path>& workbooks, double after_seconds,
                   const std::string& server);

} // namespace ls_bench
