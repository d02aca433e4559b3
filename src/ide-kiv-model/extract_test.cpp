// The syntax-tree walk: definitions, file-kind globals, registration tables, index reads,
// symbols, UI key constants and the generated-table walks.
#include "ide-kiv-model/extract.hpp"

#include <gtest/gtest.h>

#include "ide-kiv-model/extract_testing.hpp"

namespace ide_kiv_model::extract {
namespace {

using namespace ide_kiv_model_test;
using ide_kiv_model_test::extract;
using T = FileKindTag;
using Facts = std::vector<std::string>;

// One row of a table test: Lua text and file kind go in, and want holds the described facts in the
// exact order the extractor must yield them. An empty want asserts that nothing is extracted.
struct Case {
    std::string name;
    std::string src;
    FileKind kind;
    Facts want;
};

// Compares whole lists, so a missing, extra or reordered fact fails the row. EXPECT lets the later
// rows still run, and the trace puts the row's name in the failure text. Pass with_range when the
// source positions matter too; want must then carry the " @line:col-line:col" suffix.
void check(const std::vector<Case>& cases, bool with_range = false) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(facts(extract(c.src, c.kind), with_range), c.want);
    }
}

// A fact can come from the file kind alone: the empty layout source still yields uiPackage:bag.
// Local functions stay out, while a function assigned to a global counts like a declared one. With
// an alias each global of the module is listed under both names, including the alias variable
// itself (S/as and T/as). In plain server files the function's name decides, so other and the
// local _gLocal yield nothing, and the same _gA in a client file yields nothing either.
TEST(ExtractWalk, FileKindsAndDefinitions) {
    check({
        {"form file and its functions",
         "function buy() end\nlocal function hidden() end\nsell = function() end\n",
         kind(T::FormFile, "shop"),
         {"form:shop role=0 kind=6 rank=2", "formFn:shop/buy role=0 kind=7 rank=2",
          "formFn:shop/sell role=0 kind=7 rank=2"}},
        {"module file with alias",
         "as = \"T\"\nfunction Foo() end\n",
         kind(T::ModeFile, "S"),
         {"mode:S role=0 kind=31 rank=2", "mode:T role=0 kind=31 rank=2",
          "modePath:S/as role=0 kind=33 rank=2", "modePath:T/as role=0 kind=33 rank=2",
          "modePath:S/Foo role=0 kind=33 rank=2", "modePath:T/Foo role=0 kind=33 rank=2"}},
        {"ui main file",
         "className = 'Bag'\n",
         kind(T::ClientUi, "bag", true),
         {"uiPackage:bag role=0 kind=15 rank=2"}},
        {"gui layout main",
         "",
         kind(T::GuiLayout, "bag", true),
         {"uiPackage:bag role=0 kind=16 rank=2"}},
        {"npc click and shared package",
         "shareNpcName = \"shop\"\nfunction click() end\n",
         kind(T::NpcScript, "老王"),
         {"npc:老王 role=0 kind=12 rank=2", "uiPackage:shop role=4 kind=17 rank=1"}},
        {"auto-exported server functions",
         "function _gA() end\nfunction __gB() end\nfunction _schedule_x() end\n"
         "function ontimer1() end\nfunction other() end\nlocal function _gLocal() end\n",
         kind(T::ServerOther),
         {"globalFn:_gA role=0 kind=36 rank=2", "globalFn:__gB role=0 kind=36 rank=2",
          "globalFn:_schedule_x role=0 kind=36 rank=2", "globalFn:ontimer1 role=0 kind=36 rank=2"}},
        {"client files export nothing", "function _gA() end\n", kind(T::ClientOther), {}},
        {"library definitions",
         "function ZS.f() end\nfunction Other.f() end\nZS.t = {a = 1}\n",
         kind(T::PublicLib),
         {"libFn:ZS.f role=0 kind=33 rank=2", "libFn:ZS.t role=0 kind=33 rank=2",
          "libFn:ZS.t.a role=0 kind=33 rank=2"}},
    });
}

