#pragma once
// kiv.search: lines of the project's text files that hold a literal text or match a regular
// expression, one page at a time. The walk has a fixed order (a directory's files in descending
// name order, then its subdirectories in ascending order), never follows a symbolic link, and
// skips what an agent may not read, binary extensions and files over 2 MiB. A page ends at
// max_results hits, a number of files or a time limit, and its cursor resumes exactly there.

#include <fcntl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "ide-core/error.hpp"
#include "ide-kiv-project/project.hpp"
#include "ide-mcp/search_match.hpp"
#include "ide-mcp/tool.hpp"

namespace ide_mcp {

// The limits of one call. The defaults are the tool's; tests shrink them.
struct SearchLimits {
    std::uint64_t max_files = 50'000;
    std::chrono::steady_clock::duration max_time = std::chrono::seconds(30);
    std::size_t max_compiled_bytes = 1'048'576;
    // The engine's work allowed on one line.
    LineBudget line_budget;
    // The clock the time limit is measured with.
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
    // Opens as openat(2) does (AT_FDCWD for a whole path), setting errno where it fails.
    std::function<int(int dir, const char* path, int flags)> open_at =
        [](int dir, const char* path, int flags) { return ::openat(dir, path, flags); };
    // How long an open waits for a descriptor to be freed while the process has none left, and
    // the clock that wait is measured with.
    std::chrono::steady_clock::duration descriptor_wait = DESCRIPTOR_WAIT;
    std::function<std::chrono::steady_clock::time_point()> descriptor_now = [] {
        return std::chrono::steady_clock::now();
    };
};

// The tool's function, run on the blocking pool; directories are listed, and files checked,
// loaded and matched, on oneTBB's worker threads, a few ahead of the walk. The hits are those of
// testing each line alone, though a file is matched as a whole where that finds the same lines
// (search_match.hpp). Cancellation is looked at before each file's hits are taken, stops the
// loading ahead, and ends an engine call part way. The clock is read in walk order, never for a
// file still being searched ahead: as the walk reaches each file, and between lines of the file
// whose hits are due next; the engine reads the line budget's clock within a line's call too. The
// page ends wherever the time limit is met, with its hits and the cursor at that file or at the
// line not finished; but it always searches at least one line of the first file it reaches (held
// to that line's own allowance), so that every page moves on.
// A pattern that exhausts the regular-expression engine's match, depth or heap limit, or a
// line's budget, on some line ends the call with INVALID_ARGS naming that limit, never with a
// silent miss. A call holds a few descriptors whatever the cores: a file's only while it is
// read. A folder or file it cannot open because the process has no descriptor left is never
// taken for one that cannot be listed or read: the open waits a bounded time for one to be
// freed, then the call ends with UNAVAILABLE (retry "safe"), so an answer is exact or an error.
ToolResult search(const ToolContext& context, const nlohmann::json& args,
                  const std::shared_ptr<const ide_kiv_project::KivProject>& project,
                  const SearchLimits& limits = {});

// kiv.search over its own reference to the project.
std::shared_ptr<Tool> search_tool(std::shared_ptr<const ide_kiv_project::KivProject> project);

// Registers kiv.search.
ide_core::Status register_search_tool(ToolRegistry& registry,
                                      std::shared_ptr<const ide_kiv_project::KivProject> project);

} // namespace ide_mcp
