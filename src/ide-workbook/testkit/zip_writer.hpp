#pragma once
// Writes zip archives for tests and the fuzz driver: stored or deflated entries, with the
// sizes in the central directory optionally overstated (for zip bombs and truncation).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ide_workbook::testkit {

struct ZipEntry {
    ZipEntry(std::string n, std::string d, bool deflated = true,
             std::optional<std::uint32_t> claimed = std::nullopt)
        : name(std::move(n)), data(std::move(d)), deflate(deflated), claimed_size(claimed) {}
    std::string name;
    std::string data;
    bool deflate = true;
    std::optional<std::uint32_t> claimed_size; // written instead of the real size
    int level = 9;                             // of deflate: 6 is what most writers use
};

std::string write_zip(const std::vector<ZipEntry>& entries);

} // namespace ide_workbook::testkit
