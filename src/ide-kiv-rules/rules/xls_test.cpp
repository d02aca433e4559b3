/*
 * Tests the official spreadsheet rules, and the feature package rules beside them, against small
 * file trees built in each case. The streamed read of a first sheet is held to an answer worked
 * out here from the whole range, with both turned into text before comparing. Rule tests build a
 * corpus from a tree and run one rule by its id, so the expected strings pin path, wording and
 * order, and the row after @ where there is one. The last test goes through the full check, once
 * in parallel and once on one thread.
 */
#include "ide-kiv-rules/rules/xls.hpp"

#include <gtest/gtest.h>

#include "ide-kiv-rules/check.hpp"
#include "ide-kiv-rules/rules/cfg.hpp"
#include "ide-kiv-rules/rules/conv.hpp"
#include "ide-kiv-rules/rules/rule_testing.hpp"
#include "ide-kiv-rules/rules/workbook_testing.hpp"

namespace ide_kiv_rules::rules {
namespace {

using ide_kiv_rules_test::Rows;

TEST(XlsMirrorKeys, NumberGrammarAndOrder) {
    // The whole key has to match the grammar. C's strtod would accept a leading space, hexadecimal
    // and nan(1), so these rows hold key_number to something stricter than that.
    const struct {
        const char* key;
        bool number;
    } grammar[] = {{"10", true},        {"+1", true},  {"-2.5", true},    {".5", true},
                   {"1.", true},        {"1e3", true}, {"1E+3", true},    {"inf", true},
                   {"-Infinity", true}, {"NaN", true}, {"nan(1)", false}, {" 1", false},
                   {"1e", false},       {".", false},  {"+", false},      {"0x10", false},
                   {"abc", false}};
    for (const auto& c : grammar)
        EXPECT_EQ(xls::key_number(c.key).has_value(), c.number) << c.key;

    // Numbers compare by value, so 9 comes before 10 and 100, which a byte order would put the
    // other way round. 1.0 and 1 are equal in value and must stay in their input order.
    const struct {
        std::vector<std::string> keys, sorted;
    } orders[] = {
        {{"10", "9", "b", "a", "100"}, {"9", "10", "100", "a", "b"}},
        // nan sits after every other number and before the texts.
        {{"x", "nan", "2", "-inf", "1.0", "1"}, {"-inf", "1.0", "1", "2", "nan", "x"}},
    };
    // Each case is copied because sort_mirror_keys works in place and the table is const.
    for (auto c : orders) {
        xls::sort_mirror_keys(c.keys);
        EXPECT_EQ(c.keys, c.sorted);
    }
}

TEST(XlsMirrorKeys, MirrorTextAndSheetKeys) {
    // Expected are the keys one tab deep. The nested [1] two tabs deep is a field of 1001, and [ 5
    // ] with inner spaces and [7] behind two spaces are not taken in this tab-indented text.
    // Mirrors further down that are indented by two spaces throughout do have their keys read.
    const auto keys = xls::lua_mirror_keys(
        "return {\n\t[1001] = {\n\t\t[1] = 5,\n\t},\n\t[\"a\\\"b\"] = 1,\n\t[ 5 ] = 2,\n"
        "  [7] = 3,\n\t[-2.5] = {},\n}\n");
    // A text key keeps its escapes as written in the Lua source: the backslash before the quote is
    // part of the expected key.
    EXPECT_EQ(keys, (std::unordered_set<std::string>{"1001", "a\\\"b", "-2.5"}));
    // A table without bracketed keys gives none rather than an empty set, which would make every
    // key of the spreadsheet look missing.
    EXPECT_EQ(xls::lua_mirror_keys("return { a = 1 }"), std::nullopt);
}

// What the official rules take of a sheet, read off its whole range: the reference the
// streamed read must agree with.
xls::OfficialSheet reference(const ide_workbook::Range& range, bool npc) {
    // The key column is A unless the header says otherwise, and the list stays unset unless it is
    // both asked for and has a header. An empty range therefore returns no keys, no blanks and no
    // list.
    xls::OfficialSheet out;
    if (range.empty()) return out;
    std::uint32_t key_col = 0;
    std::optional<std::uint32_t> npc_col;
    if (range.first_row() == 0)
        for (std::uint32_t c = range.last_col() + 1; c-- > 0;) {
            // The columns are walked from right to left so that the leftmost match is the one left
            // standing: with *id in B and *x in C, key_col is first 2 and then 1. Counting down
            // from last_col() + 1 lets the unsigned index reach 0 and stop without wrapping.
            const std::string t = cfg::text_at(range, 0, c);
            if (t.find('*') != std::string::npos) key_col = c;
            if (t == "keyName") npc_col = c;
        }
    // Has to come before the early return below: a sheet with a keyName header and no data rows
    // has an empty list, which differs from having no list.
    if (npc && npc_col) out.npc.emplace();
    // Rows count from 0 and the first three belong to the header, so data starts at index 3, row 4
    // in the spreadsheet. Past this point last_row() is at least 3, which the subtractions below
    // rely on.
    if (range.last_row() < 3) return out;
    std::set<std::uint32_t> data;
    std::uint64_t stored_rows = 0;
    std::optional<std::uint32_t> previous;
    for (const ide_workbook::StoredCell& c : range.cells()) {
        if (c.row < 3) continue;
        const std::string t = cfg::cell_text(c.value);
        // Commented-out and empty keys are not keys, yet a commented row still counts as data in
        // the next line, so it is no blank row.
        if (c.col == key_col && !t.empty() && !t.starts_with("//")) out.keys.insert(t);
        if (!t.empty()) data.insert(c.row);
        // Each stored row is handled once, at its first cell from row 3 on. This needs the cells
        // of a row to follow one another in range.cells().
        if (!out.npc || c.row == previous) continue;
        previous = c.row;
        // Counted before the comment test, because a commented-out row is stored and must not pass
        // for an empty one.
        ++stored_rows;
        // The id is read from column A even when a starred header puts the key column elsewhere.
        const std::string id = cfg::text_at(range, c.row, 0);
        if (!id.starts_with("//"))
            out.npc->rows.push_back({id, cfg::text_at(range, c.row, *npc_col), c.row + 1});
    }
    // Rows 3 to last_row() number last_row() - 2. The npc list sheet ends at index 9, so 7 rows
    // are possible; row 6 of the spreadsheet stores nothing, which leaves 6 stored rows, and 6 < 7
    // sets the flag.
    if (out.npc) out.npc->has_empty_rows = stored_rows < std::uint64_t{range.last_row()} - 2;
    if (data.empty()) return out;
    // Rows before the last data row, less the data rows among them. With data at indexes 3 and 5
    // this is (5 - 3) - (2 - 1) = 1. Rows after the last data row are not counted.
    out.blank = (*data.rbegin() - 3) - (data.size() - 1);
    // The search ends because the set is finite. Without a blank row it stops just past the last
    // data row, so the value means something only when blank is not 0.
    out.first_blank = 3;
    while (data.contains(out.first_blank))
        ++out.first_blank;
    return out;
}

// Flattens a result so that a mismatch prints readably. An unread sheet, a sheet without a list
// and an empty list give different texts. first_blank is shown only beside a nonzero blank, so its
// value is not compared otherwise.
std::string shown(const std::optional<xls::OfficialSheet>& sheet) {
    if (!sheet) return "none";
    std::string out = "keys";
    for (const std::string& k : sheet->keys)
        out += " " + k;
    out += "; blank " + std::to_string(sheet->blank);
    if (sheet->blank) out += " from " + std::to_string(sheet->first_blank);
    if (!sheet->npc) return out + "; no list";
    out += "; list";
    for (const xls::Npc& n : sheet->npc->rows)
        out += " " + std::to_string(n.row) + ":" + n.id + "=" + n.key_name;
    return out + (sheet->npc->has_empty_rows ? " with empty rows" : "");
}

// Read as a stream, in whichever order the sheet stores its cells, the first sheet gives what
// its whole range gives; past the bound of what it keeps, none.
TEST(XlsFirstSheet, StreamedAsTheRangeReadsIt) {
    using Cells = std::vector<ide_workbook::testkit::RefCell>;
    // Row 6 stores no cell, row 5 is commented out, row 7 has neither id nor keyName, and the lone
    // slash in A8 is an ordinary id, since a comment takes two.
    const Cells npcs = {{"A1", "id"},     {"C1", "keyName"}, {"A4", "1"},  {"C4", "商店"},
                        {"A5", "//停用"}, {"C5", "停用的"},  {"B7", " "},  {"A8", "/"},
                        {"C8", "缺的"},   {"A9", "1001"},    {"A10", "6"}, {"C10", "背包"}};
    // Two starred headers compete for the key column, A3 still belongs to the header, and rows 7
    // and 9 hold text outside the key column B, so they add no key.
    const Cells keyed = {{"A1", "名字"}, {"B1", "*id"}, {"C1", "*x"},   {"A3", "s"},
                         {"A4", "a"},    {"B4", "1"},   {"B5", "//注"}, {"A6", "\u3000"},
                         {"B7", "/"},    {"C9", "x"},   {"B10", "abc"}};
    const auto reversed = [](Cells cells) {
        std::reverse(cells.begin(), cells.end());
        return cells;
    };
    const struct {
        const char* name;
        Cells cells;
    } sheets[] = {
        {"npc list", npcs},
        {"npc list reversed", reversed(npcs)},
        {"keyed", keyed},
        {"keyed reversed", reversed(keyed)},
        // A place given twice: the later text counts, in order or not.
        {"later wins", {{"B1", "*id"}, {"B4", "1"}, {"B5", "2"}, {"B5", ""}, {"B6", "3"}}},
        {"later wins out of order",
         {{"B6", "3"}, {"B1", "*id"}, {"B4", "1"}, {"B5", "//"}, {"B5", "2"}, {"A1", "keyName"}}},
        // Below row 0: column A is the key column, and there is no list.
        {"below row 0", {{"B2", "*"}, {"A4", "k"}, {"B4", "v"}, {"A6", "m"}}},
        {"header only", {{"A1", "keyName"}, {"B1", "*"}, {"A3", "x"}}},
        {"empty", {}},
        {"blank tail", {{"A1", "*"}, {"A4", "1"}, {"A6", "2"}, {"A9", " "}}},
    };
    for (const auto& sheet : sheets) {
        kiv_test::FixtureTree tree(
            {{"cfg_npclist.xlsx", ide_kiv_rules_test::xlsx_refs({{"Sheet1", sheet.cells}})}});
        // The whole range comes from the same file as the streamed read, so both sides start from
        // identical stored cells.
        const auto range = ide_workbook::Workbook::open(tree.path("cfg_npclist.xlsx"))->range(0);
        ASSERT_TRUE(range) << sheet.name;
        // Each sheet is read both ways, so that asking for the list is shown to leave keys and
        // blanks as they are, and a sheet without the header to give no list.
        for (const bool npc : {false, true})
            EXPECT_EQ(shown(xls::first_sheet(tree.path("cfg_npclist.xlsx"), npc)),
                      shown(reference(*range, npc)))
                << sheet.name << (npc ? " as the list" : "");
    }

    // The bound: what the list keeps of this sheet passes 400 bytes, in order or not.
    for (const Cells& cells : {npcs, reversed(npcs)}) {
        kiv_test::FixtureTree tree(
            {{"cfg_npclist.xlsx", ide_kiv_rules_test::xlsx_refs({{"Sheet1", cells}})}});
        EXPECT_TRUE(xls::first_sheet(tree.path("cfg_npclist.xlsx"), true, 2000));
        EXPECT_FALSE(xls::first_sheet(tree.path("cfg_npclist.xlsx"), true, 400));
    }
    // Nothing else: a sheet of many wide texts keeps only its keys.
    Cells wide = {{"A1", "*id"}};
    // Varied, so that the package stays under the reader's compression ratio.
    std::string text;
    // The letters come from a linear congruential generator whose unsigned product wraps by
    // definition. The shift takes higher bits because the low ones repeat after a short period;
    // the fixed seed makes each run the same.
    for (std::uint32_t i = 0, random = 1; i < 20'000; ++i, random = random * 1'103'515'245 + 12'345)
        text += static_cast<char>('a' + (random >> 16) % 26);
    // Rows 4 to 199 give 196 keys. Columns B and C hold 2 * 196 * 20,000 = 7,840,000 letters, far
    // past the bound of 100,000 used below, so the read succeeds only if those texts are not kept.
    for (int r = 4; r < 200; ++r)
        for (const char* col : {"A", "B", "C"})
            wide.push_back(
                {col + std::to_string(r), col == std::string("A") ? std::to_string(r) : text});
    kiv_test::FixtureTree tree(
        {{"cfg_wide.xlsx", ide_kiv_rules_test::xlsx_refs({{"Sheet1", wide}})}});
    const auto read = xls::first_sheet(tree.path("cfg_wide.xlsx"), true, 100'000);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->keys.size(), 196u);
    // The short keys alone pass this smaller bound, so keys do count towards it.
    EXPECT_FALSE(xls::first_sheet(tree.path("cfg_wide.xlsx"), true, 1'000));
}

// Puts three header rows before the data, with the key column in B. The first data entry lands in
// row 4 of the spreadsheet, and an empty entry makes a blank row.
Rows official(std::vector<std::vector<std::string>> data) {
    Rows rows = {{"名字", "*id"}, {"name", "id"}, {"s", "i"}};
    rows.insert(rows.end(), data.begin(), data.end());
    return rows;
}

// An official spreadsheet's first sheet left out for a bound (what the rules keep of it, in
// order or not, or the text the reader hands on) is said once in the log with its name; the
// other spreadsheets' findings stand.
TEST(XlsFirstSheet, LeftOutForABoundIsSaidOnce) {
    using Cells = std::vector<ide_workbook::testkit::RefCell>;
    const Cells keys = {{"A1", "*id"}, {"A4", "1"}, {"A5", "2"}, {"A6", "3"}, {"A7", "4"}};
    for (const Cells& cells : {keys, Cells(keys.rbegin(), keys.rend())}) {
        kiv_test::FixtureTree tree(
            {{"cfg_keys.xlsx", ide_kiv_rules_test::xlsx_refs({{"表一", cells}})}});
        const ide_kiv_rules_test::SaidLeftOut said(tree);
        // Four short keys are enough to pass 200 bytes. The bound is so small that the message
        // shows it as 0 MB.
        EXPECT_FALSE(xls::first_sheet(tree.path("cfg_keys.xlsx"), false, 200));
        EXPECT_EQ(said.lines(), std::vector<std::string>{"kiv-ls: cfg_keys.xlsx 的工作表 表一 "
                                                         "太大（0.1 MB，超过 0 MB），未检查"});
    }

    // 129 cells naming a shared string of 1 MiB hand on more than a sheet's text budget.
    std::string mib(std::size_t{1} << 20, 'a');
    // Varied letters again, so that the shared string does not compress too well for the reader.
    for (std::uint32_t i = 0, random = 1; i < mib.size();
         ++i, random = random * 1'103'515'245 + 12'345)
        mib[i] = static_cast<char>('a' + (random >> 16) % 26);
    std::string part = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>*id</t></is></c></row>";
    // The package stores the string once and 129 cells point at it through index 0. Handed on cell
    // by cell that makes 129 MiB, one more than the 128 MB the log line names.
    for (int r = 4; r < 4 + 129; ++r)
        part += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
                "\" t=\"s\"><v>0</v></c></row>";
    // The large package is stored under an .XLS name, and the log line must still name its sheet.
    // Its mirror exists, so the missing stale finding comes from the sheet being left out.
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", ide_kiv_rules_test::PROJECT_TOML},
        {"env/Data/cfg_big.XLS",
         ide_workbook::testkit::xlsx_parts({{"大", 0}}, {part}, std::vector{mib})},
        {"cli/scripts/game_config/cfg_big.lua", "return {\n  [1] = {},\n}\n"},
        {"env/Data/cfg_item.xls", ide_kiv_rules_test::xls(official({{"a", "1"}, {}, {"b", "2"}}))},
        {"cli/scripts/game_config/cfg_item.lua", "return {\n  [1] = {},\n}\n"},
    });
    const ide_kiv_rules_test::SaidLeftOut said(tree);
    const auto corpus = ide_kiv_rules_test::corpus_of(tree);
    const auto stale = ide_kiv_rules_test::run_project("mirror.stale", *corpus);
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_TRUE(stale[0].starts_with("cli/scripts/game_config/cfg_item.lua: ")) << stale[0];
    EXPECT_EQ(ide_kiv_rules_test::run_project("xls.blank-rows", *corpus).size(), 1u);
    const auto lines = said.lines();
    // Two rules have asked for the large sheet by now, and the log must still hold a single line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("kiv-ls: env/Data/cfg_big.XLS 的工作表 大 太大（"))
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with("超过 128 MB），未检查")) << lines[0];
}

TEST(XlsOfficialRules, MirrorsAndBlankRows) {
    // Keys run from 12 down to 1 so that the order in the message cannot come from the sheet. The
    // mirror has 3, which leaves 11 missing, and the first five by value are 1,2,4,5,6; by bytes
    // 10 would follow 1.
    std::vector<std::vector<std::string>> twelve;
    for (int i = 12; i >= 1; --i)
        twelve.push_back({"n", std::to_string(i)});
    // The silent entries matter as much as the others: cfg_tail has blanks only after its last
    // data row, and cfg_x.xlsx, the ~$ lock file and item.xls without the cfg_ prefix are not
    // official tables. cfg_nomirror has no mirror to be stale but is still checked for blank rows.
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", ide_kiv_rules_test::PROJECT_TOML},
        {"env/Data/cfg_item.xls",
         ide_kiv_rules_test::xls(official({{"a", "1"}, {}, {"b", "2"}, {}, {"c", "abc"}, {}}))},
        {"cli/scripts/game_config/cfg_item.lua", "return {\n  [1] = {},\n  [\"abc\"] = {},\n}\n"},
        {"env/Data/CFG_BIG.XLS", ide_kiv_rules_test::xls(official(twelve))},
        {"cli/scripts/game_config/CFG_BIG.lua", "return {\n\t[3] = {},\n}\n"},
        {"env/Data/cfg_fresh.xls", ide_kiv_rules_test::xls(official({{"a", "1"}}))},
        {"cli/scripts/game_config/cfg_fresh.lua", "return {\n\t[1] = {},\n}\n"},
        {"env/Data/cfg_nomirror.xls",
         ide_kiv_rules_test::xls(official({{"a", "1"}, {}, {"b", "2"}}))},
        {"env/Data/cfg_tail.xls", ide_kiv_rules_test::xls(official({{"a", "1"}, {}, {"", ""}}))},
        {"env/Data/cfg_x.xlsx", ide_kiv_rules_test::xls(official({{"a", "1"}, {}, {"b", "2"}}))},
        {"env/Data/~$cfg_item.xls", "lock"},
        {"env/Data/item.xls", ide_kiv_rules_test::xls(official({{"a", "1"}, {}, {"b", "2"}}))},
    });
    const auto corpus = ide_kiv_rules_test::corpus_of(tree);
    EXPECT_EQ(ide_kiv_rules_test::run_project("mirror.stale", *corpus),
              (std::vector<std::string>{
                  "cli/scripts/game_config/CFG_BIG.lua: 客户端镜像落后：env/Data/CFG_BIG.XLS 有 11 "
                  "个主键在这份镜像里没有（如 "
                  "1,2,4,5,6）；需在 Windows 用官方工具重导客户端镜像",
                  "cli/scripts/game_config/cfg_item.lua: 客户端镜像落后：env/Data/cfg_item.xls 有 "
                  "1 个主键在这份镜像里没有（如 "
                  "2）；需在 Windows 用官方工具重导客户端镜像"}));
    // In cfg_item the data sits in rows 4, 6 and 8, so rows 5 and 7 are blank and the empty row 9
    // is not counted. The finding points at the first blank, counted from 1.
    EXPECT_EQ(
        ide_kiv_rules_test::run_project("xls.blank-rows", *corpus),
        (std::vector<std::string>{
            "env/Data/cfg_item.xls: 表头到最后一条数据之间夹着 2 个整行空行（首个在第 5 "
            "行）：官方工具导镜像可能在空行处截断，往官方表追加行从最后一条有 id 的行之后开始@5",
            "env/Data/cfg_nomirror.xls: 表头到最后一条数据之间夹着 1 个整行空行（首个在第 5 "
            "行）：官方工具导镜像可能在空行处截断，往官方表追加行从最后一条有 id 的行之后开始@5"}));
}

TEST(XlsNpcList, BothDirections) {
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", ide_kiv_rules_test::PROJECT_TOML},
        {"env/Data/cfg_npclist.xls", ide_kiv_rules_test::xls({{"id", "name", "keyName"},
                                                              {},
                                                              {},
                                                              {"1", "a", "商店"},
                                                              {"//停用", "b", "停用的"},
                                                              {"/", "c", "缺的"},
                                                              {"1001", "d", ""},
                                                              {"5", "e", "仓库"},
                                                              {"6", "f", "背包"}})},
        {"cli/kiv/dev/ui/商店/main.lua", ""},
        {"cli/kiv/dev/ui/main.lua", ""},
        {"srv/dev/NPC/城镇/仓库.lua", ""},
        {"srv/dev/NPC/id-1001.lua", ""},
        {"srv/dev/NPC/id-x.lua", ""},
        {"srv/dev/NPC/孤儿.lua", ""},
        {"srv/dev/NPC/示例/孤.lua", ""},
        {"srv/dev/NPC/A-模板.lua", ""},
        {"srv/dev/NPC/框架.lua", "-- Created by 沐远舟\n"},
    });
    const auto corpus = ide_kiv_rules_test::corpus_of(tree);
    // 商店 is met by an interface package and 仓库 by a script in a subfolder. The commented-out row
    // and the row with an empty keyName are passed over. The rows after @ count from 1 and include
    // the two empty header rows.
    EXPECT_EQ(
        ide_kiv_rules_test::run_project("npc.keyname-orphan", *corpus),
        (std::vector<std::string>{
            "env/Data/cfg_npclist.xls: NPC id=/ 的 keyName `缺的` "
            "找不到对应的界面包（ui/**/缺的/main.lua）或脚本（NPC/缺的.lua）：点它没有任何反应@6",
            "env/Data/cfg_npclist.xls: NPC id=6 的 keyName `背包` "
            "找不到对应的界面包（ui/**/背包/main.lua）或脚本（NPC/"
            "背包.lua）：点它没有任何反应@9"}));
    // id-1001.lua is reached through the id of a row whose keyName is empty, while id-x.lua
    // matches no row. The scripts in the 示例 folder, the template and 框架.lua match no row either,
    // yet are not reported.
    EXPECT_EQ(ide_kiv_rules_test::run_project("npc.script-orphan", *corpus),
              (std::vector<std::string>{"srv/dev/NPC/id-x.lua: NPC 脚本 `id-x.lua` 在 cfg_npclist "
                                        "里没有任何一行的 keyName 指向它，不会被点到",
                                        "srv/dev/NPC/孤儿.lua: NPC 脚本 `孤儿.lua` 在 cfg_npclist "
                                        "里没有任何一行的 keyName 指向它，不会被点到"}));
}

