#pragma once
// The write kernel: the one guarded path through which project files are written.
// A verdict by writer and zone, a content-addressed backup of the old content, a receipt
// before and after each write, atomic replacement; and the listing and revert of receipts.
// Receipts and backups live under the project's `.kiv/local`.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ide-core/error.hpp"
#include "ide-core/names.hpp"
#include "ide-kiv-project/classify.hpp"
#include "ide-kiv-project/hash.hpp"

namespace ide_kiv_project::kernel {

// Who writes. The names are the serialised forms in receipts and tool results.
enum class Writer : std::uint8_t {
    human,
    ai,
    mcp,
    converter,
    frameworkUpdater,
    packager,
    importer,
    migration,
};

inline constexpr ide_core::names::Name<Writer> WRITER_NAMES[] = {
    {Writer::human, "human"},
    {Writer::ai, "ai"},
    {Writer::mcp, "mcp"},
    {Writer::converter, "converter"},
    {Writer::frameworkUpdater, "frameworkUpdater"},
    {Writer::packager, "packager"},
    {Writer::importer, "importer"},
    {Writer::migration, "migration"},
};
std::string_view writer_name(Writer writer);
std::optional<Writer> writer_from_name(std::string_view name);

// What the policy says of one write.
struct Verdict {
    enum class Kind : std::uint8_t { Allow, Confirm, Deny };
    Kind kind = Kind::Allow;
    std::string reason; // empty for Allow

    static Verdict allow() { return {}; }
    static Verdict confirm(std::string_view reason) { return {Kind::Confirm, std::string(reason)}; }
    static Verdict deny(std::string_view reason) { return {Kind::Deny, std::string(reason)}; }
    bool operator==(const Verdict&) const = default;
};

// The fixed table of writers against zones, without the root and locked-file rules.
Verdict zone_verdict(Writer writer, classify::Zone zone);

struct WriteOptions {
    std::optional<std::string> encoding{}; // the MCP tool set's; the guarded write ignores it
    std::optional<std::string> round{};    // copied into the receipt
    bool confirmed = false;                // the user approved a Confirm verdict
};

enum class ReceiptStatus : std::uint8_t { written, removed, failed, unknown };

inline constexpr ide_core::names::Name<ReceiptStatus> RECEIPT_STATUS_NAMES[] = {
    {ReceiptStatus::written, "written"},
    {ReceiptStatus::removed, "removed"},
    {ReceiptStatus::failed, "failed"},
    {ReceiptStatus::unknown, "unknown"},
};
std::string_view status_name(ReceiptStatus status);
std::optional<ReceiptStatus> status_from_name(std::string_view name);

// One record of a guarded write; members in the order of the JSON keys.
struct Receipt {
    std::string id{}; // UUID v4, shared by both records of one write
    double time_ms = 0;
    Writer writer = Writer::human;
    std::string path{}; // root-relative, "/"-joined
    classify::Zone zone = classify::Zone::other;
    ReceiptStatus status = ReceiptStatus::unknown;
    std::optional<std::string> before{};   // SHA-256 of the old content; none for a new file
    std::optional<std::string> after{};    // SHA-256 of the new bytes; none for a deletion
    std::optional<std::string> backup{};   // root-relative path of the old content's backup
    std::optional<std::string> encoding{}; // the caller's label, never interpreted here
    std::optional<std::string> round{};
    std::optional<std::string> error{}; // only for "failed"
    bool operator==(const Receipt&) const = default;
};

// One compact JSON object, keys in member order, absent values as null (no line feed).
std::string receipt_line(const Receipt& receipt);
// Reads one receipt (object or 12-element array; white space around it allowed).
ide_core::Result<Receipt> parse_receipt(std::string_view text);

// OutOfSync "… 在准备写入之后被换成了指向别处的链接；什么都没有写入": a folder of the path, or the
// file, became a symbolic link after the path was resolved; nothing was written.
ide_core::IdeError swapped_for_link(std::string_view rel);
// PermissionDenied "不能写入 …：不在工程目录内" for `path` under `root`.
ide_core::IdeError outside_error(const std::filesystem::path& root,
                                 const std::filesystem::path& path);

class WriteKernel {
public:
    // `local_dir` is the project root joined with ".kiv/local"; the classifier's root is
    // the project root.
    WriteKernel(std::filesystem::path local_dir,
                std::shared_ptr<const classify::Classifier> classifier);
    WriteKernel(const WriteKernel&) = delete;
    WriteKernel& operator=(const WriteKernel&) = delete;

    const std::filesystem::path& local_dir() const { return local_; }
    const std::filesystem::path& root() const { return classifier_->root(); }
    const classify::Classifier& classifier() const { return *classifier_; }

    // The policy for `writer` writing the absolute, normalised `path`. Never fails.
    Verdict verdict(Writer writer, const std::filesystem::path& path) const;
    // Allow, or Confirm when `confirmed`; otherwise InvalidInput "需要确认：..." or
    // PermissionDenied "不能写入 ...：...".
    ide_core::Status check(Writer writer, const std::filesystem::path& path, bool confirmed) const;
    // For callers whose path came from outside (an editor's URI): the kernel expects normalised
    // paths, so "." or ".." components, a real parent directory outside the real root, or a file
    // whose real path (a final link followed) leaves it, are refused with PermissionDenied
    // "不能写入 ...：不在工程目录内" before anything is read.
    ide_core::Status check_inside(const std::filesystem::path& path) const;

    // The guarded write: check, backup, "unknown" receipt, atomic replacement, final receipt.
    ide_core::Result<Receipt> write(const std::filesystem::path& path, std::string_view bytes,
                                    Writer writer, const WriteOptions& options,
                                    std::optional<std::string> encoding = std::nullopt) const;
    // The language server's form: writer human, no encoding label.
    ide_core::Result<Receipt> write_bytes(const std::filesystem::path& path, std::string_view bytes,
                                          const WriteOptions& options) const;

    // Stores `old_content` once per Beijing day under backups/; returns its root-relative path.
    ide_core::Result<std::string> backup(std::string_view old_content) const;
    // Appends one receipt line to today's receipts file; the operating system's error.
    ide_core::Status append(const Receipt& receipt) const;

    // The last record of every write of the last `days` Beijing days (0 and 1: today),
    // newest first. Never fails: what cannot be read is left out.
    std::vector<Receipt> receipts(std::uint64_t days) const;
    // The same, but failing where the process had no descriptor left to open the folder or a
    // day's file (ide_vfs::path::out_of_descriptors): the receipts are there all the same.
    ide_core::Result<std::vector<Receipt>> read_receipts(std::uint64_t days) const;

    // Undoes the write of the receipt with this id (looked up in the last 60 days).
    ide_core::Result<Receipt> revert(std::string_view id, Writer writer,
                                     std::optional<std::string> round = std::nullopt) const;
    // Undoes the write of a receipt the caller looked up itself.
    ide_core::Result<Receipt> revert(const Receipt& receipt, Writer writer,
                                     std::optional<std::string> round = std::nullopt) const;

private:
    ide_core::Result<Receipt> remove_created(const std::filesystem::path& target, Writer writer,
                                             const std::string& round) const;

    std::filesystem::path local_;
    std::shared_ptr<const classify::Classifier> classifier_;
    mutable std::mutex lock_; // serialises receipt appends, nothing else
};

} // namespace ide_kiv_project::kernel
