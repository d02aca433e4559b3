/*
 * Tests the configuration-table rules at two levels: the conversion and header functions on
 * hand-built cells and rows, and whole rules on temporary project trees. A tree test writes its
 * workbooks and Lua files, builds a corpus from the tree, runs a rule by its id and compares the
 * hits as text, with the row or position after "@". Where the log matters, its recorder is created
 * before the corpus, so that it stands before anything is read. One test compares the rule with a
 * plain whole-range reading written here, and the tests of bounds build sheets whose size is set
 * by how often they name one shared string.
 */
#include "ide-kiv-rules/rules/cfg.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "ide-kiv-rules/check.hpp"
#include "ide-kiv-rules/rules/rule_testing.hpp"
#include "ide-kiv-rules/rules/workbook_testing.hpp"

namespace ide_kiv_rules::rules {
namespace {

namespace wb = ide_workbook;
using ide_kiv_rules_test::Rows;

// text_empty answers without building the text, so it could drift from cell_text; checking both
// against one table keeps them in agreement.
TEST(CfgCellText, EachVariant) {
    // Numbers lose a needless fraction and the sign of zero, and never turn to exponent form: 1e15
    // is written out, 0.000001 stays decimal. Trimming takes tabs, line ends, U+00A0 and U+3000
    // but leaves U+2003 in place, and blanks inside a text stay as they are.
    const struct {
        wb::Cell cell;
        std::string text;
    } cases[] = {
        {std::int64_t{-42}, "-42"},
        {7.0, "7"},
        {2.5, "2.5"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {0.000001, "0.000001"},
        {1e15, "1000000000000000"},
        {-0.0, "0"},
        {std::string(" 物品\u3000"), "物品"},
        {std::string("\u00A0\u00A0"), ""},
        {std::string("\t a  b\r\n"), "a  b"},
        {std::string("\u2003x"), "\u2003x"},
        {true, "True"},
        {false, "False"},
        {wb::DateTime{45321.5}, "45321.5"},
        {wb::DateTimeIso{" 2024-01-30 "}, "2024-01-30"},
        {wb::CellError::NA, "#N/A"},
        {wb::CellError::GettingData, "#DATA!"},
        {wb::Empty{}, ""},
    };
    // The cell of two U+00A0 is the telling one for text_empty: its stored string is not empty,
    // yet its text is.
    for (const auto& c : cases) {
        EXPECT_EQ(cfg::cell_text(c.cell), c.text) << c.text;
        EXPECT_EQ(cfg::text_empty(c.cell), c.text.empty()) << c.text;
    }
}

// The two cells span 1048576 rows by 16384 columns, about 17 billion positions, so a walk over
// positions instead of stored cells would not end in reasonable time.
TEST(CfgRowsText, SparseRangesStaySmall) {
    // One stray cell at the sheet's far corner: data rows hold only what is stored.
    const wb::Range range({{0, 0, std::string("a")}, {1048575, 16383, std::string("z")}});
    // The first row is an absolute 0-based index, so 4 starts at the sheet's row 5 and A1 stays
    // out. The row found comes back 1-based, index 1048575 as 1048576, while its column stays
    // 0-based at 16383.
    const auto data = cfg::data_rows(range, 4);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].row, 1048576u);
    EXPECT_EQ(data[0].cells, (std::vector<std::pair<std::uint32_t, std::string>>{{16383, "z"}}));
    // Header rows too: the empty second row costs nothing, whatever the sheet's width.
    const auto head = cfg::rows_text(range, 0, 1);
    // Unlike data_rows, rows_text keeps an entry for an empty row. The position in the result
    // tells which header row it is, so dropping one would shift those after it.
    ASSERT_EQ(head.size(), 2u);
    EXPECT_EQ(head[0], (cfg::RowTexts{{0, "a"}}));
    EXPECT_TRUE(head[1].empty());
}

// Turns a dense row into the sparse form, keeping the rule that an empty text is never stored:
// {"///Filter", "", "C"} becomes columns 0 and 2. Texts are taken as given, without trimming.
cfg::RowTexts row_texts(const std::vector<std::string>& row) {
    cfg::RowTexts out;
    for (std::size_t c = 0; c < row.size(); ++c)
        if (!row[c].empty()) out.emplace_back(c, row[c]);
    return out;
}

// Splits dense rows as the rule does a sheet: the first four are the header, the rest data.
// Problems come out as "row text" in the order header_check gives them, so the expected lists fix
// that order too.
std::vector<std::string> problems(const Rows& rows) {
    std::vector<cfg::RowTexts> head;
    // Fewer than four rows give a shorter header, down to none at all; header_check has to take a
    // missing row as an empty one.
    for (std::size_t r = 0; r < 4 && r < rows.size(); ++r)
        head.push_back(row_texts(rows[r]));
    std::vector<cfg::DataRow> data;
    for (std::size_t r = 4; r < rows.size(); ++r) {
        // Index 4 is row 5 in the spreadsheet. Rows without text are dropped after numbering, as
        // data_rows does, so the numbers of later rows do not shift.
        cfg::DataRow d{static_cast<std::uint32_t>(r + 1), row_texts(rows[r])};
        if (!d.cells.empty()) data.push_back(d);
    }
    std::vector<std::string> out;
    for (const cfg::Problem& p : cfg::header_check(head, data))
        out.push_back(std::to_string(p.row) + " " + p.text);
    return out;
}

TEST(CfgHeaderCheck, EachBrokenHeaderKind) {
    // Column C has a Filter, a field name and a remark; column B has no Filter, which counts as CS
    // and is no problem.
    const Rows good = {{"///key", "id"},
                       {"///Filter", "", "C"},
                       {"///id", "id", "名字"},
                       {"//说明", "编号", "名称"}};
    // Marks and names are compared with case: Key passes as a key name where key does not, and
    // ///filter is refused. Columns in the messages are 1-based. A long column name is cut to 20
    // characters in its message, which is why the blank that condemns it is not shown there. In
    // the data case row 6 is a comment row, so its q in column 4 is passed over and row 7 is
    // reported; row 9 fills column 4 again but adds only column 5.
    const struct {
        Rows rows;
        std::vector<std::string> problems;
    } cases[] = {
        {good, {}},
        {{},
         {"1 第1行 A 列应为 `///key`（B 列写主键列名），实际 ``", "1 第1行 B 列必须填主键字段名",
          "2 第2行 A 列应为 `///Filter...`（其后各列填 C/S/CS/N），实际 ``",
          "3 第3行 A 列 `` 与第1行 B 列主键名 `` 不一致（应为 `///`）",
          "4 第4行 A 列应以 `//` 开头（中文说明行），实际 ``"}},
        {{{"///key", "key"}, {"///Filter 说明"}, {"///key"}, {"//"}},
         {"1 主键名不能叫 key（与 ///key 标记撞名）"}},
        {{{"///key", "Key"}, {"///Filter"}, {"///Key"}, {"//"}}, {}},
        {{{"///key", "1id"}, {"///filter"}, {"///ID"}, {"//"}},
         {"1 主键名只能是字母数字下划线: 1id",
          "2 第2行 A 列应为 `///Filter...`（其后各列填 C/S/CS/N），实际 `///filter`",
          "3 第3行 A 列 `///ID` 与第1行 B 列主键名 `1id` 不一致（应为 `///1id`）"}},
        // A wrong A4 hides the column problems.
        {{{"///key", "id"}, {"///Filter", "cs"}, {"///id", "a b"}, {"说明"}},
         {"4 第4行 A 列应以 `//` 开头（中文说明行），实际 `说明`"}},
        {{{"///key", "id"},
          {"///Filter", "cs", "SC", "N", "", "", "S"},
          {"///id", "a", "b", "", "a", "//x y", "item id"},
          {"//"}},
         {"2 第2列 Filter 取值 `cs` 非法（只能 C/S/CS/N，区分大小写；空=CS）",
          "2 第3列 Filter 取值 `SC` 非法（只能 C/S/CS/N，区分大小写；空=CS）",
          "2 第4列 有 Filter `N` 但第3行没有字段名", "3 第5列 列名 `a` 重复（第 2 列与第 5 列）",
          "3 第6列 列名 `//x y` 以 // 开头（挡不住导出）；不导出请把 Filter 设为 N",
          "3 第7列 列名 `item id` 含 * 或空白"}},
        {{{"///key", "id"},
          {"///Filter"},
          {"///id", "一二三四五六七八九十一二三四五六七八九十 超出"},
          {"//"}},
         {"3 第2列 列名 `一二三四五六七八九十一二三四五六七八九十` 含 * 或空白"}},
        // Data without a header: remark columns and comment rows pass, one report a column.
        {{{"///key", "id"},
          {"///Filter"},
          {"///id", "id"},
          {"//", "", "备注"},
          {"x"},
          {"//注释", "", "", "q"},
          {"1", "2", "备", "q"},
          {""},
          {"3", "", "", "r", "s"}},
         {"7 第4列 没有字段名（第3行为空）也没有说明（第4行为空）却填了内容（多半忘写表头；备注列请"
          "在第4行写说明）",
          "9 第5列 没有字段名（第3行为空）也没有说明（第4行为空）却填了内容（多半忘写表头；备注列请"
          "在第4行写说明）"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(problems(c.rows), c.problems);
}

TEST(CfgHeader, WorkbooksOfTheProject) {
    const Rows good = {{"///key", "id"}, {"///Filter"}, {"///id", "id"}, {"//"}, {"1", "2"}};
    const Rows bad_a4 = {{"///key", "id"}, {"///Filter"}, {"///id", "id"}, {"x"}};
    // The second sheet of 道具 has no ///key in A1 and is passed over. The ~$ lock file, the
    // upper-case .XLSX and the .xls must give no hit: read as workbooks, the first and last would
    // fail to open and UP would report its empty header.
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", ide_kiv_rules_test::PROJECT_TOML},
        {"src/a/道具.xlsx", ide_kiv_rules_test::xlsx({{"道具", good}, {"说明页", {{"说明"}}}})},
        {"src/b/多页.xlsx", ide_kiv_rules_test::xlsx({{"首页", good}, {"第二", bad_a4}})},
        {"src/c/空.xlsx", ide_kiv_rules_test::xlsx({{"S", {}}})},
        {"src/d/坏.xlsx", "not a zip"},
        {"src/d/~$锁.xlsx", "lock"},
        {"src/e/UP.XLSX", ide_kiv_rules_test::xlsx({{"UP", {}}})},
        {"src/e/旧.xls", "legacy"},
    });
    const auto corpus = ide_kiv_rules_test::corpus_of(tree);
    const auto hits = ide_kiv_rules_test::run_project("cfg.header", *corpus);
    // One hit for the second sheet of 多页, five for the empty sheet of 空 (two in row 1, one each in
    // rows 2 to 4) and one for 坏, which does not open.
    ASSERT_EQ(hits.size(), 7u);
    EXPECT_EQ(hits[0],
              "src/b/多页.xlsx: [页 第二] 第4行 A 列应以 `//` 开头（中文说明行），实际 `x`@4");
    EXPECT_EQ(hits[1], "src/c/空.xlsx: 第1行 A 列应为 `///key`（B 列写主键列名），实际 ``@1");
    EXPECT_EQ(hits[5], "src/c/空.xlsx: 第4行 A 列应以 `//` 开头（中文说明行），实际 ``@4");
    // Only the start is compared, since the rest is the workbook reader's own message.
    EXPECT_TRUE(hits[6].starts_with("src/d/坏.xlsx: xlsx 无法打开: ")) << hits[6];
    // Sheet names count from ".xlsx" workbooks only; stems from every workbook.
    const auto& names = cfg::sheet_names(*corpus);
    // A sheet's name counts even when the header rule passes the sheet over. UP is both a sheet
    // name and a file stem, so its absence here and presence among the stems tells the two indexes
    // apart.
    EXPECT_TRUE(names.contains("说明页"));
    EXPECT_FALSE(names.contains("UP"));
    EXPECT_EQ(cfg::source_stems(*corpus).count("UP"), 1u);
    EXPECT_EQ(cfg::source_stems(*corpus).count("旧"), 1u);
}

// Stray cells far from the header cost what is stored, never the sheet's extent; a cell
// beyond the last one xlsx allows makes its sheet unreadable, left out like any such sheet.
TEST(CfgHeader, FarCellsCostOnlyWhatIsStored) {
    using Cells = std::vector<wb::testkit::RefCell>;
    const Cells header = {{"A1", "///key"}, {"B1", "id"}, {"A2", "///Filter"},
                          {"A3", "///id"},  {"B3", "id"}, {"A4", "//"}};
    // Works on a copy of the header, so each workbook gets the same valid header with its own
    // stray cells added after it.
    auto with = [&](const Cells& more) {
        Cells cells = header;
        cells.insert(cells.end(), more.begin(), more.end());
        return cells;
    };
    // Starts after the column number, which each expected finding puts in front.
    const std::string unnamed = "列 没有字段名（第3行为空）也没有说明（第4行为空）却填了内容（"
                                "多半忘写表头；备注列请在第4行写说明）";
    // XFD is column 16384, as 24*676 + 6*26 + 4, and 1048576 the last row xlsx allows. In 宽 a name
    // without a Filter at XFC is fine, while the Filter without a name at XFD is reported. In 越
    // the first sheet cannot be read, so 好 counts as the first and its finding carries no sheet
    // name.
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", ide_kiv_rules_test::PROJECT_TOML},
        {"src/宽.xlsx",
         ide_kiv_rules_test::xlsx_refs({{"表", with({{"XFC3", "名"}, {"XFD2", "C"}})}})},
        {"src/角.xlsx", ide_kiv_rules_test::xlsx_refs({{"表", with({{"XFD1048576", "远"}})}})},
        {"src/越.xlsx", ide_kiv_rules_test::xlsx_refs({{"坏", {{"A1", "///key"}, {"ZZZZZZ1", "x"}}},
                                                       {"好", with({{"C5", "1"}})}})},
    });
    const auto corpus = ide_kiv_rules_test::corpus_of(tree);
    EXPECT_EQ(ide_kiv_rules_test::run_project("cfg.header", *corpus),
              (std::vector<std::string>{
                  "src/宽.xlsx: 第16384列 有 Filter `C` 但第3行没有字段名@2",
                  "src/角.xlsx: 第16384" + unnamed + "@1048576",
                  "src/越.xlsx: 第3" + unnamed + "@5",
              }));
    // A sheet left out as unreadable still lends its name to the index.
    EXPECT_TRUE(cfg::sheet_names(*corpus).contains("坏"));

