#pragma once
// The argument records of the project tools: one reader per shape an argument takes. Each
// problem is INVALID_ARGS "参数错误：{}" around the shared reader's text such as "missing field
// `path`", with strings in their debug form (`ide_core::unicode::debug_quoted`), as the tools'
// other messages quote them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ide-mcp/tool.hpp"

namespace ide_mcp {

// The arguments must be an object; `record` names the expected record in the error.
CheckedStatus args_object(const nlohmann::json& args, std::string_view record);
// A required string.
Checked<std::string> arg_string(const nlohmann::json& args, std::string_view key);
// An optional string; absent and null give none.
Checked<std::optional<std::string>> arg_opt_string(const nlohmann::json& args,
                                                   std::string_view key);
// An optional boolean that may not be null; absent gives false.
Checked<bool> arg_flag(const nlohmann::json& args, std::string_view key);
// An optional non-negative integer; absent and null give none.
Checked<std::optional<std::uint64_t>> arg_opt_count(const nlohmann::json& args,
                                                    std::string_view key);

} // namespace ide_mcp
