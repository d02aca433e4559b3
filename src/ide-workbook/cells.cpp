/*
 * Supplies the decoding, naming and limit messages for reading workbooks, and two stores that are
 * filled first and looked up later. The free functions keep no state. DateStyles gathers number
 * formats with add_format, then finish settles for each cell format whether it shows a date, so
 * finish has to come after the last format. SharedStrings packs strings one after another into
 * large pieces, and its index operator walks from the nearest noted start to the string wanted.
 */
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "ide-core/unicode.hpp"
#include "ide-vfs/encoding.hpp"
#include "ide-workbook/reader.hpp"

namespace ide_workbook::detail {

void advise_huge_pages(void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    // Rounded inward, up at the start and down at the end, so that only huge pages lying wholly
    // inside the buffer are advised. A buffer at 3 MiB of 4 MiB gives 4 MiB to 6 MiB, one page;
    // one with no whole page inside gives no call.
    const std::uintptr_t begin = (at + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t end = (at + bytes) & ~(HUGE_PAGE - 1);
    // Only a hint: where the kernel declines, the pages stay small.
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

std::string past_text_budget(std::size_t budget) {
    return fmt::format("more than {} bytes of text in one sheet", budget);
}

std::string past_strings_budget(std::uint64_t bound, std::uint64_t part_bytes) {
    return fmt::format(
        "the shared strings hold more than {} bytes of text (their part inflates to {} bytes)",
        bound, part_bytes);
}

std::string past_workbook_budget(std::uint64_t budget) {
    return fmt::format("more than {} bytes of text in the workbook's sheets", budget);
}

namespace {

// Megabytes rounded up to a tenth, as the projects' notices give them.
std::string megabytes_up(std::uint64_t bytes) {
    constexpr std::uint64_t MIB = 1 << 20;
    // Whole megabytes and the rest are scaled apart, since bytes * 10 could overflow. 1048576
    // bytes give 10 tenths, "1.0"; one byte more gives 10 + 1048585 / 1048576 = 11, "1.1".
    const std::uint64_t tenths = bytes / MIB * 10 + ((bytes % MIB) * 10 + MIB - 1) / MIB;
    return fmt::format("{}.{}", tenths / 10, tenths % 10);
}

} // namespace

std::string part_too_large(std::string_view part, std::uint64_t bytes, std::uint64_t bound) {
    return fmt::format("工作簿的 {} 太大（{} MB，超过 {} MB）", part, megabytes_up(bytes),
                       megabytes_up(bound));
}

std::uint64_t grown_budget(std::uint64_t least, const ReadLimits& limits, std::uint64_t inflated) {
    const std::uint64_t factor = limits.per_inflated_byte;
    // Saturates where the product would overflow; the test for zero also keeps the division valid.
    // A factor of 0 leaves just the floor. With least 100 and factor 4, 10 inflated bytes give 100
    // and 50 give 200.
    if (factor > 0 && inflated > UINT64_MAX / factor) return UINT64_MAX;
    return std::max(least, factor * inflated);
}

std::size_t text_bytes(const Cell& value) {
    if (const auto* s = std::get_if<std::string>(&value)) return s->size();
    if (const auto* d = std::get_if<DateTimeIso>(&value)) return d->text.size();
    if (const auto* d = std::get_if<DurationIso>(&value)) return d->text.size();
    return 0;
}

std::string cell_name(std::uint64_t row, std::uint64_t col) {
    std::string letters;
    // Letters have no zero digit, hence the c - 1 at each step. Column 16384 runs c = 16385, 630,
    // 24 and prepends E, F, X, which makes XFE.
    for (std::uint64_t c = col + 1; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return fmt::format("{}{}", letters, row + 1);
}

std::string beyond_limits(std::string_view ref, const SheetLimits& limits) {
    return fmt::format("bad cell reference {} (beyond {})", ref, limits.last);
}

std::optional<CellError> error_from_code(std::uint8_t code) {
    switch (code) {
    case 0x00:
        return CellError::Null;
    case 0x07:
        return CellError::Div0;
    case 0x0F:
        return CellError::Value;
    case 0x17:
        return CellError::Ref;
    case 0x1D:
        return CellError::Name;
    case 0x24:
        return CellError::Num;
    case 0x2A:
        return CellError::NA;
    case 0x2B:
        return CellError::GettingData;
    default:
        return std::nullopt;
    }
}

std::optional<CellError> error_from_text(std::string_view text) {
    return ide_core::names::from_name(CELL_ERROR_NAMES, text);
}

Cell rk_value(std::uint32_t rk) {
    const bool x100 = rk & 1;
    if (rk & 2) {
        // The cast to signed comes before the shift so that the sign is kept: 0xFFFFFFFE gives -1.
        const std::int64_t v = static_cast<std::int32_t>(rk) >> 2;
        if (!x100) return v;
        // Hundredths that divide evenly stay an integer: 300 gives 3, while 250 gives the double
        // 2.5.
        if (v % 100 == 0) return v / 100;
        return static_cast<double>(v) / 100.0;
    }
    // The other 30 bits are the top of a double whose lower 34 bits are zero, so both flag bits
    // are masked off first. 0x3FF00000 gives 1.0 and 0x3FF00001 gives 0.01.
    const double d = std::bit_cast<double>(static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32);
    return x100 ? d / 100.0 : d;
}

bool is_builtin_date_format(std::uint32_t id) {
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
           (id >= 50 && id <= 58);
}

// The first date letter met outside the skipped parts settles it: yyyy-mm-dd is a date at its
// first y, 0.00"d" is not, and 0;yyyy is not because the scan ends at the semicolon.
bool is_date_format_code(std::string_view code) {
    // Only the first section decides; quoted text, escaped characters and bracketed
    // parts ([Red], [$-409]) carry no date letters. [h], [m] and [s] are elapsed time.
    bool quoted = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (quoted) {
            if (c == '"') quoted = false;
            continue;
        }
        switch (c) {
        case '"':
            quoted = true;
            break;
        case '\\':
        case '_':
        case '*':
            ++i;
            break;
        case ';':
            return false;
        case '[': {
            const auto end = code.find(']', i);
            if (end == std::string_view::npos) return false;
            const auto inner = code.substr(i + 1, end - i - 1);
            if (!inner.empty() && inner.find_first_not_of("hHmMsS") == std::string_view::npos)
                return true;
            i = end;
            break;
        }
        case 'd':
        case 'D':
        case 'm':
        case 'M':
        case 'y':
        case 'Y':
        case 'h':
        case 'H':
        case 's':
        case 'S':
            return true;
        default:
            break;
        }
    }
    return false;
}

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char b : bytes)
        ide_core::unicode::append_utf8(out, static_cast<unsigned char>(b));
    return out;
}

std::string utf16le_to_utf8(std::string_view bytes) {
    return ide_vfs::encoding::decode_without_bom(bytes, ide_vfs::encoding::UTF_16LE());
}

// Id 14 with code 0.00 is stored as no date, since its built-in answer is yes. A later yyyy for id
// 14 agrees with the built-in answer but still overwrites the entry, so the last code given wins.
void DateStyles::add_format(std::uint32_t id, std::string_view code) {
    const bool date = is_date_format_code(code);
    // A code like its id's built-in one tells nothing new, unless it replaces one that does.
    if (date != is_builtin_date_format(id) || custom_.contains(id)) custom_[id] = date;
}

void DateStyles::finish() {
    xf_dates_.assign(xf_formats_.size(), false);
    for (std::size_t i = 0; i < xf_formats_.size(); ++i) {
        const auto id = xf_formats_[i];
        const auto it = custom_.find(id);
        xf_dates_[i] = it != custom_.end() ? it->second : is_builtin_date_format(id);
    }
}

void SharedStrings::add(std::string_view text) {
    // Ten groups of 7 bits cover a 64-bit length. Low groups come first and the high bit says
    // another follows: 300 is written as 0xAC 0x02.
    char length[10];
    std::size_t n = 0;
    for (std::uint64_t v = text.size();; v >>= 7) {
        length[n++] = static_cast<char>((v & 0x7F) | (v >= 0x80 ? 0x80 : 0));
        if (v < 0x80) break;
    }
    const std::size_t need = n + text.size();
    if (pieces_.empty() || pieces_.back().room - pieces_.back().used < need) {
        // Each piece twice the one before up to PIECE, so that a small table takes little.
        const std::size_t next =
            pieces_.empty() ? FIRST_PIECE : std::min(PIECE, pieces_.back().room * 2);
        // A string and its length never straddle two pieces, which lets operator[] return one
        // view; a string larger than the usual piece gets one made to its size.
        const std::size_t room = std::max(next, need);
        // Not zeroed: the room is touched only as it is written.
        pieces_.push_back({std::make_unique_for_overwrite<char[]>(room), room, 0});
    }
    Piece& piece = pieces_.back();
    if (count_ % STRIDE == 0) {
        if (starts_count_ % STARTS_PIECE == 0)
            starts_.push_back(std::make_unique_for_overwrite<std::uint64_t[]>(STARTS_PIECE));
        // Noted after a new piece may have been added and before used grows, so that it points at
        // this string's length byte. The piece number sits above AT_BITS and the offset below, so
        // an offset has to fit in AT_BITS bits.
        starts_.back()[starts_count_ % STARTS_PIECE] =
            std::uint64_t{pieces_.size() - 1} << AT_BITS | piece.used;
        ++starts_count_;
    }
    ++count_;
    std::memcpy(piece.bytes.get() + piece.used, length, n);
    // An empty view may have a null data pointer, which memcpy must not get even for zero bytes.
    if (!text.empty()) std::memcpy(piece.bytes.get() + piece.used + n, text.data(), text.size());
    piece.used += need;
    written_ += need;
}

// The index must be below the count of added strings. The view points into a piece, which later
// adds do not move.
std::string_view SharedStrings::operator[](std::size_t index) const {
    const std::uint64_t first = start(index / STRIDE);
    std::size_t piece = static_cast<std::size_t>(first >> AT_BITS);
    std::size_t at = static_cast<std::size_t>(first & ((std::uint64_t{1} << AT_BITS) - 1));
    // Counts the strings still to decode, the wanted one included: an index 3 past a noted start
    // gives k = 4, so three are stepped over and the fourth is returned.
    for (std::size_t k = index % STRIDE + 1;; --k) {
        // A string that did not fit the rest of a piece begins the next one.
        if (at == pieces_[piece].used) {
            ++piece;
            at = 0;
        }
        const char* bytes = pieces_[piece].bytes.get();
        std::uint64_t n = 0;
        for (int shift = 0;; shift += 7) {
            const auto byte = static_cast<unsigned char>(bytes[at++]);
            n |= std::uint64_t{byte & 0x7Fu} << shift;
            if (byte < 0x80) break;
        }
        if (k == 1) return {bytes + at, static_cast<std::size_t>(n)};
        at += n;
    }
}

} // namespace ide_workbook::detail
