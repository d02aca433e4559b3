#pragma once
// The public library scan: the global table names that the Lua files of a library
// directory declare with `Name = Name or {}` at the start of a line.

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ide-kiv-project/bounds.hpp"

namespace ide_kiv_project::libs {

// Sorted by bytes, without repeats; empty for a missing directory. At most 2000 Lua files
// are read. Server files: BOM-chosen UTF-8/UTF-16, else GBK; client files: UTF-8. A file
// past MAX_LUA_FILE_BYTES is not read, and is listed in `left_out` when given.
std::vector<std::string> scan(const std::filesystem::path& dir, bool server,
                              std::vector<LeftOut>* left_out = nullptr);

// The framework's own sources and the server's library files: a byte-order mark chooses
// UTF-8, UTF-16LE or UTF-16BE (and is dropped); anything else is GBK; malformed input is U+FFFD.
std::string decode_bom_or_gbk(std::string_view bytes);

// One directory tree, depth first in name order, spending `budget` per Lua file read.
void walk(const std::filesystem::path& dir, bool server, std::set<std::string>& names,
          std::size_t& budget, std::vector<LeftOut>* left_out = nullptr);

} // namespace ide_kiv_project::libs
