#pragma once
// Spreadsheet workbooks: xls (BIFF8 and BIFF5 in a compound file), xlsx/xlsm/xlam, xlsb and
// ods. `Workbook::open` picks the format by the file's extension (other extensions try each
// format in turn), lists the sheet names in workbook order and reads a sheet's used range as
// sparse typed cells. Formulas give their cached results; nothing is evaluated. Hostile files
// give an open error, with bounded memory; so does a sheet with a cell beyond the format's
// last one (XFD1048576 in xlsx and xlsb, IV65536 in xls; ods has no such limit), and one whose
// texts pass a byte budget (a shared string named by many cells, a long cell repeated).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ide-core/error.hpp"

namespace ide_workbook {

// A spreadsheet error value; `GettingData` is a value still being fetched ("#DATA!").
enum class CellError : std::uint8_t { Div0, NA, Name, Null, Num, Ref, Value, GettingData };

// "#DIV/0!", "#N/A", "#NAME?", "#NULL!", "#NUM!", "#REF!", "#VALUE!", "#DATA!".
std::string_view error_literal(CellError e);

struct Empty {
    bool operator==(const Empty&) const = default;
};
// A date or time as a serial day number (1900 date system, also for 1904 workbooks).
struct DateTime {
    double serial = 0;
    bool operator==(const DateTime&) const = default;
};
struct DateTimeIso {
    std::string text;
    bool operator==(const DateTimeIso&) const = default;
};
struct DurationIso {
    std::string text;
    bool operator==(const DurationIso&) const = default;
};

// Int, Float, String, Bool, DateTime, DateTimeIso, DurationIso, Error, Empty.
using Cell = std::variant<Empty, std::int64_t, double, std::string, bool, DateTime, DateTimeIso,
                          DurationIso, CellError>;

struct StoredCell {
    std::uint32_t row = 0; // 0-based: row 0 is the sheet's row 1
    std::uint32_t col = 0; // 0-based: column 0 is column A
    Cell value;
    bool operator==(const StoredCell&) const = default;
};

// A sheet's used range, computed from the cells that hold a value. Storage is sparse: only
// those cells are kept, in row-major order. The extent says nothing of the cost: A1 and one
// far cell span billions of positions, so walk `cells()` rather than rows and columns.
class Range {
public:
    Range() = default;
    // Empty values are dropped; of two cells at one position the later one wins.
    explicit Range(std::vector<StoredCell> cells);

    bool empty() const { return cells_.empty(); }
    // Inclusive bounds; meaningless (0) for an empty range.
    std::uint32_t first_row() const { return first_row_; }
    std::uint32_t first_col() const { return first_col_; }
    std::uint32_t last_row() const { return last_row_; }
    std::uint32_t last_col() const { return last_col_; }

