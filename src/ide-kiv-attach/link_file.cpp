// The file transport: each command is appended to "attach-<role>.in" by opening and closing it
// again; the agent's "attach-<role>.out" is polled every 15 ms from the offset reached so far.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

#include <fmt/format.h>

#include "ide-kiv-attach/link.hpp"

namespace ide_kiv_attach {

namespace {

constexpr auto POLL_PAUSE = std::chrono::milliseconds(15);

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

} // namespace

ide_core::Result<Link> open_file_link(const FileTarget& target) {
    std::string in_path = join(target.dir, fmt::format("attach-{}.in", target.role));
    std::string out_path = join(target.dir, fmt::format("attach-{}.out", target.role));
    auto in = ide_vfs::path::open_file(in_path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!in) return std::unexpected(in.error());
    in->reset();
    std::uint64_t offset = 0;
    struct stat st {};
    if (out_path.find('\0') == std::string::npos && ::stat(out_path.c_str(), &st) == 0) {
        offset = static_cast<std::uint64_t>(st.st_size);
    }
    auto stop = std::make_shared<std::atomic<bool>>(false);
    Link link;
    link.reader = std::make_unique<FileReader>(std::move(out_path), stop, offset);
    link.writer = std::make_unique<FileWriter>(std::move(in_path), stop);
    return link;
}

ide_core::Status FileWriter::send_line(std::string_view line) {
    auto fd = ide_vfs::path::open_file(path_, O_WRONLY | O_APPEND | O_CREAT, 0666);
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
        auto fd = ide_vfs::path::open_file(path_, O_RDONLY);
        if (!fd) {
            std::this_thread::sleep_for(POLL_PAUSE);
            continue;
        }
        struct stat st {};
        if (::fstat(fd->get(), &st) != 0) {
            // The size is unknown: start over from the beginning once it can be read again.
            offset_ = 0;
        } else {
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
        }
        fd->reset();
        std::this_thread::sleep_for(POLL_PAUSE);
    }
}

} // namespace ide_kiv_attach
