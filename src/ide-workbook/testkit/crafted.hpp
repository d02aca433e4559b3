#pragma once
// Small files that expand into huge sheets, for the tests, the fuzz seeds and the benchmarks:
// one long shared string named by many cells, one long cell repeated over rows and columns,
// and the workbook writers they need (xlsb with shared strings, ods with repeats).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ide_workbook::testkit {

// An xlsb workbook of one sheet "Sheet1" whose cells each name a shared string, in the order
// given (rows ascending).
struct SharedRef {
    std::uint32_t row = 0, col = 0;
    std::uint32_t index = 0;
};
std::string xlsb_shared(const std::vector<std::string>& strings,
                        const std::vector<SharedRef>& cells);
// The same with `padding` bytes of `filler` in records of `record` bytes (the last may be
// shorter) of a type no reader knows, ahead of the sheet's data.
std::string xlsb_padded(const std::vector<std::string>& strings,
                        const std::vector<SharedRef>& cells, std::size_t padding,
                        std::size_t record);

// An ods workbook. A cell's text made only of digits is a float, any other text a string,
// an empty one an empty cell; `repeat` is the cell's or row's run.
struct OdsCell {
    std::string text;
    std::uint64_t repeat = 1;
};
struct OdsRow {
    std::vector<OdsCell> cells;
    std::uint64_t repeat = 1;
};
struct OdsTable {
    std::string name;
    std::vector<OdsRow> rows;
};
std::string ods(const std::vector<OdsTable>& tables);
// The same with `padding` bytes of `filler` as the text of an element readers pass over.
std::string ods_padded(const std::vector<OdsTable>& tables, std::size_t padding);

// Text that deflates about 160:1 (a letter among every 500 'x'), within the zip's ratio guard
// as the parts of the crafted files below keep.
std::string filler(std::size_t bytes);

// An xlsx of one sheet "Sheet1" (relationship rId1, part xl/worksheets/sheet1.xml holding
// `sheet_data`) with a styles part, and a shared strings part when `shared` or `shared_extra`
// is given; the rest is markup put where a writer's own would go: `sheets` before Sheet1's
// <sheet/>, `workbook` after <sheets>, `rels` before the relationships, `shared_extra` after
// the shared strings, `styles` inside <styleSheet>. Files of hostile counts and sizes: many
// `<si/>`, relationships, `<xf/>` or number formats; `filler` in a part.
struct XlsxExtras {
    std::string sheet_data = {};
    std::vector<std::string> shared = {};
    std::string sheets = {}, workbook = {}, rels = {}, shared_extra = {}, styles = {};
};
std::string xlsx_with(const XlsxExtras& extras);

// The crafted workbooks, each sized by its arguments:
// BIFF8 xls: rows 1-3 a header, then `rows` rows of a number in column A and `shared_cols`
// cells naming one shared string of `chars` characters.
std::string crafted_xls_shared(std::size_t rows, std::size_t shared_cols, std::size_t chars);
// ods: `tables` sheets, each one cell of `chars` characters repeated `cols` x `rows`.
std::string crafted_ods_repeated(std::size_t tables, std::size_t chars, std::uint64_t cols,
                                 std::uint64_t rows);
// xlsb: `cells` cells (rows of 100) naming one shared string of `chars` characters, then one
// cell in row `last_row` (0-based).
std::string crafted_xlsb_shared(std::size_t cells, std::size_t chars, std::uint32_t last_row);
// xlsx: `cells` cells (rows of 10) naming one shared string of `chars` characters.
std::string crafted_xlsx_shared(std::size_t cells, std::size_t chars);

// The crafted files at the sizes that once cost gigabytes: a name (also a file stem), the
// extension of the format their bytes hold, and the writer.
struct CraftedBook {
    std::string_view name;
    std::string_view ext;
    std::string (*make)();
};
std::span<const CraftedBook> crafted_books();

// Crafted xlsx workbooks whose sheets name their parts in letter cases other than the stored
// ones: small files that cost a reader much when it reads a part once per spelling or looks a
// name up by a scan. Each part holds a configuration-table header (rows 1-4), so that the
// workbook rules walk every cell.

// `name` with the case of its i-th ASCII letter swapped for each bit i set in `variant`
// (0 gives `name` itself).
std::string spelled(std::string_view name, unsigned variant);

// Rows 1-4 of a configuration table keyed by "id", as <sheetData> contents.
const std::string& table_header();

// `rows` rows of 1,000 numeric cells from row 5 on (the first row numbered, the others not),
// each `common` but about one in 4,000 / `rare`, which is `base` plus a number below `rare`:
// the rarer, the better the rows compress.
std::string number_rows(int rows, unsigned common, unsigned base, unsigned rare);

// `sheets` sheets naming one part, sheet i as "worksheets/sheet1.xml" spelled in variant i + 1
// (all as stored with `one_spelling`). Under the header, `rows` rows of 1,000 numbers,
// compressed about 143:1: the default 19,000 rows (19 million cells, under the reader's cap of
// cells a sheet) inflate to about 400 MB in a 2.8 MB file.
std::string spelled_one_part(int sheets, bool one_spelling, int rows = 19'000);

// `sheets` sheets each naming its own small part in another letter case than stored (as stored
// with `one_spelling`), beside `others` small entries no sheet names: 8,000 sheets beside
// 50,000 others make a 9.5 MB file.
std::string spelled_many_parts(int sheets, int others, bool one_spelling);

} // namespace ide_workbook::testkit
