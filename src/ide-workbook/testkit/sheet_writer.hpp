#pragma once
// Small workbooks for tests and benchmarks: xlsx with inline strings through the zip writer,
// and xls as a BIFF5 stream (UTF-8 code page) in a compound file. Cells are texts; a text
// made only of digits (an optional "-" first) is written as a number.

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
// that several sheets may read one part. Part i is stored as "xl/worksheets/sheet<i+1>.xml"; a
// sheet's relationship names it "worksheets/sheet<i+1>.xml", else as `target` spells it.
// `extra` entries follow the parts in the archive.
struct PartSheet {
    std::string name;
    std::size_t part = 0;
    std::string target = {};
};
std::string xlsx_parts(const std::vector<PartSheet>& sheets, const std::vector<std::string>& parts,
                       const std::vector<ZipEntry>& extra = {});

// One sheet named "Sheet1".
std::string xls(const Rows& rows);

} // namespace ide_workbook::testkit
