// The file transport: each command is appended to "attach-<role>.in" by opening and closing it
// again; the agent's "attach-<role>.out" is polled every 15 ms from the offset reached so far.
// The game writes in that folder too, so both names are only ever opened as regular files of
// the folder held since the attach: never through a link, never a FIFO or a device.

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
    "{} 不是这个目录里的普通文件（{}），不能用来和调试代理传消息。请删除它，或换成普通文件";
constexpr std::string_view SYMLINK = "是符号链接";
constexpr std::string_view HARD_LINKS = "有 {} 个硬链接";
constexpr std::string_view FIFO = "是命名管道";
constexpr std::string_view DIRECTORY = "是目录";
constexpr std::string_view DEVICE = "是设备文件";
constexpr std::string_view SOCKET = "是套接字";
constexpr std::string_view FOLDER_GONE =
    "{} 在开始调试后被删除了，不能再用来和调试代理传消息。请重新开始调试";

// What `st` shows the file to be when it is not a regular file with one name; nullopt when
// it is one.
std::optional<std::string> unshared_kind(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return std::string(SYMLINK);
    if (S_ISFIFO(st.st_mode)) return std::string(FIFO);
    if (S_ISDIR(st.st_mode)) return std::string(DIRECTORY);
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return std::string(DEVICE);
    if (S_ISSOCK(st.st_mode)) return std::string(SOCKET);
    if (st.st_nlink > 1) return fmt::format(HARD_LINKS, st.st_nlink);
    return std::nullopt;
}

ide_core::IdeError not_shared_file(const std::string& path, std::string_view kind) {
    return ide_core::IdeError(ide_core::ErrorKind::Protocol,
                              fmt::format(NOT_SHARED_FILE, ide_vfs::path::display(path), kind));
}

ide_core::IdeError folder_gone(const ide_vfs::path::HeldDir& dir) {
    return ide_core::IdeError(ide_core::ErrorKind::Protocol,
                              fmt::format(FOLDER_GONE, dir.path.empty()
                                                           ? std::string(".")
                                                           : ide_vfs::path::display(dir.path)));
}

// The refusal of `name` in `dir` as it stands now, without opening it; none when it is a
// regular file with one name or is missing.
std::optional<ide_core::IdeError> refusal_now(const ide_vfs::path::HeldDir& dir,
                                              const std::string& name) {
    struct stat seen {};
    if (name.find('\0') != std::string::npos ||
        ::fstatat(dir.fd.get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    auto kind = unshared_kind(seen);
    if (!kind) return std::nullopt;
    return not_shared_file(dir.shown(name), *kind);
}

// Opens `name` in `dir` only as a regular file with one name: a symbolic link is not followed,
// a hard link would let us empty or fill a file elsewhere, and a FIFO or a device is refused
// without waiting for its other end. `st` gets the file's status.
ide_core::Result<Fd> open_shared(const ide_vfs::path::HeldDir& dir, const std::string& name,
                                 int flags, struct stat& st) {
    auto fd = ide_vfs::path::open_regular_at(dir, name, flags, 0666);
    if (!fd) {
        // A link (ELOOP), a FIFO, a folder (EISDIR): say what it is.
        if (auto refused = refusal_now(dir, name)) return std::unexpected(std::move(*refused));
        return std::unexpected(fd.error());
    }
    if (::fstat(fd->get(), &st) != 0) return ide_core::fail_errno(errno);
    if (auto kind = unshared_kind(st))
        return std::unexpected(not_shared_file(dir.shown(name), *kind));
    return fd;
}

// Whether the folder held is still linked into the tree: a removed one keeps its descriptor
// but no name, and a file made in it could never reach the agent.
bool removed(const ide_vfs::path::HeldDir& dir) {
    struct stat st {};
    return ::fstat(dir.fd.get(), &st) == 0 && st.st_nlink == 0;
}

} // namespace

ide_core::Result<SharedDir> hold_shared_dir(const std::string& dir) {
    // Messages name the files as the folder was given, "" for the current one included.
    auto held = ide_vfs::path::hold_dir(dir.empty() ? "." : dir);
    if (!held) return std::unexpected(held.error());
    held->path = dir;
    return std::make_shared<const ide_vfs::path::HeldDir>(std::move(*held));
}

ide_core::Result<Link> open_file_link(const FileTarget& target) {
    auto dir = hold_shared_dir(target.dir);
    if (!dir) return std::unexpected(dir.error());
    std::string in_name = fmt::format("attach-{}.in", target.role);
    std::string out_name = fmt::format("attach-{}.out", target.role);
    struct stat st {};
    auto in = open_shared(**dir, in_name, O_WRONLY | O_CREAT, st);
    if (!in) return std::unexpected(in.error());
    // Both files are checked before the in file is emptied.
    std::uint64_t offset = 0;
    if (auto out = open_shared(**dir, out_name, O_RDONLY, st)) {
        offset = static_cast<std::uint64_t>(st.st_size);
    } else if (is_refused_file(out.error())) {
        return std::unexpected(out.error());
    }
    if (::ftruncate(in->get(), 0) != 0) return ide_core::fail_errno(errno);
    in->reset();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    Link link;
    link.reader = std::make_unique<FileReader>(*dir, out_name, stop, offset);
    link.writer = std::make_unique<FileWriter>(std::move(*dir), std::move(in_name),
                                               std::move(out_name), stop);
    return link;
}

bool is_refused_file(const ide_core::IdeError& error) {
    return error.kind == ide_core::ErrorKind::Protocol;
}

ide_core::Status FileWriter::send_line(std::string_view line) {
    // A game that made its folder anew waits in the new one, which was not attached to.
    if (removed(*dir_)) return std::unexpected(folder_gone(*dir_));
    // A reply could not be read through an out file swapped since the attach: the command
    // is not sent, and the user is told as for the in file.
    if (auto refused = refusal_now(*dir_, out_name_)) return std::unexpected(std::move(*refused));
    struct stat st {};
    auto fd = open_shared(*dir_, name_, O_WRONLY | O_APPEND | O_CREAT, st);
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
        auto fd = open_shared(*dir_, name_, O_RDONLY, st);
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
