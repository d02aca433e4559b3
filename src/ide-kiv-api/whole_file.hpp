#pragma once
// Whole-file reads of what the project's databases, catalog and model load beside the Lua
// sources (stubs, the trigger guide, official tables, metadata, help pages, configuration),
// each under the bound its caller names. A file past its bound is not read: the read fails
// and the program's reporter, when one is set, hears of it so that the user learns why.
//
//   set_left_out_reporter([&](const LeftOut& l) { ...say so once... });
//   auto bytes = whole_file::read(path, ide_kiv_project::MAX_DATA_FILE_BYTES);

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ide-core/error.hpp"

namespace ide_kiv_api::whole_file {

// A file left out for its size, or for being no regular file where one is expected.
struct LeftOut {
    std::filesystem::path path;
    std::uint64_t size = 0;  // as fstat gave it
    std::uint64_t bound = 0; // the bound it is past; 0 for what is no regular file
    // A workbook's sheet left unchecked for a bound of its reading, rather than the file.
    std::optional<std::string> sheet = std::nullopt;
    // What within the workbook passed the bound where it is not the sheet itself (its shared
    // strings, which every sheet names): `size` is then its size.
    std::optional<std::string> cause = std::nullopt;
};

using Reporter = std::function<void(const LeftOut&)>;
// Hears that `path` was read within `bound` (0: a workbook read whole, within all its bounds).
using WithinReporter = std::function<void(const std::filesystem::path& path, std::uint64_t bound)>;

// Replaces the process's reporters; an empty one reports nothing. Called from any thread that
// reads, so they must be safe to call concurrently.
void set_left_out_reporter(Reporter reporter, WithinReporter within = {});
// Tells the process's reporter, if one is set, of a file left out without being read here.
void report_left_out(const LeftOut& left);
// Tells the process's within-reporter, if one is set, that `path` was read within `bound`
// (WHOLE_WORKBOOK: a workbook all of whose sheets were read within their bounds).
inline constexpr std::uint64_t WHOLE_WORKBOOK = 0;
void report_read_within(const std::filesystem::path& path, std::uint64_t bound);

// The bytes of `path` when it is a regular file of at most `bound` bytes. Past the bound:
// ide_vfs::path::too_large_error(bound), and the reporter is told; so it is of a FIFO, device
// or folder at `path` (ide_vfs::path::not_a_file), which is never read. A read within the
// bound is told to the within-reporter.
ide_core::Result<std::string> read(const std::filesystem::path& path, std::uint64_t bound);
// The same into `out`, keeping its storage for a reader of many files.
ide_core::Status read_into(const std::filesystem::path& path, std::string& out,
                           std::uint64_t bound);
// Whether a failure of `read` or `read_into` under `bound` is one the reporter was told of.
bool reported(const ide_core::IdeError& error, std::uint64_t bound);

} // namespace ide_kiv_api::whole_file