    // ods sets no limit: a Filter at the last column 32 bits can number.
    const wb::Range range({{0, 0, std::string("///key")},
                           {0, 1, std::string("id")},
                           {1, 0, std::string("///Filter")},
                           {1, 0xFFFFFFFF, std::string("C")},
                           {2, 0, std::string("///id")},
                           {2, 1, std::string("id")},
                           {3, 0, std::string("//")}});
    // The 0-based column is 4294967295, so its 1-based number no longer fits 32 bits: adding one
    // in that width would wrap and report column 0.
    const auto problems = cfg::header_check(cfg::rows_text(range, 0, 3), cfg::data_rows(range, 4));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].text, "第4294967296列 有 Filter `C` 但第3行没有字段名");
}

// The header rule's findings on one workbook as a reading of every sheet's whole range gives
// them: each readable sheet numbered, the first and those whose A1 says "///key" examined.
std::vector<std::string> whole_range_findings(const std::string& path, const std::string& rel) {
    std::vector<std::string> out;
    auto book = wb::Workbook::open(path);
    // A workbook that does not open gives this single finding, without a row after it.
    if (!book) return {rel + ": xlsx 无法打开: " + book.error().message};
    // Counts readable sheets, while s counts them all. In 坏首 sheet 0 fails, so 甲 at s = 1 gets
    // index 0 and is examined as the first, and 丁 at s = 4 gets index 1.
    std::size_t index = 0;
    for (std::size_t s = 0; s < book->sheet_names().size(); ++s) {
        const auto range = book->range(s);
        if (!range) continue;
        const std::size_t i = index++;
        const auto head = cfg::rows_text(*range, 0, 3);
        // The first readable sheet is examined whatever its A1 says, so a broken header there is
        // reported; a later sheet must declare itself a table.
        if (i != 0 && !cfg::text_at(*range, 0, 0).starts_with("///key")) continue;
        for (const cfg::Problem& p : cfg::header_check(head, cfg::data_rows(*range, 4)))
            out.push_back(rel + ": " + (i == 0 ? "" : "[页 " + book->sheet_names()[s] + "] ") +
                          p.text + "@" + std::to_string(p.row));
    }
    return out;
}

