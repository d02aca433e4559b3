/*
 * Runs whole workbooks through Workbook::from_bytes or Workbook::open and compares what comes back
 * with values written out here. The expected cells in fixture_cases fix the type, the value and
 * the order a reader must give, so a changed conversion shows up as a failed comparison. Further
 * tests cover Range alone, the choice of format by extension, the size bound, the streaming read
 * and the sharing of sheet parts. Inputs are stored fixtures read by testdata, workbooks crafted
 * in memory by testkit, or files put into a FixtureTree when a real path is needed.
 */
#include "ide-workbook/workbook.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture_tree.hpp"
#include "ide-workbook/reader.hpp"
#include "ide-workbook/test_cells.hpp"
#include "ide-workbook/testkit/crafted.hpp"
#include "ide-workbook/testkit/sheet_writer.hpp"

namespace ide_workbook {
namespace {

using namespace ide_workbook_test;

struct SheetCase {
    std::string name;
    std::vector<StoredCell> cells; // every stored cell, row-major
};

struct FixtureCase {
    std::string file;
    // Serves both as the format handed to from_bytes and as the one expected back from format().
    Format format;
    // In workbook order, because the names are compared as one list.
    std::vector<SheetCase> sheets;
};

// Repeats whole byte sequences, so no character is split. A count of zero or less gives an empty
// string. "长" takes three bytes in UTF-8, so 5000 of them make 15000 bytes.
std::string repeat_utf8(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

std::vector<FixtureCase> fixture_cases() {
    // Shared by gbk.xls and mini.xls, which must both decode to these cells. The Range test relies
    // on the extent as well: rows 0 to 5 and columns 0 to 2 in gbk.xls.
    const std::vector<StoredCell> biff5 = {
        {0, 0, S("物品名称")},
        {0, 1, S("道具ID")},
        {1, 0, I(1001)},
        {1, 1, F(2.5)},
        {2, 0, I(1)},
        {2, 1, I(2)},
        {2, 2, I(3)},
        {3, 0, D(45321)},
        {3, 1, F(0.1)},
        {4, 0, S("公式结果")},
        {4, 1, B(true)},
        {4, 2, E(CellError::Div0)},
        {5, 0, E(CellError::GettingData)},
        {5, 1, B(false)},
        {5, 2, F(3.5)},
    };
    return {
        {"types.xlsx",
         Format::Xlsx,
         {{"数据",
           {{0, 0, S("///key")},
            {0, 1, S("id")},
            {0, 2, F(7)},
            {0, 3, F(2.5)},
            {0, 4, B(true)},
            {0, 5, D(45321.5)},
            {2, 0, S(" 物品\u3000")},
            {2, 1, F(-0.000001)}}},
          {"Far", {{1, 1, S("x")}, {1048575, 16383, F(1)}}},
          {"Empty", {}}}},
        {"handmade.xlsx",
         Format::Xlsx,
         {{"Main",
           {{1, 1, S("plain")},
            {1, 2, S("rich ")},
            {1, 3, S("a\rb_x0041_")},
            {2, 0, S("inline")},
            {2, 1, S("in1")},
            {3, 0, E(CellError::Div0)},
            {3, 1, E(CellError::NA)},
            {3, 2, E(CellError::GettingData)},
            {3, 3, E(CellError::Ref)},
            {4, 0, S("ab")},
            {4, 1, DateTimeIso{"2024-01-30T12:00:00"}},
            {4, 2, B(true)},
            {4, 3, B(false)},
            {5, 0, D(45321.5)},
            {5, 1, F(3)},
            {5, 2, D(1)},
            {5, 3, F(1500)}}},
          {"Prefixed", {{0, 2, F(-2)}}}}},
        {"types.xls",
         Format::Xls,
         {{"道具",
           {{0, 0, S("///key")},
            {0, 1, S("id")},
            {0, 2, S("café")},
            {1, 0, I(1001)},
            {1, 1, F(2.5)},
            {1, 2, B(true)},
            {2, 0, D(45321)},
            {2, 1, S("物品")},
            {2, 2, S(repeat_utf8("长", 5000))},
            {3, 0, E(CellError::NA)},
            {3, 1, I(-7)},
            {3, 2, S(repeat_utf8("长", 5000) + "尾")}}},
          {"Far", {{65535, 255, S("end")}}},
          {"Empty", {}}}},
        {"gbk.xls", Format::Xls, {{"道具", biff5}}},
        {"mini.xls", Format::Xls, {{"道具", biff5}}},
        {"types.xlsb",
         Format::Xlsb,
         {{"表一",
           {{0, 1, S("共享")},
            {0, 2, S("second")},
            {0, 3, S("inline")},
            {1, 0, I(1001)},
            {1, 1, F(2.5)},
            {1, 2, F(0.1)},
            {1, 3, D(45321)},
            {2, 0, B(true)},
            {2, 1, B(false)},
            {2, 2, E(CellError::Div0)},
            {2, 3, E(CellError::GettingData)},
            {3, 0, S("公式")},
            {3, 1, F(-3.25)},
            {3, 2, B(true)},
            {3, 3, E(CellError::NA)}}},
          {"Two", {}}}},
        {"types.ods",
         Format::Ods,
         {{"表",
           {{0, 0, S("a  b\nsecond")},
            {0, 1, F(7)},
            {0, 2, F(0.25)},
            {0, 3, B(true)},
            {1, 0, DateTimeIso{"2024-01-30T12:00:00"}},
            {1, 1, DurationIso{"PT12H30M00S"}},
            {1, 2, S("attr")},
            {1, 3, S("物品")},
            {1, 4, E(CellError::Div0)},
            {1048002, 2, F(-1.5)},
            {1048002, 3, F(-1.5)},
            {1048002, 4, S("merged")},
            {1048003, 2, F(-1.5)},
            {1048003, 3, F(-1.5)},
            {1048003, 4, S("merged")}}},
          {"Empty", {}}}},
    };
}

TEST(Workbook, FixturesReadWithTypesAndValues) {
    for (const auto& fc : fixture_cases()) {
        SCOPED_TRACE(fc.file);
        auto wb = Workbook::from_bytes(testdata(fc.file), fc.format);
        // Has to be an ASSERT, since the lines below dereference wb; a fixture that fails to open
        // therefore ends the whole test.
        ASSERT_TRUE(wb) << wb.error().message;
        EXPECT_EQ(wb->format(), fc.format);
        std::vector<std::string> names;
        for (const auto& s : fc.sheets)
            names.push_back(s.name);
        EXPECT_EQ(wb->sheet_names(), names);
        for (const auto& sheet : fc.sheets) {
            SCOPED_TRACE(sheet.name);
            auto range = wb->range(sheet.name);
            ASSERT_TRUE(range) << range.error().message;
            // Copied into a vector to compare with the expected list, order included: a missing,
            // extra or misplaced cell fails just as a wrong value does.
            const std::vector<StoredCell> got(range->cells().begin(), range->cells().end());
            EXPECT_EQ(got, sheet.cells);
        }
    }
}

TEST(Range, BoundsComeFromStoredCellsAndLookupIsSparse) {
    auto wb = Workbook::from_bytes(testdata("types.xlsx"), Format::Xlsx);
    ASSERT_TRUE(wb);
    auto far = wb->range("Far");
    ASSERT_TRUE(far);
    // Bounds are zero-based and inclusive. Two cells at opposite corners span about 17 billion
    // positions, so cells() must hold the two stored ones and not the whole box.
    EXPECT_EQ(far->first_row(), 1u);
    EXPECT_EQ(far->first_col(), 1u);
    EXPECT_EQ(far->last_row(), 1048575u);
    EXPECT_EQ(far->last_col(), 16383u);
    EXPECT_EQ(far->cells().size(), 2u);
    ASSERT_NE(far->at(1048575, 16383), nullptr);
    EXPECT_EQ(*far->at(1048575, 16383), F(1));
    // A gap inside the bounds gives a pointer to an Empty cell, while a position outside them
    // gives nullptr, so a caller can tell the two apart.
    ASSERT_NE(far->at(500, 500), nullptr);
    EXPECT_EQ(*far->at(500, 500), Cell(Empty{}));
    EXPECT_EQ(far->at(0, 1), nullptr); // above the range
    EXPECT_EQ(far->at(1, 0), nullptr); // left of it

    // The BIFF5 sheet's DIMENSIONS claims 65536 rows; the range is what the cells cover.
    auto biff5 = Workbook::from_bytes(testdata("gbk.xls"), Format::Xls);
    ASSERT_TRUE(biff5);
    auto r = biff5->range(0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->last_row(), 5u);
    EXPECT_EQ(r->last_col(), 2u);

    // A sheet without cells is a successful read of an empty range, for which even (0, 0) lies
    // outside.
    auto empty = wb->range("Empty");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(empty->at(0, 0), nullptr);
}

TEST(Range, LaterCellWinsAndEmptyValuesAreDropped) {
    // The input is out of order, names (2, 1) twice and holds one Empty. The constructor has to
    // sort by row and column, keep the second value for (2, 1) and leave out (1, 0).
    const Range r({{2, 1, S("late")}, {0, 3, F(1)}, {2, 1, S("later")}, {1, 0, Empty{}}});
    const std::vector<StoredCell> want = {{0, 3, F(1)}, {2, 1, S("later")}};
    EXPECT_EQ(std::vector<StoredCell>(r.cells().begin(), r.cells().end()), want);
    // The dropped Empty sat in column 0 and must not widen the bounds; columns 1 and 3 are what
    // remains.
    EXPECT_EQ(r.first_col(), 1u);
    EXPECT_EQ(r.last_col(), 3u);
}

TEST(Workbook, ErrorLiterals) {
    // GettingData has the short literal "#DATA!", not the #GETTING_DATA that Excel shows.
    const std::pair<CellError, std::string_view> cases[] = {
        {CellError::Div0, "#DIV/0!"},  {CellError::NA, "#N/A"},
        {CellError::Name, "#NAME?"},   {CellError::Null, "#NULL!"},
        {CellError::Num, "#NUM!"},     {CellError::Ref, "#REF!"},
        {CellError::Value, "#VALUE!"}, {CellError::GettingData, "#DATA!"},
    };
    for (const auto& [e, text] : cases)
        EXPECT_EQ(error_literal(e), text);
}

// The format follows the extension as written; other extensions try xls, xlsx, xlsb, ods.
TEST(Workbook, ExtensionDispatchAndFallback) {
    struct Case {
        std::string name;
        std::string fixture;          // empty: the bytes "hello"
        std::optional<Format> format; // nullopt: the open fails
        std::string error;            // the start of the error text
    };
    // A known extension is binding: wrong.xlsx holds a good xls file and still fails with the xlsx
    // reader's error. Upper-case extensions do not match, so upper.XLSX opens through the
    // fallback, and garbage.XLSX reports failed detection instead of an xlsx error.
    const Case cases[] = {
        {"a.xls", "types.xls", Format::Xls, ""},
        {"a.xla", "gbk.xls", Format::Xls, ""},
        {"a.xlsx", "types.xlsx", Format::Xlsx, ""},
        {"a.xlsm", "handmade.xlsx", Format::Xlsx, ""},
        {"a.xlam", "types.xlsx", Format::Xlsx, ""},
        {"a.xlsb", "types.xlsb", Format::Xlsb, ""},
        {"a.ods", "types.ods", Format::Ods, ""},
        {"upper.XLSX", "types.xlsx", Format::Xlsx, ""},
        {"upper.XLS", "types.xls", Format::Xls, ""},
        {"noext", "types.ods", Format::Ods, ""},
        {"a.dat", "types.xlsb", Format::Xlsb, ""},
        {"wrong.xlsx", "types.xls", std::nullopt, "xlsx: "},
        {"wrong.xls", "types.xlsx", std::nullopt, "xls: not a compound file"},
        {"wrong.xlsb", "types.xlsx", std::nullopt, "xlsb: "},
        {"wrong.ods", "types.xlsx", std::nullopt, "ods: "},
        {"a.txt", "", std::nullopt, "Cannot detect file format"},
        {"garbage.XLSX", "", std::nullopt, "Cannot detect file format"},
    };
    kiv_test::FixtureTree tree;
    // The bytes are copied under the case's name, so one fixture can be opened under several
    // extensions.
    for (const auto& c : cases)
        tree.add({c.name, c.fixture.empty() ? std::string("hello") : testdata(c.fixture)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto wb = Workbook::open(tree.path(c.name));
        if (c.format) {
            ASSERT_TRUE(wb) << wb.error().message;
            EXPECT_EQ(wb->format(), *c.format);
            EXPECT_FALSE(wb->sheet_names().empty());
        } else {
            ASSERT_FALSE(wb);
            // Comparing the start is enough for a reader's own error, whose details may vary. The
            // detection message is checked whole just below.
            EXPECT_TRUE(wb.error().message.starts_with(c.error)) << wb.error().message;
            if (c.error == "Cannot detect file format") {
                EXPECT_EQ(wb.error().message, c.error);
            }
        }
    }
    // The extension is a known one, so this shows that a missing file is reported by its kind and
    // not as a damaged workbook.
    auto missing = Workbook::open(tree.path("missing.xlsx"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ide_core::ErrorKind::NotFound);
}

// A workbook past the bound is refused from its size: a sparse file stands for a large one.
TEST(Workbook, FilePastTheBoundIsRefusedFromItsSize) {
    kiv_test::FixtureTree tree;
    // One name has a known extension and the other goes to the fallback; both must meet the bound.
    for (const char* name : {"big.xlsx", "big.dat"}) {
        SCOPED_TRACE(name);
        tree.add({name, "PK"});
        // One byte past the bound is the smallest size that must be refused. Growing the file adds
        // zeros without writing them out on file systems with sparse files.
        std::filesystem::resize_file(tree.path(name), detail::MAX_FILE_SIZE + 1);
        auto wb = Workbook::open(tree.path(name));
        ASSERT_FALSE(wb);
        // The prefix is "workbook: " and not a format's name, which shows that no reader produced
        // the error.
        EXPECT_EQ(wb.error().message,
                  fmt::format("workbook: file larger than {} bytes", detail::MAX_FILE_SIZE));
    }
}

// Every format hands on the cells its ranges hold; sheets that read one part share a source.
TEST(Workbook, CellsHandedOnAndSheetSources) {
    for (const auto& [file, format] : {std::pair{"types.xls", Format::Xls},
                                       {"types.xlsx", Format::Xlsx},
                                       {"types.xlsb", Format::Xlsb},
                                       {"types.ods", Format::Ods}}) {
        SCOPED_TRACE(file);
        auto wb = Workbook::from_bytes(testdata(file), format);
        ASSERT_TRUE(wb) << wb.error().message;
        for (std::size_t i = 0; i < wb->sheet_names().size(); ++i) {
            std::vector<StoredCell> cells;
            // Returning true asks for the next cell, so this gathers the complete stream of the
            // sheet.
            auto read = wb->each_cell(i, [&](const StoredCell& c) {
                cells.push_back(c);
                return true;
            });
            auto range = wb->range(i);
            // Streaming and range() must agree on failure too; when both fail there is nothing
            // left to compare.
            ASSERT_EQ(read.has_value(), range.has_value());
            if (range) {
                // Streamed cells come in file order and may repeat a position, so they go through
                // Range, which sorts and drops them the way range() does, before the comparison.
                const Range streamed(std::move(cells));
                EXPECT_TRUE(std::ranges::equal(streamed.cells(), range->cells()));
            }
        }
        EXPECT_FALSE(
            wb->each_cell(wb->sheet_names().size(), [](const StoredCell&) { return true; }));
        // A visitor's stop ends the read at the first cell.
        std::vector<StoredCell> seen;
        auto read = wb->each_cell(0, [&](const StoredCell& c) {
            seen.push_back(c);
            return false;
        });
        ASSERT_TRUE(read) << read.error().message;
        // A stop is a success that holds false, which keeps it apart from a failed read.
        EXPECT_FALSE(*read);
        // Guards the seen[0] below.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], wb->range(0)->cells()[0]);
    }
    // Three sheets use two parts: the numbers 0, 1, 0 pick the part, so the first and third sheet
    // share one. The second part holds the rows twice, which makes its byte count the larger one.
    const std::string data = testkit::sheet_data(testkit::Rows{{"a", "1"}});
    auto wb = Workbook::from_bytes(
        testkit::xlsx_parts({{"一", 0}, {"二", 1}, {"三", 0}}, {data, data + data}), Format::Xlsx);
    ASSERT_TRUE(wb) << wb.error().message;
    const auto a = wb->source(0), b = wb->source(1), c = wb->source(2);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->id, c->id);
    EXPECT_NE(a->id, b->id);
    EXPECT_GT(b->bytes, a->bytes);
    EXPECT_FALSE(wb->source(3));
}

// A part is known by the entry its name resolves to: sheets naming one part in several letter
// cases share one source (and the rules read it once); sheets naming their own parts in another
// case than stored each read their own.
TEST(Workbook, SheetsNamingAPartInOtherCasesShareTheEntrysSource) {
    auto one = Workbook::from_bytes(testkit::spelled_one_part(20, false, 3), Format::Xlsx);
    ASSERT_TRUE(one) << one.error().message;
    ASSERT_EQ(one->sheet_names().size(), 20u);
    const auto first = one->source(0);
    const auto range = one->range(0);
    ASSERT_TRUE(first && range);
    // The id is the entry's stored name, however the sheet spells it.
    EXPECT_EQ(first->id, "xl/worksheets/sheet1.xml");
    EXPECT_GT(first->bytes, 0u);
    for (std::size_t i = 1; i < 20; ++i) {
        const auto source = one->source(i);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->id, first->id);
        EXPECT_EQ(source->bytes, first->bytes);
    }
    const auto last = one->range(19);
    ASSERT_TRUE(last);
    // The last of the twenty sheets must give the same cells as the first, not just the same id.
    EXPECT_TRUE(std::ranges::equal(last->cells(), range->cells()));
    EXPECT_EQ(range->last_row(), 6u);

    // The opposite case: three sheets with a part each, so the ids must differ. Entries count from
    // 1, hence i + 1.
    auto many = Workbook::from_bytes(testkit::spelled_many_parts(3, 5, false), Format::Xlsx);
    ASSERT_TRUE(many) << many.error().message;
    ASSERT_EQ(many->sheet_names().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto source = many->source(i);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->id, fmt::format("xl/worksheets/sheet{}.xml", i + 1));
        EXPECT_TRUE(many->range(i));
    }
}

// The extension is passed without its dot and compared by case, which is why upper-case names take
// the fallback in the dispatch test.
TEST(Workbook, ExtensionNamesAreExact) {
    EXPECT_EQ(format_for_extension("xlsm"), Format::Xlsx);
    EXPECT_EQ(format_for_extension("XLSX"), std::nullopt);
    EXPECT_EQ(format_for_extension(""), std::nullopt);
}

} // namespace
} // namespace ide_workbook
