#pragma once
// Result paging: an opaque cursor (URL-safe base64 of {"f": fingerprint, "s": position,
// "t": tool}) that a listing tool hands out as nextCursor and takes back as its `cursor`
// argument. The server keeps no paging state.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ide-mcp/tool.hpp"

namespace ide_mcp::paging {

// The JSON Schema of the `cursor` argument.
nlohmann::json cursor_prop();

// 12 lower-case hex digits naming one query of one tool, from its arguments other than the cursor.
std::string fingerprint(const std::vector<std::string>& parts);

// The cursor for continuing at `position`.
std::string encode(std::string_view tool, std::string_view fingerprint,
                   const nlohmann::json& position);

// The position inside `cursor`, or INVALID_ARGS (retry "after-read") when the cursor is not
// ours, belongs to another tool or to another query.
std::expected<nlohmann::json, ToolError> decode(std::string_view tool, std::string_view fingerprint,
                                                std::string_view cursor);

// INVALID_ARGS "cursor 无效：{reason}。从头再查一次（不带 cursor）。", retry "after-read": reading
// again from the start is the remedy. The listing tools' own reasons for a cursor that decoded
// are below.
ToolError invalid_cursor(std::string_view reason);
inline constexpr std::string_view NO_POSITION = "缺少位置";
inline constexpr std::string_view ENTRY_GONE = "它指向的条目已经不在了";

// Sets "complete" and "nextCursor" on a structured result object; other values stay as they are.
void mark(nlohmann::json& structured, const std::optional<std::string>& next_cursor);

} // namespace ide_mcp::paging
