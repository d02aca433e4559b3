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

namespace ide_workbook {
namespace {

constexpr std::size_t BUDGET = 100'000;

std::string past_budget(std::string_view format) {
    return fmt::format("{}: more than {} bytes of text in one sheet", format, BUDGET);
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
        auto wb = Workbook::from_bytes(c.bytes, c.format, {BUDGET});
        ASSERT_TRUE(wb) << wb.error().message;
        for (std::size_t i = 0; i < wb->sheet_names().size(); ++i) {
            auto range = wb->range(i);
            ASSERT_FALSE(range);
            EXPECT_EQ(range.error().message, past_budget(c.name));
            EXPECT_EQ(stream(*wb, i).error, past_budget(c.name));
        }
        EXPECT_TRUE(Workbook::from_bytes(c.bytes, c.format, {BUDGET * 2})->range(0));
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
    const ReadLimits limits{.sheet_text = BUDGET, .workbook_text = 150'000, .per_inflated_byte = 0};
    auto wb = Workbook::from_bytes(bytes, Format::Xlsx, limits);
    ASSERT_TRUE(wb) << wb.error().message;
    EXPECT_EQ(wb->budget(), 150'000u);
    EXPECT_EQ(stream(*wb, 0).error, "");
    EXPECT_EQ(stream(*wb, 1).error, "");
    EXPECT_EQ(wb->charged(), 120'000u);
    const std::string past = "xlsx: more than 150000 bytes of text in the workbook's sheets";
    const Streamed third = stream(*wb, 2);
    EXPECT_EQ(third.error, past);
    EXPECT_EQ(third.cells, 1u);
    ASSERT_FALSE(wb->range(0));
    EXPECT_EQ(wb->range(0).error().message, past);
    EXPECT_EQ(past_bound(wb->range(0).error()),
              (PastBound{PastBound::What::WorkbookText, 150'001, 150'000}));

    // A consumer's charges count alike, and what it releases is free again.
    auto again = Workbook::from_bytes(bytes, Format::Xlsx, limits);
    ASSERT_TRUE(again);
    const Workbook copy = *again;
    EXPECT_TRUE(copy.charge(100'000));
    EXPECT_EQ(again->charged(), 100'000u);
    EXPECT_EQ(stream(*again, 0).error, past);
    again->release(200'000);
    EXPECT_EQ(copy.charged(), 0u);
    EXPECT_EQ(stream(*again, 0).error, "");
}

} // namespace
} // namespace ide_workbook
