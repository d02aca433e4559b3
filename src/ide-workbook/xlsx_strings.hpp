#pragma once
// An xlsx workbook's shared strings part, read as it inflates. The quick scanner reads its
// entries where they have the plain shapes writers produce; any other part is read by the XML
// parser alone, with the same strings, charges and errors.

#include <cstdint>
#include <string_view>

#include "ide-core/error.hpp"
#include "ide-workbook/reader.hpp"
#include "ide-workbook/zip.hpp"

namespace ide_workbook::detail {

struct StringsRead {
    SharedStrings strings; // none when past the budget
    std::size_t bytes = 0; // the strings' bytes (past the budget, those read up to there)
    bool over_budget = false;
};

// Stops once the strings pass `budget` bytes: every sheet fails then, and the rest of the table
// is not wanted. What the strings take to hold is charged to `workbook` as they are read; past
// its bound the rest is not wanted either. Strings left off are dropped, their charge released. One
// string longer than `held_bound`, or the parser holding more than that of the part at once, fails
// the workbook.
ide_core::Result<StringsRead> read_shared_strings(const Zip& zip, std::string_view part,
                                                  std::string_view format, std::size_t budget,
                                                  Budget& workbook, std::uint64_t held_bound,
                                                  SheetScan scan);

} // namespace ide_workbook::detail
