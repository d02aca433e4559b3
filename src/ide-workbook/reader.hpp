#pragma once
// What every format reader offers the workbook, the openers, and the limits and cell helpers
// the readers share.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "ide-core/error.hpp"
#include "ide-core/names.hpp"
#include "ide-workbook/workbook.hpp"

namespace ide_workbook::detail {

// The budget of a sheet whose reading inflates `inflated` bytes, or of the workbook.
std::uint64_t grown_budget(std::uint64_t least, const ReadLimits& limits, std::uint64_t inflated);

// The budget of one workbook's reading, shared by its sheets' reads and its consumers.
class Budget {
public:
    std::uint64_t bound() const { return bound_.load(std::memory_order_relaxed); }
    void set_bound(std::uint64_t bound) { bound_.store(bound, std::memory_order_relaxed); }
    std::uint64_t charged() const { return charged_.load(std::memory_order_relaxed); }
    bool past() const { return charged() > bound(); }
    // The bytes stay charged either way: false once past the bound.
    bool charge(std::uint64_t bytes) {
        return charged_.fetch_add(bytes, std::memory_order_relaxed) + bytes <= bound();
    }
    void release(std::uint64_t bytes) {
        std::uint64_t now = charged();
        while (!charged_.compare_exchange_weak(now, now - std::min(now, bytes),
                                               std::memory_order_relaxed)) {
        }
    }

private:
    std::atomic<std::uint64_t> bound_{UINT64_MAX};
    std::atomic<std::uint64_t> charged_{0};
};

// Keeps a workbook's budget charged with what a holding that grows and shrinks takes.
class HeldCharge {
public:
    explicit HeldCharge(Budget& budget) : budget_(budget) {}
    // False once the workbook is past its budget.
    bool update(std::uint64_t held) {
        // Most updates find the holding as it was: no atomic write for them.
        if (held > charged_)
            budget_.charge(held - charged_);
        else if (held < charged_)
            budget_.release(charged_ - held);
        charged_ = held;
        return !budget_.past();
    }

private:
    Budget& budget_;
    std::uint64_t charged_ = 0;
};

class Reader {
public:
    virtual ~Reader() = default;
    Budget& budget() const { return budget_; }
    // Sets the workbook's budget from `inflated_bytes`, once the reader knows them.
    void grow_budget(const ReadLimits& limits) const {
        budget_.set_bound(grown_budget(limits.workbook_text, limits, inflated_bytes()));
    }
    // The bytes the workbook's reading inflates (its parts or streams), which its budget grows
    // with; by default none.
    virtual std::uint64_t inflated_bytes() const { return 0; }
    virtual Format format() const = 0;
    virtual const std::vector<std::string>& sheet_names() const = 0;
    virtual ide_core::Result<Range> range(std::size_t index) const = 0;
    // By default from the whole range.
    virtual ide_core::Result<bool> each_cell(std::size_t index, const CellVisitor& visit) const;
    virtual ide_core::Result<SheetSource> source(std::size_t index) const;

private:
    mutable Budget budget_;
};

using Opened = ide_core::Result<std::unique_ptr<const Reader>>;
Opened open_xls(std::string bytes, const ReadLimits& limits = {});
// How xlsx sheet parts are read: the quick scanner for the rows and cells with the XML parser
// around it (falling back to the parser alone for anything unusual), the parser alone, or
// the scanner without that fallback (an error instead; for tests).
enum class SheetScan : std::uint8_t { Quick, Parser, QuickOnly };
Opened open_xlsx(std::string bytes, SheetScan scan = SheetScan::Quick,
                 const ReadLimits& limits = {});
Opened open_xlsb(std::string bytes, const ReadLimits& limits = {});
Opened open_ods(std::string bytes, const ReadLimits& limits = {});

// Limits that keep hostile files bounded. Real workbooks stay far below them.
// The file's own bound, judged from its size before any byte is read: the same 1 GiB as the
// projects' bound for workbooks (MAX_WORKBOOK_FILE_BYTES), which this library cannot see.
inline constexpr std::size_t MAX_FILE_SIZE = std::size_t{1} << 30;
inline constexpr std::size_t MAX_CELLS = 20'000'000; // stored cells of one sheet
// Cells an ods sheet may add by repeating rows and columns that hold a value.
inline constexpr std::size_t MAX_REPEATED_CELLS = 1'000'000;
inline constexpr std::size_t MAX_SHEETS = 10'000;

// The largest sheet a format allows (ods has none). A cell beyond it makes the sheet an
// error: no real workbook holds one, and a consumer should never have to bound the extent.
struct SheetLimits {
    std::uint32_t rows, cols;
    std::string_view last; // the last cell's name
    bool holds(std::uint64_t row, std::uint64_t col) const { return row < rows && col < cols; }
};
inline constexpr SheetLimits OOXML_LIMITS{1'048'576, 16'384, "XFD1048576"}; // xlsx, xlsb
inline constexpr SheetLimits BIFF_LIMITS{65'536, 256, "IV65536"};           // xls

// "more than 134217728 bytes of text in one sheet": a sheet past its budget.
std::string past_text_budget(std::size_t budget);
// "more than 134217728 bytes of text in the workbook's sheets": a read past the workbook's.
std::string past_workbook_budget(std::uint64_t budget);
// "the shared strings hold more than 134217728 bytes of text (their part inflates to
// 524288000 bytes)": every sheet of a workbook whose shared strings passed their budget.
std::string past_strings_budget(std::uint64_t bound, std::uint64_t part_bytes);
// "工作簿的 xl/styles.xml 太大（400.1 MB，超过 64.0 MB）": a part past its bound.
std::string part_too_large(std::string_view part, std::uint64_t bytes, std::uint64_t bound);

// The bytes of text a cell holds (its string, date or duration).
std::size_t text_bytes(const Cell& value);

// "A1" for row 0, column 0.
std::string cell_name(std::uint64_t row, std::uint64_t col);
// "bad cell reference ZZZZZZ1 (beyond XFD1048576)".
std::string beyond_limits(std::string_view ref, const SheetLimits& limits);

// InvalidInput with "<format>: <text>".
template <typename... Args>
std::unexpected<ide_core::IdeError> fail(std::string_view format, fmt::format_string<Args...> text,
                                         Args&&... args) {
    return ide_core::fail(
        ide_core::ErrorKind::InvalidInput,
        fmt::format("{}: {}", format, fmt::format(text, std::forward<Args>(args)...)));
}

// BIFF and xlsb error codes (0x2B is a value still being fetched).
std::optional<CellError> error_from_code(std::uint8_t code);
// The error literals read both ways: the first spelling of a value is the one written;
// "#GETTING_DATA" is how xlsx spells the value being fetched.
inline constexpr ide_core::names::Name<CellError> CELL_ERROR_NAMES[] = {
    {CellError::Div0, "#DIV/0!"},
    {CellError::NA, "#N/A"},
    {CellError::Name, "#NAME?"},
    {CellError::Null, "#NULL!"},
    {CellError::Num, "#NUM!"},
    {CellError::Ref, "#REF!"},
    {CellError::Value, "#VALUE!"},
    {CellError::GettingData, "#DATA!"},
    {CellError::GettingData, "#GETTING_DATA"},
};
// "#DIV/0!" ..., and "#GETTING_DATA" as written by xlsx.
std::optional<CellError> error_from_text(std::string_view text);

// An RK number: Int when it holds a whole number, else Float.
Cell rk_value(std::uint32_t rk);

// Number formats that make a number a date: the built-in date formats and custom codes
// with date or time letters outside quotes and brackets.
bool is_builtin_date_format(std::uint32_t id);
bool is_date_format_code(std::string_view code);

// Cell formats (style index -> number format id) with the custom format codes. Of the
// custom formats only those that tell otherwise than their id's built-in format are kept.
class DateStyles {
public:
    void add_format(std::uint32_t id, std::string_view code);
    void add_xf(std::uint32_t format_id) { xf_formats_.push_back(format_id); }
    // Call once all formats and cell formats are in.
    void finish();
    bool is_date(std::uint32_t xf) const { return xf < xf_dates_.size() && xf_dates_[xf]; }
    // The bytes held, at least.
    std::uint64_t held() const {
        // A node of the map takes 32 bytes or more, a bucket 8.
        return custom_.size() * 32 + custom_.bucket_count() * 8 + xf_formats_.capacity() * 4 +
               xf_dates_.capacity() / 8;
    }

private:
    std::unordered_map<std::uint32_t, bool> custom_; // id -> is a date format
    std::vector<std::uint32_t> xf_formats_;
    std::vector<bool> xf_dates_;
};

// A workbook's shared strings held compactly: their texts one after another, each after its
// length (LEB128), with where every STRIDE-th begins. Both are held in pieces that are filled
// in place and never moved, so a table is held at its size: no room doubled as it grows, and
// no copy of the whole once it is read.
class SharedStrings {
public:
    static constexpr std::size_t STRIDE = 8;
    void add(std::string_view text);
    std::size_t size() const { return count_; }
    std::string_view operator[](std::size_t index) const;
    // The bytes held: what was written (the room a piece has left is never touched), past
    // HELD_STEP rounded up to steps of it, so that the charge of a large table follows it once
    // a step rather than once a string.
    std::uint64_t held() const {
        const std::uint64_t bytes = written_ + starts_count_ * 8;
        return bytes <= HELD_STEP ? bytes : (bytes + HELD_STEP - 1) / HELD_STEP * HELD_STEP;
    }

private:
    // A piece of texts; one text longer than the pieces are has one of its own.
    struct Piece {
        std::unique_ptr<char[]> bytes;
        std::size_t room = 0, used = 0;
    };
    static constexpr std::size_t FIRST_PIECE = std::size_t{4} << 10, PIECE = std::size_t{1} << 20;
    static constexpr std::size_t STARTS_PIECE = std::size_t{4} << 10;
    static constexpr std::uint64_t HELD_STEP = std::uint64_t{64} << 10;
    // A start is (piece << AT_BITS) | offset in the piece.
    static constexpr int AT_BITS = 40;
    std::uint64_t start(std::size_t n) const { return starts_[n / STARTS_PIECE][n % STARTS_PIECE]; }

    std::vector<Piece> pieces_;
    std::vector<std::unique_ptr<std::uint64_t[]>> starts_;
    std::size_t starts_count_ = 0;
    std::uint64_t written_ = 0;
    std::size_t count_ = 0;
};

// 1904 workbooks count days from 1904-01-01; serials are reported in the 1900 system.
inline constexpr double DAYS_1900_TO_1904 = 1462;

// Little-endian fields; the caller has checked that they lie inside `b`.
inline std::uint16_t le16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}
inline std::uint32_t le32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(le16(b, at)) | static_cast<std::uint32_t>(le16(b, at + 2))
                                                         << 16;
}
inline std::uint64_t le64(std::string_view b, std::size_t at) {
    return static_cast<std::uint64_t>(le32(b, at)) | static_cast<std::uint64_t>(le32(b, at + 4))
                                                         << 32;
}
inline double le_f64(std::string_view b, std::size_t at) {
    return std::bit_cast<double>(le64(b, at));
}

// Text helpers.
std::string latin1_to_utf8(std::string_view bytes);
std::string utf16le_to_utf8(std::string_view bytes);

// Asks for huge pages under a large buffer that is about to be written through: a big sheet's
// cells otherwise cost a page fault every 4 KiB, which was a large part of reading one.
void advise_huge_pages(void* data, std::size_t bytes);

// Stored cells collected for one range, bounded by MAX_CELLS and by a budget of text, or
// handed on one by one (their text counted as if held).
class CellSink {
public:
    // `held`: text already held for the sheet (a shared string table), charged first to the
    // sheet alone (the workbook's budget holds it once). What the cells hand on or hold is
    // charged to `workbook` too, when there is one.
    CellSink(std::size_t text_budget, std::size_t held, const CellVisitor* visit = nullptr,
             Budget* workbook = nullptr)
        : visit_(visit), text_budget_(text_budget), text_left_(text_budget) {
        if (held > text_left_)
            over_budget_ = true;
        else
            text_left_ -= held;
        if (workbook && workbook->past()) over_workbook_ = over_budget_ = true;
        workbook_ = workbook;
    }
    // Room for the cells a dimension record announces, believed only up to `bound` (what the
    // sheet's bytes could hold), so a false claim costs nothing.
    void reserve(std::uint64_t announced, std::size_t bound) {
        if (visit_) return;
        constexpr std::uint64_t CAP = 4'000'000; // beyond that, growing costs little in comparison
        cells_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({announced, bound, CAP})));
        advise_huge_pages(cells_.data(), cells_.capacity() * sizeof(StoredCell));
    }
    bool reserved() const { return visit_ || cells_.capacity() > 0; }
    // Text held besides the cells; false once past the budget.
    bool charge(std::size_t bytes) {
        if (bytes > text_left_) over_budget_ = true;
        if (over_budget_) return false;
        text_left_ -= bytes;
        if (workbook_ && bytes > 0 && !workbook_->charge(bytes)) {
            over_workbook_ = over_budget_ = true;
            return false;
        }
        return true;
    }
    // Text charged and no longer held: free for the sheet again (what the workbook was
    // charged stays, as all a sheet handed on does).
    void release(std::size_t bytes) { text_left_ += bytes; }
    // False past MAX_CELLS or the budget, or when the visitor stops.
    bool add(std::uint32_t row, std::uint32_t col, Cell value) {
        if (std::holds_alternative<Empty>(value)) return true;
        if (count_ >= MAX_CELLS || !charge(text_bytes(value))) return false;
        ++count_;
        if (visit_) {
            stopped_ = !(*visit_)(StoredCell{row, col, std::move(value)});
            return !stopped_;
        }
        cells_.push_back({row, col, std::move(value)});
        return true;
    }
    // A text cell whose text is held elsewhere (a shared string): handed on, it is copied into
    // room kept from the last such cell, so that a long string named by many cells costs a copy
    // each, never an allocation whose pages are touched afresh.
    bool add_text(std::uint32_t row, std::uint32_t col, std::string_view text) {
        if (!visit_) return add(row, col, std::string(text));
        if (count_ >= MAX_CELLS || !charge(text.size())) return false;
        ++count_;
        std::string* kept = std::get_if<std::string>(&scratch_.value);
        if (!kept) kept = &scratch_.value.emplace<std::string>();
        kept->assign(text);
        scratch_.row = row;
        scratch_.col = col;
        stopped_ = !(*visit_)(scratch_);
        return !stopped_;
    }
    bool stopped() const { return stopped_; }
    // Past the sheet's budget or the workbook's.
    bool over_budget() const { return over_budget_; }
    // The text of the error for a sheet past a budget, without the format.
    std::string past_text() const {
        return over_workbook_ ? past_workbook_budget(workbook_->bound())
                              : past_text_budget(text_budget_);
    }
    Range finish() { return Range(std::move(cells_)); }

private:
    const CellVisitor* visit_ = nullptr;
    Budget* workbook_ = nullptr;
    std::vector<StoredCell> cells_;
    StoredCell scratch_;
    std::size_t count_ = 0;
    std::size_t text_budget_, text_left_;
    bool stopped_ = false, over_budget_ = false, over_workbook_ = false;
};

// A sheet read by `read(CellSink&)` (a status) into a range, or handed on to `visit`.
template <typename Read>
ide_core::Result<Range> read_range(const ReadLimits& limits, std::size_t held, Budget& workbook,
                                   const Read& read) {
    CellSink sink(limits.sheet_text, held, nullptr, &workbook);
    if (auto st = read(sink); !st) return std::unexpected(st.error());
    return sink.finish();
}
template <typename Read>
ide_core::Result<bool> hand_on(const ReadLimits& limits, std::size_t held, Budget& workbook,
                               const CellVisitor& visit, const Read& read) {
    CellSink sink(limits.sheet_text, held, &visit, &workbook);
    const auto st = read(sink);
    if (sink.stopped()) return false;
    if (!st) return std::unexpected(st.error());
    return true;
}

} // namespace ide_workbook::detail
