// Undoing one guarded write from its receipt.

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <unistd.h>

#include "ide-kiv-project/bounds.hpp"
#include "ide-kiv-project/detect.hpp"
#include "ide-kiv-project/kernel.hpp"
#include "ide-kiv-project/kernel_impl.hpp"
#include "ide-kiv-project/time.hpp"
#include "ide-vfs/descriptors.hpp"
#include "ide-vfs/path.hpp"

namespace ide_kiv_project::kernel {

namespace {

namespace fs = std::filesystem;
using ide_core::ErrorKind;

constexpr std::uint64_t REVERT_DAYS = 60;
constexpr std::string_view BACKUP_PREFIX = ".kiv/local/backups/";

// A path a receipt names is followed only when it is plainly relative: not absolute, no
// "." or ".." component, no NUL that would cut the name short at the system call.
bool plain_relative(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return false;
    if (!path.empty() && path.front() == '/') return false;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (part == "." || part == "..") return false;
        i = j + 1;
    }
    return true;
}

// The one form the kernel gives backups: .kiv/local/backups/<8 digits>/<32 lower-case hex>.
bool backup_form(std::string_view path) {
    if (!path.starts_with(BACKUP_PREFIX)) return false;
    path.remove_prefix(BACKUP_PREFIX.size());
    if (path.size() != 8 + 1 + 32 || path[8] != '/') return false;
    for (std::size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (i < 8 && !(c >= '0' && c <= '9')) return false;
        if (i > 8 && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Whether `rel` under `root`, with every symbolic link on the way followed, stays inside
// the root. What cannot be resolved (a dangling link, a loop, an unreadable directory) does
// not count as inside.
bool resolves_inside(const fs::path& root, std::string_view rel) {
    auto real_root = ide_vfs::path::real_path(root.native());
    return real_root &&
           ide_vfs::path::real_rel(*real_root, (root / std::string(rel)).native()).has_value();
}

// The bytes of `path`, read below the project's real root without following a link on the way.
ide_core::Result<std::string> read_located(const fs::path& root, const fs::path& path) {
    auto place = locate(root, path);
    if (!place) return std::unexpected(place.error());
    return ide_vfs::path::read_file_beneath(place->root, place->rel(), MAX_WRITE_READ_BYTES);
}

// A receipt is data read from a file anyone with access to the project can edit; a revert
// must never read, write or delete anything outside the project because of it.
ide_core::Status guard_receipt(const fs::path& root, const Receipt& r) {
    if (!plain_relative(r.path) || !resolves_inside(root, r.path)) {
        return ide_core::fail(ErrorKind::InvalidInput,
                              fmt::format("回执里的路径 {} 不在工程目录内，不能还原",
                                          ide_vfs::path::display(r.path)));
    }
    if (r.backup && (!backup_form(*r.backup) || !resolves_inside(root, *r.backup))) {
        return ide_core::fail(ErrorKind::InvalidInput,
                              fmt::format("回执里的备份 {} 不是本工程的备份文件，不能还原",
                                          ide_vfs::path::display(*r.backup)));
    }
    return {};
}

} // namespace

ide_core::Result<Receipt> WriteKernel::revert(std::string_view id, Writer writer,
                                              std::optional<std::string> round) const {
    auto all = read_receipts(REVERT_DAYS);
    if (!all) return std::unexpected(all.error());
    for (const auto& r : *all) {
        if (r.id == id) return revert(r, writer, std::move(round));
    }
    return ide_core::fail(ErrorKind::NotFound, fmt::format("找不到回执 {}（只查最近 60 天）", id));
}

ide_core::Result<Receipt> WriteKernel::revert(const Receipt& r, Writer writer,
                                              std::optional<std::string> round) const {
    if (auto ok = guard_receipt(root(), r); !ok) return std::unexpected(ok.error());
    const fs::path target = root() / r.path;

    // A file too large to hash proves nothing either way: refused rather than guessed.
    std::optional<std::string> current;
    if (auto bytes = read_located(root(), target)) {
        current = sha256(*bytes);
    } else if (bytes.error() == ide_vfs::path::too_large_error(MAX_WRITE_READ_BYTES) ||
               ide_vfs::path::out_of_descriptors(bytes.error())) {
        return ide_core::fail(
            ErrorKind::Io,
            fmt::format("{}: {}", ide_vfs::path::display(target.native()), bytes.error().message));
    }

    auto refuse = [&](std::string_view templ) {
        return ide_core::fail(ErrorKind::InvalidInput, fmt::format(fmt::runtime(templ), r.path));
    };
    if (r.status == ReceiptStatus::failed) return refuse("{} 这次写入没有成功，没有可还原的内容");
    if (r.status == ReceiptStatus::unknown && current == r.before) {
        return refuse("{} 这次写入没有落盘，文件还是写入前的内容");
    }
    if (current != r.after) return refuse("{} 在这次写入之后又被改过，不能直接还原");
    if (r.before && !r.backup) return refuse("{} 写入前的内容没有备份，不能还原");

    std::string undo_round = round ? std::move(*round) : fmt::format("revert:{}", r.id);
    if (r.backup) {
        auto bytes = read_located(root(), root() / *r.backup);
        if (!bytes) {
            return ide_core::fail(ErrorKind::Io,
                                  fmt::format("备份 {}: {}", *r.backup, bytes.error().message));
        }
        WriteOptions options{
            .encoding = std::nullopt, .round = std::move(undo_round), .confirmed = false};
        return write(target, *bytes, writer, options, r.encoding);
    }
    return remove_created(target, writer, undo_round);
}

// The write being undone created the file: delete it, keeping a backup and a receipt so
// that the deletion can itself be undone.
ide_core::Result<Receipt> WriteKernel::remove_created(const fs::path& target, Writer writer,
                                                      const std::string& round) const {
    if (auto ok = check(writer, target, false); !ok) return std::unexpected(ok.error());
    const std::string rel = detect::rel(root(), target);
    auto place = locate(root(), target);
    if (!place) return std::unexpected(place.error());
    // The folder held is where the content is read and the file removed.
    auto folder = ide_vfs::path::hold_dir_beneath(place->root, place->folder);
    auto bytes = folder
                     ? ide_vfs::path::read_file_beneath(*folder, place->name, MAX_WRITE_READ_BYTES)
                     : ide_core::Result<std::string>(std::unexpected(folder.error()));
    if (!bytes && ide_vfs::path::met_a_link(bytes.error()))
        return std::unexpected(swapped_for_link(rel));
    if (!bytes) {
        return ide_core::fail(
            ErrorKind::Io,
            fmt::format("{}: {}", ide_vfs::path::display(target.native()), bytes.error().message));
    }
    auto id = new_uuid();
    if (!id) return std::unexpected(id.error());
    const double now = time::now_ms();
    auto saved = backup(*bytes);
    if (!saved) return std::unexpected(saved.error());

    Receipt receipt{
        .id = std::move(*id),
        .time_ms = now,
        .writer = writer,
        .path = rel,
        .zone = classifier_->zone(target),
        .status = ReceiptStatus::unknown,
        .before = sha256(*bytes),
        .after = std::nullopt,
        .backup = std::move(*saved),
        .encoding = std::nullopt,
        .round = round,
        .error = std::nullopt,
    };
    if (auto ok = append(receipt); !ok) {
        return ide_core::fail(ErrorKind::Io, fmt::format("写不了回执，没有删除 {}：{}",
                                                         receipt.path, ok.error().message));
    }
    if (::unlinkat(folder->fd.get(), place->name.c_str(), 0) == 0) {
        receipt.status = ReceiptStatus::removed;
    } else {
        receipt.status = ReceiptStatus::failed;
        receipt.error = ide_core::IdeError::from_errno(errno).message;
    }
    (void)append(receipt);
    if (receipt.status == ReceiptStatus::failed)
        return ide_core::fail(ErrorKind::Io, *receipt.error);
    return receipt;
}

} // namespace ide_kiv_project::kernel
