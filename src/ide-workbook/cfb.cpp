/*
 * Takes one named stream out of a compound file held in memory. stream checks the header and sets
 * the sector size and count, on which the later reads rely; read_fat then fills fat_, the table
 * giving each sector's successor. read_chain follows that table to join the directory, where the
 * name is looked up, and then the stream itself. Streams below the header's cutoff size go through
 * mini_stream instead, which follows a second table over 64-byte pieces of the first directory
 * entry's stream.
 */
#include "ide-workbook/cfb.hpp"

#include <vector>

#include "ide-core/unicode.hpp"
#include "ide-workbook/reader.hpp"

namespace ide_workbook::detail {

namespace {

constexpr std::uint32_t END_OF_CHAIN = 0xFFFFFFFE;
constexpr std::uint32_t MAX_REGULAR_SECTOR = 0xFFFFFFFA;
constexpr std::string_view SIGNATURE = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// Keeps views, not copies, of the file and the format name, so both must outlive the object.
class CompoundFile {
public:
    CompoundFile(std::string_view file, std::string_view format) : file_(file), format_(format) {}

    ide_core::Result<std::string> stream(std::initializer_list<std::string_view> names) {
        // The size test lets the header reads below go unchecked: the furthest one, the 109th FAT
        // sector number, ends at 76 + 4 * 109 = 512.
        if (file_.size() < 512 || file_.substr(0, 8) != SIGNATURE)
            return fail(format_, "not a compound file");
        const std::uint16_t shift = le16(file_, 30);
        if (shift != 9 && shift != 12)
            return fail(format_, "compound file sector size 2^{} not supported", shift);
        if (le16(file_, 32) != 6)
            return fail(format_, "compound file mini sector size not supported");
        sector_size_ = std::size_t{1} << shift;
        if (file_.size() < sector_size_) return fail(format_, "compound file truncated");
        // The header fills the first sector and a partial last one is not counted: 5220 bytes in
        // 512-byte sectors give 4708 / 512 = 9.
        sector_count_ = (file_.size() - sector_size_) / sector_size_;
        if (auto st = read_fat(); !st) return std::unexpected(st.error());

        auto dir = read_chain(fat_, le32(file_, 48), "directory");
        if (!dir) return std::unexpected(dir.error());
        if (dir->size() < 128) return fail(format_, "compound file directory is empty");
        const std::string_view entries = *dir;
        for (const auto name : names) {
            for (std::size_t at = 0; at + 128 <= entries.size(); at += 128) {
                const std::size_t name_len = le16(entries, at + 64);
                // The name length is in bytes and includes the two-byte terminator, so it lies
                // between 2 and 64; type 2 is a stream.
                if (entries[at + 66] != 2 || name_len < 2 || name_len > 64) continue;
                if (ide_core::unicode::lower_ascii(utf16le_to_utf8(
                        entries.substr(at, name_len - 2))) != ide_core::unicode::lower_ascii(name))
                    continue;
                const std::uint32_t start = le32(entries, at + 116);
                // Only the low 32 bits count in version 3 files, which may leave junk above.
                const std::uint64_t size = le32(entries, at + 120);
                if (size < le32(file_, 56)) return mini_stream(entries, start, size);
                auto data = read_chain(fat_, start, "stream");
                if (!data) return std::unexpected(data.error());
                // A chain yields whole sectors, so it may run past the size and is then cut: 5000
                // bytes come as ten sectors of 512, 5120 bytes.
                if (data->size() < size) return fail(format_, "compound file stream truncated");
                data->resize(size);
                return data;
            }
        }
        return fail(format_, "no workbook stream in the compound file");
    }

private:
    ide_core::Status read_fat() {
        const std::uint32_t fat_sectors = le32(file_, 44);
        // Checked before the list and the table are built, so the memory they take is bounded by
        // the file.
        if (fat_sectors > sector_count_)
            return fail(format_, "compound file FAT larger than the file");
        std::vector<std::uint32_t> list;
        for (std::uint32_t i = 0; i < fat_sectors && i < 109; ++i)
            list.push_back(le32(file_, 76 + 4 * i));
        std::uint32_t difat = le32(file_, 68);
        // The last number in a DIFAT sector links to the next one: 512 bytes hold 127 FAT sector
        // numbers and a link at offset 508.
        const std::size_t per_sector = sector_size_ / 4 - 1;
        for (std::size_t steps = 0; list.size() < fat_sectors; ++steps) {
            if (difat > MAX_REGULAR_SECTOR || difat >= sector_count_ || steps > sector_count_)
                return fail(format_, "compound file DIFAT chain broken");
            const std::string_view s = sector(difat);
            for (std::size_t i = 0; i < per_sector && list.size() < fat_sectors; ++i)
                list.push_back(le32(s, 4 * i));
            difat = le32(s, 4 * per_sector);
        }
        fat_.reserve(list.size() * (sector_size_ / 4));
        for (const std::uint32_t sec : list) {
            if (sec >= sector_count_) return fail(format_, "compound file FAT sector out of range");
            const std::string_view s = sector(sec);
            for (std::size_t i = 0; i < sector_size_; i += 4)
                fat_.push_back(le32(s, i));
        }
        return {};
    }

