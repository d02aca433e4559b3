#pragma once
// How large a project's sources may be for the programs that check them.

#include <cstdint>

namespace ide_kiv_project {

// A Lua source past this many bytes is neither read whole nor parsed by anything that checks
// the project: its syntax tree alone would take tens of times its size. A file of exactly
// this size is still read.
inline constexpr std::uint64_t MAX_LUA_FILE_BYTES = std::uint64_t{16} << 20;

} // namespace ide_kiv_project
