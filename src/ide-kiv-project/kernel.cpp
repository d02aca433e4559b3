// The guarded write, backups and receipt appends.

#include "ide-kiv-project/kernel.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include "ide-kiv-project/bounds.hpp"
#include "ide-kiv-project/detect.hpp"
#include "ide-kiv-project/kernel_impl.hpp"
#include "ide-kiv-project/time.hpp"
#include "ide-vfs/path.hpp"
#include "ide-vfs/path_beneath.hpp"
#include "ide-vfs/write_atomic.hpp"

namespace ide_kiv_project::kernel {

namespace {

namespace fs = std::filesystem;
using ide_core::ErrorKind;

std::string display(const fs::path& path) {
    return ide_vfs::path::display(path.native());
}

} // namespace

ide_core::Result<Receipt> WriteKernel::write(const fs::path& path, std::string_view bytes,
                                             Writer writer, const WriteOptions& options,
                                             std::optional<std::string> encoding) const {
    if (auto ok = check(writer, path, options.confirmed); !ok) return std::unexpected(ok.error());
    const std::string rel = detect::rel(root(), path);
    auto unreadable = [&](const ide_core::IdeError& error) {
        return ide_core::fail(ErrorKind::Io,
                              fmt::format("读不了原文件 {}，没有写入：{}", rel, error.message));
    };

    // Resolved once; from here on each folder and the file are opened without following a
    // link, and the folder held is where the old content is read and the new one goes.
    auto place = locate(root(), path);
    if (!place) {
        if (place.error() == outside_error(root(), path)) return std::unexpected(place.error());
        // A name too long, a dangling link: what reading the old content would have said.
        return unreadable(place.error());
    }
    if (place->name.empty()) return unreadable(ide_core::IdeError::from_errno(EISDIR));
    std::optional<ide_vfs::path::HeldDir> folder;
    if (auto held = ide_vfs::path::hold_dir_beneath(place->root, place->folder)) {
        folder = std::move(*held);
    } else if (ide_vfs::path::met_a_link(held.error())) {
        return std::unexpected(swapped_for_link(rel));
    } else if (held.error().kind != ErrorKind::NotFound) {
        return unreadable(held.error());
    }

    // A file too large to back up whole is refused rather than backed up cut.
    std::optional<std::string> old;
    if (folder) {
        std::string read;
        if (auto ok = ide_vfs::path::read_file_beneath(*folder, place->name, read,
                                                       MAX_WRITE_READ_BYTES)) {
            old = std::move(read);
        } else if (ide_vfs::path::met_a_link(ok.error())) {
            return std::unexpected(swapped_for_link(rel));
        } else if (ok.error().kind != ErrorKind::NotFound) {
            return unreadable(ok.error());
        }
    }

    std::optional<std::string> backup_rel;
    if (old) {
        auto saved = backup(*old);
        if (!saved) return std::unexpected(saved.error());
        backup_rel = std::move(*saved);
    }

    auto id = new_uuid();
    if (!id) return std::unexpected(id.error());
    Receipt receipt{
        .id = std::move(*id),
        .time_ms = time::now_ms(),
        .writer = writer,
        .path = rel,
        .zone = classifier_->zone(path),
        .status = ReceiptStatus::unknown,
        .before = old ? std::optional(sha256(*old)) : std::nullopt,
        .after = sha256(bytes),
        .backup = std::move(backup_rel),
        .encoding = std::move(encoding),
        .round = options.round,
        .error = std::nullopt,
    };
    if (auto ok = append(receipt); !ok) {
        return ide_core::fail(ErrorKind::Io, fmt::format("写不了回执，没有写入 {}：{}",
                                                         receipt.path, ok.error().message));
    }

    if (!folder) {
        auto made = ide_vfs::path::hold_dir_beneath(place->root, place->folder, true);
        if (!made && ide_vfs::path::met_a_link(made.error()))
            return std::unexpected(swapped_for_link(rel));
        if (!made) {
            return ide_core::fail(ErrorKind::Io, fmt::format("{}: {}", display(path.parent_path()),
                                                             made.error().message));
        }
        folder = std::move(*made);
    }

    ide_vfs::path::AtomicOptions in_place;
    in_place.max_old_bytes = MAX_WRITE_READ_BYTES;
    auto replaced = ide_vfs::path::write_atomic_at(*folder, place->name, bytes, in_place);
    if (replaced) {
        receipt.status = ReceiptStatus::written;
    } else {
        receipt.status = ReceiptStatus::failed;
        receipt.error = replaced.error().display();
    }
    // The outcome stands whether or not the log can take it; the "unknown" record remains.
    (void)append(receipt);
    if (!replaced && ide_vfs::path::met_a_link(replaced.error()))
        return std::unexpected(swapped_for_link(rel));
    if (!replaced) return ide_core::fail(ErrorKind::Io, *receipt.error);
    return receipt;
}

ide_core::Result<Receipt> WriteKernel::write_bytes(const fs::path& path, std::string_view bytes,
                                                   const WriteOptions& options) const {
    return write(path, bytes, Writer::human, options, std::nullopt);
}

ide_core::Result<std::string> WriteKernel::backup(std::string_view old_content) const {
    const std::string hash = sha256(old_content);
    const fs::path dir = local_ / "backups" / time::day_stamp();
    const std::string name = hash.substr(0, 32);
    const fs::path target = dir / name;

    // A day directory lists every backed-up content of that day: its owner's alone. It is
    // taken only where it really lies inside the project.
    auto held = ide_vfs::path::hold_dir_within(root().native(), dir.native(), 0700);
    if (!held) {
        return ide_core::fail(ErrorKind::Io,
                              fmt::format("{}: {}", display(dir), held.error().message));
    }
    // Only a regular file counts as the backup: a link or anything else under its name is
    // neither followed nor taken for one.
    auto existing = [&]() -> std::optional<ide_core::Status> {
        struct stat st {};
        if (::fstatat(held->fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return std::nullopt;
        if (S_ISREG(st.st_mode)) return ide_core::Status{};
        return ide_core::fail(
            ErrorKind::Io,
            fmt::format("{}: {}", display(target), ide_vfs::path::not_regular_error().message));
    };
    if (auto found = existing()) {
        if (!*found) return std::unexpected(found->error());
        return detect::rel(root(), target);
    }
    // A backup is shared by every file of that content on that day, so it is readable by
    // its owner alone from the moment it exists; one already there holds the same bytes.
    auto saved =
        ide_vfs::path::write_atomic_at(*held, name, old_content, {.mode = 0600, .exclusive = true});
    if (!saved) {
        if (saved.error().kind != ErrorKind::AlreadyExists) return std::unexpected(saved.error());
        if (auto found = existing(); found && !*found) return std::unexpected(found->error());
    }
    return detect::rel(root(), target);
}

ide_core::Status WriteKernel::append(const Receipt& receipt) const {
    std::lock_guard guard(lock_);
    const fs::path dir = local_ / "receipts";
    const std::string name = fmt::format("{}.jsonl", time::day_stamp());
    std::string line = receipt_line(receipt);
    line += '\n';

    // The receipts are only kept where they really lie inside the project, and only in a
    // regular file: never through a link, never into a pipe that would hold the write.
    // Read access only serves the look at the last byte below.
    auto fd = ide_vfs::path::open_regular_within(root().native(), dir.native(), name,
                                                 O_RDWR | O_APPEND | O_CREAT, 0666);
    if (!fd && fd.error().kind == ErrorKind::PermissionDenied) {
        fd = ide_vfs::path::open_regular_within(root().native(), dir.native(), name,
                                                O_WRONLY | O_APPEND | O_CREAT, 0666);
    }
    if (!fd) return std::unexpected(fd.error());

    // A process killed in the middle of an append can leave a line without its line feed;
    // starting on a fresh line keeps this receipt readable after such a torn one.
    struct stat st {};
    char last = '\n';
    if (::fstat(fd->get(), &st) == 0 && st.st_size > 0 &&
        ::pread(fd->get(), &last, 1, st.st_size - 1) == 1 && last != '\n') {
        line.insert(line.begin(), '\n');
    }
    // One write call for the whole line: processes that share the file share no lock.
    return ide_vfs::path::write_all(fd->get(), line);
}

} // namespace ide_kiv_project::kernel
