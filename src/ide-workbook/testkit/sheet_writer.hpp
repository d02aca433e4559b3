#pragma once
// Small workbooks for tests and benchmarks: xlsx with inline strings through the zip writer,
// and xls as a BIFF5 stream (UTF-8 code page) in a compound file. Cells are texts; a text
// made only of digits (an optional "-" first) is written as a number.

#include <cstdint>
#include <string>
#include <vector>

#include "zip_writer.hpp"

namespace ide_workbook::testkit {

using Rows = std::vector<std::vector<std::string>>;
struct Sheet {
    std::string name;
    Rows rows;
};

std::string xlsx(const std::vector<Sheet>& sheets);

// Sheets given by their cells' references as written ("XFD1048576", or one no writer would
// write), in sheet order; consecutive cells of one row share its row element.
struct RefCell {
    std::string ref;
    std::string text;
};
struct RefSheet {
    std::string name;
    std::vector<RefCell> cells;
};
std::string xlsx_refs(const std::vector<RefSheet>& sheets);

// The <sheetData> contents `xlsx` and `xlsx_refs` write.
std::string sheet_data(const Rows& rows);
std::string sheet_data(const std::vector<RefCell>& cells);
// Sheets that name their part by its place in `parts` (each part's <sheetData> contents), so
// that several sheets may read one part; with `shared`, a shared string table (cells name its
// strings by index: `<c r="A1" t="s"><v>0</v></c>`). Part i is stored as
// "xl/worksheets/sheet<i+1>.xml"; a sheet's relationship names it "worksheets/sheet<i+1>.xml",
// else as `target` spells it. `extra` entries follow the parts in the archive.
struct PartSheet {
    std::string name;
    std::size_t part = 0;
    std::string target = {};
};
std::string xlsx_parts(const std::vector<PartSheet>& sheets, const std::vector<std::string>& parts,
                       const std::vector<std::string>& shared = {});
std::string xlsx_parts(const std::vector<PartSheet>& sheets, const std::vector<std::string>& parts,
                       const std::vector<ZipEntry>& extra);

// One sheet named "Sheet1".
std::string xls(const Rows& rows);

// A cell that names shared string `value`, or holds the number `value`.
struct SharedCell {
    std::uint32_t row = 0, col = 0;
    std::uint32_t value = 0;
    bool number = false;
};
// A BIFF8 xls (UTF-16 code page) of one sheet "Sheet1" whose texts are the shared strings
// `strings` (Latin-1 characters, written one byte each, at most 65,535 a string); cells in
// the order given.
std::string xls_shared(const std::vector<std::string>& strings,
                       const std::vector<SharedCell>& cells);

} // namespace ide_workbook::testkit
