#pragma once
// Opening below a folder held open, never through a symbolic link: a path resolved and checked
// once is what gets opened, whatever the tree does meanwhile. Every folder on the way and the
// file itself are opened one after another without following a link (or in one openat2(2)
// with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it); a link met on the way
// fails with ELOOP (`met_a_link`). Relative paths here are "/"-joined names without "." or "..".

#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

#include "ide-core/error.hpp"
#include "ide-vfs/path.hpp"

namespace ide_vfs::path {

// A folder held open (O_PATH) and the path it was opened as: messages and the tests' opener
// see that path.
struct HeldDir {
    UniqueFd fd;
    std::string path;

    // `rel` below this folder as a path, for messages.
    std::string shown(std::string_view rel) const;
};

// Off: the folder-by-folder chain does every open, as on a kernel without openat2 (for tests).
void set_openat2_for_tests(bool on);

// Whether `error` is the ELOOP of a symbolic link met where none may be.
bool met_a_link(const ide_core::IdeError& error);

// PermissionDenied "the real path leads out of the root": a folder held within a root.
ide_core::IdeError outside_root_error();

// realpath(3) of `path`.
ide_core::Result<std::string> real_path(const std::string& path);

// The folder at `path`, symbolic links followed (a project root may be one).
ide_core::Result<HeldDir> hold_dir(const std::string& path);

// The folder `rel` below `base` (`base` itself again for ""), each step without following a
// link. With `create`, missing folders are made (mkdirat(2), mode 0777 under the creation mask,
// `last_mode` for the last one); one made meanwhile by another is taken as found.
ide_core::Result<HeldDir> hold_dir_beneath(const HeldDir& base, std::string_view rel,
                                           bool create = false, mode_t last_mode = 0777);

// openat(2) of `rel` below `base` with `flags` (O_NOFOLLOW added), no link followed on the way.
ide_core::Result<UniqueFd> open_beneath(const HeldDir& base, std::string_view rel, int flags,
                                        mode_t mode = 0);

// `name` in `dir` opened only as a regular file: never through a link, without waiting at the
// open (O_NONBLOCK: a FIFO nobody reads fails, one being read is refused after), a folder
// failing with EISDIR, anything else irregular with not_regular_error().
ide_core::Result<UniqueFd> open_regular_at(const HeldDir& dir, const std::string& name, int flags,
                                           mode_t mode = 0);

// read_file_into for `rel` below `base`, no link followed on the way.
ide_core::Status read_file_beneath(const HeldDir& base, std::string_view rel, std::string& out,
                                   std::size_t limit, struct stat* opened = nullptr);
ide_core::Result<std::string> read_file_beneath(const HeldDir& base, std::string_view rel,
                                                std::size_t limit);

// Where `path` (absolute) really lies, relative to `real_root` (itself a real path): the
// deepest ancestor that exists, a final link included, resolved, the names missing below it
// appended. outside_root_error() when that leaves `real_root`; the system's error when it cannot
// be resolved (a dangling link, a loop, a name too long).
ide_core::Result<std::string> real_rel(const std::string& real_root, const std::string& path);

// The folder `path`, lexically `root` or below it, made where missing, held only where its real
// path lies under the real path of `root`: a link that stays inside is followed, one that leads
// out gives outside_root_error(). Made folders get mode 0777 under the mask, the last one
// `last_mode`.
ide_core::Result<HeldDir> hold_dir_within(const std::string& root, const std::string& path,
                                          mode_t last_mode = 0777);
// The same below a root already held: `path` lies lexically below `root.path`.
ide_core::Result<HeldDir> hold_dir_within(const HeldDir& root, const std::string& path,
                                          mode_t last_mode = 0777);

// open_regular_at of `name` in the folder that hold_dir_within(root, path) holds. Where the
// folder is there below `root` with no link on the way, as on every open but the first, the
// file is opened in one call from the root.
ide_core::Result<UniqueFd> open_regular_within(const std::string& root, const std::string& path,
                                               const std::string& name, int flags, mode_t mode = 0);
// The same below a root held for many opens: each then takes one descriptor, the file's, and
// waits for it at most once while the process has none left.
ide_core::Result<UniqueFd> open_regular_within(const HeldDir& root, const std::string& path,
                                               const std::string& name, int flags, mode_t mode = 0);

} // namespace ide_vfs::path
