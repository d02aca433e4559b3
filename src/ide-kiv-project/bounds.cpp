#include "ide-kiv-project/bounds.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "ide-vfs/path.hpp"

namespace ide_kiv_project {

std::string megabytes_up(std::uint64_t bytes) {
    constexpr std::uint64_t MIB = 1 << 20;
    const std::uint64_t tenths = bytes / MIB * 10 + ((bytes % MIB) * 10 + MIB - 1) / MIB;
    return fmt::format("{}.{}", tenths / 10, tenths % 10);
}

std::string left_out_notice(std::string_view program, const LeftOut& file) {
    return fmt::format("{}: {} 太大（{} MB，超过 {} MB），未读取", program, file.path,
                       megabytes_up(file.bytes), file.bound >> 20);
}

ide_core::Result<std::string> read_within(const std::filesystem::path& path, std::uint64_t bound,
                                          std::optional<LeftOut>* left_out) {
    std::string bytes;
    struct stat opened {};
    auto read = ide_vfs::path::read_file_into(path.native(), bytes, bound, &opened);
    if (read) return bytes;
    if (left_out && read.error() == ide_vfs::path::too_large_error(bound)) {
        // A file that grew past the bound while it was read is at least one byte over it.
        const auto bytes_now = std::max<std::uint64_t>(opened.st_size, bound + 1);
        *left_out = LeftOut{ide_vfs::path::display(path.native()), bytes_now, bound};
    }
    return std::unexpected(read.error());
}

} // namespace ide_kiv_project
