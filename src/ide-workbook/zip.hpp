#pragma once
// The zip container of xlsx, xlsb and ods: central directory, stored and deflate entries,
// Zip64 sizes. Caps on the entry count, an entry's size and its compression ratio keep
// zip bombs out; an entry is inflated only when read and never past its declared size.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ide-core/error.hpp"

namespace ide_workbook::detail {

inline constexpr std::size_t ZIP_MAX_ENTRIES = 65'536;
inline constexpr std::uint64_t ZIP_MAX_ENTRY_SIZE = std::uint64_t{1} << 29;
// Deflate can reach about 1000:1; sheet XML compresses 10-20 times, and small parts may
// compress better, so the ratio is only checked above ZIP_RATIO_FLOOR bytes.
inline constexpr std::uint64_t ZIP_MAX_RATIO = 200;
inline constexpr std::uint64_t ZIP_RATIO_FLOOR = std::uint64_t{1} << 20;

class Zip {
public:
    // `bytes` must outlive the Zip. `format` prefixes error texts.
    static ide_core::Result<Zip> open(std::string_view bytes, std::string_view format);
    Zip() = default;
    Zip(Zip&&) = default;
    Zip& operator=(Zip&&) = default;
    // The indexes view the entries' names.
    Zip(const Zip&) = delete;
    Zip& operator=(const Zip&) = delete;

    // The stored name for `name`: exact, else the first in the central directory that matches
    // ignoring ASCII case. Both ways are looked up in indexes built when the archive opens.
    const std::string* find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    std::vector<std::string> names() const;
    // The declared uncompressed size; 0 when there is no such entry.
    std::uint64_t size(std::string_view name) const;
    // The bytes the file stores the entry in (deflated or not); 0 when there is no such entry.
    std::uint64_t stored_size(std::string_view name) const;
    // NotFound when there is no such entry.
    ide_core::Result<std::string> read(std::string_view name) const;
    // The entry's bytes handed over piece by piece as they inflate; `piece` returns false to
    // stop, and the read then fails with "stopped".
    ide_core::Status read_pieces(std::string_view name,
                                 const std::function<bool(std::string_view)>& piece) const;

private:
    struct Entry {
        std::string name;
        std::uint64_t local_offset = 0;
        std::uint64_t compressed = 0;
        std::uint64_t size = 0;
        std::uint16_t method = 0;
        std::uint16_t flags = 0;
    };
    const Entry* entry(std::string_view name) const;

    // A name and any spelling of it in other ASCII letter cases hash and compare alike.
    struct FoldedHash {
        std::size_t operator()(std::string_view s) const;
    };
    struct FoldedEqual {
        bool operator()(std::string_view a, std::string_view b) const;
    };

    std::string_view bytes_;
    std::string format_;
    // One per stored name, in central directory order, never moved once the indexes name
    // them; a name stored again keeps its place and takes the later record.
    std::vector<Entry> entries_;
    std::unordered_map<std::string_view, std::size_t> exact_;
    // The first entry of the central directory for each spelling ignoring case.
    std::unordered_map<std::string_view, std::size_t, FoldedHash, FoldedEqual> folded_;
};

// Resolves a part target against the folder of its source part: relative targets with
// "." and ".." segments, absolute ones ("/xl/worksheets/sheet1.xml") from the package root.
std::string resolve_part(std::string_view source_dir, std::string_view target);

} // namespace ide_workbook::detail
