#include "ide-vfs/path_beneath.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <linux/openat2.h>
#include <memory>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "ide-vfs/descriptors.hpp"

namespace ide_vfs::path {

namespace {

// Set once openat2(2) is found missing (ENOSYS) or forbidden (EPERM, a seccomp filter).
std::atomic<bool> NO_OPENAT2{false};

std::vector<std::string_view> names_of(std::string_view rel) {
    return component_views(rel);
}

// openat2(2) below `dir` with no link followed; none when the kernel offers no such call (the
// chain then does the same step by step).
std::optional<ide_core::Result<UniqueFd>> try_openat2(int dir, const std::string& rel, int flags,
                                                      mode_t mode) {
    if (NO_OPENAT2.load(std::memory_order_relaxed)) return std::nullopt;
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    DescriptorWait wait;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how);
        if (fd >= 0) return ide_core::Result<UniqueFd>(UniqueFd(static_cast<int>(fd)));
        const int error = errno;
        if (error == EINTR) continue;
        if (error == ENOSYS || error == EPERM) {
            NO_OPENAT2.store(true, std::memory_order_relaxed);
            return std::nullopt;
        }
        // Out of descriptors: wait for one here, as open_file does. The chain would need one
        // more for each folder on the way and wait again for each.
        if (error == EMFILE || error == ENFILE) {
            if (wait.pause()) continue;
            return ide_core::fail_errno(error);
        }
        if (error == EAGAIN) return std::nullopt;
        // Climbing out (EXDEV) only happens through a link or a mount trick: a link all the same.
        if (error == EXDEV) return ide_core::fail_errno(ELOOP);
        return ide_core::fail_errno(error);
    }
}

// An O_PATH open of the folder `name` in `dir`; a link there fails with ELOOP, whatever the
// kernel says of a link opened as a folder (ENOTDIR).
ide_core::Result<UniqueFd> open_folder_at(int dir, const std::string& name,
                                          const std::string& shown) {
    auto fd = open_at(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW, 0, shown);
    if (fd) {
        struct stat st {};
        if (::fstat(fd->get(), &st) != 0) return ide_core::fail_errno(errno);
        if (S_ISLNK(st.st_mode)) return ide_core::fail_errno(ELOOP);
        if (!S_ISDIR(st.st_mode)) return ide_core::fail_errno(ENOTDIR);
        return fd;
    }
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return ide_core::fail_errno(ELOOP);
    return fd;
}

std::string joined(std::string_view base, std::string_view rel) {
    if (rel.empty()) return std::string(base);
    std::string out(base);
    if (!out.empty() && out.back() != '/') out += '/';
    out += rel;
    return out;
}

} // namespace

void set_openat2_for_tests(bool on) {
    NO_OPENAT2.store(!on, std::memory_order_relaxed);
}

std::string HeldDir::shown(std::string_view rel) const {
    return joined(path, rel);
}

bool met_a_link(const ide_core::IdeError& error) {
    return error == ide_core::IdeError::from_errno(ELOOP);
}

ide_core::IdeError outside_root_error() {
    return ide_core::IdeError(ide_core::ErrorKind::PermissionDenied,
                              "the real path leads out of the root");
}

ide_core::Result<std::string> real_path(const std::string& path) {
    if (auto ok = check_no_nul(path); !ok) return std::unexpected(ok.error());
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return ide_core::fail_errno(errno);
    return std::string(real.get());
}

ide_core::Result<HeldDir> hold_dir(const std::string& path) {
    auto fd = open_file(path, O_PATH | O_DIRECTORY);
    if (!fd) return std::unexpected(fd.error());
    return HeldDir{std::move(*fd), path};
}

