/*
 * Turns write and patch requests into a Plan and hands it to commit. Both tool coroutines check
 * their arguments first, then run a plan step on the blocking pool, where the target is resolved
 * and guarded, the base hash compared and the old file loaded. From the old file the plan inherits
 * encoding, byte-order mark and line endings, so an edit changes content and not form. The base
 * hash goes into the plan too. No step here writes to the file itself. The line-ending helpers
 * also serve the read tool.
 */
#include "ide-mcp/file_write.hpp"

#include <exception>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <sys/stat.h>
#include <utility>

#include <fmt/format.h>

#include "ide-core/names.hpp"
#include "ide-core/unicode.hpp"
#include "ide-kiv-project/bounds.hpp"
#include "ide-kiv-project/hash.hpp"
#include "ide-mcp/arguments.hpp"
#include "ide-mcp/commit.hpp"
#include "ide-mcp/guards.hpp"
#include "ide-mcp/kiv_tools_impl.hpp"
#include "ide-mcp/loading.hpp"
#include "ide-mcp/paths.hpp"
#include "ide-mcp/runtime_impl.hpp"
#include "ide-vfs/descriptors.hpp"
#include "ide-vfs/path.hpp"
#include "ide-vfs/path_beneath.hpp"

namespace ide_mcp {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using ide_kiv_project::KivProject;
using ide_kiv_project::kernel::Writer;
using nlohmann::json;

constexpr std::string_view WRITE_DESCRIPTION =
    "整文件写入（新建或覆盖），经写入内核：按区域编码，GBK "
    "装不下的字符会报错（ENCODING_UNREPRESENTABLE）；覆盖前"
    "自动备份并留回执。框架区、转表产物（改源表后转表）、凭证、日志不能写，拒绝原因会随错误返回。换"
    "行沿用原文件"
    "（CRLF 文件继续 CRLF）。带上 kiv.file.read 返回的 contentHash 作 "
    "base_hash：磁盘上的文件和它不一致就拒绝"
    "（STALE_BASE），什么都不写。成功后返回新的 contentHash。小改动请用 kiv.file.patch。";

constexpr std::string_view PATCH_DESCRIPTION =
    "把文件里的 old 精确替换成 new（old 必须恰好出现一次，除非 "
    "replace_all）。比整文件写入安全：只动要改的地方，"
    "编码、BOM、换行都保持。写入规则同 kiv.file.write，base_hash 同样有效。";

ToolError invalid(std::string message) {
    return ToolError(ErrorCode::INVALID_ARGS, std::move(message));
}

// Absent, null, empty or blank: no check.
Checked<std::optional<std::string>> expected_base(const std::optional<std::string>& arg) {
    if (!arg || ide_core::unicode::trim_white_space(*arg).empty())
        return std::optional<std::string>();
    // check_base compares the result with a bare digest and puts "sha256:" in front of it for
    // messages, so it has to come out without that prefix.
    auto hash = normalize_hash(*arg);
    if (!hash) return std::unexpected(std::move(hash.error()));
    return std::optional<std::string>(std::move(*hash));
}

// Runs a plan step on the blocking pool; a step that throws becomes INTERNAL.
asio::awaitable<Checked<Plan>> planned(std::function<Checked<Plan>()> step) {
    // Both live in the coroutine frame, which stays suspended until the work has ended, so the
    // references captured below hold.
    std::optional<Checked<Plan>> out;
    std::exception_ptr failure;
    // Named first: g++ 12 may destroy a temporary written inside a co_await twice.
    std::function<void()> work = [&] {
        // An exception is caught on the pool thread and carried over as a pointer, so it comes
        // back as an error value instead of leaving the work function.
        try {
            out = step();
        } catch (...) {
            failure = std::current_exception();
        }
    };
    co_await run_blocking(std::move(work));
    if (failure) co_return std::unexpected(internal_failure(failure));
    // Neither a result nor a failure means the work was not run; without this check the move below
    // would read an empty optional.
    if (!out)
        co_return std::unexpected(
            internal_failure(std::make_exception_ptr(std::runtime_error("plan step did not run"))));
    co_return std::move(*out);
}

// What resolve, rel_of, the zone and the write guard give for one target.
struct Target {
    fs::path path;
    std::string rel;
    ide_kiv_project::classify::Zone zone;
};

Checked<Target> guarded_target(const KivProject& project, Writer writer, std::string_view arg) {
    auto path = resolve(project.root, arg);
    if (!path) return std::unexpected(std::move(path.error()));
    // rel and zone come from the resolved path rather than from arg, so the guard judges the place
    // that would be written, whatever spelling was given.
    Target target{*path, rel_of(project.root, *path), project.classifier->zone(*path)};
    if (auto ok = write_guard(project, writer, target.path, target.zone, target.rel); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    return target;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Line endings

std::string_view line_ending_name(LineEnding eol) {
    static constexpr ide_core::names::Name<LineEnding> NAMES[] = {
        {LineEnding::lf, "lf"},
        {LineEnding::crlf, "crlf"},
        {LineEnding::mixed, "mixed"},
    };
    return ide_core::names::name(NAMES, eol, "lf");
}

// Compares two counts: "a\r\nb\nc" has two feeds and one pair and is mixed. A CR without an LF
// after it is not counted.
LineEnding eol_of(std::string_view text) {
    // One pass over the line feeds: a pair is a line feed right after a carriage return.
    std::size_t feeds = 0;
    std::size_t pairs = 0;
    for (auto at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
        ++feeds;
        // The at > 0 test keeps an LF at the very start from reading before the text; the bool
        // adds 0 or 1.
        pairs += at > 0 && text[at - 1] == '\r';
    }
    // Asked first, so text without any line feed, where both counts are 0, is lf and not crlf.
    if (pairs == 0) return LineEnding::lf;
    return pairs == feeds ? LineEnding::crlf : LineEnding::mixed;
}

std::string with_eol(std::string_view text, LineEnding eol) {
    // A mixed file has no one ending to restore, so its text passes unchanged, as for lf; CRLFs
    // already in it stay.
    if (eol != LineEnding::crlf) return std::string(text);
    // Going through LF first keeps existing pairs whole: "a\r\nb\n" becomes "a\nb\n", then
    // "a\r\nb\r\n". A direct replacement would give "a\r\r\nb\r\n".
    return ide_core::unicode::replace_all(ide_core::unicode::replace_all(text, "\r\n", "\n"), "\n",
                                          "\r\n");
}

// ---------------------------------------------------------------------------------------------
// Base hash

CheckedStatus check_base(const fs::path& root, const fs::path& path, std::string_view rel,
                         const std::optional<std::string>& base) {
    if (!base) return {};
    std::string reason;
    // Stays null if the file is gone, which tells a deletion from a change in the details.
    json current = nullptr;
    auto bytes = [&]() -> ide_core::Result<std::string> {
        // O_NONBLOCK keeps the open from waiting for a writer if the path has become a pipe, and
        // O_NOCTTY keeps a terminal from becoming the controlling one.
        auto fd = open_below(root, path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (!fd) return std::unexpected(fd.error());
        std::string out;
        auto ok =
            ide_vfs::path::read_regular_into(fd->get(), out, ide_kiv_project::MAX_WRITE_READ_BYTES);
        if (!ok) return std::unexpected(ok.error());
        return out;
    }();
    if (!bytes) {
        // A folder or the file became a link after the path was resolved.
        if (ide_vfs::path::met_a_link(bytes.error())) {
            return std::unexpected(ToolError(
                ErrorCode::CONFLICT, ide_kiv_project::kernel::swapped_for_link(rel).message));
        }
        // Running out of descriptors says nothing about the file, so it must not look like a stale
        // base or a fault of this path.
        if (ide_vfs::path::out_of_descriptors(bytes.error()))
            return std::unexpected(ToolError::out_of_descriptors());
        // A missing file goes on to STALE_BASE; the errors left, such as a denied permission, mean
        // that the hash could not be checked and stop as FAILED.
        if (bytes.error().kind != ide_core::ErrorKind::NotFound) {
            return std::unexpected(
                ToolError(ErrorCode::FAILED, fmt::format("{}: {}", rel, bytes.error().message)));
        }
        reason = "在你读取之后被删除了";
    } else {
        // Raw bytes are hashed, so a change of encoding, byte-order mark or line endings alone
        // makes the base stale.
        const std::string hash = ide_kiv_project::kernel::sha256(*bytes);
        if (hash == *base) return {};
        reason = fmt::format("在你读取之后被改动过（现在是 sha256:{}，你给的是 sha256:{}）", hash,
                             *base);
        current = "sha256:" + hash;
    }
    json details = {
        {"baseHash", "sha256:" + *base}, {"currentHash", current}, {"path", std::string(rel)}};
    return std::unexpected(
        ToolError(
            ErrorCode::STALE_BASE,
            fmt::format("{} {}；什么都没有写入。请重新读取（kiv.file.read）再改。", rel, reason))
            .with_details(std::move(details)));
}

// ---------------------------------------------------------------------------------------------
// Plan steps

Checked<Plan> plan_write(const KivProject& project, Writer writer, const WriteRequest& request) {
    // The guard comes before the base check, so a forbidden target is refused without its current
    // hash being told.
    auto target = guarded_target(project, writer, request.path);
    if (!target) return std::unexpected(std::move(target.error()));
    const auto& [path, rel, zone] = *target;
    if (auto ok = check_base(project.root, path, rel, request.base); !ok)
        return std::unexpected(std::move(ok.error()));

    // Stays empty for a new file, which then gets no byte-order mark, keeps the line breaks of the
    // request and has no encoding set here.
    std::optional<ide_vfs::LoadedText> loaded;
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISREG(st.st_mode)) {
        auto text = load(*project.classifier, path);
        if (!text) return std::unexpected(std::move(text.error()));
        // Asked after the load, so an existing file that cannot be loaded gives the load error
        // instead.
        if (request.create_only)
            return std::unexpected(ToolError(ErrorCode::CONFLICT, fmt::format("{} 已存在", rel)));
        loaded = std::move(*text);
    } else if (exists && S_ISDIR(st.st_mode)) {
        return std::unexpected(invalid(fmt::format("{} 是目录", rel)));
    } else if (exists) {
        // A pipe or a device: the kernel's read of the old content would block on it.
        return std::unexpected(invalid(fmt::format("{} 不是普通文件，不能按文本写", rel)));
    }
    if (loaded && loaded->binary)
        return std::unexpected(invalid(fmt::format("{} 是二进制文件，不能按文本写", rel)));

    const LineEnding eol = loaded ? eol_of(loaded->text) : LineEnding::lf;
    // options.round is left for file_write to fill, as this step is not given the owner.
    Plan plan;
    plan.path = path;
    plan.rel = rel;
    plan.text = with_eol(request.content, eol);
    if (loaded) plan.options.encoding = loaded->encoding;
    plan.bom = loaded && loaded->bom;
    plan.base = request.base;
    plan.create_only = request.create_only;
    plan.zone = zone;
    return plan;
}

Checked<Plan> plan_patch(const KivProject& project, Writer writer, std::string_view owner,
                         const PatchRequest& request) {
    // Needed before the count below, where an empty pattern marks no definite place to replace.
    if (request.old_text.empty()) return std::unexpected(invalid("old 不能为空"));
    auto target = guarded_target(project, writer, request.path);
    if (!target) return std::unexpected(std::move(target.error()));
    const auto& [path, rel, zone] = *target;

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // With a base, a file deleted since it was read gives STALE_BASE; without one, check_base
        // passes and NOT_FOUND below answers.
        if (auto ok = check_base(project.root, path, rel, request.base); !ok)
            return std::unexpected(std::move(ok.error()));
        return std::unexpected(ToolError(ErrorCode::NOT_FOUND,
                                         fmt::format("{} 不存在；新建文件用 kiv.file.write", rel)));
    }
    if (auto ok = check_base(project.root, path, rel, request.base); !ok)
        return std::unexpected(std::move(ok.error()));

    auto hashed = load_hashed(*project.classifier, path);
    if (!hashed) return std::unexpected(std::move(hashed.error()));
    const ide_vfs::LoadedText& loaded = hashed->loaded;
    std::optional<std::string> base = request.base;
    // Without a base from the caller, the digest of the bytes just loaded takes its place, so the
    // plan names the content the replacement was worked out on. The 7 skips "sha256:".
    if (!base && hashed->content_hash.starts_with("sha256:")) base = hashed->content_hash.substr(7);
    if (loaded.binary) return std::unexpected(invalid(fmt::format("{} 是二进制文件", rel)));
    // The plan holds the whole text, not just the edit, so bytes that were not read correctly
    // could be lost even far from the edited place.
    if (!decodes_cleanly(path, loaded)) {
        return std::unexpected(
            invalid(fmt::format("{} 的字节不是合法的 {}（可能实际是别的编码，例如 GBK 文件放在 "
                                "UTF-8 区域）；按读到的文本改写会毁掉里面的中"
                                "文。什么都没有写入，请让用户先在 IDE 里转码",
                                rel, loaded.encoding)));
    }

    const LineEnding eol = eol_of(loaded.text);
    std::string text = loaded.text;
    std::string old_text = request.old_text;
    std::string new_text = request.new_text;
    // In a CRLF file all three texts go to LF, so an old given with plain LFs matches: "a\nb"
    // finds "a\r\nb". In lf and mixed files nothing is converted, and the breaks in old must match
    // exactly.
    if (eol == LineEnding::crlf) {
        text = ide_core::unicode::replace_all(text, "\r\n", "\n");
        old_text = ide_core::unicode::replace_all(old_text, "\r\n", "\n");
        new_text = ide_core::unicode::replace_all(new_text, "\r\n", "\n");
    }
    const std::size_t count = ide_core::unicode::occurrences(text, old_text);
    if (count == 0) {
        return std::unexpected(
            ToolError(ErrorCode::NOT_FOUND,
                      fmt::format("{} 里找不到 old（要逐字符一致，包括缩进和空白）", rel)));
    }
    if (count > 1 && !request.replace_all) {
        ToolError error = invalid(fmt::format(
            "old 在 {} 里出现了 {} 次；加上更多上下文使其唯一，或设置 replace_all", rel, count));
        // Replaces the hint that comes with INVALID_ARGS: a fresh read can supply the context that
        // makes old unique.
        error.retry = retry::AFTER_READ;
        return std::unexpected(std::move(error));
    }

    Plan plan;
    plan.path = path;
    plan.rel = rel;
    // Replacing all is right without replace_all too, as the count is then exactly 1. with_eol
    // brings back the CRLFs taken out above, also for breaks that came in with new_text.
    plan.text = with_eol(ide_core::unicode::replace_all(text, old_text, new_text), eol);
    plan.options.encoding = loaded.encoding;
    plan.options.round = std::string(owner);
    plan.bom = loaded.bom;
    plan.base = std::move(base);
    plan.create_only = false;
    plan.zone = zone;
    return plan;
}

// ---------------------------------------------------------------------------------------------
// Tools

asio::awaitable<ToolResult> file_write(std::shared_ptr<const KivProject> project,
                                       ToolContext context, json args) {
    if (auto ok = args_object(args, "WriteArgs"); !ok)
        co_return std::unexpected(std::move(ok.error()));
    auto path = arg_string(args, "path");
    if (!path) co_return std::unexpected(std::move(path.error()));
    auto content = arg_string(args, "content");
    if (!content) co_return std::unexpected(std::move(content.error()));
    auto create_only = arg_flag(args, "create_only");
    if (!create_only) co_return std::unexpected(std::move(create_only.error()));
    auto base_arg = arg_opt_string(args, "base_hash");
    if (!base_arg) co_return std::unexpected(std::move(base_arg.error()));

    const Writer writer = writer_of(context);
    auto base = expected_base(*base_arg);
    if (!base) co_return std::unexpected(std::move(base.error()));
    // A base claims a known old content, create_only claims there is none, so the two cannot both
    // hold.
    if (*create_only && *base)
        co_return std::unexpected(invalid("create_only 是新建文件，不能同时带 base_hash"));

    WriteRequest request{std::move(*path), std::move(*content), *create_only, std::move(*base)};
    // The captured references point into this frame, which outlives the step because planned is
    // awaited before going on.
    std::function<Checked<Plan>()> step = [&] { return plan_write(*project, writer, request); };
    auto plan = co_await planned(std::move(step));
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    // Read before the context is moved into commit.
    plan->options.round = context.owner;
    co_return co_await commit(std::move(*plan), project, std::move(context));
}

asio::awaitable<ToolResult> file_patch(std::shared_ptr<const KivProject> project,
                                       ToolContext context, json args) {
    if (auto ok = args_object(args, "PatchArgs"); !ok)
        co_return std::unexpected(std::move(ok.error()));
    auto path = arg_string(args, "path");
    if (!path) co_return std::unexpected(std::move(path.error()));
    auto old_text = arg_string(args, "old");
    if (!old_text) co_return std::unexpected(std::move(old_text.error()));
    // An empty new is not refused here or in plan_patch; it deletes the matched text.
    auto new_text = arg_string(args, "new");
    if (!new_text) co_return std::unexpected(std::move(new_text.error()));
    auto replace_all = arg_flag(args, "replace_all");
    if (!replace_all) co_return std::unexpected(std::move(replace_all.error()));
    auto base_arg = arg_opt_string(args, "base_hash");
    if (!base_arg) co_return std::unexpected(std::move(base_arg.error()));

    const Writer writer = writer_of(context);
    auto base = expected_base(*base_arg);
    if (!base) co_return std::unexpected(std::move(base.error()));

    PatchRequest request{std::move(*path), std::move(*old_text), std::move(*new_text), *replace_all,
                         std::move(*base)};
    const std::string owner = context.owner;
    std::function<Checked<Plan>()> step = [&] {
        return plan_patch(*project, writer, owner, request);
    };
    auto plan = co_await planned(std::move(step));
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    co_return co_await commit(std::move(*plan), project, std::move(context));
}

std::shared_ptr<Tool> file_write_tool(std::shared_ptr<const KivProject> project) {
    json schema = object_schema(
        {
            {"path", path_prop()},
            {"content", typed_prop("string", "完整的新内容（UTF-8；换行用 \\n）")},
            {"create_only", typed_prop("boolean", "为 true 时，文件已存在则报错")},
            {"base_hash", base_hash_prop()},
        },
        {"path", "content"});
    ToolSpec spec("kiv.file.write", ToolLevel::write, "写入文件", std::string(WRITE_DESCRIPTION),
                  std::move(schema));
    // The lambda keeps one reference and copies it into each call, so a running write holds the
    // project even if the tool is gone.
    return async_tool(std::move(spec),
                      [project = std::move(project)](ToolContext context, json args) {
                          return file_write(project, std::move(context), std::move(args));
                      });
}

std::shared_ptr<Tool> file_patch_tool(std::shared_ptr<const KivProject> project) {
    // new is required, so a deletion has to be asked for with an explicit empty string instead of
    // by leaving it out.
    json schema = object_schema(
        {
            {"path", path_prop()},
            {"old", typed_prop("string", "要被替换的原文，含足够上下文以唯一定位")},
            {"new", typed_prop("string", "替换后的内容")},
            {"replace_all", typed_prop("boolean", "替换所有出现的位置")},
            {"base_hash", base_hash_prop()},
        },
        {"path", "old", "new"});
    ToolSpec spec("kiv.file.patch", ToolLevel::write, "精确替换", std::string(PATCH_DESCRIPTION),
                  std::move(schema));
    return async_tool(std::move(spec),
                      [project = std::move(project)](ToolContext context, json args) {
                          return file_patch(project, std::move(context), std::move(args));
                      });
}

} // namespace ide_mcp
