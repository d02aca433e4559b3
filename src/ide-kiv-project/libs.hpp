#pragma once
// The public library scan: the global table names that the Lua files of a library
// directory declare with `Name = Name or {}` at the start of a line.

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace ide_kiv_project::libs {

// Sorted by bytes, without repeats; empty for a missing directory. At most 2000 Lua files
// are read. Server files: BOM-chosen UTF-8/UTF-16, else GBK; client files: UTF-8.
std::vector<std::string> scan(const std::filesystem::path& dir, bool server);

// One directory tree, depth first in name order, spending `budget` per Lua file read.
void walk(const std::filesystem::path& dir, bool server, std::set<std::string>& names,
          std::size_t& budget);

}  // namespace ide_kiv_project::libs
