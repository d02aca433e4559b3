#pragma once
// Where the write kernel finds a path on disk: resolved once (links that stay inside the project
// followed), then opened below the project's real root without following any link, so that a
// folder swapped for a link after the check cannot carry a read or a write elsewhere.

#include <filesystem>
#include <string>

#include "ide-core/error.hpp"
#include "ide-vfs/path_beneath.hpp"

namespace ide_kiv_project::kernel {

struct Place {
    ide_vfs::path::HeldDir root; // the project's real root
    std::string folder;          // the real path's folder below it, "" for the root itself
    std::string name;            // its last name, "" for the root itself

    std::string rel() const { return folder.empty() ? name : folder + "/" + name; }
};

// `path` resolved below the real form of `root`; PermissionDenied "不能写入 …：不在工程目录内"
// when its real path leaves the project or leads nowhere (a dangling link, a loop); the
// system's error when the path itself cannot be looked at (a name too long).
ide_core::Result<Place> locate(const std::filesystem::path& root,
                               const std::filesystem::path& path);

} // namespace ide_kiv_project::kernel
