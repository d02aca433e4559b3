#pragma once
// Path helpers at the operating-system edge: component splitting, the whole-component
// "lies under this root" test and root-relative texts, the display form of a path,
// whole-file reads, complete writes and regular-file tests on file descriptors.

#include <algorithm>
#include <cstdint>
#include <dirent.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "ide-core/error.hpp"

namespace ide_vfs::path {

// Components as the system means them: "/"-separated, empty and "." components dropped
// (so a trailing "/" adds nothing), ".." kept. A leading "/" becomes the component "/".
std::vector<std::string> components(std::string_view path);
// The same components as views into `path`, for hot paths that only compare them.
std::vector<std::string_view> component_views(std::string_view path);

// Whether `path` is `root` or lies under it, by whole components: "/a/bc" is not under
// "/a/b". Nothing is resolved; "." and empty components do not count, ".." does.
bool is_within(std::string_view path, std::string_view root);
// The same on components already split, owned or viewed.
template <typename P, typename R>
bool is_within(const std::vector<P>& path, const std::vector<R>& root) {
    return root.size() <= path.size() && std::equal(root.begin(), root.end(), path.begin());
}

// The run of `sorted` (in byte order of `path_of(item)`) whose paths start with `lead`, as
// [first, last): found by two binary searches.
template <typename Item, typename PathOf>
std::pair<std::size_t, std::size_t>
run_starting_with(const std::vector<Item>& sorted, std::string_view lead, const PathOf& path_of) {
    auto path = [&](const Item& item) { return std::string_view(path_of(item)); };
    const auto first =
        std::lower_bound(sorted.begin(), sorted.end(), lead,
                         [&](const Item& item, std::string_view q) { return path(item) < q; });
    const auto last = std::partition_point(
        first, sorted.end(), [&](const Item& item) { return path(item).starts_with(lead); });
    return {static_cast<std::size_t>(first - sorted.begin()),
            static_cast<std::size_t>(last - sorted.begin())};
}

// The places, ascending, of the items of `sorted` (in byte order of `path_of(item)`) whose
// path is one of `entries` or lies below one: "a" keeps "a" and "a/b", not "a.lua" nor "ab".
// Each entry is looked up, not every item asked: paths below an entry sort as one run.
template <typename Item, typename PathOf>
std::vector<std::size_t> at_or_below(const std::vector<Item>& sorted,
                                     const std::vector<std::string>& entries,
                                     const PathOf& path_of) {
    std::vector<std::size_t> at;
    for (const std::string& entry : entries) {
        // The entry itself leads the run of paths that start with its text.
        const auto [first, last] = run_starting_with(sorted, entry, path_of);
        for (std::size_t i = first; i < last && std::string_view(path_of(sorted[i])) == entry; ++i)
            at.push_back(i);
        const auto [below, end] = run_starting_with(sorted, entry + "/", path_of);
        for (std::size_t i = below; i < end; ++i)
            at.push_back(i);
    }
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    return at;
}

// Root-relative texts, each component in its display form and "/"-joined. They differ in
// what the root itself and a path outside it give:
// - rel_dot_for_root: "." for the root; outside, every component joined, "/" as one of them
//   ("/tmp/x" -> "//tmp/x"), so it can never pass for a project path;
// - rel_or_normal_path: "" for the root; outside, the path with its components normalised;
// - rel_or_display_slashed: "" for the root; outside, display(path) as given; a "\\" in
//   either becomes "/".
std::string rel_dot_for_root(std::string_view root, std::string_view path);
std::string rel_or_normal_path(std::string_view root, std::string_view path);
std::string rel_or_display_slashed(std::string_view root, std::string_view path);

// InvalidInput "file name contained an unexpected NUL byte" when `path` holds a NUL.
ide_core::Status check_no_nul(std::string_view path);

// No bound on a read.
inline constexpr std::size_t NO_LIMIT = SIZE_MAX;

// InvalidInput "file is larger than {limit} bytes": what a bounded read gives past its bound.
ide_core::IdeError too_large_error(std::size_t limit);
// InvalidInput "not a regular file": pipes, sockets and devices are refused, not read.
ide_core::IdeError not_regular_error();
// Whether a read failed for what stands at the path: a folder (EISDIR), a FIFO, a socket or
// a device (not_regular_error()), where a regular file is expected.
bool not_a_file(const ide_core::IdeError& error);

// The bytes of `fd` from its offset to its end, in one buffer sized from fstat (a file that
// grows meanwhile is still read whole). A size over `limit` fails before anything is read.
// A regular file is read until the size fstat gave, however short each read(2) comes back.
ide_core::Result<std::string> read_fd(int fd, std::size_t limit);
// The same into `out`, replacing its contents and keeping its storage: a reader of many files
// reuses one buffer. After a failure `out` holds nothing useful.
ide_core::Status read_fd_into(int fd, std::string& out, std::size_t limit);

// Makes every read(2) of read_fd_into take at most `cap` bytes (0: no cap again), so that
// tests see the short reads a kernel gives for huge files.
void set_read_cap_for_tests(std::size_t cap);

// Whole-file read of a regular file, opened without blocking (a FIFO does not hang it);
// a directory fails with the operating system's EISDIR, anything else irregular with
// not_regular_error(), a file over `limit` bytes with too_large_error(limit).
ide_core::Result<std::string> read_file(const std::string& path, std::size_t limit);
// `opened`, when given, gets the open file's fstat(2), taken before its bytes are read.
ide_core::Status read_file_into(const std::string& path, std::string& out, std::size_t limit,
                                struct stat* opened = nullptr);
// read_file_into's checks and read on a descriptor opened for reading without blocking.
ide_core::Status read_regular_into(int fd, std::string& out, std::size_t limit,
                                   struct stat* opened = nullptr);

// The whole of `bytes` to `fd`, continuing after short writes and EINTR; a write that
// takes nothing is Io "failed to write whole buffer".
ide_core::Status write_all(int fd, std::string_view bytes);

// Whether `path` names a regular file, symbolic links followed; false for a NUL in it.
bool is_regular(const std::string& path);

// The path as shown to users: UTF-8, each invalid sequence (maximal subpart) as U+FFFD.
std::string display(std::string_view path);

// The last component when it is a normal name (not "/", not ".."); nullopt otherwise.
std::optional<std::string> file_name(std::string_view path);

// `path` with its last normal component replaced by `name`; when the last component is
// not a normal name, `name` is appended instead ("a/b" -> "a/n", "a/.." -> "a/../n", "b" -> "n").
std::string with_file_name(std::string_view path, std::string_view name);

// An owned file descriptor, closed on destruction (close errors are ignored).
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// open(2) with O_CLOEXEC added, retried on EINTR; NUL in `path` and failures converted.
// While the process has no descriptor left (EMFILE, ENFILE) it tries again, with growing
// pauses, for up to the descriptor wait (descriptors.hpp); past it the failure is that of the
// last try.
ide_core::Result<UniqueFd> open_file(const std::string& path, int flags, mode_t mode = 0);
// The same for `name` in the folder `dir` (openat(2)); `shown` is the whole path it stands for,
// which the tests' opener (descriptors.hpp) is given in its place.
ide_core::Result<UniqueFd> open_at(int dir, const std::string& name, int flags, mode_t mode,
                                   const std::string& shown);

// An entry of a directory listing, with its type as the listing gave it (`DT_UNKNOWN` where
// the file system does not tell).
struct DirEntry {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

// An open directory: its entries, and the status of each looked up by name within it, which
// spares the system a walk of the whole path per entry.
class Dir {
public:
    // Absent when `path` cannot be opened as a directory.
    static std::optional<Dir> open(const std::string& path);
    // A directory the caller opened (O_RDONLY | O_DIRECTORY), to tell its own failures apart.
    static Dir adopt(UniqueFd fd);
    // Every entry but "." and "..", by name in byte order; a listing that fails part way
    // ends there.
    std::vector<DirEntry> entries();
    // stat(2) of the entry `name`, or lstat(2) when not `follow`ing a link.
    bool stat_at(const std::string& name, struct stat& st, bool follow = true) const;

private:
    // Listed with getdents64(2) into a buffer of the thread's: a walk of thousands of
    // directories allocates and faults in no 32 KiB buffer each, as opendir(3) does.
    UniqueFd fd_;
};

} // namespace ide_vfs::path
