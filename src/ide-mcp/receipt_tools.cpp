/*
 * Lists the project's write receipts page by page and undoes one write by its receipt id. A
 * listing reads the receipts of a window of days, filters and sorts them, and cuts the page that
 * follows the receipt named by the cursor; nothing is kept between calls, since the cursor carries
 * the position and a fingerprint of the query. A revert hands lookup and undo to the blocking pool
 * as one step under the project's write lock, and announces the commit to its cancel token between
 * the two. The kernel does the undo as a write with a receipt of its own, so a revert can be
 * reverted.
 */
#include "ide-mcp/receipt_tools.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-project/time.hpp"
#include "ide-mcp/arguments.hpp"
#include "ide-mcp/commit.hpp"
#include "ide-mcp/guards.hpp"
#include "ide-mcp/kiv_tools_impl.hpp"
#include "ide-mcp/paging.hpp"
#include "ide-mcp/runtime_impl.hpp"

namespace ide_mcp {

namespace {

using ide_kiv_project::KivProject;
using ide_kiv_project::kernel::Receipt;
using ide_kiv_project::kernel::Writer;
using nlohmann::json;

constexpr std::string_view RECEIPT_LIST_TOOL = "kiv.receipt.list";
constexpr std::string_view REVERT_TOOL = "kiv.receipt.revert";
constexpr std::string_view RECEIPT_LIST_DESCRIPTION =
    "最近的写入回执（谁、何时、写了哪个文件、哪个区、结果）。回执 id 可用于 kiv.receipt.revert。";
constexpr std::string_view REVERT_DESCRIPTION = "按回执 id "
                                                "把文件还原成写入之前的内容（该文件在这次写入之后没"
                                                "再被改过才行）。每次调用都需要你在 IDE 里确认。";

constexpr std::uint64_t DEFAULT_DAYS = 3;
constexpr std::uint64_t MAX_DAYS = 60;
constexpr std::uint64_t RECEIPT_DEFAULT_LIMIT = 50;
constexpr std::uint64_t RECEIPT_MAX_LIMIT = 500;
// The revert looks as far back as the kernel keeps its promise to find a receipt.
constexpr std::uint64_t REVERT_DAYS = 60;

// The 60 in the text has to agree with REVERT_DAYS.
constexpr std::string_view RECEIPT_NOT_FOUND = "找不到回执 {}（只查最近 60 天）";

// A missing value gives the fallback; a given one is pulled into 1..most instead of being refused.
// With most = 60, 0 becomes 1 and 100 becomes 60.
std::uint64_t clamp_count(std::optional<std::uint64_t> value, std::uint64_t fallback,
                          std::uint64_t most) {
    if (!value) return fallback;
    return std::clamp<std::uint64_t>(*value, 1, most);
}

json receipt_text_or_null(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

// The shape the caller sees. The content hashes and the backup path of a receipt are left out.
json receipt_value(const Receipt& r) {
    return json{
        {"id", r.id},
        {"time", ide_kiv_project::time::beijing_text(r.time_ms)},
        {"writer", ide_kiv_project::kernel::writer_name(r.writer)},
        {"path", r.path},
        {"zone", zone_label(r.zone)},
        {"status", ide_kiv_project::kernel::status_name(r.status)},
        {"round", receipt_text_or_null(r.round)},
        {"error", receipt_text_or_null(r.error)},
    };
}

struct ReceiptListArgs {
    std::uint64_t days = DEFAULT_DAYS;
    std::uint64_t limit = RECEIPT_DEFAULT_LIMIT;
    std::string filter;
    std::optional<std::string> cursor;
};

// Members are read in ascending name order, so the first problem reported is the one a
// reader walking the object would meet first.
Checked<ReceiptListArgs> read_receipt_list_args(const json& args) {
    // The second argument is the type name quoted in the error when args is no object.
    if (auto ok = args_object(args, "ReceiptListArgs"); !ok)
        return std::unexpected(std::move(ok.error()));
    auto cursor = arg_opt_string(args, "cursor");
    if (!cursor) return std::unexpected(std::move(cursor.error()));
    auto days = arg_opt_count(args, "days");
    if (!days) return std::unexpected(std::move(days.error()));
    auto limit = arg_opt_count(args, "limit");
    if (!limit) return std::unexpected(std::move(limit.error()));
    auto path = arg_opt_string(args, "path");
    if (!path) return std::unexpected(std::move(path.error()));

    ReceiptListArgs out;
    // 0 days would be an empty window; it means today, as 1 does.
    out.days = clamp_count(*days, DEFAULT_DAYS, MAX_DAYS);
    out.limit = clamp_count(*limit, RECEIPT_DEFAULT_LIMIT, RECEIPT_MAX_LIMIT);
    out.filter = path->value_or("");
    // Receipt paths are written with forward slashes. Converting here, before the fingerprint is
    // taken, also lets both spellings of a prefix share a cursor.
    std::replace(out.filter.begin(), out.filter.end(), '\\', '/');
    // A cursor of blanks counts as none and starts at the first page. Otherwise the text is passed
    // on untrimmed.
    if (*cursor && !ide_core::unicode::trim_white_space(**cursor).empty())
        out.cursor = std::move(*cursor);
    return out;
}

// Where the page starts: just after the receipt the cursor names.
Checked<std::size_t> start_index(const std::vector<Receipt>& kept, const json& position) {
    if (!position.is_object()) return std::unexpected(paging::invalid_cursor(paging::NO_POSITION));
    auto after = position.find("after");
    if (after == position.end() || !after->is_string())
        return std::unexpected(paging::invalid_cursor(paging::NO_POSITION));
    const auto& id = after->get_ref<const std::string&>();
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // For the last receipt this is kept.size(), which gives an empty, complete page.
        if (kept[i].id == id) return i + 1;
    }
    return std::unexpected(paging::invalid_cursor(paging::ENTRY_GONE));
}

struct RevertArgs {
    std::string id;
};

Checked<RevertArgs> read_revert_args(const json& args) {
    if (auto ok = args_object(args, "RevertArgs"); !ok)
        return std::unexpected(std::move(ok.error()));
    auto id = arg_string(args, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    return RevertArgs{std::move(*id)};
}

// The blocking part of a revert, under the project's write lock from lookup to the end.
Checked<Receipt> revert_step(const KivProject& project, const RevertArgs& args, Writer writer,
                             const std::string& round, const CancelToken& cancel,
                             std::mutex& lock) {
    // This may wait for another write to end, which is why it runs on a pool thread. Holding the
    // lock from the lookup on keeps other holders from changing the file between lookup and undo.
    std::lock_guard guard(lock);
    auto all = project.kernel->read_receipts(REVERT_DAYS);
    if (!all) return std::unexpected(ToolError::from(all.error()));
    std::optional<Receipt> found;
    for (auto& r : *all) {
        if (r.id == args.id) {
            found = std::move(r);
            break;
        }
    }
    if (!found) {
        return std::unexpected(
            ToolError(ErrorCode::NOT_FOUND, fmt::format(fmt::runtime(RECEIPT_NOT_FOUND), args.id)));
    }
    // From here on the file may change: the call runs to its end and reports what really
    // happened, even if the caller cancels meanwhile. A call cancelled before this point
    // changes nothing, which is what its caller was told.
    if (!cancel.commit_begun()) return std::unexpected(ToolError::cancelled());
    // The kernel judges whether the file can still be put back, for example whether it was changed
    // since or lacks a backup. The receipt it returns is that of the undo, not the one looked up.
    auto reverted = project.kernel->revert(*found, writer, round);
    if (!reverted) return std::unexpected(ToolError::from(reverted.error()));
    return std::move(*reverted);
}

} // namespace

ToolResult receipt_list(const ToolContext&, const json& args,
                        const std::shared_ptr<const KivProject>& project) {
    auto parsed = read_receipt_list_args(args);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const ReceiptListArgs& a = *parsed;
    // Taken from the clamped days and the converted filter, so days 0 and days 1 accept each
    // other's cursors. The limit is left out, which lets the page size change between pages.
    const std::string print = paging::fingerprint({std::to_string(a.days), a.filter});

    auto all = project->kernel->read_receipts(a.days);
    if (!all) return std::unexpected(ToolError::from(all.error()));
    std::vector<Receipt> kept;
    for (auto& r : *all) {
        // A plain, case-sensitive prefix without regard to folder borders: Envir/QuestDiary also
        // matches Envir/QuestDiary2/b.lua. An empty filter keeps everything.
        if (r.path.starts_with(a.filter)) kept.push_back(std::move(r));
    }
    // Receipts of the same instant keep one order from call to call, so a cursor's page
    // boundary stays exact.
    std::stable_sort(kept.begin(), kept.end(), [](const Receipt& x, const Receipt& y) {
        // Newest first; equal times are ordered by id.
        if (x.time_ms != y.time_ms) return x.time_ms > y.time_ms;
        return x.id < y.id;
    });

    std::size_t start = 0;
    if (a.cursor) {
        auto position = paging::decode(RECEIPT_LIST_TOOL, print, *a.cursor);
        if (!position) return std::unexpected(std::move(position.error()));
        auto index = start_index(kept, *position);
        if (!index) return std::unexpected(std::move(index.error()));
        start = *index;
    }

    const std::size_t n = kept.size();
    // With n = 5 and limit 4, start 0 gives end 4 and a cursor; start 4 gives end 5 and none. The
    // sum cannot overflow, as start is at most n and limit at most 500.
    const std::size_t end = start + a.limit < n ? start + a.limit : n;
    json page = json::array();
    for (std::size_t i = start; i < end; ++i)
        page.push_back(receipt_value(kept[i]));

    // A cursor is made when receipts remain past the page. The limit is at least 1, so the page
    // then holds an entry and end - 1 is a valid index.
    std::optional<std::string> next;
    if (start + a.limit < n)
        next = paging::encode(RECEIPT_LIST_TOOL, print, json{{"after", kept[end - 1].id}});
    json result{{"receipts", std::move(page)}};
    paging::mark(result, next);
    return ToolOutput::json(result);
}

// The parameters are taken by value so that they live in the coroutine frame across the
// suspension.
boost::asio::awaitable<ToolResult> receipt_revert(std::shared_ptr<const KivProject> project,
                                                  ToolContext context, json args) {
    auto parsed = read_revert_args(args);
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    const Writer writer = writer_of(context);
    // The owner label is stored as the round of the undo's receipt, which ties it to the calling
    // session.
    const std::string round = context.owner;
    auto lock = write_lock(project->root);

    // Empty means that the step did not run, which is told apart below from a step that ran and
    // failed.
    std::optional<Checked<Receipt>> reverted;
    std::exception_ptr failure;
    // Named first: g++ 12 destroys a lambda written inside a co_await twice.
    std::function<void()> work = [&] {
        // An exception must not escape on the pool thread; it is carried back and turned into an
        // internal failure after the await.
        try {
            reverted = revert_step(*project, *parsed, writer, round, context.cancel, *lock);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    co_await run_blocking(std::move(work));
    if (failure) co_return std::unexpected(internal_failure(failure));
    if (!reverted) {
        co_return std::unexpected(internal_failure(
            std::make_exception_ptr(std::runtime_error("revert step did not run"))));
    }
    if (!*reverted) co_return std::unexpected(std::move(reverted->error()));

    const Receipt& receipt = **reverted;
    // receiptId names the undo's own receipt, so passing it to this tool brings the reverted
    // content back.
    json result{
        {"path", receipt.path},
        {"receiptId", receipt.id},
        {"status", ide_kiv_project::kernel::status_name(receipt.status)},
    };
    co_return ToolOutput::json(result);
}

std::shared_ptr<Tool> receipt_list_tool(std::shared_ptr<const KivProject> project) {
    json schema = object_schema({
        {"days", typed_prop("integer", "最近几天，默认 3，最多 60")},
        {"limit", typed_prop("integer", "默认 50")},
        {"path", typed_prop("string", "只看这个路径（前缀）")},
        {"cursor", paging::cursor_prop()},
    });
    ToolSpec spec(std::string(RECEIPT_LIST_TOOL), ToolLevel::read, "写入回执",
                  fmt::format("{}{}", RECEIPT_LIST_DESCRIPTION, PAGING_NOTE), std::move(schema));
    return blocking_tool(std::move(spec), std::move(project), &receipt_list);
}

std::shared_ptr<Tool> receipt_revert_tool(std::shared_ptr<const KivProject> project) {
    json schema = object_schema({{"id", typed_prop("string", "回执 id")}}, {"id"});
    ToolSpec spec(std::string(REVERT_TOOL), ToolLevel::danger, "还原一次写入",
                  std::string(REVERT_DESCRIPTION), std::move(schema));
    // Not a blocking tool, since receipt_revert moves its kernel work to the pool itself. The
    // lambda copies the project pointer for a call and keeps its own for the next.
    return async_tool(std::move(spec),
                      [project = std::move(project)](ToolContext context, json args) {
                          return receipt_revert(project, std::move(context), std::move(args));
                      });
}

ide_core::Status register_receipt_tools(ToolRegistry& registry,
                                        std::shared_ptr<const KivProject> project) {
    if (auto ok = registry.register_tool(receipt_list_tool(project)); !ok) return ok;
    return registry.register_tool(receipt_revert_tool(std::move(project)));
}

} // namespace ide_mcp
