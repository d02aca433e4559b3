#pragma once
// Inside the file tools: the debug form of a text.

#include <string>
#include <string_view>

#include "ide-core/error.hpp"
#include "ide-mcp/files.hpp"

namespace ide_mcp {

// The text in double quotes with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text);

} // namespace ide_mcp