// Sheets after the first are read as far as their A1, a part that several sheets name is read
// once, cells out of order go through the range: the findings are those of whole ranges.
TEST(CfgHeader, StreamedSheetsFindWhatWholeRangesFind) {
    using Cells = std::vector<wb::testkit::RefCell>;
    using wb::testkit::sheet_data;
    // Every seventh row has one of five texts in column A. Four are comment rows and carry a text
    // in column D, which must not be reported; the fifth, with a blank between its slashes, is an
    // ordinary row, so D stays empty there. Column C holds blank texts except at r = 200, so the
    // whole sheet has one finding: column 3 at row 205.
    const Rows good_rows = [] {
        Rows rows = {{"///key", "id"}, {"///Filter", "C"}, {"///id", "id"}, {"//", "编号"}};
        // Comment rows as written, after spaces the text's cleaning trims; blank texts.
        const char* const comments[] = {"//注", " //注", "\u3000//注", "\u00A0//", "/ /不是"};
        const char* const blanks[] = {"", " ", "\u3000", "\u00A0\t"};
        for (int r = 0; r < 300; ++r)
            rows.push_back({r % 7 ? "" : comments[r / 7 % 5], std::to_string(r),
                            r == 200 ? "漏" : blanks[r % 4], r % 7 || r / 7 % 5 == 4 ? "" : "注"});
        return rows;
    }();
    // Without ///key in A1 this must give nothing when it stands as a later sheet, however many
    // rows follow.
    const Rows long_rows = [] {
        Rows rows;
        for (int r = 0; r < 3000; ++r)
            rows.push_back({"说明", std::to_string(r), "文字"});
        return rows;
    }();
    const std::string good = sheet_data(good_rows);
    // Row 5 also fills column C, which has no name; the wrong A4 hides that, so the sheet gives
    // one finding and not two.
    const std::string bad_a4 =
        sheet_data(Rows{{"///key", "id"}, {"///Filter"}, {"///id", "id"}, {"x"}, {"1", "2", "3"}});
    const std::string long_unkeyed = sheet_data(long_rows);
    const Cells header = {{"A1", "///key"}, {"B1", "id"}, {"A2", "///Filter"},
                          {"A3", "///id"},  {"B3", "id"}, {"A4", "//"}};
    // The second argument's cells come first and are written in the order given, which is how the
    // sheets below get their rows out of order.
    auto cells = [&](Cells more, const Cells& head) {
        more.insert(more.begin(), head.begin(), head.end());
        return sheet_data(more);
    };
    // The finding at C5 is met before the cell that makes the sheet unreadable, and has to be
    // dropped with the sheet.
    const std::string broken_keyed = cells({{"C5", "1"}, {"ZZZZZZ50", "x"}}, header);
    const std::string broken_unkeyed = sheet_data(Cells{{"A1", "说明"}, {"ZZZZZZ50", "x"}});
    // Rows 6 and 7 come before the header, so nothing about them can be decided until the later
    // rows are read.
    const std::string data_first = cells({}, {{"C6", "q"}, {"D7", "r"}}) + cells({}, header);
    // A2 is written a second time after row 6, so the rows go back in the middle of the data;
    // columns C and E must still be found, each once.
    const std::string going_back = cells({{"C6", "q"}, {"A2", "///Filter"}, {"E8", "s"}}, header);
    // C5 is written twice and the later, empty one stands, which leaves D6 as the only finding.
    const std::string later_wins = cells({{"C5", "1"}, {"C5", ""}, {"D6", "z"}}, header);
    // Each sheet names its part by index, so in 共享 the sheets 首页 and 五 share part 0, and 二 and 四
    // share part 1. A part read once must still yield findings under each sheet's own name, and
    // count as the first sheet for one and a later sheet for another.
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", ide_kiv_rules_test::PROJECT_TOML},
        {"src/共享.xlsx", wb::testkit::xlsx_parts(
                              {{"首页", 0}, {"二", 1}, {"三", 2}, {"四", 1}, {"五", 0}, {"六", 3}},
                              {good, bad_a4, long_unkeyed, later_wins})},
        {"src/坏首.xlsx",
         wb::testkit::xlsx_parts({{"坏", 0}, {"甲", 1}, {"乙", 2}, {"丙", 0}, {"丁", 3}},
                                 {broken_keyed, bad_a4, broken_unkeyed, good})},
        {"src/乱序.xlsx", wb::testkit::xlsx_parts({{"乱", 0}, {"回", 1}, {"长", 2}},
                                                  {data_first, going_back, good})},
        {"src/空首.xlsx", wb::testkit::xlsx_parts({{"空", 0}, {"表", 1}}, {"", bad_a4})},
    });
    const auto corpus = ide_kiv_rules_test::corpus_of(tree);
    std::vector<std::string> expected;
    for (const char* rel : {"src/乱序.xlsx", "src/共享.xlsx", "src/坏首.xlsx", "src/空首.xlsx"})
        for (std::string& f : whole_range_findings(tree.path(rel), rel))
            expected.push_back(std::move(f));
    // The reference lists findings by workbook and sheet; sorting both sides compares what is
    // found, not its order.
    std::sort(expected.begin(), expected.end());
    auto found = ide_kiv_rules_test::run_project("cfg.header", *corpus);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    // Each kind of sheet is there.
    const auto count = [&](std::string_view text) {
        return std::count_if(found.begin(), found.end(),
                             [&](const std::string& f) { return f.find(text) != f.npos; });
    };
    // These counts make sure that each special sheet really gave its findings. 五 has its own
    // although its part was already read for 首页, and 甲 in 坏首 shows no sheet name because the sheet
    // before it is unreadable.
    EXPECT_EQ(count("src/共享.xlsx: [页 二]"), 1);
    EXPECT_EQ(count("src/共享.xlsx: [页 五] 第3列"), 1);
    EXPECT_EQ(count("src/坏首.xlsx: 第4行"), 1);
    EXPECT_EQ(count("src/乱序.xlsx: 第3列"), 1);
    EXPECT_EQ(count("src/乱序.xlsx: [页 回]"), 2);
    EXPECT_EQ(count("src/共享.xlsx: [页 六]"), 1);
}

