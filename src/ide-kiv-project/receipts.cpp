// Listing the receipt log: the last record of every write, newest first.

#include <algorithm>
#include <bit>
#include <cstring>
#include <fcntl.h>
#include <unordered_map>

#include "ide-kiv-project/bounds.hpp"
#include "ide-kiv-project/kernel.hpp"
#include "ide-kiv-project/time.hpp"
#include "ide-vfs/descriptors.hpp"
#include "ide-vfs/path.hpp"

namespace ide_kiv_project::kernel {

namespace {

namespace fs = std::filesystem;

constexpr double DAY_MS = 86'400'000.0;

// The key of the IEEE total order (-NaN < -inf < ... < -0 < +0 < ... < inf < NaN).
std::int64_t total_order_key(double v) {
    auto bits = std::bit_cast<std::int64_t>(v);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// Stem and extension as the file system's path rules split a name: at the last ".",
// unless that dot starts the name.
bool split_name(const std::string& name, std::string& stem, std::string& ext) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    stem = name.substr(0, dot);
    ext = name.substr(dot + 1);
    return true;
}

void each_line(std::string_view text, auto&& take) {
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        take(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

} // namespace

std::vector<Receipt> WriteKernel::receipts(std::uint64_t days) const {
    return read_receipts(days).value_or(std::vector<Receipt>{});
}

ide_core::Result<std::vector<Receipt>> WriteKernel::read_receipts(std::uint64_t days) const {
    double cut_ms = time::now_ms();
    if (days >= 1) cut_ms -= static_cast<double>(days - 1) * DAY_MS;
    const std::string cut = time::day_stamp_of(cut_ms);

    const fs::path dir = local_ / "receipts";
    std::vector<fs::path> files;
    auto fd = ide_vfs::path::open_file(dir.native(), O_RDONLY | O_DIRECTORY);
    if (!fd && ide_vfs::path::out_of_descriptors(fd.error())) return std::unexpected(fd.error());
    if (fd) {
        for (const auto& entry : ide_vfs::path::Dir::adopt(std::move(*fd)).entries()) {
            std::string stem, ext;
            if (!split_name(entry.name, stem, ext) || ext != "jsonl") continue;
            if (ide_vfs::path::display(stem) != stem || stem < cut) continue;
            files.push_back(dir / entry.name);
        }
    }
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });

    std::unordered_map<std::string, Receipt> last;
    for (const auto& file : files) {
        auto text = ide_vfs::path::read_file(file.native(), MAX_RECORD_FILE_BYTES);
        if (!text && ide_vfs::path::out_of_descriptors(text.error()))
            return std::unexpected(text.error());
        if (!text) continue;
        // Lines are judged one by one: a line torn by a killed writer (even mid-character)
        // spoils only itself, not the day's other receipts.
        each_line(*text, [&](std::string_view line) {
            auto receipt = parse_receipt(line);
            if (!receipt) return;
            std::string id = receipt->id;
            last.insert_or_assign(std::move(id), std::move(*receipt));
        });
    }

    std::vector<Receipt> out;
    out.reserve(last.size());
    for (auto& [id, receipt] : last)
        out.push_back(std::move(receipt));
    std::stable_sort(out.begin(), out.end(), [](const Receipt& a, const Receipt& b) {
        return total_order_key(a.time_ms) > total_order_key(b.time_ms);
    });
    return out;
}

} // namespace ide_kiv_project::kernel
