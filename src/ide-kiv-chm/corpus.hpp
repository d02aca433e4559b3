#pragma once
// Reading the help corpus (gzip-compressed JSON) into its records. Records may
// be objects or positional arrays; unknown keys are skipped at every level; a
// duplicate key, a missing required key, a null outside an optional field, a
// value of the wrong type or an unknown enumeration name fails the whole read.

#include <cstdint>
#include <span>
#include <string_view>

#include "ide-core/error.hpp"
#include "ide-kiv-chm/model.hpp"

namespace ide_kiv_chm::corpus {

// The corpus of inflated JSON text, or `Internal` with the reader's message.
ide_core::Result<model::Corpus> read(std::string_view json_text);

// Inflates `gz` (header, data and trailer checked) and reads it.
ide_core::Result<model::Corpus> load(std::span<const std::uint8_t> gz);

} // namespace ide_kiv_chm::corpus
