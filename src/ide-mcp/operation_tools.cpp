// kiv.operation.get and kiv.operation.list: what became of the IDE's multi-step write
// operations, read afresh from the journal on every call.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "ide-core/json.hpp"
#include "ide-core/unicode.hpp"
#include "ide-mcp/kiv_tools_impl.hpp"
#include "ide-mcp/operations.hpp"
#include "ide-mcp/paging.hpp"

namespace ide_mcp {

namespace {

using nlohmann::json;
using LogRef = std::shared_ptr<const OperationLog>;

// Goes into each cursor and is compared when one comes back, so it must stay equal to the name
// registered below.
constexpr std::string_view LIST_TOOL = "kiv.operation.list";
// Used when limit is absent or null; an explicit 0 becomes 1 instead.
constexpr std::uint64_t DEFAULT_LIMIT = 20;
// A larger limit is cut to this without an error.
constexpr std::uint64_t MAX_LIMIT = 200;

constexpr std::string_view GET_DESCRIPTION =
    "按 id 或 idempotency_key 查一次多步写操作（改表、转表、打包、全链重命名、kiv "
    "更新）的记录：状态 running / "
    "succeeded / failed / partial / unknown、参数摘要、错误码；include_result=true "
    "时带上次的结果。进程中断后遗留的 "
    "running 读作 unknown——此时不确定改动有没有写入，先核对回执再重做。";
// PAGING_NOTE is appended at registration. The tests compare both descriptions word for word.
constexpr std::string_view LIST_DESCRIPTION =
    "列出多步写操作的记录，最新的在前。state 过滤 running / succeeded / failed / partial / "
    "unknown；tool "
    "按名字片段过滤。";

// Answers both mistakes: neither given, and both given.
constexpr std::string_view ONE_OF = "id 和 key 二选一";
// Formatted through fmt::runtime, so the compiler does not check the placeholder against the
// arguments; keep exactly one here and in BAD_STATE.
constexpr std::string_view NO_RECORD = "没有这条操作记录（{}）";
// The names are written out by hand, while state_of_name decides what is accepted: change them
// together.
constexpr std::string_view BAD_STATE =
    "state 不认识：{}（可用：running, succeeded, failed, partial, unknown）";

// ---------------------------------------------------------------------------------------------
// Arguments

// This tool's own shape: the value follows its type word and the key closes the text.
ToolError bad_args(std::string_view key, const json& value, std::string_view expected) {
    namespace json_text = ide_core::json;
    // For {"id": 5} this is the type word followed by `5`, and the finished message ends in "at
    // `id`".
    std::string found =
        fmt::format("{} `{}`", json_text::type_word(value), json_text::compact(value));
    return ToolError(
        ErrorCode::INVALID_ARGS,
        fmt::format("参数错误：{} at `{}`", json_text::invalid_type(found, expected), key));
}

// Must come before any lookup: find on a JSON value that is not an object answers end(), so a list
// would pass for an object without arguments.
std::expected<void, ToolError> check_object(const json& args) {
    if (args.is_object()) return {};
    return std::unexpected(ToolError(
        ErrorCode::INVALID_ARGS,
        fmt::format("参数错误：{}",
                    ide_core::json::invalid_type(ide_core::json::type_word(args), "a map"))));
}

// Absent and null are none.
std::expected<std::optional<std::string>, ToolError> optional_string(const json& args,
                                                                     const char* key) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::nullopt;
    // An empty string is a value, not none. operation_get looks it up as it is, while
    // operation_list takes it for no filter.
    if (!it->is_string()) return std::unexpected(bad_args(key, *it, "a string"));
    return it->get<std::string>();
}

// May hold both id and key, or neither; operation_get enforces that exactly one is set.
struct GetArgs {
    std::optional<std::string> id;
    std::optional<std::string> key;
    bool include_result = false;
};

// Stops at the first bad member, in the order id, key, include_result. Members it does not know
// are ignored.
std::expected<GetArgs, ToolError> read_get_args(const json& args) {
    if (auto ok = check_object(args); !ok) return std::unexpected(ok.error());
    GetArgs out;
    auto id = optional_string(args, "id");
    if (!id) return std::unexpected(id.error());
    auto key = optional_string(args, "key");
    if (!key) return std::unexpected(key.error());
    out.id = std::move(*id);
    out.key = std::move(*key);
    // Null is no boolean here: only absence means the default.
    if (auto it = args.find("include_result"); it != args.end()) {
        if (!it->is_boolean()) return std::unexpected(bad_args("include_result", *it, "a boolean"));
        out.include_result = it->get<bool>();
    }
    return out;
}

// Types are checked by now, but the state's name, the limit's range and the cursor's content are
// left to operation_list.
struct ListArgs {
    std::optional<std::string> state;
    std::optional<std::string> tool;
    std::optional<std::uint64_t> limit;
    std::optional<std::string> cursor;
};

std::expected<ListArgs, ToolError> read_list_args(const json& args) {
    if (auto ok = check_object(args); !ok) return std::unexpected(ok.error());
    ListArgs out;
    // Pointers into `out` let one loop fill the three fields; limit is checked after them, so an
    // error in one of these is reported first.
    for (auto [key, field] : {std::pair{"state", &out.state}, std::pair{"tool", &out.tool},
                              std::pair{"cursor", &out.cursor}}) {
        auto value = optional_string(args, key);
        if (!value) return std::unexpected(value.error());
        *field = std::move(*value);
    }
    if (auto it = args.find("limit"); it != args.end() && !it->is_null()) {
        // A non-negative number may be stored as signed, so the sign is tested too. Without that
        // test -1 would wrap to a huge limit; 1.5 fails as no integer.
        if (!it->is_number_integer() ||
            (!it->is_number_unsigned() && it->get<std::int64_t>() < 0)) {
            return std::unexpected(bad_args("limit", *it, "u64"));
        }
        out.limit = it->get<std::uint64_t>();
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Tools

ToolResult operation_get(const ToolContext&, const json& args, const LogRef& log) {
    auto parsed = read_get_args(args);
    if (!parsed) return std::unexpected(parsed.error());
    const GetArgs& a = *parsed;
    // Equal means both or neither. Null counts as absent here, but {"id": ""} counts as given and
    // ends in NOT_FOUND.
    if (a.id.has_value() == a.key.has_value()) {
        return std::unexpected(ToolError(ErrorCode::INVALID_ARGS, std::string(ONE_OF)));
    }

    // A journal that does not exist yet reads as no records, so the answer is then NOT_FOUND
    // rather than a read error.
    auto read = OperationLog::read_all(log->path());
    if (!read) return std::unexpected(ToolError::from(read.error()));
    auto& records = *read;
    // Points into `records`, which must stay unchanged until to_json has run.
    const OperationRecord* found = nullptr;
    if (a.id) {
        auto it = std::find_if(records.begin(), records.end(),
                               [&](const auto& r) { return r.id == *a.id; });
        if (it != records.end()) found = &*it;
    } else {
        // The attempt whose id appeared last in the file is the latest one.
        auto it = std::find_if(records.rbegin(), records.rend(),
                               [&](const auto& r) { return r.key == a.key; });
        if (it != records.rend()) found = &*it;
    }
    if (!found) {
        return std::unexpected(ToolError(
            ErrorCode::NOT_FOUND, fmt::format(fmt::runtime(NO_RECORD), a.id ? *a.id : *a.key)));
    }
    return ToolOutput::json(log->to_json(*found, a.include_result));
}

// Checks the state's name, reads the journal, filters it newest first, then finds where the cursor
// left off and cuts one page from there. The next cursor names the last record shown.
ToolResult operation_list(const ToolContext&, const json& args, const LogRef& log) {
    auto parsed = read_list_args(args);
    if (!parsed) return std::unexpected(parsed.error());
    const ListArgs& a = *parsed;

    // None means no filter. Names must match exactly: "Running" and " running" are refused.
    std::optional<OpState> state_filter;
    if (a.state && !a.state->empty()) {
        state_filter = state_of_name(*a.state);
        if (!state_filter) {
            return std::unexpected(
                ToolError(ErrorCode::INVALID_ARGS, fmt::format(fmt::runtime(BAD_STATE), *a.state)));
        }
    }
    // Ties a cursor to its filters. limit is left out, so the page size may change between pages;
    // an absent filter and an empty one give the same fingerprint because they select the same
    // records.
    std::string fingerprint = paging::fingerprint({a.state.value_or(""), a.tool.value_or("")});

    auto read = OperationLog::read_all(log->path());
    if (!read) return std::unexpected(ToolError::from(read.error()));
    auto& records = *read;
    // Must happen before `kept` takes pointers: reversing swaps the records in place, and earlier
    // pointers would then show others.
    std::reverse(records.begin(), records.end());
    std::vector<const OperationRecord*> kept;
    for (const auto& r : records) {
        // Compares the state as shown, not as stored: an interrupted record stored as running is
        // found under unknown.
        if (state_filter && log->shown_state(r) != *state_filter) continue;
        // A case-sensitive fragment: "table." matches table.apply but not Table.apply.
        if (a.tool && !a.tool->empty() && r.tool.find(*a.tool) == std::string::npos) continue;
        kept.push_back(&r);
    }

    // Clamped before the cast: 0 gives 1 and 1000 gives 200. The lower bound also keeps the page
    // from being empty while records remain.
    std::size_t size = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(a.limit.value_or(DEFAULT_LIMIT), 1, MAX_LIMIT));
    std::size_t start = 0;
    // A view into the parsed arguments, which outlive it. A cursor of blanks alone counts as none
    // and gives the first page.
    std::string_view cursor =
        a.cursor ? ide_core::unicode::trim_white_space(*a.cursor) : std::string_view();
    if (!cursor.empty()) {
        auto position = paging::decode(LIST_TOOL, fingerprint, cursor);
        if (!position) return std::unexpected(position.error());
        // find answers end() on anything but an object.
        auto after = position->find("after");
        if (after == position->end() || !after->is_string()) {
            return std::unexpected(paging::invalid_cursor(paging::NO_POSITION));
        }
        // The place is kept as an id, not an index, so records added since the last page do not
        // shift the next one.
        auto it = std::find_if(kept.begin(), kept.end(), [&](const OperationRecord* r) {
            return r->id == after->get_ref<const std::string&>();
        });
        // The record may have left the filter since, for instance by changing state. Refusing is
        // better than guessing a place, which could skip or repeat records.
        if (it == kept.end()) return std::unexpected(paging::invalid_cursor(paging::ENTRY_GONE));
        // After the last kept record start equals kept.size(), which gives an empty, complete
        // page.
        start = static_cast<std::size_t>(it - kept.begin()) + 1;
    }

    std::size_t end = std::min(kept.size(), start + size);
    json page = json::array();
    for (std::size_t i = start; i < end; ++i)
        page.push_back(log->to_json(*kept[i], false));
    // Stays empty when the page reaches the last record. Otherwise end is at least 1, since size
    // is, so kept[end - 1] exists.
    std::optional<std::string> next;
    if (end < kept.size())
        next = paging::encode(LIST_TOOL, fingerprint, json{{"after", kept[end - 1]->id}});

    json out = {{"operations", std::move(page)}};
    paging::mark(out, next);
    return ToolOutput::json(out);
}

// The schema marks nothing as required; the rule of one out of id and key is enforced in
// operation_get.
json get_schema() {
    return object_schema(
        {{"id", typed_prop("string", "操作 id（op-…）")},
         {"key", typed_prop("string", "idempotency_key；同一个 key 有多次尝试时给最近一次")},
         {"include_result", typed_prop("boolean", "附上保存的结果，默认 false")}});
}

json list_schema() {
    return object_schema(
        {{"state", typed_prop("string", "running / succeeded / failed / partial / unknown")},
         {"tool", typed_prop("string", "工具名片段，如 table.apply")},
         {"limit", typed_prop("integer", "默认 20，最多 200")},
         {"cursor", paging::cursor_prop()}});
}

} // namespace

// Both handlers read a file, hence blocking_tool. Registration stops at the first failure and does
// not take back a tool already registered.
ide_core::Status register_operation_tools(ToolRegistry& registry, LogRef log) {
    ToolSpec get("kiv.operation.get", ToolLevel::read, "查看操作记录", std::string(GET_DESCRIPTION),
                 get_schema());
    // The log is copied here because the second tool still needs it; the last use moves it.
    if (auto ok = registry.register_tool(blocking_tool(std::move(get), log, &operation_get)); !ok)
        return ok;
    ToolSpec list("kiv.operation.list", ToolLevel::read, "操作记录列表",
                  fmt::format("{}{}", LIST_DESCRIPTION, PAGING_NOTE), list_schema());
    return registry.register_tool(blocking_tool(std::move(list), std::move(log), &operation_list));
}

} // namespace ide_mcp
