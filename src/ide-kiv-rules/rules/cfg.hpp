#pragma once
// The configuration-table family: the one cell-to-text conversion `cell_text`, the workbook
// indexes (sheet names, source stems, product names), what is kept of each configuration
// workbook while it is unchanged, and the rules on product files, configuration keys, workbook
// headers and the converter's table list.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ide-kiv-api/whole_file.hpp"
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

// Says in the log, through the process's left-out reporter, that a workbook's sheet went
// unchecked for a bound, naming the shared strings where they are what passed it.
void say_left_out(const std::filesystem::path& path, const std::string& sheet,
                  const ide_workbook::PastBound& past);
// What a program says of what it left out, its path shown as `path`: the project's notice, or
// for a sheet left out for what the whole workbook holds (its shared strings)
// "{program}: {path} 的工作表 {sheet} 未检查：{cause}太大（{} MB，超过 {} MB）".
std::string left_out_notice(std::string_view program, const std::string& path,
                            const ide_kiv_api::whole_file::LeftOut& left);

// The bytes the workbook rules hold of sheets whose cells come out of row order, across the
// checks' threads. A sheet takes its share step by step as it grows and never waits while it
// holds any: refused, it gives its share back and is held again alone, once nothing else is.
class HeldSheets {
public:
    explicit HeldSheets(std::uint64_t limit) : limit_(limit) {}
    HeldSheets(const HeldSheets&) = delete;
    HeldSheets& operator=(const HeldSheets&) = delete;

    class Share {
    public:
        Share(Share&& o) noexcept
            : sheets_(std::exchange(o.sheets_, nullptr)), bytes_(std::exchange(o.bytes_, 0)),
              alone_(std::exchange(o.alone_, false)) {}
        Share& operator=(Share&& o) noexcept {
            if (this != &o) {
                release();
                sheets_ = std::exchange(o.sheets_, nullptr);
                bytes_ = std::exchange(o.bytes_, 0);
                alone_ = std::exchange(o.alone_, false);
            }
            return *this;
        }
        ~Share();
        // False, taking nothing, when `bytes` more do not fit beside what the others hold (or
        // another sheet is held alone); held alone, always true.
        bool grow(std::uint64_t bytes);
        void release();

    private:
        friend class HeldSheets;
        Share(HeldSheets* sheets, bool alone) : sheets_(sheets), alone_(alone) {}
        HeldSheets* sheets_ = nullptr;
        std::uint64_t bytes_ = 0;
        bool alone_ = false;
    };
    Share share();
    // Waits until no sheet holds anything; the caller must hold no share itself.
    Share alone();
    std::uint64_t held() const;

private:
    const std::uint64_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t held_ = 0;
    bool alone_ = false;
};
// The process's: what the checks' threads may hold of such sheets side by side.
HeldSheets& held_sheets_budget();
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