// A sheet whose header rows hold more text than a sheet may hold is dropped as an unreadable
// sheet is, in order or not: the next readable sheet is the first.
TEST(CfgHeader, HeaderTextPastItsBoundDropsTheSheet) {
    using Cells = std::vector<wb::testkit::RefCell>;
    // One byte more than 16 MiB, in a single cell of row 2.
    const std::string huge((std::size_t{16} << 20) + 1, 'x');
    const std::string big = wb::testkit::sheet_data(Cells{{"A1", "///key"}, {"B2", huge}});
    // C10 before A1 puts the rows out of order. The text is split into two cells of 8388608 bytes,
    // neither near the bound by itself, so what counts is the header's total.
    const std::string big_unordered =
        wb::testkit::sheet_data(Cells{{"C10", "1"},
                                      {"A1", "///key"},
                                      {"B2", huge.substr(0, huge.size() / 2)},
                                      {"C2", huge.substr(0, huge.size() / 2)}});
    const std::string bad_a4 =
        wb::testkit::sheet_data(Rows{{"///key", "id"}, {"///Filter"}, {"///id", "id"}, {"x"}});
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", ide_kiv_rules_test::PROJECT_TOML},
        {"src/大.xlsx", wb::testkit::xlsx_parts({{"大", 0}, {"表", 1}}, {big, bad_a4})},
        {"src/乱.xlsx", wb::testkit::xlsx_parts({{"乱", 0}, {"表", 1}}, {big_unordered, bad_a4})},
    });
    const auto corpus = ide_kiv_rules_test::corpus_of(tree);
    // Neither finding names its sheet: with the first sheet dropped, 表 takes its place as the
    // first.
    EXPECT_EQ(ide_kiv_rules_test::run_project("cfg.header", *corpus),
              (std::vector<std::string>{
                  "src/乱.xlsx: 第4行 A 列应以 `//` 开头（中文说明行），实际 `x`@4",
                  "src/大.xlsx: 第4行 A 列应以 `//` 开头（中文说明行），实际 `x`@4",
              }));
}

