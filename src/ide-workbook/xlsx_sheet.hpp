#pragma once
// One xlsx sheet part read into a range, streamed as it inflates. The XML parser reads the
// part around <sheetData>; the rows and cells inside go to the quick scanner, and a part the
// scanner cannot take is read again by the parser alone, so both ways give the same result.

#include <string_view>

#include "ide-core/error.hpp"
#include "ide-workbook/ooxml.hpp"
#include "ide-workbook/reader.hpp"
#include "ide-workbook/zip.hpp"

namespace ide_workbook::detail {

ide_core::Result<Range> read_xlsx_sheet(const Zip& zip, std::string_view part, const Shared& shared,
                                        SheetScan scan, const ReadLimits& limits);
// The part's cells handed to `visit` in the order the part holds them (see
// `Workbook::each_cell`).
ide_core::Result<bool> each_xlsx_sheet_cell(const Zip& zip, std::string_view part,
                                            const Shared& shared, SheetScan scan,
                                            const ReadLimits& limits, const CellVisitor& visit);

} // namespace ide_workbook::detail