    // Needs n below sector_count_. The header takes the place of one sector, so sector 0 begins at
    // sector_size_.
    std::string_view sector(std::uint32_t n) const {
        return file_.substr((n + 1) * sector_size_, sector_size_);
    }

    // The chain's sectors joined; an error for a sector out of range or a chain longer than
    // the table (a cycle).
    ide_core::Result<std::string> read_chain(const std::vector<std::uint32_t>& table,
                                             std::uint32_t start, std::string_view what) const {
        std::string out;
        std::size_t steps = 0;
        for (std::uint32_t sec = start; sec != END_OF_CHAIN; sec = table[sec]) {
            // Tested before the loop's step reads table[sec], so that read stays in range. A chain
            // that starts at END_OF_CHAIN skips the loop and gives an empty string, not an error.
            if (sec >= table.size() || sec >= sector_count_)
                return fail(format_, "compound file {} chain leaves the file", what);
            // A chain visits each sector once at most.
            if (++steps > sector_count_)
                return fail(format_, "compound file {} chain is cyclic", what);
            out += sector(sec);
        }
        return out;
    }

    ide_core::Result<std::string> mini_stream(std::string_view entries, std::uint32_t start,
                                              std::uint64_t size) {
        auto minifat_bytes = read_chain(fat_, le32(file_, 60), "mini FAT");
        if (!minifat_bytes) return std::unexpected(minifat_bytes.error());
        std::vector<std::uint32_t> minifat;
        for (std::size_t i = 0; i + 4 <= minifat_bytes->size(); i += 4)
            minifat.push_back(le32(*minifat_bytes, i));
        auto container = read_chain(fat_, le32(entries, 116), "mini stream");
        if (!container) return std::unexpected(container.error());
        // The first entry's claimed size counts only as far as its chain really holds bytes.
        const std::size_t root_size = std::min<std::size_t>(le32(entries, 120), container->size());
        std::string out;
        std::size_t steps = 0;
        for (std::uint32_t sec = start; sec != END_OF_CHAIN; sec = minifat[sec]) {
            // Widened before the addition and the product, which could wrap in 32 bits. With a
            // root size of 200, pieces 0 to 2 pass and piece 3, which would end at 256, fails.
            if (sec >= minifat.size() || (std::size_t{sec} + 1) * 64 > root_size)
                return fail(format_, "compound file mini chain leaves the stream");
            if (++steps > root_size / 64)
                return fail(format_, "compound file mini chain is cyclic");
            out.append(*container, std::size_t{sec} * 64, 64);
        }
        if (out.size() < size) return fail(format_, "compound file stream truncated");
        out.resize(size);
        return out;
    }

    std::string_view file_;
    std::string_view format_;
    std::size_t sector_size_ = 512;
    std::size_t sector_count_ = 0;
    std::vector<std::uint32_t> fat_;
};

} // namespace

ide_core::Result<std::string> cfb_stream(std::string_view file,
                                         std::initializer_list<std::string_view> names,
                                         std::string_view format) {
    return CompoundFile(file, format).stream(names);
}

} // namespace ide_workbook::detail
