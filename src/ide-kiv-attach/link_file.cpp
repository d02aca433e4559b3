// The file transport: each command is appended to "attach-<role>.in" by opening and closing it
// again; the agent's "attach-<role>.out" is polled every 15 ms from the offset reached so far.
// The game writes in that folder too, so both names are only ever opened as regular files of
// the folder itself: never through a link, never a FIFO or a device.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "ide-kiv-attach/link.hpp"

namespace ide_kiv_attach {

namespace {

constexpr auto POLL_PAUSE = std::chrono::milliseconds(15);
constexpr std::string_view NOT_SHARED_FILE =
    "{} 不是这个目录里的普通文件（链接、管道和设备都不接受）";

ide_core::IdeError not_shared_file(const std::string& path) {
    return ide_core::IdeError(ide_core::ErrorKind::InvalidInput,
                              fmt::format(NOT_SHARED_FILE, ide_vfs::path::display(path)));
}

// Opens `path` only as a regular file with one name: a final symbolic link is not followed,
// a hard link would let us empty or fill a file elsewhere, and a FIFO or a device is refused
// without waiting for its other end. `st` gets the file's status.
ide_core::Result<Fd> open_shared(const std::string& path, int flags, struct stat& st) {
    auto fd = ide_vfs::path::open_file(path, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
    if (!fd) {
        // A link (ELOOP), a FIFO without a reader (ENXIO), a folder (EISDIR): say what it is.
        struct stat seen {};
        if (path.find('\0') == std::string::npos && ::lstat(path.c_str(), &seen) == 0 &&
            !S_ISREG(seen.st_mode))
            return std::unexpected(not_shared_file(path));
        return std::unexpected(fd.error());
    }
    if (::fstat(fd->get(), &st) != 0) return ide_core::fail_errno(errno);
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1) return std::unexpected(not_shared_file(path));
    int fl = ::fcntl(fd->get(), F_GETFL);
    if (fl < 0 || ::fcntl(fd->get(), F_SETFL, fl & ~O_NONBLOCK) != 0)
        return ide_core::fail_errno(errno);
    return fd;
}

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

} // namespace

ide_core::Result<Link> open_file_link(const FileTarget& target) {
    std::string in_path = join(target.dir, fmt::format("attach-{}.in", target.role));
    std::string out_path = join(target.dir, fmt::format("attach-{}.out", target.role));
    struct stat st {};
    auto in = open_shared(in_path, O_WRONLY | O_CREAT, st);
    if (!in) return std::unexpected(in.error());
    // Both files are checked before the in file is emptied.
    std::uint64_t offset = 0;
    if (auto out = open_shared(out_path, O_RDONLY, st)) {
        offset = static_cast<std::uint64_t>(st.st_size);
    } else if (out.error() == not_shared_file(out_path)) {
        return std::unexpected(out.error());
    }
    if (::ftruncate(in->get(), 0) != 0) return ide_core::fail_errno(errno);
    in->reset();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    Link link;
    link.reader = std::make_unique<FileReader>(std::move(out_path), stop, offset);
    link.writer = std::make_unique<FileWriter>(std::move(in_path), stop);
    return link;
}

ide_core::Status FileWriter::send_line(std::string_view line) {
    struct stat st {};
    auto fd = open_shared(path_, O_WRONLY | O_APPEND | O_CREAT, st);
    if (!fd) return std::unexpected(fd.error());
    std::string bytes(line);
    bytes.push_back('\n');
    return ide_vfs::path::write_all(fd->get(), bytes);
}

ide_core::Status FileWriter::close() {
    stop_->store(true, std::memory_order_release);
    return {};
}

ReadResult FileReader::read_line() {
    for (;;) {
        if (auto line = pending_.next()) return line;
        if (stop_->load(std::memory_order_acquire)) {
            pending_.drop();
            return std::optional<std::string>{};
        }
        // Not there yet, or nothing we may read (a link, a FIFO): waited for alike.
        struct stat st {};
        auto fd = open_shared(path_, O_RDONLY, st);
        if (!fd) {
            std::this_thread::sleep_for(POLL_PAUSE);
            continue;
        }
        auto size = static_cast<std::uint64_t>(st.st_size);
        if (size < offset_) offset_ = 0; // emptied or replaced
        if (offset_ < size) {
            // One bounded read per pass, however much the agent appended.
            if (::lseek(fd->get(), static_cast<off_t>(offset_), SEEK_SET) < 0)
                return ide_core::fail_errno(errno);
            auto room = pending_.space();
            auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), size - offset_));
            std::size_t got = 0;
            while (got < want) {
                ssize_t n = ::read(fd->get(), room.data() + got, want - got);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return ide_core::fail_errno(errno);
                }
                if (n == 0) break;
                got += static_cast<std::size_t>(n);
            }
            pending_.filled(got);
            offset_ += got;
            continue;
        }
        fd->reset();
        std::this_thread::sleep_for(POLL_PAUSE);
    }
}

} // namespace ide_kiv_attach
