#pragma once
// Path helpers at the operating-system edge.

#include <optional>
#include <string>
#include <string_view>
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

// InvalidInput "file name contained an unexpected NUL byte" when `path` holds a NUL.
ide_core::Status check_no_nul(std::string_view path);

// Whole-file read; errors converted from the operating system's.
ide_core::Result<std::string> read_file(const std::string& path);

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
ide_core::Result<UniqueFd> open_file(const std::string& path, int flags, mode_t mode = 0);

}  // namespace ide_vfs::path
