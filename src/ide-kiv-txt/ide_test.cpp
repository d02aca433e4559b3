/*
 * Checks position lookup, label names, command Markdown, the outline and hover lines against short
 * literal scripts. Positions are zero-based lines and UTF-16 columns. The label tests get their
 * reference by parsing a script and asking ide::at for it, so they lean on the parser and the
 * lookup as well as on the function they check. Results are compared as whole strings or lists
 * where possible, which pins order and line breaks too.
 */
#include "ide-kiv-txt/ide.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ide-kiv-txt/parse.hpp"

namespace {

using namespace ide_kiv_txt;
using commands::CommandDb;
using ide::SpotKind;
using index::FileEntry;
using index::TxtIndex;

// The global labels are filled by rebuild_usage and not by insert, so callback_target would miss
// them without the call after the loop.
TxtIndex ide_index(const std::vector<std::pair<std::string, std::string>>& scripts) {
    TxtIndex index;
    for (const auto& [path, text] : scripts)
        index.insert(FileEntry::from_doc(path, parse::parse(text)));
    index.rebuild_usage();
    return index;
}

// What `at` finds, as "Kind:name".
std::string spot_at(const model::TxtDoc& doc, std::uint32_t line, std::uint32_t col) {
    // The kind says which pointer of the Spot is set, so each case may follow only its own. They
    // point into `doc`, which outlives this call.
    auto spot = ide::at(doc, line, col);
    if (!spot) return "none";
    switch (spot->kind) {
    case SpotKind::Header:
        return "Header:" + spot->section->label;
    case SpotKind::Ref:
        return "Ref:" + spot->ref->name;
    case SpotKind::Command:
        return "Command:" + spot->command->name;
    case SpotKind::CallPath:
        return "CallPath:" + spot->call_file;
    case SpotKind::Directive:
        return "Directive:" + spot->directive->name;
    }
    return "?";
}

TEST(TxtAt, FindsWhatLiesUnderAPosition) {
    // In the header the label runs from the @ in column 1 to column 6, just behind the n, and that
    // end still counts; the bracket in column 0 and the place after the closing one do not. A line
    // beyond the text finds nothing.
    const auto doc = parse::parse("[@main]\n#IF\nCHECKLEVEL 3\n#ACT\n#CALL [\\a.txt] @x\n"
                                  "GOTO @测试𝄞 <$USERNAME>\n");
    struct Case {
        std::uint32_t line, col;
        const char* want;
    } cases[] = {
        {0, 1, "Header:main"},
        {0, 6, "Header:main"},
        {0, 7, "none"},
        {0, 0, "none"},
        {1, 1, "Directive:IF"},
        {2, 3, "Command:CHECKLEVEL"},
        {4, 9, "CallPath:\\a.txt"},
        {4, 16, "Ref:x"},
        {5, 5, "Ref:测试𝄞"},
        {5, 14, "Ref:USERNAME"}, // after the pair: two units
        {4, 2, "Directive:CALL"},
        {9, 0, "none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(spot_at(doc, c.line, c.col), c.want) << c.line << ":" << c.col;
}

// "@@_12" has nothing before its underscore and "@@Buy_x" no digits after it, so both keep one
// name. A single @ never gives a stem.
TEST(TxtLabelNames, NumberedDoubleAtLabelsMayMeanTheirStem) {
    struct Case {
        const char* line;
        std::vector<std::string> want;
    } cases[] = {
        {"GOTO @@buy_12", {"buy_12", "buy"}},
        {"GOTO @buy_12", {"buy_12"}},
        {"GOTO @@_12", {"_12"}},
        {"GOTO @@Buy_x", {"buy_x"}},
    };
    for (const Case& c : cases) {
        const auto doc = parse::parse(fmt::format("[@main]\n#ACT\n{}\n", c.line));
        auto spot = ide::at(doc, 2, 7);
        ASSERT_TRUE(spot && spot->ref) << c.line;
        EXPECT_EQ(ide::label_names(*spot->ref), c.want) << c.line;
    }
}

TEST(TxtCallbackTarget, TheStemWhenOnlyItIsKnown) {
    // The directory makes this script global, so "shop" is known to scripts that do not define it.
    const auto index = ide_index({{"MapQuest_Def/g.txt", "[@shop]\n"}});
    // The rows go through the choices in turn: only the stem exists, both exist, a single @ that
    // allows no stem, a stem known through the index alone, and neither name known.
    struct Case {
        const char* script;
        const char* want;
    } cases[] = {
        {"[@main]\n#ACT\nGOTO @@buy_12\n[@buy]\n", "buy"},
        {"[@main]\n#ACT\nGOTO @@buy_12\n[@buy]\n[@buy_12]\n", "buy_12"},
        {"[@main]\n#ACT\nGOTO @buy_12\n[@buy]\n", "buy_12"},
        {"[@main]\n#ACT\nGOTO @@shop_3\n", "shop"},
        {"[@main]\n#ACT\nGOTO @@none_3\n", "none_3"},
    };
    for (const Case& c : cases) {
        const auto doc = parse::parse(c.script);
        auto spot = ide::at(doc, 2, 7);
        ASSERT_TRUE(spot && spot->ref) << c.script;
        EXPECT_EQ(ide::callback_target(*spot->ref, doc, index).first, c.want) << c.script;
    }
}

// Two of the four arguments have no description, so they appear in the signature but not in the
// list. The optional last one makes the count 3 to 4.
TEST(TxtDescribeCommand, BuiltInCheckSkill) {
    const CommandDb& db = CommandDb::builtin();
    const auto* info = db.command("CHECKSKILL");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(ide::describe_command(*info, db.source()),
              "```\nCHECKSKILL 技能名称 检测符 等级 [是否检测强化技能]\n```\n"
              "**CHECKSKILL** · 检测命令（#IF）\n\n学习技能\n\n"
              "- `检测符`：<,>,=\n"
              "- `是否检测强化技能`：0或为空时为技能等级,1为强化技能等级（可选）\n"
              "\n参数：3\u20134 个\n"
              "\n示例：\n```\nCHECKSKILL 雷电术 =  1\n```\n"
              "\n文档：脚本命令详解/功能操作命令/强化技能[!].htm（新996M2引擎帮助文档.chm）\n");
}

// A and B have no description, which leaves an empty line, and C is a constant, so it has no
// argument count. With no help page recorded, the source name "src" appears in none of them.
TEST(TxtDescribeCommand, CountsAndObservedNote) {
    struct Case {
        commands::CommandInfo info;
        const char* want;
    } cases[] = {
        {{.name = "A",
          .kind = commands::CommandKind::Action,
          .doc_page = "",
          .min_args = 1,
          .max_args = 1},
         "```\nA 参数1\n```\n**A** · 执行命令（#ACT）\n\n\n参数：1 个\n"},
        {{.name = "B",
          .kind = commands::CommandKind::Check,
          .doc_page = "",
          .min_args = 2,
          .variadic = true,
          .source = "observed"},
         "```\nB\n```\n**B** · 检测命令（#IF）\n\n\n参数：2 个及以上\n"
         "\n帮助文档未收录，按真实脚本的用法推断。\n"},
        {{.name = "C", .kind = commands::CommandKind::Const, .doc_page = "", .description = "d"},
         "```\nC\n```\n**C** · 常量\n\nd\n\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ide::describe_command(c.info, "src"), c.want) << c.info.name;
}

// The first section ends where the next header begins, hence one line. The spans are compared with
// those of the parsed document, so this test does not fix their positions.
TEST(TxtSymbols, LinesTriggersAndCalls) {
    const auto doc = parse::parse("[@main]\n[@AddBag]\n#ACT\n#CALL [\\a.txt] @x\n");
    const auto syms = ide::symbols(doc, CommandDb::builtin());
    ASSERT_EQ(syms.size(), 2u);
    EXPECT_EQ(syms[0].name, "@main");
    EXPECT_EQ(syms[0].detail, "1 行");
    EXPECT_FALSE(syms[0].trigger);
    EXPECT_EQ(syms[1].name, "@AddBag");
    EXPECT_EQ(syms[1].detail, "物品进背包触发 · 3 行 · #CALL ×1");
    EXPECT_TRUE(syms[1].trigger);
    EXPECT_EQ(syms[1].selection, doc.sections[1].label_span);
    EXPECT_EQ(syms[1].range, doc.sections[1].span);
}

TEST(TxtFirstLines, AtMostNineTrimmed) {
    std::string text = "[@main]  \n";
    for (int i = 1; i <= 12; ++i)
        text += fmt::format("#SAY 行{}\u3000\n", i);
    const auto doc = parse::parse(text);
    const auto lines = ide::first_lines(doc, doc.sections[0].span);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "[@main]");
    EXPECT_EQ(lines[8], "#SAY 行8");
    EXPECT_EQ(ide::usage_note(12, 3), "，本工程用了 12 次（3 个文件）");
}

} // namespace
