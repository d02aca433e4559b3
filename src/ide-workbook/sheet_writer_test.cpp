// The testkit's workbook writers read back through the reader, including an xls whose
// compound file needs more than one FAT sector.

#include <gtest/gtest.h>

#include "ide-workbook/test_cells.hpp"
#include "ide-workbook/testkit/sheet_writer.hpp"
#include "ide-workbook/workbook.hpp"

namespace ide_workbook {
namespace {

TEST(TestkitSheetWriter, WorkbooksReadBack) {
    // The row without cells must still take up a place: the 5,000 rows added below start at index
    // 3, so "物品4999" is read back at row 5002.
    testkit::Rows rows = {{"名字", "*id"}, {}, {"x", "-7"}};
    for (int r = 0; r < 5000; ++r)
        rows.push_back({"物品" + std::to_string(r), std::to_string(r)});
    const struct {
        Format format;
        std::string bytes;
    } cases[] = {
        {Format::Xls, testkit::xls(rows)},
        {Format::Xlsx, testkit::xlsx({{"页", rows}, {"二", {{"a"}}}})},
    };
    // A FAT sector of 512 bytes holds 128 entries of 4 bytes and so maps 128 sectors of 512 bytes.
    // Only a larger file needs a second one.
    ASSERT_GT(cases[0].bytes.size(), 128u * 512u);
    for (const auto& c : cases) {
        auto wb = Workbook::from_bytes(c.bytes, c.format);
        ASSERT_TRUE(wb) << wb.error().message;
        auto range = wb->range(std::size_t{0});
        ASSERT_TRUE(range);
        EXPECT_EQ(range->last_row(), rows.size() - 1);
        EXPECT_EQ(*range->at(0, 0), Cell(std::string("名字")));
        EXPECT_EQ(*range->at(2, 1), Cell(-7.0)) << static_cast<int>(c.format);
        EXPECT_EQ(*range->at(5002, 0), Cell(std::string("物品4999")));
    }
}

// References turn into positions counted from zero: C1 is row 0, column 2, and XFD1048576, the
// last cell of an xlsx grid, is row 1048575, column 16383. The skipped B1 yields no stored cell,
// and the empty sheet T is still listed.
TEST(TestkitSheetWriter, CellsByReferenceReadBack) {
    auto wb = Workbook::from_bytes(
        testkit::xlsx_refs({{"S", {{"A1", "a"}, {"C1", "1"}, {"XFD1048576", "角"}}}, {"T", {}}}),
        Format::Xlsx);
    ASSERT_TRUE(wb) << wb.error().message;
    EXPECT_EQ(wb->sheet_names(), (std::vector<std::string>{"S", "T"}));
    auto range = wb->range(std::size_t{0});
    ASSERT_TRUE(range) << range.error().message;
    EXPECT_EQ(std::vector<StoredCell>(range->cells().begin(), range->cells().end()),
              (std::vector<StoredCell>{
                  {0, 0, std::string("a")}, {0, 2, 1.0}, {1048575, 16383, std::string("角")}}));
}

} // namespace
} // namespace ide_workbook
