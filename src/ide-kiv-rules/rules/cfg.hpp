#pragma once
// The configuration-table family: the one cell-to-text conversion `cell_text`, the workbook
// indexes (sheet names, source stems, product names), what is kept of each configuration
// workbook while it is unchanged, and the rules on product files, configuration keys, workbook
// headers and the converter's table list.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ide-kiv-rules/corpus.hpp"
#include "ide-kiv-rules/registry.hpp"
#include "ide-workbook/workbook.hpp"

namespace ide_kiv_rules::rules::cfg {

std::string cell_text(const ide_workbook::Cell& cell);
// Whether `cell_text` gives an empty text, told without making it.
bool text_empty(const ide_workbook::Cell& cell);
// The text at an absolute position; empty outside the range.
std::string text_at(const ide_workbook::Range& range, std::uint32_t row, std::uint32_t col);

// A row kept sparse: only its non-empty texts, by column, in column order. Every other
// column of the row is an empty text.
using RowTexts = std::vector<std::pair<std::uint32_t, std::string>>;

// Rows `first`..`last` of the range (absolute indexes); visits stored cells only, so a far
// stray cell costs one entry, not a row as wide as the sheet.
std::vector<RowTexts> rows_text(const ide_workbook::Range& range, std::uint32_t first,
                                std::uint32_t last);

struct DataRow {
    std::uint32_t row = 0; // 1-based, as the spreadsheet shows it
    RowTexts cells;
};
// Rows from `first` to the range's end that hold a non-empty text; visits stored cells only.
std::vector<DataRow> data_rows(const ide_workbook::Range& range, std::uint32_t first);

struct Problem {
    std::uint32_t row = 0;
    std::string text;
    bool operator==(const Problem&) const = default;
};
// Walks the texts the rows hold, never a column range.
std::vector<Problem> header_check(const std::vector<RowTexts>& header,
                                  const std::vector<DataRow>& data);

// One ".xlsx" configuration workbook as a run read it, kept while it is unchanged: the reader's
// error, or its sheet names with each examined sheet's header problems.
struct Book {
    std::optional<std::string> error;
    std::vector<std::string> sheet_names;
    // (sheet name, whether it is the first readable sheet, problems) of examined sheets.
    struct Sheet {
        std::string name;
        bool first = false;
        std::vector<Problem> problems;
    };
    std::vector<Sheet> sheets;
};
const std::unordered_set<std::string>& sheet_names(const corpus::Corpus& corpus);
const std::map<std::string, std::vector<std::string>>& source_stems(const corpus::Corpus& corpus);
const std::optional<std::unordered_set<std::string>>& product_names(const corpus::Corpus& corpus,
                                                                    bool client);

// Lua under the server or client development prefix, outside the product zones.
bool key_unknown_applies(const corpus::Corpus& corpus, const corpus::SourceFile& f);
void key_unknown(const corpus::Corpus& corpus, const corpus::SourceFile& f, std::vector<Hit>& out);

bool product_applies(const corpus::Corpus& corpus, const corpus::SourceFile& f);
void product_no_source(const corpus::Corpus& corpus, const corpus::SourceFile& f,
                       std::vector<Hit>& out);

void header(const corpus::Corpus& corpus, registry::Pairs& out);

struct ZtEntry {
    std::string name;
    std::string file;
    bool optional = false;
    bool operator==(const ZtEntry&) const = default;
};
std::vector<ZtEntry> zt_entries(std::string_view text);
std::string lua_unescape(std::string_view inside);
void zt_unmanaged(const corpus::Corpus& corpus, registry::Pairs& out);

} // namespace ide_kiv_rules::rules::cfg
