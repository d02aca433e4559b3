#pragma once
// Inflating gzip data, such as the documents compiled into the programs.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "ide-core/error.hpp"

namespace ide_core {

// The decompressed bytes; `InvalidInput` for data that is not a whole gzip stream
// or inflates past `max_size`.
Result<std::string> gunzip(std::span<const std::uint8_t> data,
                           std::size_t max_size = std::size_t{1} << 30);

} // namespace ide_core
