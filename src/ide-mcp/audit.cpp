#include "ide-mcp/audit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "ide-core/json.hpp"
#include "ide-core/unicode.hpp"
#include "ide-kiv-project/hash.hpp"
#include "ide-kiv-project/time.hpp"
#include "ide-mcp/audit_impl.hpp"
#include "ide-mcp/core.hpp"
#include "ide-vfs/descriptors.hpp"
#include "ide-vfs/path.hpp"
#include "ide-vfs/path_beneath.hpp"

namespace ide_mcp {

namespace {

constexpr std::size_t MAX_KEPT_CHARS = 200;
constexpr std::size_t MAX_LIST_ITEMS = 20;

constexpr std::array<std::string_view, 7> SECRET_PARTS = {
    "token", "password", "passwd", "secret", "key", "authorization", "credential"};
constexpr std::array<std::string_view, 5> BULKY_KEYS = {"old", "new", "text", "data", "content"};

template <std::size_t N>
bool any_contained(std::string_view text, const std::array<std::string_view, N>& parts) {
    for (auto part : parts) {
        if (text.find(part) != std::string_view::npos) return true;
    }
    return false;
}

template <std::size_t N>
bool any_equal(std::string_view text, const std::array<std::string_view, N>& names) {
    for (auto name : names) {
        if (text == name) return true;
    }
    return false;
}

nlohmann::json summarize_member(std::string_view key, const nlohmann::json& value) {
    std::string lower = ide_core::unicode::lower_ascii(key);
    // The retry key of the write tools names no secret even though it ends in "key".
    if (lower == "idempotency_key") return summarize_args(value);
    if (any_contained(lower, SECRET_PARTS)) return "<masked>";
    if (value.is_string() && any_equal(lower, BULKY_KEYS))
        return digest(value.get_ref<const std::string&>());
    return summarize_args(value);
}

constexpr ide_core::names::Name<AuditStatus> AUDIT_STATUS_NAMES[] = {
    {AuditStatus::ok, "ok"},
    {AuditStatus::error, "error"},
    {AuditStatus::denied, "denied"},
    {AuditStatus::disabled, "disabled"},
    {AuditStatus::cancelled, "cancelled"},
    {AuditStatus::rejected, "rejected"},
};

} // namespace

std::string_view status_name(AuditStatus status) {
    return ide_core::names::name(AUDIT_STATUS_NAMES, status, "error");
}

std::string digest(std::string_view text) {
    return fmt::format("<{} chars sha256:{}>", ide_core::unicode::scalar_count(text),
                       ide_kiv_project::kernel::sha256(text).substr(0, 12));
}

nlohmann::json summarize_args(const nlohmann::json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // Cheap bound first: 200 characters never take more than 800 bytes.
        if (text.size() > MAX_KEPT_CHARS &&
            ide_core::unicode::scalar_count(text) > MAX_KEPT_CHARS) {
            return digest(text);
        }
        return value;
    }
    if (value.is_array()) {
        auto out = nlohmann::json::array();
        std::size_t kept = std::min(value.size(), MAX_LIST_ITEMS);
        for (std::size_t i = 0; i < kept; ++i)
            out.push_back(summarize_args(value[i]));
        if (value.size() > kept) out.push_back(fmt::format("<{} more>", value.size() - kept));
        return out;
    }
    if (value.is_object()) {
        auto out = nlohmann::json::object();
        for (const auto& [key, member] : value.items())
            out[key] = summarize_member(key, member);
        return out;
    }
    return value;
}

