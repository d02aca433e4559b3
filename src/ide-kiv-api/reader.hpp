#pragma once
// Reading the API document (inflated JSON text) into its records. Records may
// be objects or positional arrays; unknown keys are skipped, a duplicate key,
// a missing required key, a null outside an optional field, an unknown
// enumeration string or an out-of-range number fails the whole read.

#include <string_view>

#include "ide-core/error.hpp"
#include "ide-kiv-api/model.hpp"

namespace ide_kiv_api::model {

// The whole document or `InvalidInput`; nothing survives a failure.
ide_core::Result<ApiData> read_api_data(std::string_view json_text);

} // namespace ide_kiv_api::model