    // The cells that hold a value, row-major.
    std::span<const StoredCell> cells() const { return cells_; }
    // The cell at an absolute position: nullptr outside the range, Empty where the range
    // holds no value.
    const Cell* at(std::uint32_t row, std::uint32_t col) const;

private:
    std::vector<StoredCell> cells_;
    std::uint32_t first_row_ = 0, first_col_ = 0, last_row_ = 0, last_col_ = 0;
};

// Takes each stored cell as a sheet is read; false stops the read.
using CellVisitor = std::function<bool(const StoredCell&)>;

// Where a sheet's cells are read from: sheets of one workbook with the same `id` hold the same
// cells. `bytes` is what reading them goes through (an xlsx sheet part once inflated); 0 where
// the format does not tell.
struct SheetSource {
    std::string id;
    std::uint64_t bytes = 0;
};

enum class Format : std::uint8_t { Xls, Xlsx, Xlsb, Ods };

// What reading may cost. `sheet_text`: the least budget of the bytes of text one sheet's cells
// hand on or a range holds, each cell counted (a shared string as often as cells name it, a
// repeated cell once a repeat), with the workbook's shared string table charged to every
// sheet; past it the sheet is an error. `workbook_text`: the least budget of the text handed
// on or held over the whole workbook's reading, its held entries included; past it this and
// later sheets are errors. Both grow to `per_inflated_byte` times the bytes the reading
// inflates, so that a large honest table reads whole while a small file cannot hand on
// thousands of times its size. The shared strings (xlsx, xlsb), held from the open on, have a
// budget of their own: what a sheet's would be, but no more than the larger of `sheet_text`
// and `strings_per_stored_byte` times the bytes the file stores their part in (0: no such
// cap). A table that inflates hundreds of times (one letter over and over) cannot make the
// reader hold hundreds of MB for a file of a few, while an honest one, whose text is a few
// times its stored bytes (its markup, phonetic properties and rich runs, may be tens of times),
// reads whole; past it every sheet is an error. The cap bounds what the strings hold, never
// what the cells naming them hand on. `part_bytes`: the most bytes a part is read
// from while held whole or a reader holds of one at once (a tag, one text): past it the
// workbook does not open (a sheet's read fails), "工作簿的 {part} 太大（{} MB，超过 {} MB）".
struct ReadLimits {
    std::size_t sheet_text = std::size_t{128} << 20;
    std::size_t workbook_text = std::size_t{128} << 20;
    std::size_t per_inflated_byte = 4;
    std::size_t part_bytes = std::size_t{64} << 20;
    std::size_t strings_per_stored_byte = 16;
};

// Why a read was left off for a bound rather than for what the file holds.
struct PastBound {
    enum class What : std::uint8_t {
        SheetText,    // one sheet's text handed on or held passed its budget
        WorkbookText, // the whole workbook's reading passed its budget: this and later sheets
                      // are not read
        Part, // a part (workbook.xml, styles, shared strings, a sheet part, content.xml) past
              // its bound
        SharedStrings, // the shared strings passed their own budget, or the workbook's while
                       // read: every sheet fails; `bytes` are their part's inflated size
    } what;
    std::uint64_t bytes; // what was reached (at least), in bytes
    std::uint64_t bound; // the bound, in bytes
    bool operator==(const PastBound&) const = default;
};
// The bound an error of `open`, `range` or `each_cell` reports, when it failed for one.
std::optional<PastBound> past_bound(const ide_core::IdeError& error);

// The format named by a file extension without its dot, compared as written: "xls", "xla";
// "xlsx", "xlsm", "xlam"; "xlsb"; "ods". nullopt for anything else ("XLSX" included).
std::optional<Format> format_for_extension(std::string_view ext);

namespace detail {
class Reader;
}

class Workbook {
public:
    // By extension; any other extension (or none) tries xls, xlsx, xlsb and ods in that order
    // and fails with "Cannot detect file format" when none opens. The error's message is the
    // text shown to users.
    static ide_core::Result<Workbook> open(const std::filesystem::path& path,
                                           const ReadLimits& limits = {});
    static ide_core::Result<Workbook> open(const std::filesystem::path& path, Format format,
                                           const ReadLimits& limits = {});
    static ide_core::Result<Workbook> from_bytes(std::string bytes, Format format,
                                                 const ReadLimits& limits = {});

    Format format() const;
    // In workbook order.
    const std::vector<std::string>& sheet_names() const;
    // The used range of the sheet at `index` of `sheet_names`.
    ide_core::Result<Range> range(std::size_t index) const;
    ide_core::Result<Range> range(std::string_view name) const;
    // The stored cells of the sheet at `index` handed to `visit` one by one, none kept: true
    // when the whole sheet was read, false when `visit` stopped it; an error where `range`
    // fails (one past the stop is not seen), possibly after some cells were handed on. The
    // cells come in the order the file holds them, row-major as writers write them (`range`
    // sorts them and keeps the last of equal positions); an ods sheet's always are.
    ide_core::Result<bool> each_cell(std::size_t index, const CellVisitor& visit) const;
    ide_core::Result<SheetSource> source(std::size_t index) const;

    // The budget of the whole workbook's reading (bytes of text handed on or held over all its
    // sheets; it grows with the workbook's own inflated bytes, at least
    // `ReadLimits::workbook_text`) and what has been charged to it so far (the readers charge
    // what they hand on or hold; a consumer holding what was handed on charges that too).
    std::uint64_t budget() const;
    std::uint64_t charged() const;
    // Charges a consumer's held bytes; false once past the budget (later reads then fail with
    // PastBound::WorkbookText). Thread-safe; shared by copies of one opened Workbook.
    bool charge(std::uint64_t bytes) const;
    void release(std::uint64_t bytes) const;

private:
    explicit Workbook(std::shared_ptr<const detail::Reader> reader) : reader_(std::move(reader)) {}
    std::shared_ptr<const detail::Reader> reader_;
};

} // namespace ide_workbook
