// Framework and engine calls, one table per call table; registrations, forms, callbacks
// and caches; red-dot conditions.
#include <gtest/gtest.h>

#include "ide-kiv-model/extract.hpp"
#include "ide-kiv-model/extract_testing.hpp"

namespace ide_kiv_model::extract {
namespace {

using namespace ide_kiv_model_test;
using ide_kiv_model_test::extract;
using T = FileKindTag;
using Facts = std::vector<std::string>;

// `want` holds facts as printed by describe, in the order they are recorded.
struct CallCase {
    std::string src;
    FileKind kind;
    Facts want;
};

// Compares the complete list, so an extra fact fails a case just as a missing one does. The trace
// adds the source text to a failure message.
void check_calls(const std::vector<CallCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        auto out = extract(c.src, c.kind);
        Facts got;
        // Library reads of the callee itself are the walk's, not the call's.
        for (const auto& f : out.facts.facts) {
            if (f.kind != 34) got.push_back(describe(out.facts, f));
        }
        EXPECT_EQ(got, c.want);
    }
}

const FileKind SERVER = kind(T::ServerOther);
const FileKind CLIENT = kind(T::ClientOther);

// Covers key prefixes, the fallback argument of mirror.watch and the ranks of hook.gate: 2 with a
// local function as handler, 1 with an unknown one, 0 with none. The last case shows that a
// different base name is not taken for the library.
TEST(ExtractCalls, LibraryMembers) {
    check_calls({
        {"ZS.mirror.put(a, \"k\")", SERVER, {"syncKey:tab_k role=5 kind=28 rank=2"}},
        {"ZS.mirror.put(a, \"k_d\")", SERVER, {"syncKey:d_tab_k_d role=5 kind=28 rank=2"}},
        {"ZS.mirror.put(a, \"k\" .. x)", SERVER, {"syncKey:tab_k role=5 kind=28 rank=0 prefix"}},
        {"ZS.mirror.get(\"k\")", CLIENT, {"syncKey:tab_k role=6 kind=30 rank=2"}},
        {"ZS.mirror.watch(\"k\" .. x, \"j\")", CLIENT, {"syncKey:tab_j role=6 kind=30 rank=2"}},
        {"ZS.win.open(\"bag\")", CLIENT, {"uiPackage:bag role=4 kind=17 rank=2"}},
        {"ZS.form.near(a, \"老王\")", SERVER, {"npc:老王 role=4 kind=14 rank=2"}},
        {"local function h() end\nZS.hook.gate(\"OnA\", \"t\", h)",
         SERVER,
         {"trigger:OnA role=1 kind=5 rank=2 h=h/tag=t/@0:15-0:16"}},
        {"ZS.hook.gate(\"OnA\", x, unknown)",
         SERVER,
         {"trigger:OnA role=1 kind=5 rank=1 h=unknown"}},
        {"ZS.hook.gate(\"OnA\")", SERVER, {"trigger:OnA role=1 kind=5 rank=0 h=<none>"}},
        {"Other.mirror.put(a, \"k\")", SERVER, {}},
    });
    // Three calls, three entries: no argument, a number and an unreadable variable are all kept.
    auto timers = extract("ZS.timer.at()\nZS.timer.actor(a, 7)\nZS.timer.stop(x)", SERVER);
    ASSERT_EQ(timers.extra.timers.size(), 3u);
    EXPECT_EQ(timers.extra.timers[0],
              (TimerOp{std::nullopt, std::nullopt, {}, true, 0, TimerFamily::Schedule}));
    // Lines and columns count from 0. The id comes from argument 2, where the number 7 is stored
    // as text.
    EXPECT_EQ(timers.extra.timers[1],
              (TimerOp{"7", std::nullopt, {{1, 18}, {1, 19}}, true, 0, TimerFamily::Personal}));
    // x has no readable value, so the id is empty, yet the range still points at it.
    EXPECT_EQ(
        timers.extra.timers[2],
        (TimerOp{std::nullopt, std::nullopt, {{2, 14}, {2, 15}}, true, 1, TimerFamily::Global}));
}

// An exact argument becomes a reference and a listed number becomes a choice. The 7 matches no
// choice, and kivfn gives nothing on the server, which leaves three references and two choices.
TEST(ExtractCalls, ApiReferencesAndChoices) {
    auto out = extract(
        "giveitem(a, \"金币\")\nmongen(\"鸡\")\nsetmode(a, 1)\nsetmode(a, - 1)\nsetmode(a, 7)\n"
        "zaz996:giveitem(a, 5)\nkivfn(\"n\")\n",
        SERVER);
    ASSERT_EQ(out.extra.refs.size(), 3u);
    EXPECT_EQ(out.extra.refs[0].text, "金币");
    EXPECT_EQ(out.extra.refs[0].api, "giveitem");
    EXPECT_EQ(out.extra.refs[0].param, "item");
    EXPECT_EQ(out.extra.refs[0].ref_by, ide_kiv_api::model::ApiRefBy::Name);
    EXPECT_EQ(out.extra.refs[1].ref_by, ide_kiv_api::model::ApiRefBy::Either);
    EXPECT_TRUE(out.extra.refs[1].ref_list);
    // The prefixed call resolves to the plain giveitem entry, and a number is accepted as a
    // reference.
    EXPECT_EQ(out.extra.refs[2].text, "5");
    ASSERT_EQ(out.extra.choices.size(), 2u);
    EXPECT_EQ(out.extra.choices[0], (ChoiceUse{"开启", "setmode", "mode", 1, {{2, 11}, {2, 12}}}));
    // Written as "- 1" in the source; the space must not stop it from being parsed.
    EXPECT_EQ(out.extra.choices[1].value, -1);
    // A name the file defines itself is not the engine's.
    auto own = extract("function giveitem() end\ngiveitem(a, \"金币\")", SERVER);
    EXPECT_TRUE(own.extra.refs.empty());
    // The client side has its own entries.
    EXPECT_EQ(extract("kivfn(\"n\")", CLIENT).extra.refs.size(), 1u);
}

TEST(ExtractCalls, ListensAndVariables) {
    auto out = extract("kiv:registertaglisten(x)\n"
                       "kiv:registerhandlelisten()\n"
                       "kiv:listensl(\"bag\", \"t\")\n"
                       "kiv:registerclicknpclisten(\"n\", f, nil)\n"
                       "kiv:registerTaskListen(\"q\", \"t\", f, w)\n"
                       "kiv:registerListenIntVarCache(\"hp\", \"t\", f, win)\n"
                       "kiv:registerListenIntVarCache(\"hp\", \"t\", f, nil)\n",
                       CLIENT);
    // One site per call, in source order, so the indexes below follow the lines of the script.
    ASSERT_EQ(out.extra.listens.size(), 7u);
    const auto& l = out.extra.listens;
    // Dynamic because x cannot be read; the key stays empty while the range covers x.
    EXPECT_EQ(l[0], (ListenSite{"",
                                std::nullopt,
                                std::nullopt,
                                {{0, 22}, {0, 23}},
                                false,
                                true,
                                false,
                                ListenFamily::Tag}));
    // Without arguments there is no range either, but the row for handle listens makes the site
    // bound regardless.
    EXPECT_EQ(
        l[1],
        (ListenSite{"", std::nullopt, std::nullopt, {}, false, true, true, ListenFamily::Handle}));
    EXPECT_EQ(
        l[2],
        (ListenSite{"bag", "t", "bag", {{2, 13}, {2, 18}}, false, false, false, ListenFamily::Sl}));
    // Argument 3 is a literal nil here, while the task listen on the next line has a fourth
    // argument that is not nil.
    EXPECT_FALSE(l[3].bound);
    EXPECT_TRUE(l[4].bound);
    // The key carries the cache prefix and the raw key does not, because this name is handled by
    // pattern and not by the table.
    EXPECT_EQ(
        l[5],
        (ListenSite{
            "int_hp", "t", "hp", {{5, 30}, {5, 34}}, false, false, true, ListenFamily::Cache}));
    EXPECT_FALSE(l[6].bound);
    // The two cache listens also count as reads. The five listens from the table leave no facts.
    EXPECT_EQ(facts(out), (Facts{"syncKey:int_hp role=6 kind=30 rank=2",
                                 "syncKey:int_hp role=6 kind=30 rank=2"}));

    auto server = extract("setint(a, \"k\", 1, true)\nsetint(a, \"k\", 1)\ngetsysint(\"s\" .. "
                          "x)\nsettempint(a, \"t\", 1, true)",
                          kind(T::FormFile, "f"));
    ASSERT_EQ(server.extra.vars.size(), 4u);
    // The literal true in the fourth place makes this write a push, the one access of the four
    // that also yields a sync fact.
    EXPECT_EQ(
        server.extra.vars[0],
        (VarAccess{"k", {{0, 10}, {0, 13}}, true, false, true, VarType::Int, VarScope::Player}));
    EXPECT_FALSE(server.extra.vars[1].push);
    // "s" .. x is known just by its beginning.
    EXPECT_TRUE(server.extra.vars[2].partial);
    // The same fourth argument does not make a temp integer a push.
    EXPECT_FALSE(server.extra.vars[3].push);
    EXPECT_EQ(facts(server),
              (Facts{"form:f role=0 kind=6 rank=2", "syncKey:int_k role=5 kind=28 rank=2"}));
    // The same call in a client file must leave neither an access nor a fact.
    auto client = extract("setint(a, \"k\", 1, true)", kind(T::ClientUi, "bag"));
    EXPECT_TRUE(client.extra.vars.empty());
    EXPECT_TRUE(client.facts.facts.empty());
}

// Each case exercises a row of the engine table. Names are case-sensitive, so kiv:Uiopen records
// nothing beside the two accepted spellings. A long handler expression is cut to 40 characters,
// and ZT.define counts in a converted table alone. RegisterTriggerByTable takes a list of tables
// or a single one, with the callback key in either case.
TEST(ExtractCalls, EngineAndFrameworkCalls) {
    check_calls({
        {"kiv:noticeTrigger(\"OnA\")", SERVER, {"trigger:OnA role=2 kind=4 rank=2"}},
        {"kiv:CancelRegisterTrigger(\"OnA\")", SERVER, {"trigger:OnA role=7 kind=3 rank=2"}},
        {"registergfun(\"g\", handler)", SERVER, {"globalFn:g role=0 kind=35 rank=2 h=handler"}},
        {"registergfun(\"g\", "
         "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十多())",
         SERVER,
         {"globalFn:g role=0 kind=35 rank=2 "
          "h=一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十"}},
        {"kiv:uiopen(\"bag\")\nkiv:UIOpen(\"b2\")\nkiv:Uiopen(\"no\")",
         CLIENT,
         {"uiPackage:bag role=4 kind=17 rank=2", "uiPackage:b2 role=4 kind=17 rank=2"}},
        {"kiv:uiopenbyparent(p, \"bag\")", CLIENT, {"uiPackage:bag role=4 kind=17 rank=2"}},
        {"client:uiopen(a, \"bag\")\nclient:updateui(a, \"bag\")",
         CLIENT,
         {"uiPackage:bag role=4 kind=17 rank=2", "uiPackage:bag role=4 kind=18 rank=2"}},
        {"client:callfunction(a, \"Lib.fn(1)\")\nclient:callfunction(a, \"fn(1)\")",
         CLIENT,
         {"libFn:Lib.fn role=4 kind=38 rank=0"}},
        {"ZT.define(\"item\")", kind(T::ConvertedTable), {"config:item role=0 kind=27 rank=2"}},
        {"ZT.define(\"item\")", SERVER, {}},
        {"kiv:RegisterTrigger(\"OnA\")", SERVER, {"trigger:OnA role=1 kind=2 rank=0 h=<none>"}},
        {"kiv:RegisterTrigger(name)", SERVER, {}},
        {"local function f() end\nkiv:RegisterTrigger(\"OnA\", \"t\", f, 3)",
         SERVER,
         {"trigger:OnA role=1 kind=2 rank=2 h=f/tag=t/p=3/@0:15-0:16"}},
        {"local N = \"OnA\"\nkiv:RegisterTrigger(N, \"t\" .. x, g)",
         SERVER,
         {"trigger:OnA role=1 kind=2 rank=1 h=g/tag="}},
        {"kiv:RegisterTriggerByTable({{name = \"A\", callback = f}, {name = \"B\", callback = g}})",
         SERVER,
         {"trigger:A role=1 kind=2 rank=1 h=f", "trigger:B role=1 kind=2 rank=1 h=g"}},
        {"kiv:RegisterTriggerByTable({name = \"A\", Callback = f, tag = \"t\"})",
         SERVER,
         {"trigger:A role=1 kind=2 rank=1 h=f/tag=t"}},
    });
}

TEST(ExtractCalls, FormsAndCallbacks) {
    check_calls({
        {"kiv:formPost(\"shop/buy\")",
         CLIENT,
         {"form:shop role=4 kind=10 rank=2", "formFn:shop/buy role=4 kind=10 rank=2"}},
        {"kiv:formPost(\"shop\")", CLIENT, {}},
        {"kiv:submitform(\"shop\", fn)",
         CLIENT,
         {"form:shop role=4 kind=9 rank=2", "formFn:shop/* role=4 kind=9 rank=0"}},
        {"local F = \"buy\"\nkiv:submitform(\"shop\", F)",
         CLIENT,
         {"form:shop role=4 kind=9 rank=2", "formFn:shop/buy role=4 kind=9 rank=1"}},
        {"setclientallowfun({\"buy\", \"sell\"})",
         kind(T::FormFile, "shop"),
         {"form:shop role=0 kind=6 rank=2", "formFn:shop/buy role=3 kind=8 rank=2",
          "formFn:shop/sell role=3 kind=8 rank=2"}},
        {"setclientallowfun({\"buy\"})", SERVER, {}},
        {"setformbindnpc({\"甲\", x})",
         kind(T::FormFile, "shop"),
         {"form:shop role=0 kind=6 rank=2", "npc:甲 role=4 kind=14 rank=1"}},
        {"delaycall(a, b, c, \"表单:x:y\")", SERVER, {"formFn:x/y role=4 kind=11 rank=2"}},
        {"delaycall(a, b, c, \"@\" .. v)", SERVER, {}},
        {"delaygoto(a, b, \"cb,\" .. v)", SERVER, {"globalFn:cb role=4 kind=37 rank=1"}},
        {"delaygoto(a, b, \"cb\" .. v)", SERVER, {}},
        {"grobaldelaygoto(a, \"触发:登录:main\")",
         SERVER,
         {"globalFn:触发:登录:main role=4 kind=11 rank=1 d=目录回调串"}},
        {"delaycall(a, b, c, \"a:b\")",
         SERVER,
         {"globalFn:a:b role=4 kind=11 rank=0 d=无法解析的回调串"}},
        {"setenvirontimer(m, 1, 5, \"业务:a/b:init\")",
         SERVER,
         {"modePath:b/init role=4 kind=11 rank=1"}},
        {"addscheduled(1, 2, 3, \"x\", \"@y,1\")", SERVER, {"globalFn:y role=4 kind=37 rank=2"}},
    });
    // The three lists are gathered in one form_info; the unreadable x is dropped without losing
    // its neighbour "a".
    auto forms =
        extract("setclientallowfun({})\nsetclientcrossallow({\"a\", x})\nsetformbindnpc({\"甲\"})",
                kind(T::FormFile, "shop"));
    ASSERT_TRUE(forms.extra.form_info);
    // An empty table in the call gives an empty list.
    EXPECT_EQ(forms.extra.form_info->allow, std::vector<std::string>{});
    EXPECT_EQ(forms.extra.form_info->cross_allow, std::vector<std::string>{"a"});
    EXPECT_EQ(forms.extra.form_info->npcs, std::vector<std::string>{"甲"});
    auto post = extract("kiv:formPost(\"shop/buy\")", CLIENT);
    // The range covers "shop" alone, without the quote before it or the "/buy" after it.
    EXPECT_EQ(post.facts.facts[0].range, (Range{{0, 14}, {0, 18}}));
    auto sched = extract(
        "addscheduled(\"id\", 2, 3, \"x\", \"@y,1\")\nAddScheduled(1, 2, 3, \"x\")", SERVER);
    // Both spellings add a timer. The callback is read from the fifth argument, so "@y,1" gives y
    // and a call with four arguments gives none.
    ASSERT_EQ(sched.extra.timers.size(), 2u);
    EXPECT_EQ(sched.extra.timers[0].id, "id");
    EXPECT_EQ(sched.extra.timers[0].callback, "y");
    EXPECT_EQ(sched.extra.timers[1].callback, std::nullopt);
}

// A leading @ and anything after a comma are dropped from a plain name. Form and module paths keep
// their last component, so sub/shop gives shop and a/b gives b.
TEST(ExtractCalls, CallbackStrings) {
    using C = CallbackTarget;
    // An empty `want` stands for text that cannot be parsed: two or four parts, an empty first
    // part, or a comma or inner space in a form callback.
    struct Row {
        std::string text;
        CallbackTarget want;
    };
    const Row rows[] = {
        {"@onLogin", {C::Global, "onLogin", "", ""}},
        {"onLogin,1,2", {C::Global, "onLogin", "", ""}},
        {"global:x/y:onLogin", {C::Global, "onLogin", "", ""}},
        {" 表单 : sub/shop : buy ", {C::Form, "shop", "buy", ""}},
        {"业务:a/b:init", {C::Module, "b", "init", ""}},
        {"触发:登录:main", {C::Dir, "触发", "登录", "main"}},
        {"a:b", {}},
        {"a:b:c:d", {}},
        {"表单:x:y,1", {}},
        {"表单:a/b c:f", {}},
        {"123", {C::Global, "123", "", ""}},
        {":x:y", {}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(parse_callback(r.text), r.want) << r.text;
}

// The type argument of sendcache selects the prefix: "1" gives int_, which is not added twice if
// the key already has it, while "12" or no type leaves the key as written. setPlayerCD records a
// fact when its last argument is true; with an unreadable key it falls back to the prefix int_cd_.
TEST(ExtractCalls, CachesAndScopes) {
    check_calls({
        {"client:sendcache(a, \"hp\", v, \"1\")", SERVER, {"syncKey:int_hp role=5 kind=28 rank=2"}},
        {"client:sendcache(a, \"int_hp\", v, \"1\")",
         SERVER,
         {"syncKey:int_hp role=5 kind=28 rank=2"}},
        {"client:sendcache(a, \"hp\", v, \"12\")\nclient:sendcache(a, \"hp\")",
         SERVER,
         {"syncKey:hp role=5 kind=28 rank=2", "syncKey:hp role=5 kind=28 rank=2"}},
        {"sc:var(\"hp\", 0, \"dint\")", CLIENT, {"syncKey:d_int_hp role=6 kind=30 rank=2"}},
        {"MyScope:var(\"hp\")", CLIENT, {"syncKey:hp role=6 kind=30 rank=2"}},
        {"x:var(\"hp\")", CLIENT, {}},
        {"kiv:setPlayerCD(a, \"skill\", 5, false)", SERVER, {}},
        {"kiv:setPlayerCD(a, \"skill\", 5, true)",
         SERVER,
         {"syncKey:int_cd_skill role=5 kind=28 rank=2"}},
        {"kiv:setPlayerCD(a, k, 5, true)",
         SERVER,
         {"syncKey:int_cd_ role=5 kind=28 rank=0 prefix d=键由调用方传入：整个 cd_ 族"}},
        {"kiv:getPlayerInt(\"a\" .. x)", CLIENT, {"syncKey:int_a role=6 kind=30 rank=0 prefix"}},
        {"kiv:getcache(\"raw\")", CLIENT, {"syncKey:raw role=6 kind=30 rank=2"}},
    });
}

// Marks of kind 7 name functions that change attributes without calling recalcabilitys. M.g calls
// it after delattlist and gets no such mark, whereas the call at file level gets one, because the
// recalculation there sits in a nested function.
TEST(ExtractCalls, Marks) {
    auto out =
        extract("function M.f()\n  AddAttListEx(a, \"g\", \"=\")\nend\n"
                "function M.g()\n  delattlist(a, \"g\")\n  recalcabilitys(a)\nend\n"
                "mode:callfunarr(\"hook\")\naddbuff(a, "
                "\"b\")\nkiv:callCrossFun(1)\nsetCrossTempX()\nsetCrossTem()\n"
                "AddAttListEx(a, x)\nlocal f = function() if y then recalcabilitys() end end\n",
                SERVER);
    std::vector<std::string> got;
    for (const auto& m : out.extra.marks) {
        got.push_back(
            fmt::format("{} {} {} {}", m.kind, m.name, m.detail.value_or("-"), pos(m.range)));
    }
    // Each line shows kind, name, detail and range. Marks taken from an argument cover that
    // argument, while cross calls cover the whole call, and for M.f the group mark precedes the
    // recalculation mark.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "3 g = 1:18-1:21",
                       "7 M.f AddAttListEx 1:2-1:27",
                       "4 g - 4:16-4:19",
                       "1 hook - 7:16-7:22",
                       "6 b - 8:11-8:14",
                       "2 kiv:callCrossFun - 9:0-9:19",
                       "2 setCrossTempX - 10:0-10:15",
                       "7 <匿名函数> AddAttListEx 12:0-12:18",
                   }));
}

