#pragma once
// A project with and without large Lua files, each through its own kiv-ls: N many-line Lua
// files of M MB under the server's `dev/业务/` (and, if asked, a sparse file of G GB beside
// them, and the first large file opened in the editor), in a copy of the project under the
// temporary directory, once of each kind: table rows, one a line, and the project's own server
// code (each of its files wrapped in `do` ... `end`, about 2 MB of them, again and again). For
// each kind it reports the peak RSS above the project without them, the first diagnostics
// against that project's plus twice the one-thread parse of the large files (the floor, in the
// same run), a save's latency against the project's (the median; apart, the first save after
// loading, the saves sent right after a full check and one after a second of quiet), a hover's
// answer while a save's check runs, whether every other file's diagnostics equal those of the
// project without them, and each server's phases of its first check, its saves' checks and the full
// checks after them. The large files are written ten minutes back, as files a project had before
// its server started.

#include <cstddef>
#include <filesystem>
#include <string>

namespace ls_bench {

struct BigFiles {
    std::size_t files = 0;
    std::size_t mb = 0;
    std::size_t sparse_gb = 0; // 0: none
    bool open = false;         // the first large file opened in the editor
};

// The exit code.
int run_big_files(const std::filesystem::path& root, const BigFiles& big,
                  const std::string& server);

} // namespace ls_bench
