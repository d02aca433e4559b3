#include "ide-vfs/path.hpp"

#include "ide-vfs/descriptors.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <span>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ide_vfs::path {

std::vector<std::string_view> component_views(std::string_view path) {
    std::vector<std::string_view> out;
    if (!path.empty() && path.front() == '/') out.emplace_back("/");
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (!part.empty() && part != ".") out.push_back(part);
        i = j + 1;
    }
    return out;
}

std::vector<std::string> components(std::string_view path) {
    auto views = component_views(path);
    return std::vector<std::string>(views.begin(), views.end());
}

bool is_within(std::string_view path, std::string_view root) {
    return is_within(component_views(path), component_views(root));
}

namespace {

// Joins with one "/" between components; a leading "/" component is not doubled.
std::string join_displayed(std::span<const std::string_view> parts) {
    std::string out;
    for (auto part : parts) {
        if (!out.empty() && out.back() != '/') out += '/';
        out += display(part);
    }
    return out;
}

} // namespace

std::string rel_dot_for_root(std::string_view root, std::string_view path) {
    const auto r = component_views(root);
    const auto p = component_views(path);
    const std::size_t from = is_within(p, r) ? r.size() : 0;
    std::string out;
    for (std::size_t i = from; i < p.size(); ++i) {
        if (i > from) out.push_back('/');
        out += display(p[i]);
    }
    return out.empty() ? std::string(".") : out;
}

std::string rel_or_normal_path(std::string_view root, std::string_view path) {
    const auto r = component_views(root);
    const auto p = component_views(path);
    return join_displayed(std::span(p).subspan(is_within(p, r) ? r.size() : 0));
}

std::string rel_or_display_slashed(std::string_view root, std::string_view path) {
    const auto r = component_views(root);
    const auto p = component_views(path);
    std::string out =
        is_within(p, r) ? join_displayed(std::span(p).subspan(r.size())) : display(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

ide_core::Status check_no_nul(std::string_view path) {
    if (path.find('\0') != std::string_view::npos)
        return std::unexpected(ide_core::nul_in_path_error());
    return {};
}

ide_core::IdeError too_large_error(std::size_t limit) {
    return ide_core::IdeError(ide_core::ErrorKind::InvalidInput,
                              fmt::format("file is larger than {} bytes", limit));
}

ide_core::IdeError not_regular_error() {
    return ide_core::IdeError(ide_core::ErrorKind::InvalidInput, "not a regular file");
}

bool not_a_file(const ide_core::IdeError& error) {
    return error == not_regular_error() || error == ide_core::IdeError::from_errno(EISDIR);
}

ide_core::Result<std::string> read_fd(int fd, std::size_t limit) {
    std::string out;
    if (auto st = read_fd_into(fd, out, limit); !st) return std::unexpected(st.error());
    return out;
}

namespace {

// The most one read(2) may take: the whole request, unless a test makes reads short.
std::atomic<std::size_t> READ_CAP{NO_LIMIT};

// How many bytes of a regular file lie after the offset of `fd`, by the size fstat gave.
std::size_t bytes_after_offset(int fd, const struct stat& st) {
    const off_t size = std::max<off_t>(st.st_size, 0);
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    return static_cast<std::size_t>(at < 0 || at > size ? size : size - at);
}

} // namespace

void set_read_cap_for_tests(std::size_t cap) {
    READ_CAP.store(cap == 0 ? NO_LIMIT : cap, std::memory_order_relaxed);
}

ide_core::Status read_fd_into(int fd, std::string& out, std::size_t limit) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return ide_core::fail_errno(errno);
    const auto size = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
    if (size > limit) return std::unexpected(too_large_error(limit));
    const bool regular = S_ISREG(st.st_mode);
    const std::size_t expected = regular ? bytes_after_offset(fd, st) : 0;
    // One byte past the size shows a file that grew since fstat (or a size-0 special file);
    // only then does the buffer grow, never past one byte over the limit.
    const std::size_t cap = limit == NO_LIMIT ? NO_LIMIT : limit + 1;
    // Room that read() fills, without clearing it first: clearing costs as much as the read.
    const auto grow = [&out](std::size_t n) {
        out.resize_and_overwrite(n, [](char*, std::size_t k) { return k; });
    };
    grow(size + 1);
    const std::size_t read_cap = READ_CAP.load(std::memory_order_relaxed);
    std::size_t got = 0;
    for (;;) {
        if (got == out.size()) {
            if (got > limit) return std::unexpected(too_large_error(limit));
            grow(std::min(cap, got + std::max<std::size_t>(got, 1 << 16)));
        }
        const std::size_t want = std::min(out.size() - got, read_cap);
        ssize_t n = ::read(fd, out.data() + got, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ide_core::fail_errno(errno);
        }
        if (n == 0) break;
        const bool short_read = static_cast<std::size_t>(n) < out.size() - got;
        got += static_cast<std::size_t>(n);
        // A regular file reads short at its end, so an ordinary file takes one call. A read
        // short of the size fstat gave is not the end: Linux hands out at most 2 GiB a call.
        if (short_read && regular && got >= expected) break;
    }
    if (got > limit) return std::unexpected(too_large_error(limit));
    out.resize(got);
    return {};
}

ide_core::Result<std::string> read_file(const std::string& path, std::size_t limit) {
    std::string out;
    if (auto st = read_file_into(path, out, limit); !st) return std::unexpected(st.error());
    return out;
}

ide_core::Status read_file_into(const std::string& path, std::string& out, std::size_t limit,
                                struct stat* opened) {
    // Non-blocking open, then only regular files are read: a FIFO or a device in a project
    // (say at .kiv/project.toml) must not hang the reader.
    auto fd = open_file(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return std::unexpected(fd.error());
    return read_regular_into(fd->get(), out, limit, opened);
}

ide_core::Status read_regular_into(int fd, std::string& out, std::size_t limit,
                                   struct stat* opened) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return ide_core::fail_errno(errno);
    if (S_ISDIR(st.st_mode)) return ide_core::fail_errno(EISDIR);
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_error());
    if (opened) *opened = st;
    return read_fd_into(fd, out, limit);
}