TEST(ConvFeaturePackages, NamesAgreeAndDocs) {
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", ide_kiv_rules_test::PROJECT_TOML},
        {"srv/dev/业务/背包/入口.lua", ""},
        {"srv/dev/业务/背包/数据.lua", ""},
        {"srv/dev/业务/仓库.lua", ""},
        {"srv/dev/业务/商城.lua", ""},
        {"srv/dev/表单/商城.lua", ""},
        {"srv/dev/NPC/铁匠.lua", ""},
        {"docs/仓库.txt", ""},
        {"文档/商城/", ""},
        {"docs/功能/背包.markdown", ""},
        {"cli/kiv/dev/ui/商店/main.lua", "kiv:formPost(\"商城/购买\", 1)\n"},
        {"cli/kiv/dev/ui/展示/main.lua",
         "-- kiv:formPost(\"商城/购买\")\nkiv:formPost(\"没有/x\")\n"},
        {"cli/kiv/dev/ui/铁匠/main.lua", ""},
        {"cli/kiv/dev/ui/示例窗/main.lua", ""},
    });
    const auto corpus = ide_kiv_rules_test::corpus_of(tree);
    const auto n = conv::names(*corpus);
    // A feature kept in a folder is represented by its 入口.lua, which is also where the missing
    // document is reported below.
    EXPECT_EQ(n.biz.at("背包"), "srv/dev/业务/背包/入口.lua");
    EXPECT_TRUE(n.biz.contains("仓库") && n.npcs.contains("铁匠"));
    // The form name is the part before the first slash, and the set folds a and a/y into one.
    // Spaces around the parenthesis do not matter.
    EXPECT_EQ(conv::posted_forms("submitform ( \"b/x\" ) formPost(\"a\") formPost(\"a/y\")"),
              (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(
        ide_kiv_rules_test::run_project("pkg.name-mismatch", *corpus),
        std::vector<std::string>{
            "cli/kiv/dev/ui/商店/main.lua: 界面包「商店」的服务端表单叫「商城」，两处名字不一致"});
    // The post to 商城 in 展示 is commented out and its other target does not exist, so neither
    // counts. 商店 posts to an existing form and 铁匠 has an NPC of the same name, which is enough for
    // each.
    EXPECT_EQ(
        ide_kiv_rules_test::run_project("pkg.ui-no-server", *corpus),
        std::vector<std::string>{
            "cli/kiv/dev/ui/展示/main.lua: 界面包「展示」没有对应的服务端：没有同名表单、业务或 "
            "NPC，界面也没向任何已有表单发请求"});
    // A text file or a folder named after the feature counts as its document. The only candidate
    // for 背包, docs/功能/背包.markdown, does not.
    EXPECT_EQ(ide_kiv_rules_test::run_project("pkg.no-doc", *corpus),
              std::vector<std::string>{"srv/dev/业务/背包/入口.lua: 功能包「背包」没有文档"});
}

TEST(XlsCheckRun, WorkbookRulesThroughTheRun) {
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", ide_kiv_rules_test::PROJECT_TOML},
        {"src/坏.xlsx", "not a zip"},
        {"src/表.xlsx", ide_kiv_rules_test::xlsx({{"表", {}}})},
        {"env/Data/cfg_item.xls", ide_kiv_rules_test::xls(official({{"a", "1"}, {}, {"b", "2"}}))},
        {"cli/scripts/game_config/cfg_item.lua", "return {\n  [1] = {},\n}\n"},
        {"srv/dev/配置/表.lua", "return {}\n"},
        {"srv/dev/业务/a.lua", "x = config['无']\n"},
    });
    auto project = ide_kiv_project::KivProject::open(tree.root());
    CheckOptions options;
    options.rules = std::set<std::string>{"cfg.header", "mirror.stale", "xls.blank-rows",
                                          "cfg.product-no-source", "cfg.key-unknown"};
    const auto parallel = check(*project, options);
    Engine one_thread;
    one_thread.parallel = false;
    // The same project and options run again without threads: findings must come out equal, order
    // included, however the parallel work was scheduled.
    const auto sequential = check(*project, options, one_thread);
    ASSERT_TRUE(parallel && sequential);
    EXPECT_EQ(parallel->findings, sequential->findings);
    std::vector<std::string> rules;
    for (const Finding& f : parallel->findings)
        rules.push_back(f.file + " " + f.rule);
    // Findings are ordered by path, across rules. A file that is no workbook gives one header
    // finding, while a readable workbook with an empty sheet gives five.
    EXPECT_EQ(rules, (std::vector<std::string>{
                         "cli/scripts/game_config/cfg_item.lua mirror.stale",
                         "env/Data/cfg_item.xls xls.blank-rows",
                         "src/坏.xlsx cfg.header",
                         "src/表.xlsx cfg.header",
                         "src/表.xlsx cfg.header",
                         "src/表.xlsx cfg.header",
                         "src/表.xlsx cfg.header",
                         "src/表.xlsx cfg.header",
                         "srv/dev/业务/a.lua cfg.key-unknown",
                         "srv/dev/配置/表.lua cfg.product-no-source",
                     }));
}

} // namespace
} // namespace ide_kiv_rules::rules
