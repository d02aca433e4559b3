#include "ide-vfs/write_atomic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "ide-vfs/loaded_text.hpp"
#include "ide-vfs/path.hpp"
#include "ide-vfs/path_beneath.hpp"

namespace ide_vfs::path {

std::atomic<std::uint32_t> TMP_COUNTER{0};

namespace {

using ide_core::ErrorKind;
using ide_core::Result;
using ide_core::Status;

// Flush to the device; file systems without the call count as flushed.
Status full_flush(int fd) {
    for (;;) {
#ifdef __APPLE__
        int rc = ::fcntl(fd, F_FULLFSYNC);
#else
        int rc = ::fsync(fd);
#endif
        if (rc == 0) return {};
        if (errno == EINTR) continue;
        if (errno == EINVAL || errno == ENOTTY) return {};
        return ide_core::fail_errno(errno);
    }
}

Status retry_errno(const auto& call) {
    for (;;) {
        if (call() == 0) return {};
        if (errno != EINTR) return ide_core::fail_errno(errno);
    }
}

Status rewrite_from_start(int fd, bool regular, std::string_view bytes) {
    if (regular) {
        if (auto ok = retry_errno([&] { return ::ftruncate(fd, 0); }); !ok) return ok;
        if (::lseek(fd, 0, SEEK_SET) != 0) return ide_core::fail_errno(errno);
    }
    if (auto ok = write_all(fd, bytes); !ok) return ok;
    return full_flush(fd);
}

Result<double> mtime_of(int dir, const std::string& name) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return ide_core::fail_errno(errno);
    return ide_vfs::mtime_ms(st);
}

// For a writable file in a directory where nothing may be created. The old bytes are
// kept in memory so that a write failing part-way does not leave a half-written file.
Result<double> write_in_place(const HeldDir& dir, const std::string& name, std::string_view bytes,
                              std::size_t max_old_bytes) {
    std::optional<std::string> old;
    bool regular = false;
    const std::string shown = dir.shown(name);
    auto fd = open_at(dir.fd.get(), name, O_RDWR | O_CREAT | O_NOFOLLOW, 0666, shown);
    if (!fd && fd.error().kind == ErrorKind::PermissionDenied) {
        // Write-only for us: no copy of the old content to fall back on.
        fd = open_at(dir.fd.get(), name, O_WRONLY | O_CREAT | O_NOFOLLOW, 0666, shown);
        if (fd) {
            struct stat st;
            regular = ::fstat(fd->get(), &st) == 0 && S_ISREG(st.st_mode);
        }
    } else if (fd) {
        struct stat st;
        regular = ::fstat(fd->get(), &st) == 0 && S_ISREG(st.st_mode);
        // Reading a pipe or a device could block or consume data; only files get a copy.
        if (regular && ::lseek(fd->get(), 0, SEEK_SET) == 0) {
            auto bytes = read_fd(fd->get(), max_old_bytes);
            if (!bytes && bytes.error() == too_large_error(max_old_bytes))
                return std::unexpected(bytes.error());
            if (bytes) old = std::move(*bytes);
        }
    }
    if (!fd) return std::unexpected(fd.error());

    if (auto ok = rewrite_from_start(fd->get(), regular, bytes); !ok) {
        if (old) (void)rewrite_from_start(fd->get(), regular, *old);
        return std::unexpected(ok.error());
    }
    fd->reset();
    return mtime_of(dir.fd.get(), name);
}

// Step 1: a symbolic link is replaced by what it points to, so the link survives.
Result<std::string> resolve_target(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return real_path(path);
    return path;
}

// rename(2) that never replaces: AlreadyExists when `to` is there. File systems without
// RENAME_NOREPLACE get a hard link, which fails the same way.
Status rename_exclusive(int dir, const std::string& from, const std::string& to) {
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return ide_core::fail_errno(errno);
    if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return ide_core::fail_errno(errno);
    ::unlinkat(dir, from.c_str(), 0);
    return {};
}

// The replacement of `name` in `dir`; `shown` is the target as messages name it, `dest` the name
// the target is reached by (`name`, or with the "/" a path ended in, which only a folder takes).
Result<double> replace_in(const HeldDir& dir, const std::string& name, const std::string& dest,
                          const std::string& shown, std::string_view bytes,
                          const AtomicOptions& options) {
    struct stat old {};
    const bool exists = ::fstatat(dir.fd.get(), dest.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    // Only a link put there after the caller resolved the path: never written through.
    if (exists && S_ISLNK(old.st_mode)) return ide_core::fail_errno(ELOOP);
    if (exists && options.exclusive) return ide_core::fail_errno(EEXIST);
    if (exists && S_ISDIR(old.st_mode)) {
        return ide_core::fail(ErrorKind::InvalidInput,
                              fmt::format("{} is a directory", display(shown)));
    }

    std::uint32_t counter = TMP_COUNTER.fetch_add(1, std::memory_order_relaxed);
    std::string tmp =
        fmt::format(".{}{}{}-{}", display(name), ".tessaryn-tmp-", ::getpid(), counter);

    auto fd = open_at(dir.fd.get(), tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                      exists || options.mode ? 0600 : 0666, dir.shown(tmp));
    if (!fd) {
        if (fd.error().kind == ErrorKind::PermissionDenied && exists) {
            return write_in_place(dir, dest, bytes, options.max_old_bytes);
        }
        return std::unexpected(fd.error());
    }

    auto filled = [&]() -> Status {
        if (auto ok = write_all(fd->get(), bytes); !ok) return ok;
        if (auto ok = full_flush(fd->get()); !ok) return ok;
        if (exists || options.mode) {
            const mode_t mode = options.mode ? *options.mode : old.st_mode & 07777;
            if (auto ok = retry_errno([&] { return ::fchmod(fd->get(), mode); }); !ok) return ok;
        }
        fd->reset();
        if (options.exclusive) return rename_exclusive(dir.fd.get(), tmp, dest);
        if (::renameat(dir.fd.get(), tmp.c_str(), dir.fd.get(), dest.c_str()) != 0)
            return ide_core::fail_errno(errno);
        return {};
    }();
    if (!filled) {
        fd->reset();
        ::unlinkat(dir.fd.get(), tmp.c_str(), 0); // the first error is the one worth reporting
        return std::unexpected(filled.error());
    }
    return mtime_of(dir.fd.get(), dest);
}

} // namespace

Result<double> write_atomic(const std::string& path, std::string_view bytes,
                            const AtomicOptions& options) {
    if (auto ok = check_no_nul(path); !ok) return std::unexpected(ok.error());

    auto resolved = resolve_target(path);
    if (!resolved) return std::unexpected(resolved.error());
    const std::string& target = *resolved;

    auto name = file_name(target);
    if (!name) {
        // "/" or a path ending in "..": a folder, or nothing that could be created.
        struct stat st {};
        if (::stat(target.c_str(), &st) != 0) return ide_core::fail_errno(errno);
        if (options.exclusive) return ide_core::fail_errno(EEXIST);
        return ide_core::fail(ErrorKind::InvalidInput,
                              fmt::format("{} is a directory", display(target)));
    }
    // The folder as the path names it, links on the way followed.
    auto dir = hold_dir(with_file_name(target, "."));
    if (!dir) return std::unexpected(dir.error());
    const std::string dest = target.ends_with('/') ? *name + "/" : *name;
    return replace_in(*dir, *name, dest, target, bytes, options);
}

Result<double> write_atomic_at(const HeldDir& dir, const std::string& name, std::string_view bytes,
                               const AtomicOptions& options) {
    if (auto ok = check_no_nul(name); !ok) return std::unexpected(ok.error());
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return ide_core::fail_errno(EINVAL);
    return replace_in(dir, name, name, dir.shown(name), bytes, options);
}

} // namespace ide_vfs::path