ide_core::Result<HeldDir> hold_dir_beneath(const HeldDir& base, std::string_view rel, bool create,
                                           mode_t last_mode) {
    const auto names = names_of(rel);
    // Only names below the folder: never a climb out of it.
    for (auto name : names)
        if (name == ".." || name == "/") return ide_core::fail_errno(EINVAL);
    // One call where the folders are there, as they are on every call but the first.
    if (!names.empty()) {
        if (auto fd = try_openat2(base.fd.get(), std::string(rel), O_PATH | O_DIRECTORY, 0)) {
            if (!*fd) {
                // The call says ENOTDIR for a link too; the chain tells the two apart, and makes
                // what is missing.
                const bool missing = create && fd->error().kind == ide_core::ErrorKind::NotFound;
                if (!missing && fd->error() != ide_core::IdeError::from_errno(ENOTDIR))
                    return std::unexpected(fd->error());
            } else {
                return HeldDir{std::move(**fd), base.shown(rel)};
            }
        }
    }
    HeldDir cur{UniqueFd(::fcntl(base.fd.get(), F_DUPFD_CLOEXEC, 0)), base.path};
    if (!cur.fd) return ide_core::fail_errno(errno);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string name(names[i]);
        std::string shown = cur.shown(name);
        auto next = open_folder_at(cur.fd.get(), name, shown);
        if (!next && create && next.error().kind == ide_core::ErrorKind::NotFound) {
            const mode_t mode = i + 1 == names.size() ? last_mode : 0777;
            if (::mkdirat(cur.fd.get(), name.c_str(), mode) != 0 && errno != EEXIST)
                return ide_core::fail_errno(errno);
            next = open_folder_at(cur.fd.get(), name, shown);
        }
        if (!next) return std::unexpected(next.error());
        cur = HeldDir{std::move(*next), std::move(shown)};
    }
    return cur;
}

ide_core::Result<UniqueFd> open_beneath(const HeldDir& base, std::string_view rel, int flags,
                                        mode_t mode) {
    flags |= O_NOFOLLOW;
    if (!opener_replaced_for_tests()) {
        if (auto fd = try_openat2(base.fd.get(), std::string(rel), flags, mode)) {
            // A folder on the way that is a link reads as ENOTDIR: the chain says which.
            if (*fd || fd->error() != ide_core::IdeError::from_errno(ENOTDIR))
                return std::move(*fd);
        }
    }
    std::string_view folder;
    std::string_view name = rel;
    if (auto slash = rel.rfind('/'); slash != std::string_view::npos) {
        folder = rel.substr(0, slash);
        name = rel.substr(slash + 1);
    }
    if (name == "..") return ide_core::fail_errno(EINVAL);
    auto dir = hold_dir_beneath(base, folder);
    if (!dir) return std::unexpected(dir.error());
    return open_at(dir->fd.get(), std::string(name), flags, mode, dir->shown(name));
}

namespace {

// What open_regular_at answers for an open made with O_NONBLOCK.
ide_core::Result<UniqueFd> only_regular(ide_core::Result<UniqueFd> fd, int flags) {
    if (!fd) {
        // O_WRONLY on a FIFO nobody reads: ENXIO, said as what it is.
        if (fd.error() == ide_core::IdeError::from_errno(ENXIO))
            return std::unexpected(not_regular_error());
        return fd;
    }
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return ide_core::fail_errno(errno);
    if (S_ISDIR(st.st_mode)) return ide_core::fail_errno(EISDIR);
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_error());
    // Regular files never block; the flag would only surprise a later reader of the descriptor.
    if (::fcntl(fd->get(), F_SETFL, flags & (O_APPEND | O_DIRECT | O_NOATIME)) != 0)
        return ide_core::fail_errno(errno);
    return fd;
}

// `path` below `root` as plain names, without a climb: the relative path, else none.
std::optional<std::string> plain_rel(const std::string& root, const std::string& path) {
    const auto names = component_views(path);
    const auto top = component_views(root);
    if (!is_within(names, top)) return std::nullopt;
    std::string rel;
    for (std::size_t i = top.size(); i < names.size(); ++i) {
        if (names[i] == ".." || names[i] == "/") return std::nullopt;
        rel = joined(rel, names[i]);
    }
    return rel;
}

} // namespace

ide_core::Result<UniqueFd> open_regular_at(const HeldDir& dir, const std::string& name, int flags,
                                           mode_t mode) {
    return only_regular(open_at(dir.fd.get(), name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                                mode, dir.shown(name)),
                        flags);
}

