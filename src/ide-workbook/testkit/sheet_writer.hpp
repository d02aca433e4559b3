#pragma once
// Small workbooks for tests and benchmarks: xlsx with inline strings through the zip writer,
// and xls as a BIFF5 stream (UTF-8 code page) in a compound file. Cells are texts; a text
// made only of digits (an optional "-" first) is written as a number.

#include <string>
#include <vector>

namespace ide_workbook::testkit {

using Rows = std::vector<std::vector<std::string>>;
struct Sheet {
    std::string name;
    Rows rows;
};

std::string xlsx(const std::vector<Sheet>& sheets);
// One sheet named "Sheet1".
std::string xls(const Rows& rows);

} // namespace ide_workbook::testkit
