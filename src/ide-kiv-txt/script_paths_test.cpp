/*
 * Checks the path rules that decide which files count as scripts, the reader of function-name
 * lists and the directory walk. The path checks run over tables of accepted and rejected spellings
 * given as plain strings, and a failure prints the path at fault. Only the walk needs real files,
 * which it gets from a fixture tree.
 */
#include "ide-kiv-txt/script_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fixture_tree.hpp"

namespace {

using namespace ide_kiv_txt::index;

// What follows the last `Envir` component is kept, so "/a/Envir/b/Envir/c.txt" gives "c.txt". The
// component matches in any case but only as a whole, which leaves "myenvir/x.txt" as it is.
TEST(EnvirRelative, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Game\\Mir\\Envir\\QuestDiary\\a.txt", "QuestDiary/a.txt"},
        {"/x/ENVIR/Npc_Def/a.txt", "Npc_Def/a.txt"},
        {"Envir/./Npc_Def/a.txt", "Npc_Def/a.txt"},
        {".//npc_def/a.txt", "npc_def/a.txt"},
        {"/a/Envir/b/Envir/c.txt", "c.txt"},
        {"myenvir/x.txt", "myenvir/x.txt"},
        {"D:\\g\\Envir\\", ""},
    };
    for (auto [in, want] : cases)
        EXPECT_EQ(envir_relative(in), want) << in;
}

TEST(ScriptPaths, Predicates) {
    for (const char* p : {"npc_def/a.txt", "NPC_DEF/Sub/A.TXT", "QuestDiary/x.tar.txt",
                          "Merchant_Def/b.ini", "npc_def/save_1.txt", "/g/Envir/Robot_def/x.txt"})
        EXPECT_TRUE(is_txt_script(p)) << p;
    for (const char* p :
         {"a.txt", "npc_def/a.lua", "npc_def/README", "npc_def/.a.txt", "npc_def/~a.txt",
          "npc_def/cfg_x.txt", "Robot_def/MonItems/a.txt", "npc_def/怪物爆率表/a.txt",
          "npc_def/log/a.txt", "Market_Def/LuaFuncList.txt", "npc_def/!Setup.txt", "Other/a.txt"})
        EXPECT_FALSE(is_txt_script(p)) << p;
    // The same name can be ignored in one place and a script in another: "Save_1.txt" is ignored
    // at the top, while "npc_def/save_1.txt" is not.
    for (const char* p :
         {"!Setup.txt", "QuestDiary/!RunAddr.txt", "Save_1.txt", "Other/login_x.txt", "log/a.txt"})
        EXPECT_TRUE(is_ignored_path(p)) << p;
    for (const char* p : {"npc_def/save_1.txt", "a/log.txt", "", "a.txt"})
        EXPECT_FALSE(is_ignored_path(p)) << p;
    for (const char* p : {"Market_Def/LuaFuncList.txt", "market_def/sub/luafunclist.txt"})
        EXPECT_TRUE(is_lua_func_list(p)) << p;
    for (const char* p : {"LuaFuncList.txt", "QuestDiary/LuaFuncList.txt"})
        EXPECT_FALSE(is_lua_func_list(p)) << p;
    // The hyphen decides: "qfunction-.txt" passes with nothing after it, "QFunction.txt" does not.
    for (const char* p : {"QuestDiary\\QFunction-0.TXT", "qfunction-.txt"})
        EXPECT_TRUE(is_qfunction(p)) << p;
    for (const char* p : {"QFunction.txt", "QFunction-0.ini"})
        EXPECT_FALSE(is_qfunction(p)) << p;
    for (const char* p : {"QuestDiary/a.txt", "a//b.txt", "./a.txt", "a/..b.txt"})
        EXPECT_TRUE(is_safe_rel(p)) << p;
    // A `..` component is refused even where the path would stay inside, as in "a/../b.txt";
    // "a/..b.txt" above passes because the dots only begin a name.
    for (const char* p : {"", "/a.txt", "\\a.txt", "C:/a.txt", "a/../b.txt", "..", "a\\..\\b"})
        EXPECT_FALSE(is_safe_rel(p)) << p;
    // The explicit length keeps the NUL in the view; built from the literal alone it would end
    // after "a".
    EXPECT_FALSE(is_safe_rel(std::string_view("a\0b", 3)));
}

// Names that differ only in case count once, and the first spelling wins: `GiveItem` stays and
// `giveitem` is dropped.
TEST(ParseLuaFuncs, FirstWordsWithoutRepeats) {
    EXPECT_EQ(parse_lua_funcs("; remark\r\n// remark\nGiveItem 1 2\ngiveitem\n  TakeGold\tx\n\n"),
              (std::vector<std::string>{"GiveItem", "TakeGold"}));
}

TEST(CollectFiles, SkipsHiddenAndLinks) {
    kiv_test::FixtureTree tree({{"d/a.txt", "x"},
                                {"d/.svn/b.txt", "x"},
                                {"d/.git/c", "x"},
                                {"d/sub/e.txt", "x"},
                                {"outside/f.txt", "x"}});
    // Both links lead to a file that exists, so a walk that followed either would report one entry
    // too many.
    tree.symlink("d/link-dir", tree.path("outside"));
    tree.symlink("d/link-file.txt", tree.path("outside/f.txt"));
    std::vector<std::filesystem::path> found;
    collect_files(tree.root() / "d", found);
    std::vector<std::string> rel;
    for (const auto& p : found)
        rel.push_back(p.lexically_relative(tree.root()).string());
    // A directory walk promises no order, so the names are sorted before they are compared.
    std::sort(rel.begin(), rel.end());
    EXPECT_EQ(rel, (std::vector<std::string>{"d/a.txt", "d/sub/e.txt"}));
    found.clear();
    collect_files(tree.root() / "missing", found);
    EXPECT_TRUE(found.empty());
}

} // namespace
