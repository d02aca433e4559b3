#include "ide-vfs/path.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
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

ide_core::Status check_no_nul(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return std::unexpected(ide_core::nul_in_path_error());
    return {};
}

ide_core::Result<std::string> read_file(const std::string& path) {
    // Non-blocking open, then only regular files are read: a FIFO or a device in a project
    // (say at .kiv/project.toml) must not hang the reader.
    auto fd = open_file(path, O_RDONLY | O_NONBLOCK);
    if (!fd) return std::unexpected(fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return ide_core::fail_errno(errno);
    if (S_ISDIR(st.st_mode)) return ide_core::fail_errno(EISDIR);
    if (!S_ISREG(st.st_mode)) return ide_core::fail_errno(EINVAL);
    std::string out;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd->get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ide_core::fail_errno(errno);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or of its maximal invalid
// prefix (at least 1) with `valid` false.
std::size_t utf8_step(std::string_view s, bool& valid) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = b(0);
    valid = true;
    if (lead < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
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

bool is_normal(std::string_view component) { return component != "/" && component != ".."; }

}  // namespace

std::string display(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    while (!path.empty()) {
        bool valid;
        std::size_t n = utf8_step(path, valid);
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

ide_core::Result<UniqueFd> open_file(const std::string& path, int flags, mode_t mode) {
    if (auto ok = check_no_nul(path); !ok) return std::unexpected(ok.error());
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return ide_core::fail_errno(errno);
    return UniqueFd(fd);
}

}  // namespace ide_vfs::path
