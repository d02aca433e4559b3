#pragma once
// Path helpers at the operating-system edge.

#include <string>
#include <string_view>
#include <vector>

#include "ide-core/error.hpp"

namespace ide_vfs::path {

// Components as the system means them: "/"-separated, empty and "." components dropped
// (so a trailing "/" adds nothing), ".." kept. A leading "/" becomes the component "/".
std::vector<std::string> components(std::string_view path);

// InvalidInput "file name contained an unexpected NUL byte" when `path` holds a NUL.
ide_core::Status check_no_nul(std::string_view path);

// Whole-file read; errors converted from the operating system's.
ide_core::Result<std::string> read_file(const std::string& path);

}  // namespace ide_vfs::path