// Positions count from zero and the end is exclusive. In "x = mode.A.b.c" the module fact covers
// just the name A (9 to 10), while the path fact spans the whole expression (4 to 14). A
// non-constant index cuts the path: mode.A[k].c leaves only A, and mode.A.b[k] gives A/b, though
// its range still runs over the brackets to column 15.
TEST(ExtractWalk, IndexReads) {
    // A local string stands in for a key only while its name is used plainly: a parameter with the
    // same name, or its use as a loop bound, withdraws it even when that comes after the read.
    // Assignment targets are not reads. The mirror rows differ by key form: a bracketed string set
    // to true declares a sync key, one set to false declares nothing, and a dotted key becomes a
    // library member instead.
    check(
        {
            {"module member path",
             "x = mode.A.b.c",
             kind(T::ServerOther),
             {"mode:A role=4 kind=32 rank=2 @0:9-0:10",
              "modePath:A/b.c role=4 kind=32 rank=2 @0:4-0:14"}},
            {"dynamic index ends the path",
             "x = mode.A[k].c\ny = mode.A.b[k]",
             kind(T::ServerOther),
             {"mode:A role=4 kind=32 rank=2 @0:9-0:10", "mode:A role=4 kind=32 rank=2 @1:9-1:10",
              "modePath:A/b role=4 kind=32 rank=2 @1:4-1:15"}},
            {"string key covers the literal",
             "x = mode[\"A\"]",
             kind(T::ServerOther),
             {"mode:A role=4 kind=32 rank=2 @0:9-0:12"}},
            {"constant key",
             "local K = \"cfg\"\nx = mode[K]",
             kind(T::ServerOther),
             {"mode:cfg role=4 kind=32 rank=2 @1:9-1:10"}},
            {"rebound name is no constant",
             "local K = \"cfg\"\nx = mode[K]\nfunction f(K) end",
             kind(T::ServerOther),
             {}},
            {"loop bound is no constant",
             "local K = \"cfg\"\nx = mode[K]\nfor i = 1, K do end",
             kind(T::ServerOther),
             {}},
            {"callfunarr and targets",
             "x = mode.callfunarr\nmode.A = 1\nmode.B.c = 2",
             kind(T::ServerOther),
             {}},
            {"config read",
             "x = config.item[1]\ny = config[\"b\"]",
             kind(T::ServerOther),
             {"config:b role=4 kind=22 rank=2 @1:11-1:14"}}, // a dot key is an identifier, not a
                                                             // constant
            {"library read",
             "ZS.timer.at(1)\nOther.x()",
             kind(T::ServerOther),
             {"libFn:ZS.timer.at role=4 kind=34 rank=2 @0:0-0:11"}},
            {"ui delegate",
             "x = _uiDelegate.btn.y",
             kind(T::ClientUi, "bag"),
             {"uiNode:bag/btn role=4 kind=20 rank=2 @0:4-0:21"}},
            {"ui delegate outside ui", "x = _uiDelegate.btn", kind(T::ClientOther), {}},
            {"mirror defs",
             "ZS.mirror.defs[\"k\"] = true\nZS.mirror.defs[\"n\"] = false\nZS.mirror.defs.m = true",
             kind(T::ServerOther),
             {"syncKey:tab_k role=5 kind=29 rank=2 @0:15-0:18",
              "libFn:ZS.mirror.defs.m role=0 kind=33 rank=2 @2:0-2:16"}},
        },
        true);
}

// Just the read that runs while the file loads leaves a mark. The one inside f waits for a call,
// so mode.Inner must not appear. The mark's range covers the name Other, columns 15 to 20, without
// the "mode." before it.
TEST(ExtractWalk, LoadTimeModuleMarks) {
    auto out = extract("local a = mode.Other\nfunction f() return mode.Inner end\n",
                       kind(T::ModeFile, "M"));
    // Stops the test here on a wrong count, since the next line indexes the first element.
    ASSERT_EQ(out.extra.marks.size(), 1u);
    EXPECT_EQ(out.extra.marks[0], (Mark{"Other", std::nullopt, {{0, 15}, {0, 20}}, 0}));
}

