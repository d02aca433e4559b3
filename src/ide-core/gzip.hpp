#pragma once
// Gzip data both ways: inflating the documents compiled into the programs, and deflating what
// a program keeps in memory in a smaller form.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ide-core/error.hpp"

namespace ide_core {

// The decompressed bytes; `InvalidInput` for data that is not a whole gzip stream
// or inflates past `max_size`.
Result<std::string> gunzip(std::span<const std::uint8_t> data,
                           std::size_t max_size = std::size_t{1} << 30);

// `data` as one gzip stream at zlib's `level` (1 fastest .. 9 smallest), with no room to grow;
// `gunzip` gives it back. Fails only as allocating does (`std::bad_alloc`), or for a level
// outside 0..9 (`std::invalid_argument`).
std::string gzip(std::string_view data, int level);

} // namespace ide_core
