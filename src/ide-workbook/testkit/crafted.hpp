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

} // namespace ide_workbook::testkit
