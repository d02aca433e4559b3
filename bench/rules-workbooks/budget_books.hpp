#pragma once
// Workbooks of a few MB on disk that once cost a check gigabytes or minutes through what their
// reading hands on or holds (many sheets each just under a sheet's budget, empty entries
// counted rather than weighed, whole parts of ignored filler, a sheet out of row order, shared
// strings that inflate 199 times), and the honest wide table that a fixed budget once dropped. Each
// keeps every deflated part under the reader's 200:1 ratio.

#include <functional>
#include <string>
#include <vector>

namespace rules_workbooks_bench {

struct BudgetBook {
    std::string name;
    std::string ext; // "xlsx", "xlsb" or "ods": an xlsx is written as a table and as official
    std::function<std::string()> make;
};

// Every such workbook, and the 100,000-row table in both string forms.
std::vector<BudgetBook> budget_books();

// The one sheet out of row order: 20 million numeric cells (just under the reader's cap of a
// sheet's cells) in rows stored last to first.
std::string unordered_rows_book();

} // namespace rules_workbooks_bench
