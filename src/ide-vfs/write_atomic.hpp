#pragma once
// Whole-file replacement that readers see as old-or-new, never a mixture:
// a temporary file beside the target, flushed, given the old mode, renamed over it.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "ide-core/error.hpp"

namespace ide_vfs::encoding {

// Counter in temporary names ".{name}.tessaryn-tmp-{pid}-{counter}".
extern std::atomic<std::uint32_t> TMP_COUNTER;

// Replaces the file at `path` (symlinks followed and kept) with `bytes`;
// returns the new modification time in milliseconds.
ide_core::Result<double> write_atomic(const std::string& path, std::string_view bytes);

}  // namespace ide_vfs::encoding
