// A sheet's text is bounded by bytes: a shared string counts each time a cell names it, a
// repeated cell each time it repeats, and the shared string table counts for every sheet.
// Past the budget the sheet is an error, having handed on no more text than the budget.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ide-workbook/reader.hpp"
#include "ide-workbook/test_cells.hpp"
#include "ide-workbook/testkit/crafted.hpp"
#include "ide-workbook/testkit/sheet_writer.hpp"
#include "ide-workbook/workbook.hpp"
#include "ide-workbook/zip.hpp"

namespace ide_workbook {
namespace {

constexpr std::size_t BUDGET = 100'000;

std::string past_budget(std::string_view format) {
    return fmt::format("{}: more than {} bytes of text in one sheet", format, BUDGET);
}

// A budget that does not grow with the workbook's bytes.
ReadLimits fixed(std::size_t budget) {
    return {.sheet_text = budget, .per_inflated_byte = 0};
}

// What each_cell handed on: cells, their text, and the outcome's error text.
struct Streamed {
    std::size_t cells = 0, text = 0;
    std::string error;
};
Streamed stream(const Workbook& wb, std::size_t sheet) {
    Streamed out;
    auto read = wb.each_cell(sheet, [&](const StoredCell& c) {
        ++out.cells;
        out.text += detail::text_bytes(c.value);
        return true;
    });
    if (!read) out.error = read.error().message;
    return out;
}

struct LongTextCase {
    std::string name;
    Format format;
    std::string bytes;
    std::size_t cells; // what the sheet holds within a larger budget
};

// One 2,000-character text named or repeated by about 200 cells: 400 KB of text.
std::vector<LongTextCase> long_text_cases() {
    return {
        {"xls", Format::Xls, testkit::crafted_xls_shared(20, 10, 2'000), 3 * 11 + 20 * 11},
        {"xlsb", Format::Xlsb, testkit::crafted_xlsb_shared(200, 2'000, 999), 201},
        {"xlsx", Format::Xlsx, testkit::crafted_xlsx_shared(200, 2'000), 200},
        {"ods", Format::Ods, testkit::crafted_ods_repeated(1, 2'000, 20, 10), 200},
    };
}

TEST(TextBudget, ALongTextNamedByManyCellsFailsTheSheetPastTheBudget) {
    for (const auto& c : long_text_cases()) {
        SCOPED_TRACE(c.name);
        auto small = Workbook::from_bytes(c.bytes, c.format, {BUDGET});
        ASSERT_TRUE(small) << small.error().message;
        auto range = small->range(0);
        ASSERT_FALSE(range);
        EXPECT_EQ(range.error().message, past_budget(c.name));
        const Streamed streamed = stream(*small, 0);
        EXPECT_EQ(streamed.error, past_budget(c.name));
        EXPECT_LE(streamed.text, BUDGET);
        EXPECT_GT(streamed.cells, 0u);

        auto large = Workbook::from_bytes(c.bytes, c.format, {BUDGET * 10});
        ASSERT_TRUE(large) << large.error().message;
        range = large->range(0);
        ASSERT_TRUE(range) << range.error().message;
        EXPECT_EQ(range->cells().size(), c.cells);
        EXPECT_EQ(stream(*large, 0).cells, c.cells);
    }
}

TEST(TextBudget, TheSharedStringTableCountsForEverySheet) {
    // 120,001 bytes in strings short enough for BIFF8.
    std::vector<std::string> table = {"a"};
    for (const char c : {'w', 'x', 'y', 'z'})
        table.emplace_back(30'000, c);
    const std::string number = testkit::sheet_data(testkit::Rows{{"1"}});
    const struct {
        std::string name;
        Format format;
        std::string bytes;
    } cases[] = {
        {"xls", Format::Xls, testkit::xls_shared(table, {{0, 0, 1, true}})},
        {"xlsb", Format::Xlsb, testkit::xlsb_shared(table, {{0, 0, 0}})},
        {"xlsx", Format::Xlsx, testkit::xlsx_parts({{"一", 0}, {"二", 0}}, {number}, table)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Budgets that do not grow with the table's own bytes, which would hold it.
        auto wb = Workbook::from_bytes(c.bytes, c.format, fixed(BUDGET));
        ASSERT_TRUE(wb) << wb.error().message;
        for (std::size_t i = 0; i < wb->sheet_names().size(); ++i) {
            auto range = wb->range(i);
            ASSERT_FALSE(range);
            // The strings of xlsx and xlsb pass their own budget first and are named.
            if (c.format == Format::Xls)
                EXPECT_EQ(range.error().message, past_budget(c.name));
            else
                EXPECT_EQ(past_bound(range.error())->what, PastBound::What::SharedStrings);
            EXPECT_EQ(stream(*wb, i).error, range.error().message);
        }
        EXPECT_TRUE(Workbook::from_bytes(c.bytes, c.format, fixed(BUDGET * 2))->range(0));
    }
}

// Distinct texts of `chars` letters each.
std::vector<std::string> texts(std::size_t count, std::size_t chars) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::string t = fmt::format("{:05}", i);
        t.resize(chars, static_cast<char>('a' + i % 26));
        out.push_back(std::move(t));
    }
    return out;
}

// A table whose cells hand on more text than the least budget, but no more than a few times
// the bytes its parts inflate to, reads whole: the budget grows with them.
TEST(TextBudget, TheBudgetGrowsWithTheBytesTheReadingInflates) {
    constexpr std::size_t ROWS = 800, COLS = 4;
    const std::vector<std::string> table = texts(50, 90);
    testkit::Rows rows;
    std::string part; // cells naming the table's strings
    std::vector<testkit::SharedRef> refs;
    std::vector<testkit::OdsTable> ods = {{"Sheet1", {}}};
    for (std::uint32_t r = 0; r < ROWS; ++r) {
        rows.emplace_back();
        ods[0].rows.emplace_back();
        part += fmt::format("<row r=\"{}\">", r + 1);
        for (std::uint32_t c = 0; c < COLS; ++c) {
            const std::uint32_t i = (r * 7 + c) % 50;
            rows.back().push_back(table[i]);
            ods[0].rows.back().cells.push_back({table[i]});
            part += fmt::format("<c t=\"s\"><v>{}</v></c>", i);
            refs.push_back({r, c, i});
        }
        part += "</row>";
    }
    std::vector<std::string> short_table;
    for (const std::string& t : table)
        short_table.push_back(t.substr(0, 40));
    const struct {
        std::string name;
        Format format;
        std::string bytes;
    } cases[] = {
        {"xlsx inline", Format::Xlsx, testkit::xlsx({{"Sheet1", rows}})},
        {"xlsx shared", Format::Xlsx, testkit::xlsx_parts({{"Sheet1", 0}}, {part}, table)},
        {"xlsb shared", Format::Xlsb, testkit::xlsb_shared(short_table, refs)},
        {"xls", Format::Xls, testkit::xls(rows)},
        {"ods", Format::Ods, testkit::ods(ods)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto wb = Workbook::from_bytes(c.bytes, c.format, {BUDGET});
        ASSERT_TRUE(wb) << wb.error().message;
        const Streamed streamed = stream(*wb, 0);
        EXPECT_EQ(streamed.error, "");
        EXPECT_EQ(streamed.cells, ROWS * COLS);
        EXPECT_GT(streamed.text, BUDGET);
        auto range = wb->range(0);
        ASSERT_TRUE(range) << range.error().message;
        EXPECT_EQ(range->cells().size(), ROWS * COLS);
        // The same table under a budget that does not grow is past it.
        auto fixed_wb = Workbook::from_bytes(c.bytes, c.format, fixed(BUDGET));
        ASSERT_TRUE(fixed_wb);
        EXPECT_EQ(past_bound(fixed_wb->range(0).error()),
                  (PastBound{PastBound::What::SheetText, BUDGET + 1, BUDGET}));
    }
}

// Each table's repeats count against its own read; the other tables are not expanded.
TEST(TextBudget, OdsRepeatsCountByBytesTableByTable) {
    const std::string text(1'000, 'y');
    std::vector<testkit::OdsTable> tables;
    for (int i = 0; i < 6; ++i) // 80 KB each, 480 KB together
        tables.push_back({fmt::format("T{}", i), {{{{text, 8}}, 10}}});
    tables[3].rows.push_back({{{"", 2}, {text, 30}}}); // 30 KB more: past the budget
    auto wb = Workbook::from_bytes(testkit::ods(tables), Format::Ods, {BUDGET});
    ASSERT_TRUE(wb) << wb.error().message;
    ASSERT_EQ(wb->sheet_names().size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        auto range = wb->range(i);
        const Streamed streamed = stream(*wb, i);
        if (i == 3) {
            ASSERT_FALSE(range);
            EXPECT_EQ(range.error().message, past_budget("ods"));
            EXPECT_EQ(streamed.error, past_budget("ods"));
            continue;
        }
        ASSERT_TRUE(range) << range.error().message;
        EXPECT_EQ(range->cells().size(), 80u);
        EXPECT_EQ(range->last_row(), 9u);
        EXPECT_EQ(range->last_col(), 7u);
        EXPECT_EQ(streamed.cells, 80u);
        EXPECT_EQ(streamed.text, 80'000u);
    }
}

// Read whole at open, these 2,000 tables would be 2 GB of cells; one sheet is 1 MB.
TEST(TextBudget, OdsReadsOnlyTheSheetAskedFor) {
    std::vector<testkit::OdsTable> tables;
    std::uint32_t seed = 1;
    for (int i = 0; i < 2'000; ++i) {
        // Letters of their own, so that the document keeps within the zip's ratio.
        std::string text(1'000, ' ');
        for (char& c : text) {
            seed = seed * 1'103'515'245 + 12'345;
            c = static_cast<char>('a' + (seed >> 16) % 26);
        }
        tables.push_back({fmt::format("Sheet{}", i + 1), {{{{text, 100}}, 10}}});
    }
    const std::string bytes = testkit::ods(tables);
    auto wb = Workbook::from_bytes(bytes, Format::Ods);
    ASSERT_TRUE(wb) << wb.error().message;
    EXPECT_EQ(wb->sheet_names().size(), 2'000u);
    EXPECT_EQ(wb->sheet_names()[1'999], "Sheet2000");
    for (const std::size_t i : {std::size_t{0}, std::size_t{1'999}}) {
        const Streamed streamed = stream(*wb, i);
        EXPECT_EQ(streamed.error, "");
        EXPECT_EQ(streamed.cells, 1'000u);
        EXPECT_EQ(streamed.text, 1'000'000u);
    }
}

std::string repeated(std::string_view markup, std::size_t times) {
    std::string out;
    out.reserve(markup.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += markup;
    return out;
}

// Every entry a workbook holds is charged to its budget at least what it costs to hold, an
// empty one too; what reading needs no more is not held. Past the budget, the sheets are not
// read.
TEST(TextBudget, EveryEntryHeldIsChargedToTheWorkbook) {
    constexpr std::size_t N = 100'000;
    const std::string shared = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>";
    const std::string number = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
    std::string rels, dates, others;
    for (std::size_t i = 0; i < N; ++i) {
        rels += fmt::format("<Relationship Id=\"x{}\" Type=\"t/image\" Target=\"m{}.png\"/>", i, i);
        dates += fmt::format("<numFmt numFmtId=\"{}\" formatCode=\"yyyy-mm-dd;{}\"/>", 200 + i, i);
        others += fmt::format("<numFmt numFmtId=\"{}\" formatCode=\"0.00;{}\"/>", 200 + i, i);
    }
    const struct {
        std::string name;
        Format format;
        std::string bytes;
        std::uint64_t least, most; // charged at open
    } cases[] = {
        {"empty shared strings", Format::Xlsx,
         testkit::xlsx_with({.sheet_data = shared, .shared_extra = "<si/>" + repeated("<si/>", N)}),
         N, UINT64_MAX},
        {"empty xlsb strings", Format::Xlsb,
         testkit::xlsb_shared(std::vector<std::string>(N + 1), {{0, 0, 0}}), N, UINT64_MAX},
        {"cell formats", Format::Xlsx,
         testkit::xlsx_with(
             {.sheet_data = number, .styles = "<cellXfs>" + repeated("<xf/>", N) + "</cellXfs>"}),
         4 * N, UINT64_MAX},
        {"date formats", Format::Xlsx,
         testkit::xlsx_with({.sheet_data = number, .styles = "<numFmts>" + dates + "</numFmts>"}),
         32 * N, UINT64_MAX},
        // Not what reading needs: not held.
        {"other relationships", Format::Xlsx,
         testkit::xlsx_with({.sheet_data = number, .rels = rels}), 0, 10'000},
        {"other number formats", Format::Xlsx,
         testkit::xlsx_with({.sheet_data = number, .styles = "<numFmts>" + others + "</numFmts>"}),
         0, 10'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto wb = Workbook::from_bytes(c.bytes, c.format);
        ASSERT_TRUE(wb) << wb.error().message;
        EXPECT_GE(wb->charged(), c.least);
        EXPECT_LE(wb->charged(), c.most);
        EXPECT_EQ(stream(*wb, 0).cells, 1u);
        if (c.least == 0) continue;
        // Under a budget below what the entries take, the sheet is not read.
        auto small = Workbook::from_bytes(c.bytes, c.format,
                                          {.workbook_text = c.least / 2, .per_inflated_byte = 0});
        ASSERT_TRUE(small) << small.error().message;
        const auto past = past_bound(small->range(0).error());
        ASSERT_TRUE(past);
        // Strings left off while they were read are what every sheet fails for.
        EXPECT_EQ(past->what, c.name.ends_with("strings") ? PastBound::What::SharedStrings
                                                          : PastBound::What::WorkbookText);
    }
}

// A table is held at its size, read back whole: texts longer than a piece of the holding,
// empty ones, and enough of them that pieces fill and strings begin the next.
TEST(TextBudget, SharedStringsAreHeldAtTheirSize) {
    detail::SharedStrings strings;
    std::vector<std::string> added;
    std::uint64_t text = 0;
    for (std::size_t i = 0; i < 40'000; ++i) {
        const std::size_t length = i == 7 ? (std::size_t{3} << 20) : i % 11 == 0 ? 0 : i % 97;
        added.push_back(std::string(length, static_cast<char>('a' + i % 26)));
        strings.add(added.back());
        text += length;
    }
    ASSERT_EQ(strings.size(), added.size());
    for (std::size_t i = 0; i < added.size(); ++i)
        ASSERT_EQ(strings[i], added[i]) << i;
    // What is written (a length before each text, a start for every eighth), rounded up to
    // a step: never the doubled room a growing buffer keeps.
    EXPECT_GE(strings.held(), text + added.size() + added.size() / 8 * 8);
    EXPECT_LE(strings.held(), text + 3 * added.size() + added.size() / 8 * 8 + (64 << 10));
}

// A shared string table that inflates hundreds of times holds no more than its stored bytes
// allow, whatever its sheets: past that the strings are dropped (their charge with them) and
// every sheet fails naming them, where without that cap the few KB of file would have them read
// and held whole.
TEST(TextBudget, SharedStringsHoldNoMoreThanTheirStoredBytesAllow) {
    constexpr std::size_t ENTRIES = 200, ENTRY = 32 << 10; // 6.4 MB of text
    std::vector<std::string> table;
    for (std::size_t i = 0; i < ENTRIES; ++i)
        table.push_back(testkit::filler(ENTRY));
    const std::string named = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>";
    // A sheet part that inflates as much, which grows the sheet's budget but not the strings'.
    const std::string large = named + "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>" +
                              testkit::filler(8 << 20) + "</t></is></c></row>";
    const struct {
        std::string name;
        std::string bytes;
        std::size_t cells; // without the cap
    } cases[] = {
        {"alone", testkit::xlsx_parts({{"一", 0}, {"二", 0}}, {named}, table), 2},
        {"beside a large sheet part", testkit::xlsx_parts({{"一", 0}}, {large}, table), 2},
    };
    const ReadLimits capped{.sheet_text = BUDGET, .workbook_text = BUDGET};
    ReadLimits uncapped = capped;
    uncapped.strings_per_stored_byte = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.bytes.size(), 100u << 10);
        auto wb = Workbook::from_bytes(c.bytes, Format::Xlsx, capped);
        ASSERT_TRUE(wb) << wb.error().message;
        auto zip = detail::Zip::open(c.bytes, "xlsx");
        ASSERT_TRUE(zip);
        const std::uint64_t bound = 16 * zip->stored_size("xl/sharedStrings.xml");
        // Dropped, the strings' charge with them.
        EXPECT_LT(wb->charged(), 4u << 10);
        for (std::size_t s = 0; s < wb->sheet_names().size(); ++s) {
            const auto read = wb->range(s);
            ASSERT_FALSE(read);
            EXPECT_EQ(past_bound(read.error()),
                      (PastBound{PastBound::What::SharedStrings, zip->size("xl/sharedStrings.xml"),
                                 bound}));
            EXPECT_EQ(stream(*wb, s).error, read.error().message);
        }

        auto whole = Workbook::from_bytes(c.bytes, Format::Xlsx, uncapped);
        ASSERT_TRUE(whole) << whole.error().message;
        std::size_t cells = 0;
        for (std::size_t s = 0; s < whole->sheet_names().size(); ++s) {
            const auto range = whole->range(s);
            ASSERT_TRUE(range) << range.error().message;
            cells += range->cells().size();
        }
        EXPECT_EQ(cells, c.cells);
    }
}

// Strings left off at the workbook's budget while they were read (a fuzz driver's small
// limits) fail every sheet in the same words, never as an index past the strings.
TEST(TextBudget, StringsLeftOffAtTheWorkbooksBudgetFailEverySheetNamingThem) {
    const std::vector<std::string> table(40, std::string(1'000, 's'));
    const std::string named = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>";
    const std::string bytes = testkit::xlsx_parts({{"一", 0}, {"二", 0}}, {named}, table);
    auto wb = Workbook::from_bytes(
        bytes, Format::Xlsx,
        {.sheet_text = 1 << 20, .workbook_text = 20'000, .per_inflated_byte = 0});
    ASSERT_TRUE(wb) << wb.error().message;
    for (std::size_t s = 0; s < 2; ++s) {
        const auto read = wb->range(s);
        ASSERT_FALSE(read);
        const auto past = past_bound(read.error());
        ASSERT_TRUE(past) << read.error().message;
        EXPECT_EQ(past->what, PastBound::What::SharedStrings);
        EXPECT_EQ(past->bound, 20'000u);
    }
}

// What the cells naming the shared strings hand on grows with the strings' inflated bytes, not
// with what their stored bytes allow them to hold: a table whose entries carry phonetic
// properties (tens of times their text, compressing well) is named by cells handing on more
// than four times the sheet and sixteen times the strings' stored bytes, and reads whole.
TEST(TextBudget, CellsNamingTheSharedStringsHandOnWhatTheirInflatedBytesAllow) {
    std::string shared =
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    constexpr int ENTRIES = 100, TEXT = 300, CELLS = 20'000;
    std::uint32_t seed = 1;
    for (int i = 0; i < ENTRIES; ++i) {
        shared += "<si><t>";
        for (int k = 0; k < TEXT; ++k) {
            seed = seed * 1'103'515'245 + 12'345;
            shared += static_cast<char>('a' + (seed >> 16) % 26);
        }
        shared += "</t>";
        for (int k = 0; k < 300; ++k)
            shared += "<phoneticPr fontId=\"1\" type=\"noConversion\"/>";
        shared += "</si>";
    }
    shared += "</sst>";
    // Rows of ten cells without references, a few bytes of the sheet each.
    std::string rows;
    for (int r = 0; r < CELLS / 10; ++r) {
        rows += "<row>";
        for (int c = 0; c < 10; ++c)
            rows += fmt::format("<c t=\"s\"><v>{}</v></c>", (r + c) % ENTRIES);
        rows += "</row>";
    }
    const std::string bytes = testkit::xlsx_parts(
        {{"一", 0}}, {rows}, std::vector<testkit::ZipEntry>{{"xl/sharedStrings.xml", shared}});
    auto zip = detail::Zip::open(bytes, "xlsx");
    ASSERT_TRUE(zip);
    const std::uint64_t sheet = zip->size("xl/worksheets/sheet1.xml");
    const std::uint64_t handed = std::uint64_t{CELLS} * TEXT;
    EXPECT_GT(handed, 4 * (sheet + 16 * zip->stored_size("xl/sharedStrings.xml")));
    const ReadLimits limits{.sheet_text = 100'000, .workbook_text = 100'000};
    auto wb = Workbook::from_bytes(bytes, Format::Xlsx, limits);
    ASSERT_TRUE(wb) << wb.error().message;
    const Streamed read = stream(*wb, 0);
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.cells, std::size_t{CELLS});
    EXPECT_EQ(read.text, handed);
}

TEST(TextBudget, PastBoundTellsTheBoundsOwnErrorsOnly) {
    using What = PastBound::What;
    const ide_core::ErrorKind input = ide_core::ErrorKind::InvalidInput;
    const struct {
        ide_core::ErrorKind kind;
        std::string message;
        std::optional<PastBound> bound;
    } cases[] = {
        {input, "xlsx: more than 1000 bytes of text in one sheet",
         PastBound{What::SheetText, 1'001, 1'000}},
        {input, "ods: more than 134217728 bytes of text in the workbook's sheets",
         PastBound{What::WorkbookText, 134'217'729, 134'217'728}},
        {input, detail::part_too_large("xl/styles.xml", 419'430'500, 64 << 20),
         PastBound{What::Part, 419'430'401, 64 << 20}},
        {input, "工作簿的 xl/styles.xml 太大（400.1 MB，超过 64.0 MB）",
         PastBound{What::Part, 419'430'401, 64 << 20}},
        {input, "xlsx: more than many bytes of text in one sheet", std::nullopt},
        {input, "workbook: more than 1000 bytes of text in one sheet", std::nullopt},
        {input, "xlsx: bad cell reference ZZZZZZ1 (beyond XFD1048576)", std::nullopt},
        {input, "工作簿的 x 太大（400 MB，超过 64 MB）", std::nullopt},
        {input, "xlsb: " + detail::past_strings_budget(134'217'728, 524'288'000),
         PastBound{What::SharedStrings, 524'288'000, 134'217'728}},
        {input,
         "xlsx: the shared strings hold more than many bytes of text (their part inflates "
         "to 1 bytes)",
         std::nullopt},
        {ide_core::ErrorKind::Io, "xlsx: more than 1000 bytes of text in one sheet", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(past_bound(ide_core::IdeError(c.kind, c.message)), c.bound);
    }
}

// The workbook's budget counts what every sheet hands on: past it, the sheet being read and
// every later one fail, while each stays within its own budget.
TEST(TextBudget, TheWorkbooksBudgetLeavesOutTheSheetsPastIt) {
    const std::string text(30'000, 'q');
    const std::string part = testkit::sheet_data(testkit::Rows{{text, text}}); // 60 KB a read
    const std::string bytes = testkit::xlsx_parts({{"一", 0}, {"二", 0}, {"三", 0}}, {part});
    // What the workbook holds from its opening on (its sheets' names and parts, ...) counts.
    const std::uint64_t held = Workbook::from_bytes(bytes, Format::Xlsx)->charged();
    EXPECT_GT(held, 0u);
    const std::uint64_t bound = held + 150'000;
    const ReadLimits limits{.sheet_text = BUDGET, .workbook_text = bound, .per_inflated_byte = 0};
    auto wb = Workbook::from_bytes(bytes, Format::Xlsx, limits);
    ASSERT_TRUE(wb) << wb.error().message;
    EXPECT_EQ(wb->budget(), bound);
    EXPECT_EQ(stream(*wb, 0).error, "");
    EXPECT_EQ(stream(*wb, 1).error, "");
    EXPECT_EQ(wb->charged(), held + 120'000u);
    const std::string past =
        fmt::format("xlsx: more than {} bytes of text in the workbook's sheets", bound);
    const Streamed third = stream(*wb, 2);
    EXPECT_EQ(third.error, past);
    EXPECT_EQ(third.cells, 1u);
    ASSERT_FALSE(wb->range(0));
    EXPECT_EQ(wb->range(0).error().message, past);
    EXPECT_EQ(past_bound(wb->range(0).error()),
              (PastBound{PastBound::What::WorkbookText, bound + 1, bound}));

    // A consumer's charges count alike, and what it releases is free again.
    auto again = Workbook::from_bytes(bytes, Format::Xlsx, limits);
    ASSERT_TRUE(again);
    const Workbook copy = *again;
    EXPECT_TRUE(copy.charge(100'000));
    EXPECT_EQ(again->charged(), held + 100'000u);
    EXPECT_EQ(stream(*again, 0).error, past);
    again->release(again->charged());
    EXPECT_EQ(copy.charged(), 0u);
    EXPECT_EQ(stream(*again, 0).error, "");
}

} // namespace
} // namespace ide_workbook
