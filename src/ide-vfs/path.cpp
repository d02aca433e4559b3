#include "ide-vfs/path.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace ide_vfs::path {

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> out;
    if (!path.empty() && path.front() == '/') out.emplace_back("/");
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (!part.empty() && part != ".") out.emplace_back(part);
        i = j + 1;
    }
    return out;
}

ide_core::Status check_no_nul(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return std::unexpected(ide_core::nul_in_path_error());
    return {};
}

ide_core::Result<std::string> read_file(const std::string& path) {
    if (auto ok = check_no_nul(path); !ok) return std::unexpected(ok.error());
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return ide_core::fail_errno(errno);
    std::string out;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return ide_core::fail_errno(err);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace ide_vfs::path
