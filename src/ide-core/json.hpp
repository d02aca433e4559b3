#pragma once
// A strict JSON reader for the records the system writes itself: one value, nothing
// after it but white space, no key twice in one object, nesting bounded.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ide-core/error.hpp"

namespace ide_core::json {

constexpr std::size_t DEFAULT_MAX_DEPTH = 64;

// The value of `text`; InvalidInput naming the fault otherwise (syntax, a duplicate key,
// nesting deeper than `max_depth` arrays and objects, invalid UTF-8, bytes after the value).
Result<nlohmann::json> parse_strict(std::string_view text, std::size_t max_depth = DEFAULT_MAX_DEPTH);

// The same, keeping object members in document order.
Result<nlohmann::ordered_json> parse_strict_ordered(std::string_view text,
                                                    std::size_t max_depth = DEFAULT_MAX_DEPTH);

}  // namespace ide_core::json