// A workbook left out unread, for its size or for being no regular file (a FIFO, a folder), is
// said in the words every file left out is said with, in its hit and once in the log; the
// others stand.
TEST(CfgHeader, WorkbookLeftOutUnreadIsSaidInOurWords) {
    const Rows bad_a4 = {{"///key", "id"}, {"///Filter"}, {"///id", "id"}, {"x"}};
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", ide_kiv_rules_test::PROJECT_TOML},
        {"src/大.xlsx", ""},
        {"src/好.xlsx", ide_kiv_rules_test::xlsx({{"表", bad_a4}})},
    });
    // Sets the length to one byte over 1 GiB without writing that much data. The size in the
    // message is rounded up, 1024.1, so that it never reads as equal to the bound it passed.
    ASSERT_EQ(::truncate(tree.path("src/大.xlsx").c_str(), (std::int64_t{1} << 30) + 1), 0);
    // Opening a FIFO for reading blocks until a writer comes, and none does here: the kind of file
    // has to be told before a plain open, or the run would hang.
    ASSERT_EQ(::mkfifo(tree.path("src/管.xlsx").c_str(), 0600), 0);
    std::filesystem::create_directories(tree.path("src/夹.xlsx/里"));
    const ide_kiv_rules_test::SaidLeftOut said(tree);
    const auto corpus = ide_kiv_rules_test::corpus_of(tree);
    EXPECT_EQ(ide_kiv_rules_test::run_project("cfg.header", *corpus),
              (std::vector<std::string>{
                  "src/大.xlsx: xlsx 无法打开: 太大（1024.1 MB，超过 1024 MB）",
                  "src/夹.xlsx: xlsx 无法打开: 不是普通文件",
                  "src/好.xlsx: 第4行 A 列应以 `//` 开头（中文说明行），实际 `x`@4",
                  "src/管.xlsx: xlsx 无法打开: 不是普通文件",
              }));
    // Sorted, as the order in which the workbooks are reported to the log is not part of this
    // check.
    auto lines = said.lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "kiv-ls: src/大.xlsx 太大（1024.1 MB，超过 1024 MB），未读取",
                         "kiv-ls: src/夹.xlsx 不是普通文件，未读取",
                         "kiv-ls: src/管.xlsx 不是普通文件，未读取",
                     }));
}

// A text of `bytes` letters that deflate about 1.6:1, as a real table's do.
std::string letters(std::size_t bytes) {
    // A linear congruential generator with a fixed seed, so each run gets the same text. Unsigned
    // arithmetic wraps by definition, and the letter comes from the upper bits because the low
    // bits of such a generator repeat in short cycles.
    std::string out(bytes, 'a');
    std::uint32_t x = 12345;
    for (char& c : out) {
        x = x * 1103515245 + 12345;
        c = static_cast<char>('a' + (x >> 16) % 26);
    }
    return out;
}