ide_core::Status read_file_beneath(const HeldDir& base, std::string_view rel, std::string& out,
                                   std::size_t limit, struct stat* opened) {
    auto fd = open_beneath(base, rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return std::unexpected(fd.error());
    return read_regular_into(fd->get(), out, limit, opened);
}

ide_core::Result<std::string> read_file_beneath(const HeldDir& base, std::string_view rel,
                                                std::size_t limit) {
    std::string out;
    if (auto ok = read_file_beneath(base, rel, out, limit); !ok) return std::unexpected(ok.error());
    return out;
}

ide_core::Result<std::string> real_rel(const std::string& real_root, const std::string& path) {
    if (auto ok = check_no_nul(path); !ok) return std::unexpected(ok.error());
    auto names = components(path);
    std::vector<std::string> missing;
    std::string existing;
    for (;;) {
        existing.clear();
        for (const auto& name : names) {
            if (!existing.empty() && existing.back() != '/') existing += '/';
            existing += name;
        }
        struct stat st {};
        if (!existing.empty() && ::lstat(existing.c_str(), &st) == 0) break;
        // A name too long, a folder that cannot be searched: the system's word, not a place.
        if (!existing.empty() && errno != ENOENT && errno != ENOTDIR)
            return ide_core::fail_errno(errno);
        if (names.empty() || names.back() == "/" || names.back() == "..")
            return std::unexpected(outside_root_error());
        missing.push_back(std::move(names.back()));
        names.pop_back();
    }
    auto real = real_path(existing);
    if (!real) return std::unexpected(real.error());
    if (!is_within(*real, real_root)) return std::unexpected(outside_root_error());
    std::string rel;
    if (real->size() > real_root.size())
        rel = real->substr(real_root == "/" ? 1 : real_root.size() + 1);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        rel = joined(rel, *it);
    return rel;
}

ide_core::Result<HeldDir> hold_dir_within(const std::string& root, const std::string& path,
                                          mode_t last_mode) {
    auto held = hold_dir(root);
    if (!held) return std::unexpected(held.error());
    return hold_dir_within(*held, path, last_mode);
}

ide_core::Result<HeldDir> hold_dir_within(const HeldDir& root, const std::string& path,
                                          mode_t last_mode) {
    // Most trees have no link on the way: the folders are then opened below the root as named,
    // which is inside by construction, and nothing needs resolving.
    if (auto rel = plain_rel(root.path, path)) {
        auto direct = hold_dir_beneath(root, *rel, true, last_mode);
        if (direct || !met_a_link(direct.error())) return direct;
    }
    auto real_root = real_path(root.path);
    if (!real_root) return std::unexpected(real_root.error());
    auto rel = real_rel(*real_root, path);
    if (!rel) return std::unexpected(rel.error());
    auto held = hold_dir(*real_root);
    if (!held) return std::unexpected(held.error());
    return hold_dir_beneath(*held, *rel, true, last_mode);
}

ide_core::Result<UniqueFd> open_regular_within(const std::string& root, const std::string& path,
                                               const std::string& name, int flags, mode_t mode) {
    auto held = hold_dir(root);
    if (!held) return std::unexpected(held.error());
    return open_regular_within(*held, path, name, flags, mode);
}

ide_core::Result<UniqueFd> open_regular_within(const HeldDir& root, const std::string& path,
                                               const std::string& name, int flags, mode_t mode) {
    if (auto rel = plain_rel(root.path, path); rel && !opener_replaced_for_tests()) {
        auto fd = only_regular(
            open_beneath(root, joined(*rel, name), flags | O_NONBLOCK | O_NOCTTY, mode), flags);
        // Having waited once for a descriptor, the open is not tried a second way.
        if (fd || out_of_descriptors(fd.error())) return fd;
    }
    // Missing folders, a link on the way, or a failure to say in the folder's own terms.
    auto held = hold_dir_within(root, path);
    if (!held) return std::unexpected(held.error());
    return open_regular_at(*held, name, flags, mode);
}

} // namespace ide_vfs::path