// A condition should return a number such as 1. The function below mixes accepted returns with bad
// ones, and puts a return inside a nested function and a cache read outside the condition, neither
// of which may be counted.
TEST(ExtractCalls, RedDots) {
    auto out = extract("kiv:registerred(w)\n"
                       "kiv:registerred(btn, function()\n"
                       "  if a then return 1 end\n"
                       "  local x = kiv:getPlayerInt(\"hp\")\n"
                       "  local y = kiv:getPlayerInt(\"hp\")\n"
                       "  local z = kiv:getPlayerInt(\"p\" .. q)\n"
                       "  local g = function() return 9 end\n"
                       "  if b then return (a > 1) end\n"
                       "  if c then return true end\n"
                       "  if d then return 5 end\n"
                       "  if e then return \"s\", 1 end\n"
                       "  if f then return not a end\n"
                       "  if g then return {} end\n"
                       "  if h then return name end\n"
                       "  return\n"
                       "end)\n"
                       "kiv:registerred(w, nil)\n"
                       "kiv:cancelred(w, function() return 7 end)\n"
                       "local o = kiv:getPlayerInt(\"outside\")\n"
                       "kiv:registerred("
                       "\"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六"
                       "七八九十一二三四五六七八九十一二三四五六七八九十多\")\n",
                       CLIENT);
    // Four registrations and one cancel are all recorded.
    ASSERT_EQ(out.extra.reds.size(), 5u);
    const auto& r = out.extra.reds;
    EXPECT_EQ(r[0].cond_range, std::nullopt);
    EXPECT_FALSE(r[0].cond_literal);
    // The call range covers the callee name, up to but not including the parenthesis.
    EXPECT_EQ(r[0].call_range, (Range{{0, 0}, {0, 15}}));
    std::vector<std::string> bad;
    // The nested return 9 and the return of an unknown name are absent. For "s", 1 the first value
    // decides the message, while the range spans the whole return.
    for (const auto& [range, d] : r[1].bad_returns)
        bad.push_back(pos(range) + " " + d);
    EXPECT_EQ(bad, (std::vector<std::string>{"7:12-7:26 比较表达式（布尔值）", "8:12-8:23 `true`",
                                             "9:12-9:20 数字 5", "10:12-10:25 字符串",
                                             "11:12-11:24 `not` 表达式（布尔值）", "12:12-12:21 表",
                                             "14:2-14:8 没有返回值"}));
    // hp is read twice but listed once, and the partial key from "p" .. q is left out.
    EXPECT_EQ(r[1].cond_reads, std::vector<std::string>{"int_hp"});
    EXPECT_EQ(r[1].widget, "btn");
    // A nil written as the condition counts as a literal and has a range, unlike the missing
    // condition in the first call.
    EXPECT_TRUE(r[2].cond_literal);
    EXPECT_EQ(r[2].cond_range, (Range{{16, 19}, {16, 22}}));
    EXPECT_TRUE(r[3].cancel);
    // The function passed to cancelred returns 7, but returns are not judged for a cancel.
    EXPECT_TRUE(r[3].bad_returns.empty());
    EXPECT_EQ(r[3].cond_range, std::nullopt);
    // The widget text is cut to 60 characters, not bytes: each of these characters takes 3 bytes,
    // so 3 * 59 + 1 is 178.
    EXPECT_EQ(r[4].widget.size(), 3u * 59 + 1); // the quote and 59 characters
}

} // namespace
} // namespace ide_kiv_model::extract