// <sheetData> rows: a configuration-table header keyed by "id" in column B, its row 4 naming
// shared string 0 in columns C on `head_refs` times (a remark, held as header text), then
// rows from 5 naming it in column B `data_refs` times, and one value in the unnamed column Z
// at row 5 (a finding); with `row4_last`, a remark in row 4 last, out of row order.
std::string keyed_part(int head_refs, int data_refs, bool row4_last = false) {
    std::string xml = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>///key</t></is></c>"
                      "<c r=\"B1\" t=\"inlineStr\"><is><t>id</t></is></c></row>"
                      "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>///Filter</t></is></c></row>"
                      "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>///id</t></is></c>"
                      "<c r=\"B3\" t=\"inlineStr\"><is><t>id</t></is></c></row>"
                      "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t>//</t></is></c>";
    // The column is a single letter counted from C, so head_refs may be at most 22 (C to X): Y is
    // taken by the late remark, and a remark in Z would silence the finding at Z5.
    for (int i = 0; i < head_refs; ++i)
        xml += fmt::format("<c r=\"{}4\" t=\"s\"><v>0</v></c>", static_cast<char>('C' + i));
    xml += "</row>";
    // At least row 5 is written even with no references, so that Z5 has a row and a sheet that was
    // read always shows its finding.
    for (int r = 5; r < 5 + std::max(data_refs, 1); ++r) {
        xml += fmt::format("<row r=\"{}\">", r);
        // Column B has a field name, so these cells add text to the sheet without adding findings.
        if (r - 5 < data_refs) xml += fmt::format("<c r=\"B{}\" t=\"s\"><v>0</v></c>", r);
        if (r == 5) xml += "<c r=\"Z5\"><v>1</v></c>";
        xml += "</row>";
    }
    // Row 4 returns after the data, so the sheet can no longer be judged in one pass from top to
    // bottom.
    if (row4_last) xml += "<row r=\"4\"><c r=\"Y4\"><v>1</v></c></row>";
    return xml;
}

// Each bound a sheet's reading may pass leaves that sheet out (or, the workbook's, the sheets
// from it on) and says so once in the log for each sheet left out, naming it; the findings of
// the sheets read stand, and the first readable sheet is still the first.
TEST(CfgHeader, SheetsLeftOutForABoundAreSaidOnce) {
    using Cells = std::vector<wb::testkit::RefCell>;
    // The one shared string is 1 MiB, so the number of references to it is the sheet's text in
    // MiB.
    const std::string mib = letters(std::size_t{1} << 20);
    const std::string bad_a4 =
        wb::testkit::sheet_data(Rows{{"///key", "id"}, {"///Filter"}, {"///id", "id"}, {"x"}});
    const std::string huge_head = wb::testkit::sheet_data(
        Cells{{"A1", "///key"}, {"B2", letters((std::size_t{16} << 20) + 1)}});
    const std::string unnamed = "第26列 没有字段名（第3行为空）也没有说明（第4行为空）却填了内容（"
                                "多半忘写表头；备注列请在第4行写说明）@5";
    // 129 references pass a sheet's 128 MB, and 后 is still read after it. Two sheets of 100 make
    // 200, so 甲 stands while 乙 and even the tiny 丙 after it are left out. In the last case 118 and
    // 6 make just 124 MiB of named text; it is still past the bound, because what is held of an
    // out-of-order sheet counts as well.
    const struct {
        const char* what;
        std::vector<wb::testkit::PartSheet> sheets;
        std::vector<std::string> parts;
        std::vector<std::string> findings;
        // The sheets said, each line's figures from "（" on left to the check.
        std::vector<std::string> said;
        std::string bound;
    } cases[] = {
        {"sheet text",
         {{"首", 0}, {"大", 1}, {"后", 2}},
         {bad_a4, keyed_part(0, 129), keyed_part(0, 0)},
         {"第4行 A 列应以 `//` 开头（中文说明行），实际 `x`@4", "[页 后] " + unnamed},
         {"大"},
         "超过 128 MB"},
        {"header text",
         {{"大", 0}, {"首", 1}, {"后", 2}},
         {huge_head, bad_a4, keyed_part(0, 0)},
         {"第4行 A 列应以 `//` 开头（中文说明行），实际 `x`@4", "[页 后] " + unnamed},
         {"大"},
         "16.1 MB，超过 16 MB"},
        {"workbook text",
         {{"首", 0}, {"甲", 1}, {"乙", 2}, {"丙", 3}},
         {bad_a4, keyed_part(0, 100), keyed_part(0, 100), keyed_part(0, 0)},
         {"第4行 A 列应以 `//` 开头（中文说明行），实际 `x`@4", "[页 甲] " + unnamed},
         {"乙", "丙"},
         "超过 128 MB"},
        {"out-of-order hold",
         {{"首", 0}, {"甲", 1}, {"乙", 2}, {"丙", 3}},
         {bad_a4, keyed_part(0, 118), keyed_part(6, 0, true), keyed_part(0, 0)},
         {"第4行 A 列应以 `//` 开头（中文说明行），实际 `x`@4", "[页 甲] " + unnamed},
         {"乙", "丙"},
         "超过 128 MB"},
    };
    for (const auto& c : cases) {
        kiv_test::FixtureTree tree({
            {".kiv/project.toml", ide_kiv_rules_test::PROJECT_TOML},
            {"src/表.xlsx", wb::testkit::xlsx_parts(c.sheets, c.parts, std::vector{mib})},
        });
        const ide_kiv_rules_test::SaidLeftOut said(tree);
        const auto corpus = ide_kiv_rules_test::corpus_of(tree);
        std::vector<std::string> expected;
        for (const std::string& f : c.findings)
            expected.push_back("src/表.xlsx: " + f);
        // The findings are compared in order, unsorted: sheets left out must not disturb the order
        // of the others.
        EXPECT_EQ(ide_kiv_rules_test::run_project("cfg.header", *corpus), expected) << c.what;
        const auto lines = said.lines();
        // Stops the test on a wrong count, as the loop indexes both lists by the same i.
        ASSERT_EQ(lines.size(), c.said.size()) << c.what;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // The start and the end of the line are checked and the measured size between them is
            // mostly left open; the header case gives its size as well, 16.1 MB.
            const std::string head =
                fmt::format("kiv-ls: src/表.xlsx 的工作表 {} 太大（", c.said[i]);
            EXPECT_TRUE(lines[i].starts_with(head)) << c.what << ": " << lines[i];
            EXPECT_TRUE(lines[i].ends_with(c.bound + "），未检查")) << c.what << ": " << lines[i];
        }
    }
}

