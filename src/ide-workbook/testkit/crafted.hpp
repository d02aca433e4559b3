#pragma once
// Crafted xlsx workbooks whose sheets name their parts in letter cases other than the stored
// ones: small files that cost a reader much when it reads a part once per spelling or looks a
// name up by a scan. Each part holds a configuration-table header (rows 1-4), so that the
// workbook rules walk every cell.

#include <string>
#include <string_view>

namespace ide_workbook::testkit {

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
