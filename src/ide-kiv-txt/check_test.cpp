/*
 * Runs the checker over small scripts held as strings and compares its findings, one formatted
 * line per diagnostic, with an exact ordered list. `index_of` turns the other scripts of a case
 * into an index, `findings` parses the script under test and renders what `check_with` returns,
 * and `small_db` supplies a table with fixed argument counts. The table test covers the separate
 * rules. Three further tests need something special: a stale indexed copy of the checked script,
 * the built-in command table, or real files on disk.
 */
#include "ide-kiv-txt/check.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fixture_tree.hpp"
#include "ide-kiv-txt/parse.hpp"

namespace {

using namespace ide_kiv_txt;
using commands::CommandDb;
using commands::CommandInfo;
using commands::CommandKind;
using index::FileEntry;
using index::TxtIndex;

// One script of the pretended project. The path decides how its labels count for others: `[@qf]`
// in `QuestDiary/QFunction-0.txt` is visible to another script without a call, `[@hidden]` in
// `npc_def/other.txt` is not.
struct Script {
    std::string path;
    std::string text;
};

TxtIndex index_of(const std::vector<Script>& scripts) {
    TxtIndex index;
    for (const Script& s : scripts) {
        auto doc = parse::parse(s.text);
        // A text without content is left out of the index, matching the checker, which reports
        // nothing for such a text.
        if (doc.has_content()) index.insert(FileEntry::from_doc(s.path, doc));
    }
    // Must follow the last insert, or the usage data would not cover the files added after it.
    index.rebuild_usage();
    return index;
}

// The checked text is parsed here and never added to `index`, so its own commands do not raise the
// project's use counts. In the "undocumented" case the message says 6, the three uses in each of
// the two other files, without the seventh in the text itself.
std::vector<std::string> findings(const std::string& path, const std::string& text,
                                  const CommandDb& db, const TxtIndex& index) {
    std::vector<std::string> out;
    for (const auto& d : check::check_with(path, parse::parse(text), db, index))
        out.push_back(
            fmt::format("{}:{} {} {}", d.span.start.line, d.span.start.col, d.code, d.message));
    return out;
}

// Builds a record with plain required arguments. The counts are independent of `args`, so a row
// can name two arguments and still accept one, as `MOV` does.
CommandInfo row(std::string name, CommandKind kind, std::vector<std::string> args = {},
                std::uint32_t min = 0, std::uint32_t max = 0, bool variadic = false) {
    CommandInfo info;
    info.name = std::move(name);
    info.kind = kind;
    for (std::string& a : args)
        info.args.push_back({std::move(a), "", false});
    info.min_args = min;
    info.max_args = max;
    info.variadic = variadic;
    return info;
}

// A small table with exact counts, so argument-count findings are predictable.
const CommandDb& small_db() {
    // Built on first use and shared by the tests. `MOV` has minimum 1 and is variadic, so both
    // `MOV A` and `MOV A B C D` pass despite its maximum of 2; `GIVE` wants exactly 2.
    static const CommandDb db =
        CommandDb::from_parts("test", {},
                              {
                                  row("GIVE", CommandKind::Action, {"物品", "数量"}, 2, 2),
                                  row("MOV", CommandKind::Action, {"变量", "值"}, 1, 2, true),
                                  row("CheckLevel", CommandKind::Check, {"等级"}, 1, 1),
                                  row("GOTO", CommandKind::Action, {"@标签"}, 1, 1),
                                  row("While", CommandKind::Action, {}, 0, 0, true),
                                  row("EndWhile", CommandKind::Action),
                                  row("LEVEL", CommandKind::Const),
                                  row("ATTR[]", CommandKind::Const),
                                  row("STR", CommandKind::Var),
                              });
    return db;
}

// `others` is what the index holds, `text` is what gets checked, and `want` is the complete result
// in order, so an extra finding fails the case as much as a lacking one.
struct Case {
    const char* name;
    std::vector<Script> others;
    std::string text;
    std::vector<std::string> want;
};

// Several rows work in pairs to pin a threshold. `NEWCMD` used six times over two files is merely
// undocumented, used three times in one file it is unknown. One-argument `GIVE` calls found three
// times in two other files excuse `GIVE 4`, but not the bare `GIVE` below it, since no other file
// calls it without arguments.
TEST(CheckWith, Table) {
    const Case cases[] = {
        {"not a script", {}, "#IF\nCHECKLEVEL\n#SAY\n#ELSEACT\n", {}},
        {"include makes a script",
         {},
         "#INCLUDE x\n#IF\nCHECKLEVEL\n",
         {"2:0 txt.too-few-args `CheckLevel` 至少需要 1 个参数，这里只有 0（CheckLevel 等级）"}},
        {"duplicate labels",
         {},
         "[@Main]\n[@main]\n",
         {"1:1 txt.duplicate-label 标签 @main 重复定义（第 1 行已有）"}},
        {"kinds and counts",
         {},
         "[@a]\n#IF\nGIVE x 1\n#ACT\nCHECKLEVEL 1 2\nMOV A\nMOV A B C D\n",
         {"2:0 txt.action-in-check `GIVE` 是执行命令，放在 #IF 里通常不会当条件检测",
          "4:0 txt.check-in-action `CheckLevel` 是检测命令，放在 #ACT 里不起检测作用",
          "4:0 txt.too-many-args `CheckLevel` 最多 1 个参数，这里有 2（CheckLevel 等级）"}},
        {"same place ordered by rule id",
         {},
         "[@a]\n#IF\nGIVE\n",
         {"2:0 txt.action-in-check `GIVE` 是执行命令，放在 #IF 里通常不会当条件检测",
          "2:0 txt.too-few-args `GIVE` 至少需要 2 个参数，这里只有 0（GIVE 物品 数量）"}},
        {"counts excused by project use",
         {{"npc_def/b.txt", "[@b]\n#ACT\nGIVE 1\nGIVE 2\n"},
          {"npc_def/c.txt", "[@c]\n#ACT\nGIVE 3\n"}},
         "[@a]\n#ACT\nGIVE 4\nGIVE\n",
         {"3:0 txt.too-few-args `GIVE` 至少需要 2 个参数，这里只有 0（GIVE 物品 数量）"}},
        {"undocumented",
         {{"npc_def/b.txt", "[@b]\n#ACT\nNEWCMD\nNEWCMD\nNEWCMD\n"},
          {"npc_def/c.txt", "[@c]\n#ACT\nNEWCMD\nNEWCMD\nNEWCMD\n"}},
         "[@a]\n#ACT\nnewcmd 1\n",
         {"2:0 txt.undocumented-command `newcmd` 帮助文档里没有，但本工程里用了 6 "
          "次（可能是新版引擎命令）"}},
        {"one file's use is not enough",
         {{"npc_def/b.txt", "[@b]\n#ACT\nNEWCMD\nNEWCMD\nNEWCMD\n"}},
         "[@a]\n#ACT\nNEWCMD\n",
         {"2:0 txt.unknown-command 未知命令 `NEWCMD`"}},
        {"lua functions", {}, "[@a]\n#ACT\nMyLuaFunc 1\n", {}},
        {"while balance",
         {},
         "[@a]\n#ACT\nWHILE\nwhile\nENDWHILE\n[@b]\n#ACT\nEndWhile\n",
         {"2:0 txt.unbalanced-while `While` 没有对应的 `EndWhile`",
          "7:0 txt.unbalanced-while `EndWhile` 前面没有 `While`"}},
        {"labels",
         {},
         "[@a]\n#SAY\n@a @buy @HireGuardNow2 @requestcastlewarnow10 @hireguard @nowhere\n",
         {"2:46 txt.undefined-label 标签 @hireguard 未定义",
          "2:57 txt.undefined-label 标签 @nowhere 未定义"}},
        {"numbered copies",
         {},
         "[@InputName]\n#SAY\n@@InputName_12 @InputName_12 @@Other_1\n",
         {"2:15 txt.undefined-label 标签 @InputName_12 未定义",
          "2:29 txt.undefined-label 标签 @Other_1 未定义"}},
        {"double-at header",
         {},
         "[@@InputName]\n#SAY\n@@InputName\n",
         {"2:0 txt.undefined-label 标签 @InputName 未定义"}},
        {"value commands",
         {},
         "[@a]\n#ACT\nMOV S0 @text\nMOV S0 x=@next\nGOTO @gone\n",
         {"3:9 txt.undefined-label 标签 @next 未定义",
          "4:5 txt.undefined-label 标签 @gone 未定义"}},
        {"global and called labels",
         {{"QuestDiary/QFunction-0.txt", "[@qf]\n"},
          {"npc_def/lib.txt", "[@libonly]\n"},
          {"npc_def/other.txt", "[@hidden]\n"}},
         "#CALL [\\npc_def\\lib.txt] @libonly\n[@a]\n#SAY\n@qf @libonly @hidden\n",
         {"3:13 txt.undefined-label 标签 @hidden 未定义"}},
        {"call labels",
         {{"QuestDiary/a.txt", "[@start]\n"}, {"QuestDiary/t.txt", "[@self]\n[@gone]\n"}},
         "[@self]\n#CALL [a.txt] @Start\n#CALL [a.txt] @Stop\n#CALL [a.txt] @x<$N>\n#CALL "
         "[\\QuestDiary\\t.txt] @self\n"
         "#CALL [t.txt] @gone\n",
         {"2:14 txt.call-label-missing QuestDiary/a.txt 里没有标签 @Stop",
          "3:16 txt.unknown-variable 帮助文档里没有常量/变量 `<$N>`",
          "5:14 txt.call-label-missing QuestDiary/t.txt 里没有标签 @gone"}},
        {"autorun",
         {{"Robot_def/RobotManage.txt", "[@daily]\n"}},
         "#AutoRun NPC RUNONDAY 00:00 @daily\n#AutoRun NPC RUNONDAY 00:00 @weekly\n",
         {"1:28 txt.undefined-label 标签 @weekly 在 Robot_def/RobotManage.txt 里未定义"}},
        {"variables",
         {{"npc_def/b.txt", "[@b]\n#SAY\n<$USED> <$USED> <$USED>\n"},
          {"npc_def/c.txt", "[@c]\n#SAY\n<$USED>\n"}},
         "[@a]\n#SAY\n<$CFG_ITEMS> <$level> <$ATTR[3]> <$STR(x)> <$H.LEVEL> <$USED> <$FOO> "
         "<$A<$B>>\n",
         {"2:62 txt.unknown-variable 帮助文档里没有常量/变量 `<$FOO>`",
          "2:72 txt.unknown-variable 帮助文档里没有常量/变量 `<$B>`"}},
        {"paren items are not checked", {}, "(@nowhere <$FOO>)\n[@a]\n", {}},
    };
    for (const Case& c : cases) {
        TxtIndex index = index_of(c.others);
        index.lua_lists["Market_Def/LuaFuncList.txt"] = {"MyLuaFunc"};
        // `index_of` has already rebuilt once, but the Lua function list was put in after that, so
        // the rebuild is repeated.
        index.rebuild_usage();
        // The text is checked under `QuestDiary/t.txt`, a path the "call labels" row also indexes
        // with different labels. A call to that path is answered from the text at hand: `@gone`
        // exists only in the indexed copy and is reported.
        EXPECT_EQ(findings("QuestDiary/t.txt", c.text, small_db(), index), c.want) << c.name;
    }
}

TEST(CheckWith, GlobalScriptAgainstItsOwnIndexedCopy) {
    // The index still holds the old text of this script, which defined `old`.
    TxtIndex index = index_of(
        {{"QuestDiary/QFunction-0.txt", "[@old]\n[@both]\n"}, {"Robot_def/r.txt", "[@both]\n"}});
    // `@old` lives only in the outdated copy and is reported. `@both` is accepted because
    // `Robot_def/r.txt` defines it too, and `@new` because the text itself does.
    EXPECT_EQ(findings("QuestDiary/QFunction-0.txt", "[@new]\n#SAY\n@old @both @new\n", small_db(),
                       index),
              (std::vector<std::string>{"2:0 txt.undefined-label 标签 @old 未定义"}));
}

TEST(CheckWith, BuiltinTableSuggestions) {
    const CommandDb& db = CommandDb::builtin();
    // With nothing indexed, no use elsewhere in a project can turn an unknown command into an
    // undocumented one. `CHECKLEVL` and `GIVEE` are one letter off and get a suggestion; `GIV` is
    // one letter off as well and gets none.
    TxtIndex empty;
    EXPECT_EQ(findings("QuestDiary/t.txt", "[@a]\n#IF\nCHECKLEVL 10\n#ACT\nGIVEE\nGIV\n取物品 1\n",
                       db, empty),
              (std::vector<std::string>{
                  "2:0 txt.unknown-command 未知命令 `CHECKLEVL`，是不是 `CheckLevel`？",
                  "4:0 txt.unknown-command 未知命令 `GIVEE`，是不是 `GIVE`？",
                  "5:0 txt.unknown-command 未知命令 `GIV`",
                  "6:0 txt.unknown-command 未知命令 `取物品`"}));
}

TEST(CheckWith, CallTargetsOnDisk) {
    kiv_test::FixtureTree tree({{"Envir/Npc_Def/a.txt", "[@a]\n"},
                                {"Envir/questdiary/X.TXT", "names only\n"},
                                {"secret/s.txt", "x"}});
    // Links a folder inside the root to one outside it. The file behind the link exists, yet the
    // call through it is expected to count as missing.
    tree.symlink("Envir/QuestDiary2", tree.path("secret"));
    TxtIndex index = TxtIndex::scan(tree.root() / "Envir");
    const std::string text =
        "[@a]\n#CALL [\\QuestDiary\\x.txt] @go\n#CALL [\\nothing.txt] @go\n"
        "#CALL [..\\..\\secret\\s.txt] @go\n#CALL [\\QuestDiary2\\s.txt] @go\n";
    // The first call yields no finding: `questdiary/X.TXT` has no content to index but is there on
    // disk, and its different letter case does not matter. Nor is its lack of a label `@go`
    // reported.
    EXPECT_EQ(findings(tree.path("Envir/Npc_Def/t.txt"), text, small_db(), index),
              (std::vector<std::string>{
                  "2:7 txt.call-file-missing 找不到被调用的脚本 \\nothing.txt",
                  "3:7 txt.call-file-missing 找不到被调用的脚本 ..\\..\\secret\\s.txt",
                  "4:7 txt.call-file-missing 找不到被调用的脚本 \\QuestDiary2\\s.txt"}));
    // Without indexed files the call is not checked at all.
    TxtIndex empty;
    EXPECT_TRUE(findings("npc_def/t.txt", text, small_db(), empty).empty());
}

} // namespace
