#pragma once
// Whole-file replacement that readers see as old-or-new, never a mixture:
// a temporary file beside the target, flushed, given the old mode, renamed over it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "ide-core/error.hpp"
#include "ide-vfs/path_beneath.hpp"

namespace ide_vfs::path {

// Counter in temporary names ".{name}.tessaryn-tmp-{pid}-{counter}".
extern std::atomic<std::uint32_t> TMP_COUNTER;

struct AtomicOptions {
    // The new file's exact mode, whatever the creation mask; by default a replaced file keeps
    // its mode and a new one gets 0666 under the creation mask.
    std::optional<mode_t> mode;
    // The file must not exist yet: AlreadyExists instead of replacing it, and no write in
    // place. Content-addressed files use it, where an existing file already holds the bytes.
    bool exclusive = false;
    // How large an old file a write in place (in a directory where nothing can be created)
    // may copy first, to put back should the write fail. A larger file is refused and left
    // as it is, never rewritten without its copy.
    std::size_t max_old_bytes = SIZE_MAX;
};

// Replaces the file at `path` (symlinks followed and kept) with `bytes`;
// returns the new modification time in milliseconds.
ide_core::Result<double> write_atomic(const std::string& path, std::string_view bytes,
                                      const AtomicOptions& options = {});

// The same for the file `name` in the folder `dir` holds: the temporary file is made and renamed
// there, the write in place opens the file there, and nothing follows a link: a final link
// fails with ELOOP rather than be written through.
ide_core::Result<double> write_atomic_at(const HeldDir& dir, const std::string& name,
                                         std::string_view bytes, const AtomicOptions& options = {});

} // namespace ide_vfs::path