namespace audit {

std::string cut_detail(std::string_view detail) {
    if (detail.size() <= MAX_DETAIL_CHARS ||
        ide_core::unicode::scalar_count(detail) <= MAX_DETAIL_CHARS) {
        return std::string(detail);
    }
    return ide_core::unicode::truncate_chars(detail, MAX_DETAIL_CHARS) + "…";
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start,
                         std::chrono::steady_clock::time_point now) {
    if (now <= start) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

std::string line_text(const Entry& entry) {
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["time"] = ide_kiv_project::time::beijing_text(entry.time_ms);
    line["timeMs"] = entry.time_ms;
    line["client"] = entry.client;
    line["session"] = entry.session;
    line["transport"] = entry.transport;
    line["tool"] = entry.tool;
    line["level"] = entry.level;
    // The summary's members are already in ascending order; the copy keeps that order.
    line["args"] = nlohmann::ordered_json(entry.args);
    line["status"] = status_name(entry.status);
    if (entry.code) line["code"] = *entry.code;
    if (entry.detail) line["detail"] = *entry.detail;
    line["durationMs"] = entry.duration_ms;
    return ide_core::json::compact(line) + "\n";
}

std::filesystem::path project_root(const std::filesystem::path& dir) {
    return dir.parent_path().parent_path().parent_path();
}

namespace {

// Whether `held` is still the regular file that `rel` names below `root`: nobody removed,
// replaced or linked it away meanwhile. A stat takes no descriptor.
bool still_named(const ide_vfs::path::HeldDir& root, const std::string& rel, const DayFile& held) {
    struct stat st {};
    return ::fstatat(root.fd.get(), rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode) && st.st_dev == held.dev && st.st_ino == held.ino;
}

} // namespace

void append_line(const ide_vfs::path::HeldDir& root, const std::filesystem::path& dir,
                 std::string_view file_name, std::string_view line, Held& kept) {
    auto& held = kept.file;
    const std::string rel =
        (dir.lexically_relative(root.path) / std::string(file_name)).lexically_normal().native();
    // Closed before the open, so that the open finds its place free.
    if (held && (held->name != file_name || !still_named(root, rel, *held))) held.reset();
    if (!held) {
        kept.spares.clear();
        // The log lies at <root>/.kiv/local/audit. A project's tree can carry links: the line
        // goes only where the folder really lies inside the project, and only into a regular
        // file, never through a link nor into a pipe that would hold every call behind it.
        auto fd = ide_vfs::path::open_regular_within(root, dir.native(), std::string(file_name),
                                                     O_WRONLY | O_APPEND | O_CREAT, 0666);
        if (!fd) return;
        struct stat st {};
        if (::fstat(fd->get(), &st) != 0) return;
        ide_vfs::path::keep_out_of_the_way(*fd);
        held = DayFile{std::move(*fd), std::string(file_name), st.st_dev, st.st_ino};
    }
    // One write per line, so appends of other processes land between lines, not inside them.
    // A short write is not continued: the tail could land after someone else's line.
    for (;;) {
        ssize_t n = ::write(held->fd.get(), line.data(), line.size());
        if (n < 0 && errno == EINTR) continue;
        break;
    }
}

} // namespace audit

void Core::record(std::string_view client, std::string_view session, std::string_view transport,
                  std::string_view tool, std::string_view level, const nlohmann::json& args,
                  AuditStatus status, std::optional<std::string_view> detail,
                  std::optional<std::string_view> code,
                  std::chrono::steady_clock::time_point start) {
    try {
        audit::Entry entry;
        entry.duration_ms = audit::elapsed_ms(start, std::chrono::steady_clock::now());
        entry.time_ms = ide_kiv_project::time::now_ms();
        entry.client = client;
        entry.session = session;
        entry.transport = transport;
        entry.tool = tool;
        entry.level = level;
        entry.args = summarize_args(args);
        entry.status = status;
        if (code) entry.code = std::string(*code);
        if (detail) entry.detail = audit::cut_detail(*detail);

        std::lock_guard guard(audit_lock_);
        // With the root held, a line opens only its day file, once a day, waiting at most once
        // for a descriptor while the process has none left; the lines after it take none.
        if (!audit_root_) {
            auto held = ide_vfs::path::hold_dir(audit::project_root(audit_dir_).native());
            if (!held) return;
            ide_vfs::path::keep_out_of_the_way(held->fd);
            audit_root_ = std::move(*held);
        }
        // The day is taken when the line is written, so a call that spans midnight lands in
        // the new day's file.
        std::string file_name = fmt::format("{}.jsonl", ide_kiv_project::time::day_stamp());
        audit::append_line(*audit_root_, audit_dir_, file_name, audit::line_text(entry),
                           audit_held_);
    } catch (...) {
        // A line that cannot be built or written is lost; the call's reply does not change.
    }
}

} // namespace ide_mcp