TEST(ExtractWalk, TriggerBindingAndRegistrationTable) {
    // The binding joins two separate globals: the string given to trigger and the position of the
    // name main, columns 9 to 13 on the second line.
    auto out =
        extract("trigger = \"OnLogin\"\nfunction main() end\n", kind(T::TriggerFile, "登录"));
    ASSERT_TRUE(out.extra.trigger_binding);
    EXPECT_EQ(out.extra.trigger_binding->trigger, "OnLogin");
    EXPECT_EQ(out.extra.trigger_binding->main, (Range{{1, 9}, {1, 13}}));

    // Neither a concatenation with an unknown variable nor a local called trigger sets the name.
    // The record must still be present with default values; an empty optional would fail this
    // comparison.
    auto dynamic =
        extract("trigger = \"On\" .. x\nlocal trigger = \"Y\"\n", kind(T::TriggerFile, "t"));
    EXPECT_EQ(dynamic.extra.trigger_binding, TriggerBinding{});

    // Each entry shows one handler shape. A function found in the file gives rank 2 and a target,
    // and so does an inline function, whose target is its whole span. An unknown name such as onX
    // gives rank 1 and no target. A table without a callback, or a call result, gives rank 0 with
    // a placeholder or the call's text. Numeric keys become text, and both Priority and priority
    // are read.
    auto table = extract("local function onA() end\n"
                         "RegisterTrigger = {\n"
                         "  OnA = onA,\n"
                         "  [1001] = {callback = onX, Priority = 5},\n"
                         "  [\"s\"] = {priority = 1},\n"
                         "  OnF = function() end,\n"
                         "  OnC = f(),\n"
                         "}\n",
                         kind(T::ServerOther));
    EXPECT_EQ(facts(table), (Facts{
                                "trigger:OnA role=1 kind=1 rank=2 h=onA/@0:15-0:18",
                                "trigger:1001 role=1 kind=1 rank=1 h=onX/p=5",
                                "trigger:s role=1 kind=1 rank=0 h=<callBack?>/p=1",
                                "trigger:OnF role=1 kind=1 rank=2 h=<anonymous>/@5:8-5:22",
                                "trigger:OnC role=1 kind=1 rank=0 h=f()",
                            }));
    ASSERT_TRUE(table.extra.register_info);
    // Entries keep source order and include the handlers that could not be resolved.
    EXPECT_EQ(table.extra.register_info->entries,
              (std::vector<std::string>{"OnA", "1001", "s", "OnF", "OnC"}));
    EXPECT_FALSE(table.extra.register_info->indirect);

    // A table reached through a local still gives its entries, and the fact's detail records that
    // detour. The register record tells the cases apart: indirect says the value was not written
    // in place, resolved says the table behind it was found.
    auto local = extract("local t = {OnA = h}\nRegisterTrigger = t\n", kind(T::ServerOther));
    EXPECT_EQ(facts(local), Facts{"trigger:OnA role=1 kind=1 rank=1 h=h d=由局部表计算"});
    EXPECT_TRUE(local.extra.register_info->indirect);
    EXPECT_TRUE(local.extra.register_info->resolved);

    // With no declaration of t there is nothing to list, yet the record still exists.
    // RegisterTrigger itself is not counted among the file's global names.
    auto unknown = extract("RegisterTrigger = t\n", kind(T::ServerOther));
    EXPECT_TRUE(unknown.extra.register_info->indirect);
    EXPECT_FALSE(unknown.extra.register_info->resolved);
    EXPECT_TRUE(unknown.extra.register_info->entries.empty());
    EXPECT_TRUE(unknown.extra.global_names.empty());
}

TEST(ExtractWalk, FunctionsGlobalsAndSymbols) {
    // Functions attached to a table, whether by method, dotted path or index, do not enter the
    // function list, while functions assigned to a plain name do. Global names take M once and
    // leave the locals out. The deep table and the mixed positional and bracketed fields must not
    // disturb either list.
    auto out = extract("local function lf() end\n"
                       "function M:f() end\n"
                       "function a.b.c() end\n"
                       "function t[1].x() end\n"
                       "M = {a = 1, b = {c = {d = {e = {f = {}}}}}, [1] = 2, 3}\n"
                       "g = function() end\n"
                       "local h = function() end\n"
                       "function z() end\n",
                       kind(T::ServerOther));
    std::vector<std::string> names;
    for (const auto& f : out.extra.functions)
        names.push_back(f.name + (f.local ? " local" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"lf local", "g", "h local", "z"}));
    EXPECT_EQ(out.extra.global_names, (std::vector<std::string>{"M", "g", "z"}));
    // None of these names has an auto-exported form, so a plain server file yields records but no
    // facts.
    EXPECT_TRUE(out.facts.facts.empty());

    // The symbols reach the module member facts of a business module.
    auto mod = extract("M = {a = 1, b = {c = 2}}\nM.x = {y = 1}\nfunction M:f() end\n",
                       kind(T::ModeFile, "S"));
    Facts paths;
    for (const auto& f : mod.facts.facts) {
        // Keeps the member paths and drops the module's own fact, which has another tag.
        if (f.key.tag == KeyTag::ModePath) paths.push_back(f.key.name.str());
    }
    // Order is part of the expectation: the fields of M's constructor come before M itself,
    // whereas M.x precedes M.x.y. The method M:f is written with a dot, as S/M.f.
    EXPECT_EQ(paths, (Facts{"S/M.a", "S/M.b", "S/M.b.c", "S/M", "S/M.x", "S/M.x.y", "S/M.f"}));
}

