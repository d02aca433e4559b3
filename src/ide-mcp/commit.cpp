/*
 * Takes a planned file change through permission, last checks and encoding to the project's
 * kernel, and turns the receipt into the tool's JSON answer. commit() drives it: it settles the
 * kernel's verdict first, asking for confirmation where needed, then passes the point after which
 * cancelling has no effect, and then hands the checks and the write to a blocking step. That step
 * holds a mutex found by the project's root, so commits to one project follow one another. Path,
 * create-only and base conditions are tested inside it, because the tree may have changed since
 * the plan was made.
 */
#include "ide-mcp/commit.hpp"

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ide-core/unicode.hpp"
#include "ide-mcp/arguments.hpp"
#include "ide-mcp/guards.hpp"
#include "ide-mcp/paths.hpp"
#include "ide-mcp/runtime_impl.hpp"
#include "ide-vfs/encoding.hpp"

namespace ide_mcp {

namespace {

namespace asio = boost::asio;
namespace enc = ide_vfs::encoding;
namespace fs = std::filesystem;
using ide_kiv_project::KivProject;
using ide_kiv_project::kernel::Receipt;
using ide_kiv_project::kernel::Verdict;
using ide_kiv_project::kernel::Writer;
using nlohmann::json;

// Bounds the error message: a long text in the wrong encoding would otherwise list a character for
// nearly each position. Repeated characters count each time.
constexpr std::size_t LISTED_CHARACTERS = 8;

std::string utf8_of(char32_t c) {
    return ide_core::unicode::from_u32(std::u32string_view(&c, 1));
}

// Encoding one character by itself tells whether it is the cause, which a failure of the whole
// text does not.
bool encodes_alone(char32_t c, const enc::Encoding& encoding) {
    return enc::encode(utf8_of(c), encoding).has_value();
}

// The characters the encoding cannot hold, each tried on its own, with their 1-based lines.
ide_core::IdeError unrepresentable(std::string_view text, std::string_view label,
                                   const enc::Encoding& encoding) {
    std::vector<std::string> listed;
    std::size_t line_no = 0;
    // Both loops stop at the limit, so the rest of a long text is not scanned once eight entries
    // are found.
    for (std::string_view line : ide_core::unicode::split_lines_keeping_final_empty(text)) {
        if (listed.size() >= LISTED_CHARACTERS) break;
        ++line_no;
        for (std::size_t i = 0; i < line.size() && listed.size() < LISTED_CHARACTERS;) {
            auto [c, size] = ide_core::unicode::decode_at(line, i);
            // ASCII is passed over here without a trial; the fallback below looks at it if nothing
            // else was found.
            if (c > 0x7F && !encodes_alone(c, encoding)) {
                // A euro sign on the third line is listed as 第 3 行 '€' (U+20AC). The code point is
                // padded to four digits and grows to five or six where needed.
                listed.push_back(fmt::format("第 {} 行 '{}' (U+{:04X})", line_no, utf8_of(c),
                                             static_cast<std::uint32_t>(c)));
            }
            // decode_at gives the character's length in bytes, so the index moves from one
            // character to the next.
            i += size;
        }
    }
    if (!listed.empty()) {
        return ide_core::IdeError(
            ide_core::ErrorKind::InvalidInput,
            fmt::format("{} 装不下这些字符：{}", label, fmt::join(listed, "，")));
    }
    // Reached when no character above 7F fails by itself. This pass tries ASCII as well and names
    // the first failure; if each character encodes alone, the message goes out without an example.
    std::string example;
    for (std::size_t i = 0; i < text.size();) {
        auto [c, size] = ide_core::unicode::decode_at(text, i);
        if (!encodes_alone(c, encoding)) {
            example = fmt::format(" (e.g. '{}')", utf8_of(c));
            break;
        }
        i += size;
    }
    return ide_core::IdeError(
        ide_core::ErrorKind::InvalidInput,
        fmt::format("text contains characters not representable in {}{}", encoding.name, example));
}

ToolError commit_tool_error(ErrorCode code, std::string message) {
    return ToolError(std::move(code), std::move(message));
}

// Verdict and, where it asks for one, the confirmation of the call's confirmer.
asio::awaitable<CheckedStatus> authorize(Plan& plan, const KivProject& project,
                                         const ToolContext& context, Writer writer) {
    // The verdict is for this writer and this path together. Allow ends here without touching the
    // plan's options, and Deny is final: no confirmation can lift it.
    Verdict verdict = project.kernel->verdict(writer, plan.path);
    switch (verdict.kind) {
    case Verdict::Kind::Allow:
        co_return CheckedStatus{};
    case Verdict::Kind::Deny:
        co_return std::unexpected(commit_tool_error(
            ErrorCode::ZONE_DENIED, fmt::format("不能写入 {}：{}", plan.rel, verdict.reason)));
    case Verdict::Kind::Confirm:
        break;
    }
    ConfirmRequest request;
    request.tool = context.tool;
    request.client = context.client.label();
    request.prompt = fmt::format("{} 要改 {}（{}）", request.client, plan.rel, verdict.reason);
    request.args = json{{"path", plan.rel}};
    request.level = context.level;
    // Starts as a refusal, so a call that has no confirmer ends in NEEDS_CONFIRM just like one
    // where the answer was no.
    bool approved = false;
    if (context.confirmer) approved = co_await context.confirmer->confirm(std::move(request));
    if (!approved) {
        co_return std::unexpected(commit_tool_error(
            ErrorCode::NEEDS_CONFIRM,
            fmt::format("{} 需要你确认（{}），你没有批准", plan.rel, verdict.reason)));
    }
    // Set after an approval and nowhere else here. `plan` is the caller's object, so the flag
    // travels on to the kernel's write in the options.
    plan.options.confirmed = true;
    co_return CheckedStatus{};
}

// Under the project's write lock: the path still resolves to itself, the base and create-only
// checks hold, then the encoded bytes go to the kernel.
Checked<Receipt> write_step(const Plan& plan, const KivProject& project, Writer writer,
                            std::mutex& lock) {
    // Held until the receipt is there, so no other commit to this project can slip in between the
    // checks and the write.
    std::lock_guard guard(lock);

    struct stat st {};
    // lstat does not follow links, so a link whose target is missing also counts as existing, and
    // a create does not go through it.
    if (plan.create_only && ::lstat(plan.path.c_str(), &st) == 0) {
        return std::unexpected(commit_tool_error(
            ErrorCode::CONFLICT, fmt::format("{} 已存在（刚刚被创建）；什么都没有写入", plan.rel)));
    }
    // A link put in place of the target (or of a folder above it) after planning would carry
    // the base check and the write elsewhere, even out of the project.
    std::error_code ec;
    fs::path absolute = fs::absolute(plan.path, ec);
    if (ec) absolute = plan.path;
    auto again = resolve(project.root, absolute.native());
    if (!again) return std::unexpected(std::move(again.error()));
    // The plan's path is already resolved, so resolving it again must change nothing. Any
    // difference means a link now stands somewhere along it.
    if (*again != plan.path) {
        return std::unexpected(commit_tool_error(
            ErrorCode::CONFLICT, ide_kiv_project::kernel::swapped_for_link(plan.rel).message));
    }
    // Runs after the path check, so that the base is compared with the intended file and not with
    // one behind a link.
    if (auto ok = check_base(project.root, plan.path, plan.rel, plan.base); !ok)
        return std::unexpected(std::move(ok.error()));

    std::string label;
    bool bom = false;
    auto rule = project.classifier->encoding(plan.path);
    // The project's rule decides the encoding unless it is absent or says utf-8; then the plan's
    // own choice and BOM count, with utf-8 as the default. Under any other rule the plan's
    // encoding is not used and `bom` stays false.
    if (!rule || rule->label == "utf-8") {
        label = plan.options.encoding.value_or("utf-8");
        bom = plan.bom;
    } else {
        label = std::string(rule->label);
    }
    // Encoding comes before the kernel is called, so text the encoding cannot hold fails with
    // nothing written.
    auto bytes = encode_for_write(plan.text, label, bom);
    if (!bytes) return std::unexpected(ToolError::from(bytes.error()));

    auto receipt = project.kernel->write(plan.path, *bytes, writer, plan.options, label);
    // The kernel opens the path below the root without following links: one met there means
    // the tree changed after the check above.
    if (!receipt && receipt.error().kind == ide_core::ErrorKind::OutOfSync)
        return std::unexpected(commit_tool_error(ErrorCode::CONFLICT, receipt.error().message));
    if (!receipt) return std::unexpected(ToolError::from(receipt.error()));
    return std::move(*receipt);
}

} // namespace

// Returns the same mutex for equal paths. The map compares paths as they are spelled, so callers
// that must exclude each other have to pass the same form of the root. Entries stay for the life
// of the process.
std::shared_ptr<std::mutex> write_lock(const fs::path& path) {
    static std::mutex table_lock;
    static std::map<fs::path, std::shared_ptr<std::mutex>> all;
    // Guards the table alone and is released on return; the mutex handed out is not locked here.
    std::lock_guard guard(table_lock);
    auto& entry = all[path];
    if (!entry) entry = std::make_shared<std::mutex>();
    return entry;
}

ide_core::Result<std::string> encode_for_write(std::string_view text, std::string_view label,
                                               bool bom) {
    // Null for a label that is not known, which is reported before any text is looked at.
    const enc::Encoding* encoding = enc::for_label(label);
    if (!encoding) {
        return ide_core::fail(
            ide_core::ErrorKind::InvalidInput,
            fmt::format("unknown encoding {}", ide_core::unicode::debug_quoted(label)));
    }
    std::string out;
    // Encodings are compared by address: for_label returns the same object as the accessor. The
    // text is already UTF-8, so it is copied as it is behind an optional BOM.
    if (encoding == &enc::UTF_8()) {
        if (bom) out = "\xEF\xBB\xBF";
        out += text;
        return out;
    }
    if (encoding == &enc::UTF_16LE() || encoding == &enc::UTF_16BE()) {
        // The byte order mark is put in front here, in the byte order of the units that follow:
        // with it, "A" becomes FF FE 41 00 in UTF-16LE and FE FF 00 41 in UTF-16BE.
        if (bom) out = encoding == &enc::UTF_16LE() ? "\xFF\xFE" : "\xFE\xFF";
        auto units = enc::encode(text, *encoding);
        if (!units) return std::unexpected(unrepresentable(text, label, *encoding));
        out += *units;
        return out;
    }
    // The remaining encodings have no byte order mark here, so `bom` has no effect on them.
    auto encoded = enc::encode(text, *encoding);
    if (!encoded) return std::unexpected(unrepresentable(text, label, *encoding));
    return std::move(*encoded);
}

// Plan, project and context are taken by value: the coroutine may be suspended for long, and its
// frame has to own what it uses after resuming.
asio::awaitable<ToolResult> commit(Plan plan, std::shared_ptr<const KivProject> project,
                                   ToolContext context) {
    const Writer writer = writer_of(context);
    // Confirmation is awaited before the lock is taken, so a question left unanswered does not
    // hold up other writes to the project.
    if (auto ok = co_await authorize(plan, *project, context, writer); !ok) {
        co_return std::unexpected(std::move(ok.error()));
    }
    // From here on the write runs to its end and reports what happened, even if the caller
    // cancels now: answering "cancelled" for a write that lands would mislead the agent.
    if (!context.cancel.commit_begun()) co_return std::unexpected(ToolError::cancelled());

    // The frame keeps its share of the mutex for as long as the step below may use it.
    auto lock = write_lock(project->root);
    // Tells three outcomes apart: empty when the step did not run or threw, an error when a check
    // or the kernel refused, a receipt otherwise.
    std::optional<Checked<Receipt>> written;
    std::exception_ptr failure;
    // Named first: g++ 12 may destroy a temporary written inside a co_await twice.
    std::function<void()> work = [&] {
        // An exception is kept and looked at after the await, so it becomes an internal failure of
        // this call instead of escaping from the blocking work.
        try {
            written = write_step(plan, *project, writer, *lock);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    // The work refers to locals of this frame, so the coroutine must not go on or end before the
    // work has finished.
    co_await run_blocking(std::move(work));
    if (failure) co_return std::unexpected(internal_failure(failure));
    if (!written)
        co_return std::unexpected(internal_failure(
            std::make_exception_ptr(std::runtime_error("write step did not run"))));
    if (!*written) co_return std::unexpected(std::move(written->error()));

    const Receipt& receipt = **written;
    // The hash and the encoding become null when the receipt has none, so both keys are present in
    // each answer. The status is the receipt's own, and a caller has to read it to learn what the
    // kernel did.
    json result = {
        {"contentHash", receipt.after ? json("sha256:" + *receipt.after) : json(nullptr)},
        {"encoding", receipt.encoding ? json(*receipt.encoding) : json(nullptr)},
        {"path", plan.rel},
        {"receiptId", receipt.id},
        {"status", std::string(ide_kiv_project::kernel::status_name(receipt.status))},
        {"zone", zone_label(plan.zone)},
    };
    co_return ToolOutput::json(result);
}

} // namespace ide_mcp