// Shared strings past what their stored bytes allow them to hold leave every sheet out, each
// said once naming the strings with their part's size and the bound they passed.
TEST(CfgHeader, SheetsLeftOutForTheSharedStringsSayTheStrings) {
    // 150 entries of 1 MiB, some 13 KB stored each: the strings part inflates to 150 MiB.
    std::vector<std::string> table;
    for (int i = 0; i < 150; ++i) {
        std::string entry(std::size_t{1} << 20, 'x');
        // A letter every 200 bytes breaks up the run of x, and the shift by i makes neighbouring
        // entries differ: entry 0 has a, b, c and on, entry 1 starts at b. The text still deflates
        // to very little.
        for (std::size_t at = 0; at < entry.size(); at += 200)
            entry[at] = static_cast<char>('a' + (at / 200 + i) % 26);
        table.push_back(std::move(entry));
    }
    // The parts name no shared string at all, yet their sheets are left out, for the table belongs
    // to the workbook. Each part has a value at Z5, so a sheet that was read after all would show
    // up as a hit.
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", ide_kiv_rules_test::PROJECT_TOML},
        {"src/表.xlsx", wb::testkit::xlsx_parts({{"甲", 0}, {"乙", 1}, {"丙", 0}},
                                                {keyed_part(0, 0), keyed_part(0, 0)}, table)},
    });
    const ide_kiv_rules_test::SaidLeftOut said(tree);
    const auto corpus = ide_kiv_rules_test::corpus_of(tree);
    EXPECT_EQ(ide_kiv_rules_test::run_project("cfg.header", *corpus), std::vector<std::string>{});
    std::vector<std::string> expected;
    // 丙 uses the same part as 甲 and is still said under its own name, in the order of the sheets.
    for (const char* sheet : {"甲", "乙", "丙"})
        expected.push_back(fmt::format(
            "kiv-ls: src/表.xlsx 的工作表 {} 未检查：共享字符串太大（150.1 MB，超过 128 MB）",
            sheet));
    EXPECT_EQ(said.lines(), expected);
}

// The whole check, all rules: a workbook whose one sheet holds A1 and ZZZZZZ1 is read as far
// as the sheet's refusal, one holding A1 and XFD1048576 is checked.
TEST(CfgCheckRun, FarCellWorkbooksInTheConfigFolder) {
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", "[roles]\nconfig_src = \"配置表\"\n"},
        {"配置表/远.xlsx",
         ide_kiv_rules_test::xlsx_refs({{"Sheet1", {{"A1", "///key"}, {"ZZZZZZ1", "x"}}}})},
        {"配置表/角.xlsx",
         ide_kiv_rules_test::xlsx_refs({{"Sheet1", {{"A1", "///key"}, {"XFD1048576", "x"}}}})},
    });
    auto project = ide_kiv_project::KivProject::open(tree.root());
    ASSERT_TRUE(project);
    const auto report = check(*project, CheckOptions{});
    ASSERT_TRUE(report) << report.error().message;
    std::vector<std::string> shown;
    // The run covers all rules, so findings outside the configuration folder are set aside; one
    // without a line would show as @0.
    for (const Finding& f : report->findings)
        if (f.file.starts_with("配置表/"))
            shown.push_back(f.file + " " + f.rule + "@" + std::to_string(f.line.value_or(0)));
    // The sheet has A1 right but lacks B1, A2, A3 and A4, hence one finding for each of rows 1 to
    // 4. The far cell adds none, as the wrong A4 hides it. 远 has no readable sheet left and gives
    // nothing.
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "配置表/角.xlsx cfg.header@1",
                         "配置表/角.xlsx cfg.header@2",
                         "配置表/角.xlsx cfg.header@3",
                         "配置表/角.xlsx cfg.header@4",
                     }));
}

