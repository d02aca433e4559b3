/*
 * Reads single arguments out of a tool call's JSON and returns either the value or an INVALID_ARGS
 * error. A reader looks its key up, settles the absent case and, where it allows one, the null
 * case, and only then checks the JSON type and converts. A wrong type is worded by wrong_type from
 * the kind found and the kind expected, and args_error puts the common prefix in front.
 */
#include "ide-mcp/arguments.hpp"

#include <fmt/format.h>

#include "ide-core/json.hpp"
#include "ide-core/unicode.hpp"

namespace ide_mcp {

using nlohmann::json;

namespace {

// The shared wording, but a fraction in its shortest form and a string quoted the way
// this tool's other messages quote.
std::string json_kind(const json& value) {
    // fmt prints the shortest digits that read back as the same number, so 1.5 appears as `1.5`.
    if (value.is_number_float()) return fmt::format("floating point `{}`", value.get<double>());
    if (value.is_string())
        return fmt::format("string {}",
                           ide_core::unicode::debug_quoted(value.get_ref<const std::string&>()));
    return ide_core::json::unexpected(value);
}

ToolError args_error(std::string_view text) {
    return ToolError(ErrorCode::INVALID_ARGS, fmt::format("参数错误：{}", text));
}

ToolError wrong_type(const json& value, std::string_view expected) {
    return args_error(ide_core::json::invalid_type(json_kind(value), expected));
}

using ide_core::json::member;

} // namespace

CheckedStatus args_object(const json& args, std::string_view record) {
    if (args.is_object()) return {};
    return std::unexpected(wrong_type(args, fmt::format("struct {}", record)));
}

Checked<std::string> arg_string(const json& args, std::string_view key) {
    const json* value = member(args, key);
    if (!value) return std::unexpected(args_error(ide_core::json::missing_field(key)));
    // A null member is present, so it is reported here as a wrong type and not as a missing field.
    if (!value->is_string()) return std::unexpected(wrong_type(*value, "a string"));
    return value->get<std::string>();
}

Checked<std::optional<std::string>> arg_opt_string(const json& args, std::string_view key) {
    const json* value = member(args, key);
    if (!value || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return std::unexpected(wrong_type(*value, "a string"));
    return std::optional<std::string>(value->get<std::string>());
}

Checked<bool> arg_flag(const json& args, std::string_view key) {
    const json* value = member(args, key);
    if (!value) return false;
    if (!value->is_boolean()) return std::unexpected(wrong_type(*value, "a boolean"));
    return value->get<bool>();
}

Checked<std::optional<std::uint64_t>> arg_opt_count(const json& args, std::string_view key) {
    const json* value = member(args, key);
    if (!value || value->is_null()) return std::optional<std::uint64_t>();
    // Must come before the signed test, which also accepts unsigned numbers: a count above the
    // signed 64-bit range would turn negative there.
    if (value->is_number_unsigned())
        return std::optional<std::uint64_t>(value->get<std::uint64_t>());
    // Numbers built from signed C++ integers are stored as signed even when they are not negative.
    if (value->is_number_integer()) {
        auto n = value->get<std::int64_t>();
        if (n >= 0) return std::optional<std::uint64_t>(static_cast<std::uint64_t>(n));
        return std::unexpected(
            args_error(ide_core::json::invalid_value(fmt::format("integer `{}`", n), "u64")));
    }
    // A fraction type ends here even when its value is whole, such as 2.0.
    return std::unexpected(wrong_type(*value, "u64"));
}

} // namespace ide_mcp
