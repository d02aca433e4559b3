#pragma once
// Synthetic Envir trees for the TXT benchmark: NPC, quest, robot and shop scripts in GBK
// with sections, check and action blocks, dialogue with links, `#CALL`s into QFunction
// scripts, `<$...>` variables and `@label` jumps, plus a Lua function list.

#include <cstddef>
#include <filesystem>
#include <string>

namespace txt_bench {

// Writes about `bytes` of scripts in `files` files below `envir` (created); returns the bytes
// written.
std::size_t generate(const std::filesystem::path& envir, std::size_t bytes, std::size_t files);

// One script of about `bytes`, as UTF-8 text.
std::string script(std::size_t bytes, unsigned seed);

} // namespace txt_bench