ide_core::Status write_all(int fd, std::string_view bytes) {
    // Larger single writes are refused or split by some kernels.
    constexpr std::size_t MAX_WRITE = 0x7fffffff;
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), MAX_WRITE));
        if (n < 0) {
            if (errno == EINTR) continue;
            return ide_core::fail_errno(errno);
        }
        if (n == 0) return std::unexpected(ide_core::write_zero_error());
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

bool is_regular(const std::string& path) {
    struct stat st {};
    return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or of its maximal invalid
// prefix (at least 1) with `valid` false.
std::size_t path_utf8_step(std::string_view s, bool& valid) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = b(0);
    valid = true;
    if (lead < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        valid = false;
        return 1;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        if (i >= s.size() || b(i) < l || b(i) > h) {
            valid = false;
            return i;
        }
    }
    return need + 1;
}

bool is_normal(std::string_view component) {
    return component != "/" && component != "..";
}

} // namespace

std::string display(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    while (!path.empty()) {
        bool valid;
        std::size_t n = path_utf8_step(path, valid);
        if (valid) {
            out.append(path.substr(0, n));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        path.remove_prefix(n);
    }
    return out;
}

std::optional<std::string> file_name(std::string_view path) {
    auto parts = components(path);
    if (parts.empty() || !is_normal(parts.back())) return std::nullopt;
    return parts.back();
}

std::string with_file_name(std::string_view path, std::string_view name) {
    auto parts = components(path);
    if (!parts.empty() && is_normal(parts.back())) parts.pop_back();
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty() && out.back() != '/') out += '/';
        out += part;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

namespace {

std::atomic<std::chrono::steady_clock::rep> DESCRIPTOR_WAIT{0};
std::atomic<OpenFunction> OPEN_FOR_TESTS{nullptr};
// The longest pause between tries while the process has no descriptor left.
constexpr auto LONGEST_PAUSE = std::chrono::milliseconds(16);

bool no_descriptor_left(int error) {
    return error == EMFILE || error == ENFILE;
}

// `shown` is the whole path that `name` in `dir` stands for: what tests' opener is given. A
// folder held only to open below it (O_PATH) reads and writes nothing: tests' opener sees
// only the opens of what is read or written.
int open_once(int dir, const char* name, const char* shown, int flags, mode_t mode) {
    OpenFunction open = OPEN_FOR_TESTS.load(std::memory_order_relaxed);
    if (open && !(flags & O_PATH)) return open(shown, flags, mode);
    return ::openat(dir, name, flags, mode);
}

} // namespace

void set_descriptor_wait(std::chrono::steady_clock::duration wait) {
    DESCRIPTOR_WAIT.store(wait.count(), std::memory_order_relaxed);
}

std::chrono::steady_clock::duration descriptor_wait() {
    return std::chrono::steady_clock::duration(DESCRIPTOR_WAIT.load(std::memory_order_relaxed));
}

bool DescriptorWait::pause() {
    // Another thread's descriptor is closed soon: the file is not to be judged by this.
    const auto now = std::chrono::steady_clock::now();
    if (!give_up_) give_up_ = now + descriptor_wait();
    if (now >= *give_up_) return false;
    std::this_thread::sleep_for(std::min(next_, *give_up_ - now));
    next_ = std::min<std::chrono::steady_clock::duration>(next_ * 2, LONGEST_PAUSE);
    return true;
}

void keep_out_of_the_way(UniqueFd& fd) {
    struct rlimit limit {};
    if (!fd || ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    // Near the top of the limit, where a process that lowers it has nothing of its own, and
    // no higher than the usual limit's top: the kernel's table grows to the number taken.
    constexpr rlim_t ROOM = 64;
    constexpr rlim_t USUAL = 1024;
    const rlim_t top = std::min(limit.rlim_cur, USUAL);
    if (top <= 2 * ROOM) return;
    const long from = static_cast<long>(top - ROOM);
    if (from <= fd.get()) return;
    const int high = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, from);
    if (high >= 0) fd = UniqueFd(high);
}

bool out_of_descriptors(const ide_core::IdeError& error) {
    if (error.kind != ide_core::ErrorKind::Io) return false;
    return error.message.ends_with(ide_core::IdeError::from_errno(EMFILE).message) ||
           error.message.ends_with(ide_core::IdeError::from_errno(ENFILE).message);
}

void set_open_for_tests(OpenFunction open) {
    OPEN_FOR_TESTS.store(open, std::memory_order_relaxed);
}

bool opener_replaced_for_tests() {
    return OPEN_FOR_TESTS.load(std::memory_order_relaxed) != nullptr;
}

ide_core::Result<UniqueFd> open_file(const std::string& path, int flags, mode_t mode) {
    return open_at(AT_FDCWD, path, flags, mode, path);
}

ide_core::Result<UniqueFd> open_at(int dir, const std::string& name, int flags, mode_t mode,
                                   const std::string& shown) {
    if (auto ok = check_no_nul(name); !ok) return std::unexpected(ok.error());
    DescriptorWait wait;
    for (;;) {
        const int fd = open_once(dir, name.c_str(), shown.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0) return UniqueFd(fd);
        const int error = errno;
        if (error == EINTR) continue;
        if (!no_descriptor_left(error) || !wait.pause()) return ide_core::fail_errno(error);
    }
}

std::optional<Dir> Dir::open(const std::string& path) {
    auto fd = open_file(path, O_RDONLY | O_DIRECTORY);
    if (!fd) return std::nullopt;
    return adopt(std::move(*fd));
}

Dir Dir::adopt(UniqueFd fd) {
    Dir dir;
    dir.fd_ = std::move(fd);
    return dir;
}

std::vector<DirEntry> Dir::entries() {
    alignas(struct dirent64) thread_local char buffer[32768];
    std::vector<DirEntry> out;
    for (;;) {
        const ssize_t got = ::getdents64(fd_.get(), buffer, sizeof buffer);
        if (got <= 0) break;
        // Room for the buffer's entries at once: a short name's record takes 32 bytes.
        out.reserve(out.size() + static_cast<std::size_t>(got) / 32);
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += e->d_reclen;
            const std::string_view name = e->d_name;
            // A slot of a deleted entry, as readdir(3) skips it.
            if (e->d_ino == 0 || name == "." || name == "..") continue;
            out.push_back(DirEntry{std::string(name), e->d_type});
        }
    }
    std::sort(out.begin(), out.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

bool Dir::stat_at(const std::string& name, struct stat& st, bool follow) const {
    return ::fstatat(fd_.get(), name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace ide_vfs::path
