/*
 * Words the notices about files that were left out, and reads whole files under a byte bound.
 * read_within hands a failed read to left_out_by, which turns it into a LeftOut where the cause
 * was size or file kind; the notice functions then make the text from that record.
 */
#include "ide-kiv-project/bounds.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "ide-vfs/path.hpp"

namespace ide_kiv_project {

std::string megabytes_up(std::uint64_t bytes) {
    constexpr std::uint64_t MIB = 1 << 20;
    // Whole MiB and the remainder are scaled apart so that multiplying by ten cannot overflow for
    // a huge count. 16 MiB + 1 byte gives 160 + (10 + 1048575) / 1048576 = 161, shown as "16.1".
    const std::uint64_t tenths = bytes / MIB * 10 + ((bytes % MIB) * 10 + MIB - 1) / MIB;
    return fmt::format("{}.{}", tenths / 10, tenths % 10);
}

namespace {

std::string too_large(std::string_view path, const LeftOut& file, std::string_view then) {
    return fmt::format("{} 太大（{} MB，超过 {} MB），{}", path, megabytes_up(file.bytes),
                       file.bound >> 20, then);
}

} // namespace

std::string left_out_notice(std::string_view program, const LeftOut& file) {
    const std::string said = fmt::format("{}: {}", program, file.path);
    if (file.sheet)
        return too_large(fmt::format("{} 的工作表 {}", said, *file.sheet), file, "未检查");
    if (file.bound == NOT_REGULAR) return fmt::format("{} 不是普通文件，未读取", said);
    return too_large(said, file, "未读取");
}

std::string unindexed_notice(std::string_view program, const LeftOut& file) {
    return too_large(fmt::format("{}: {}", program, file.path), file, "未索引");
}

std::string unchanged_notice(const LeftOut& file) {
    if (file.bound == NOT_REGULAR) return fmt::format("{} 不是普通文件，没有改动", file.path);
    return too_large(file.path, file, "没有改动");
}

std::string unchecked_notice(std::uint64_t bytes, std::uint64_t bound) {
    return fmt::format("[跳过] 文件太大（{} MB，超过 {} MB），未检查", megabytes_up(bytes),
                       bound >> 20);
}

std::optional<LeftOut> left_out_by(const ide_core::IdeError& error, std::string_view path,
                                   std::uint64_t size, std::uint64_t bound) {
    // With a bound of 4 and an fstat size of 3, the size reported is 5.
    if (error == ide_vfs::path::too_large_error(bound))
        return LeftOut{ide_vfs::path::display(path), std::max(size, bound + 1), bound};
    if (ide_vfs::path::not_a_file(error))
        return LeftOut{ide_vfs::path::display(path), 0, NOT_REGULAR};
    return std::nullopt;
}

ide_core::Result<std::string> read_within(const std::filesystem::path& path, std::uint64_t bound,
                                          std::optional<LeftOut>* left_out) {
    std::string bytes;
    // Zeroed so that st_size has a value even if the read fails before filling it.
    struct stat opened {};
    auto read = ide_vfs::path::read_file_into(path.native(), bytes, bound, &opened);
    if (read) return bytes;
    // Written only for a file that was too large or not regular. Success and other failures keep
    // the caller's old value, so a reused optional has to be reset between reads.
    if (left_out) {
        if (auto left = left_out_by(read.error(), path.native(),
                                    static_cast<std::uint64_t>(opened.st_size), bound))
            *left_out = std::move(left);
    }
    return std::unexpected(read.error());
}

} // namespace ide_kiv_project