TEST(CfgProductRules, ProductFilesAndKeys) {
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", ide_kiv_rules_test::PROJECT_TOML},
        {"src/道具.xlsx", ide_kiv_rules_test::xlsx({{"道具", {}}, {"怪物", {}}})},
        {"srv/dev/配置/道具.lua", "---kiv工作台\nreturn {}\n"},
        {"srv/dev/配置/怪物.lua", "return {}\n"},
        {"srv/dev/配置/手写.lua", "return {}\n"},
        {"srv/dev/配置/作者.lua", "-- Created by 沐远舟\nreturn {}\n"},
        {"srv/dev/配置/晚签.lua", "\n\n\n---kiv工作台\n"},
        {"srv/dev/业务/a.lua",
         "x = config[\"道具\"] .. config['缺'] .. config['缺']\n"
         "-- config[\"注释\"]\ns = 'config[\"串\"]'\nmy.config[\"点\"] = 1\n"
         "CFG_NAME = \"道具\"\nCFGKEY = '另'\nMY_CFG = \"不算\"\nif CFG == \"比较\" then end\n"
         "y = config[\"\"] z = config[\"Dao\"]\n"},
        {"cli/kiv/dev/b.lua", "x = config[\"道具\"]\n"},
    });
    const auto corpus = ide_kiv_rules_test::corpus_of(tree);
    auto run = [&](const char* rule, const char* rel) {
        return ide_kiv_rules_test::run_rule(rule, *corpus, *corpus->get(rel));
    };
    const std::string sign = "文件头没有转表工具签名 `---kiv工作台`（像是手写/手改的产物）";
    EXPECT_EQ(run("cfg.product-no-source", "srv/dev/配置/道具.lua"), std::vector<std::string>{});
    // The two complaints are joined into one hit per file: 怪物 lacks just the signature, 手写 lacks a
    // source as well.
    EXPECT_EQ(run("cfg.product-no-source", "srv/dev/配置/怪物.lua"), std::vector{sign});
    EXPECT_EQ(run("cfg.product-no-source", "srv/dev/配置/手写.lua"),
              std::vector<std::string>{
                  sign + "；在 src/ 下找不到同名源表 手写.xlsx/.xls（sheet 名里也没有）"});
    // A "Created by" comment at the head exempts the file although it has neither signature nor
    // source.
    EXPECT_EQ(run("cfg.product-no-source", "srv/dev/配置/作者.lua"), std::vector<std::string>{});
    EXPECT_EQ(run("cfg.product-no-source", "srv/dev/配置/晚签.lua").size(), 1u);

    const auto keys = run("cfg.key-unknown", "srv/dev/业务/a.lua");
    std::vector<std::string> at;
    for (const std::string& h : keys) {
        // Cuts a hit down to its first backquoted text, the key, and the position from the last
        // "@" on, so the list below does not depend on the wording.
        const std::size_t open = h.find('`');
        at.push_back(h.substr(open, h.find('`', open + 1) - open + 1) + h.substr(h.rfind('@')));
    }
    // The config index pattern first, then the assignments.
    EXPECT_EQ(at, (std::vector<std::string>{"`缺`@1:29-1:30", "`串`@3:14-3:15", "``@9:13-9:13",
                                            "`Dao`@9:28-9:31", "`另`@6:11-6:12"}));
    // Columns count characters, not bytes: 道具 earlier in the line takes two, which puts 缺 at 29,
    // and the end is one past it. The key occurs twice on that line and is reported once.
    EXPECT_EQ(keys[0],
              "配置键 `缺` 在服务端转表产物目录里没有同名文件（键必须等于产物文件基名）@1:29-1:30");
    // The client has no product directory: nothing to compare with.
    EXPECT_EQ(run("cfg.key-unknown", "cli/kiv/dev/b.lua"), std::vector<std::string>{});
}

TEST(CfgZtList, EntriesAndEscapes) {
    EXPECT_EQ(cfg::lua_unescape(R"(it\'s)"), "it's");
    EXPECT_EQ(cfg::lua_unescape(R"(\65\66)"), "AB");
    EXPECT_EQ(cfg::lua_unescape(R"(a\n\t)"), "a\n\t");
    // Decimal escapes give raw bytes. These two are 道 in GBK, so the bytes are converted to UTF-8
    // after unescaping.
    EXPECT_EQ(cfg::lua_unescape("\\181\\192"), "道");
    // A bare string serves as both name and file, and a table without file takes its name for it.
    // An entry without a name is dropped, and a table nested one level deeper is still found.
    EXPECT_EQ(cfg::zt_entries("return { '道具', { name = \"怪物\", file = \"monster\" },"
                              " {file='x'}, { name = 'o', optional = true }, {{ name = 'n' }} }"),
              (std::vector<cfg::ZtEntry>{{"道具", "道具", false},
                                         {"怪物", "monster", false},
                                         {"o", "o", true},
                                         {"n", "n", false}}));
    // Only the table the chunk returns is the list; one assigned to a local gives no entries.
    EXPECT_EQ(cfg::zt_entries("local t = { 'a' }"), std::vector<cfg::ZtEntry>{});
}

TEST(CfgZtUnmanaged, BothDirections) {
    // The workbooks hold just "x", so the rule has to work from file names without opening them.
    // 模板_甲 and UP.XLSX are unlisted and yet not reported. 缺 is optional, which excuses both its
    // missing workbook and its missing schema file, and the commented-out entry does not register
    // 散.
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", ide_kiv_rules_test::PROJECT_TOML},
        {"src/怪物.xlsx", "x"},
        {"src/散.xlsx", "x"},
        {"src/模板_甲.xlsx", "x"},
        {"src/UP.XLSX", "x"},
        {"src/老.xls", "x"},
        {"tool/lua/Envir/Extension/ZT/tables/monster.lua", "ZT.define{}"},
        {"tool/lua/Envir/Extension/ZT/tables/_list.lua",
         "return {\n  '道具',\n  { name = '怪物', file = 'monster' },\n  { name = '老', file = "
         "'old' },\n"
         "  { name = '缺', file = 'gone', optional = true },\n  -- { name = '散' },\n}\n"},
    });
    const auto corpus = ide_kiv_rules_test::corpus_of(tree);
    const std::string list = "tool/lua/Envir/Extension/ZT/tables/_list.lua: ";
    // 道具 has no file field, so its name stands in and fails as not ASCII; that hit comes in place
    // of one for the missing schema file. 老 has its workbook as .xls and lacks only the schema.
    EXPECT_EQ(
        ide_kiv_rules_test::run_project("cfg.zt-unmanaged", *corpus),
        (std::vector<std::string>{
            "src/散.xlsx: 源表 `散` 没登记进 ZT 的 tables/_list.lua：转表时 ZT "
            "不管它，静默走旧逻辑（只导首页、不校验，还可能覆盖本机占位产物）",
            list + "_list.lua 登记的表 `道具` 在 src/ 下找不到同名源表 xlsx/xls（拒转或改名漏改）",
            list + "`道具` 的 file `道具` 不是 ASCII（ZT 加载 schema 要求 ASCII "
                   "文件名，否则该表整表拒转）",
            list + "`老` 的 schema 文件 tables/old.lua 不存在（整表拒转）",
        }));
}

} // namespace
} // namespace ide_kiv_rules::rules