TEST(ExtractWalk, CrossFormAndUiMain) {
    auto form = extract("isCrossForm = true\n", kind(T::FormFile, "f"));
    EXPECT_TRUE(form.extra.cross_form);
    EXPECT_EQ(form.extra.global_names, std::vector<std::string>{"isCrossForm"});
    // Joining two literals is folded, so node reads as "n1", unlike the trigger name above that
    // joins a variable.
    auto ui =
        extract("className = \"Bag\"\nnode = \"n\" .. \"1\"\n", kind(T::ClientUi, "bag", true));
    EXPECT_EQ(ui.extra.ui_main, (UiMain{"Bag", "n1"}));
}

// The read of "k" stands after the declaration and still raises it to the table key tab_k with
// rank 2, so the result cannot depend on the order of the two lines. A key with no such read keeps
// its raw text and rank 0. In a multiple assignment names pair with values by position. OTHER
// yields nothing.
TEST(ExtractWalk, UiKeyDeclarations) {
    check({
        {"known through a read",
         "local CD_KEY = \"k\"\nkiv:getPlayerTable(\"k\")",
         kind(T::ClientUi, "bag"),
         {"syncKey:tab_k role=6 kind=30 rank=2"}},
        {"new key",
         "local VAR_KEY, MIRROR_KEY = \"z\", \"m\"\nlocal OTHER = \"o\"",
         kind(T::ClientUi, "bag"),
         {"syncKey:z role=6 kind=30 rank=0", "syncKey:m role=6 kind=30 rank=0"}},
        {"not a ui file", "local CD_KEY = \"z\"", kind(T::ClientOther), {}},
    });
}

TEST(ExtractWalk, GeneratedTables) {
    auto list = extract("return {\n  {name = \"item\", file = \"item.lua\"},\n  {name = \"mon\", "
                        "file = \"mon.lua\"},\n"
                        "  {name = \"nofile\"},\n  {name = \"badfile\", file = x},\n}\n",
                        kind(T::ConvertedList));
    // Entries come out last to first, so mon precedes item. Both name and file must be strings:
    // nofile lacks a file and badfile names a variable, and both are dropped.
    EXPECT_EQ(list.extra.list_entries, (std::vector<std::pair<std::string, std::string>>{
                                           {"mon", "mon.lua"}, {"item", "item.lua"}}));
    EXPECT_EQ(facts(list),
              (Facts{"config:mon role=0 kind=26 rank=2", "config:item role=0 kind=26 rank=2"}));

    auto npcs = extract(
        "t = {\n {keyName = \"甲\"},\n {keyName = \"\"},\n {keyName = \"乙\"}\n}\nsetontimer(1, 2)",
        kind(T::ClientNpcList));
    // The same reversed order applies here, and the empty keyName is skipped.
    EXPECT_EQ(facts(npcs), (Facts{"npc:乙 role=0 kind=13 rank=2", "npc:甲 role=0 kind=13 rank=2"}));
    // The setontimer call after the table leaves no timer record for this file kind.
    EXPECT_TRUE(npcs.extra.timers.empty());
}

// Builds 20000 chained member reads and 20000 nested calls. A walk that recursed once per level
// would use stack in step with that depth, so new steps in the walk must keep their pending work
// off the call stack. The line breaks inside the chain must not end the path.
TEST(ExtractWalk, DeepNestingDoesNotExhaustTheStack) {
    std::string src = "x = mode.A";
    for (int i = 0; i < 20000; ++i)
        src += "\n.b";
    src += "\ny = ";
    for (int i = 0; i < 20000; ++i)
        src += "f(\n";
    src += "1";
    for (int i = 0; i < 20000; ++i)
        src += ")\n";
    auto out = extract(src, kind(T::ModeFile, "M"));
    // Guards the fixed indexes below, which reach the third fact.
    ASSERT_GE(out.facts.facts.size(), 3u);
    EXPECT_EQ(out.facts.facts[1].key.name, "A");
    // The path is "A/" (2 characters) plus 20000 times "b" with a dot between neighbours: 2 +
    // 40000 - 1 = 40001.
    EXPECT_EQ(out.facts.facts[2].key.name.size(), 2 + 20000 * 2 - 1);
}

} // namespace
} // namespace ide_kiv_model::extract
