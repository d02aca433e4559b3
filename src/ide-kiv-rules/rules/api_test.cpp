/*
 * Runs the server API rules and the API existence rules over small fixture trees and compares the
 * hits as text, each ending in its line and column range. The first tests cover pattern rules on
 * one file or a small project; the existence tests put a hand-made database in place first, so
 * that results rest on a few known entries. The last ones look beneath the rules at the name sets,
 * chiefly that sets carried from one corpus to the next equal those gathered afresh. Fixtures mix
 * names that must be reported with near misses that must stay silent.
 */
#include <gtest/gtest.h>

#include "ide-kiv-rules/rules/api.hpp"
#include "ide-kiv-rules/rules/apicheck.hpp"
#include "ide-kiv-rules/rules/rule_testing.hpp"
#include "ide-kiv-rules/rules/workbook_testing.hpp"

namespace ide_kiv_rules::rules {
namespace {

namespace model = ide_kiv_api::model;
using corpus::Zone;

// Checks one text as a server dev file; the default path lies under the dev prefix, which the
// rules' predicate tests.
std::vector<std::string> hits(const char* rule, const std::string& text,
                              const char* rel = "srv/dev/业务/a.lua") {
    return ide_kiv_rules_test::run_rule(rule, rel, Zone::serverDev, text);
}

TEST(ApiServerRules, ClientCallsAndModfint) {
    // Each text holds more calls than hits. In the first, a member `x.SL`, a longer word `aGUI`, a
    // dot in place of the colon, a string and a comment all stay silent. In the second, so do a
    // concatenation, a bare name, a quoted '5', a sum inside another call and an empty argument
    // list.
    const struct {
        const char* rule;
        std::string text;
        std::vector<std::string> hits;
    } cases[] = {
        {"api.client-in-server",
         "SL:Print(1)\nx.SL:a() aGUI:b() GUI.c() s = 'AUI:d' -- GUI:e\n  AUI : f()\n",
         {"服务端出现客户端调用 `SL:`@1:1-1:5", "服务端出现客户端调用 `AUI:`@3:3-3:10"}},
        {"api.modfint-arg",
         "math.modfint(5) math.ceilint(-1.5, 2) math.modfint(a or 3) math.modfint(#t)\n"
         "math.modfint(tonumber(x)) math.ceilint(a + b) math.modfint(a - b)\n"
         "math.modfint(a .. 1) math.modfint(a) math.modfint('5') math.modfint(f(a + b))\n"
         "math.modfint() math.modfint(x.y * 2)\n",
         {"math.modfint(5) 的实参是数字字面量；框架内部会 var:lower()，传 number 报 attempt to "
          "index a number value@1:14-1:15",
          "math.ceilint(-1.5) 的实参是数字字面量；框架内部会 var:lower()，传 number 报 attempt to "
          "index a number value@1:30-1:34",
          "math.modfint(a or 3) 的实参是`x or 数字` 回退值（x 为 nil 时传入数字）；框架内部会 "
          "var:lower()，传 number 报 attempt to index a number value@1:52-1:58",
          "math.modfint(#t) 的实参是数值表达式；框架内部会 var:lower()，传 number 报 attempt to "
          "index a number value@1:73-1:75",
          "math.modfint(tonumber(x)) 的实参是数值表达式；框架内部会 var:lower()，传 number 报 "
          "attempt to index a number value@2:14-2:25",
          "math.ceilint(a + b) 的实参是算术表达式；框架内部会 var:lower()，传 number 报 attempt to "
          "index a number value@2:40-2:45",
          "math.modfint(a - b) 的实参是算术表达式；框架内部会 var:lower()，传 number 报 attempt to "
          "index a number value@2:60-2:65",
          "math.modfint(x.y * 2) 的实参是算术表达式；框架内部会 var:lower()，传 number 报 attempt "
          "to index a number value@4:29-4:36"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hits(c.rule, c.text), c.hits) << c.rule;
}

TEST(ApiServerRules, Zaz996Missing) {
    // `have`, `set` and `keyed` are defined in three different ways across the framework and dev
    // folders. `cmt` stands only in a comment and `cmp` only in a comparison, so neither is
    // defined. `own` and `mine` are defined by the checked file itself, and `str` is called only
    // inside a string.
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", ide_kiv_rules_test::PROJECT_TOML},
        {"srv/main/z.lua", "function zaz996:have() end\nzaz996.set = f\n-- zaz996.cmt = 1\n"},
        {"srv/dev/公共/def.lua", "zaz996['keyed'] = f\nif zaz996.cmp == 1 then end\n"},
        {"srv/dev/业务/a.lua",
         "zaz996:have() zaz996:keyed() zaz996:set()\nzaz996:gone() zaz996.gone() zaz996:gone()\n"
         "zaz996:cmp() zaz996:cmt()\nfunction zaz996:own() end\nzaz996.mine = 1\n"
         "s = 'zaz996:str()'\n"},
        {"srv/dev/业务/b.lua", "-- zaz996:x()\n"},
    });
    const auto corpus = ide_kiv_rules_test::corpus_of(tree);
    const auto run = [&](const char* rel) {
        return ide_kiv_rules_test::run_rule("api.zaz996-missing", *corpus, *corpus->get(rel));
    };
    EXPECT_EQ(run("srv/dev/业务/a.lua"),
              (std::vector<std::string>{
                  "zaz996:gone 在项目里没有定义，调用即 attempt to call a nil value（本文件共 3 "
                  "处）@2:8-2:12",
                  "zaz996:cmp 在项目里没有定义，调用即 attempt to call a nil value@3:8-3:11",
                  "zaz996:cmt 在项目里没有定义，调用即 attempt to call a nil value@3:21-3:24"}));
    // The only mention is in a comment, which the code view does not show, so the rule stops at
    // its substring test.
    EXPECT_EQ(run("srv/dev/业务/b.lua"), std::vector<std::string>{});
    // Nothing defines any method: one skip note instead of an error a call.
    EXPECT_EQ(ide_kiv_rules_test::run_rule("api.zaz996-missing", "srv/dev/a.lua", Zone::serverDev,
                                           "zaz996:a() zaz996:b()"),
              std::vector<std::string>{"[跳过] 没找到任何 zaz996 定义，api.zaz996-missing 未检查"});
}

// Sets only the name and the side; the other fields keep their defaults.
model::ApiEntry entry(std::string name, model::Side side) {
    model::ApiEntry e;
    e.name = std::move(name);
    e.side = side;
    return e;
}

std::shared_ptr<const ide_kiv_api::db::ApiDb> small_db() {
    model::ApiData data;
    data.entries = {entry("sendmsg", model::Side::Server), entry("lib:getint", model::Side::Server),
                    entry("lib:setint", model::Side::Server),
                    entry("SL:ShowTip", model::Side::Client),
                    entry("GUI:Win_Create", model::Side::Client)};
    // Ghosts are names the database lists as not existing, each with a level, a reason for the
    // message and an optional replacement. Only `lib:oldcall` has a replacement and only it is a
    // warning, so both branches of the hint and both levels can be told apart below.
    data.ghosts = {
        {"lib:oldcall", model::Side::Server, false, model::GhostLevel::Warn, "已废弃",
         std::string("lib:getint")},
        {"badcall", model::Side::Server, false, model::GhostLevel::Error, "没有这个", std::nullopt},
        {"SL:Gone", model::Side::Client, false, model::GhostLevel::Error, "客户端没有",
         std::nullopt}};
    return std::make_shared<const ide_kiv_api::db::ApiDb>(ide_kiv_api::db::ApiDb::from_data(data));
}

TEST(ApiExistence, ServerAndClientCalls) {
    // Made before any rule runs and kept in scope to the end, so that every lookup in this test
    // goes to the small database.
    apicheck::TestDatabase held(small_db());
    // Each name in the checked server file has its own source: `own` is local, `shared` comes from
    // another dev file, `fwword` from a framework comment, `print` from Lua itself and `sendmsg`
    // from the database. `incomment` is registered only in a comment of a dev file, which does not
    // count. On the client side `SL . Known ()` in the layout folder, blanks and all, makes
    // `SL:Known` a known method.
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", ide_kiv_rules_test::PROJECT_TOML},
        {"srv/main/fw.lua", "-- fwword is only in a comment\n"},
        {"srv/library/l.lua", "s = 'setint'\n"},
        {"srv/dev/公共/g.lua", "function shared() end\nregistergfun('reg fn')\n"
                               "-- registergfun('incomment')\nT = {}\nfunction T.member() end\n"},
        {"srv/dev/业务/a.lua",
         "local function own() end\nown() shared() fwword() print() sendmsg() SendMsg()\n"
         "nope() badcall() incomment() lib:getint() lib:GetInt() lib:nope() lib:oldcall()\n"
         "lib:setint() lib.a.b() string.nope() SL:Nope() x:member() lib:member()\n"},
        {"cli/GUILayout/l.lua", "SL . Known ()\nAUI:Other()\n"},
        {"cli/kiv/dev/ui/a.lua",
         "SL:ShowTip() SL:showtip() SL:Nope() SL.Known() SL:Gone() GUI:Win_Create()\n"
         "nope() badcall() AUI:x()\n"},
        {"cli/kiv/dev/tip/b.lua", "SL:Gone() SL:Nope()\n"},
        {"cli/kiv/dev/ui/local.lua", "local SL = {}\nSL:Gone() SL:Nope()\n"},
    });
    const auto corpus = ide_kiv_rules_test::corpus_of(tree);
    // By place: the call index has its own order.
    const auto run = [&](const char* rule, const char* rel) {
        auto shown = ide_kiv_rules_test::run_rule(rule, *corpus, *corpus->get(rel));
        // Reads the start of the range after the last `@`: `@2:43-2:50` gives the pair (2, 43),
        // since `stoi` stops at the first character that is no digit.
        const auto place = [](const std::string& h) {
            const std::size_t at = h.rfind('@');
            return std::pair(std::stoi(h.substr(at + 1)), std::stoi(h.substr(h.find(':', at) + 1)));
        };
        std::sort(shown.begin(), shown.end(),
                  [&](const std::string& a, const std::string& b) { return place(a) < place(b); });
        return shown;
    };
    // A name that matches an entry except for case gets the right spelling instead of the plain
    // unknown message. `badcall` and `lib:oldcall` are missing here because the ghost rule reports
    // them, so one call does not draw two hits.
    EXPECT_EQ(run("api.unknown-engine", "srv/dev/业务/a.lua"),
              (std::vector<std::string>{
                  "`SendMsg` 大小写不对，应为 `sendmsg`（Lua 区分大小写）@2:43-2:50",
                  "服务端调用 `nope`：引擎 / 框架 API 里没有，项目也没定义@3:1-3:5",
                  "服务端调用 `incomment`：引擎 / 框架 API 里没有，项目也没定义@3:18-3:27",
                  "`lib:GetInt` 大小写不对，应为 `lib:getint`（Lua 区分大小写）@3:43-3:53",
                  "服务端调用 `lib:nope`：引擎 / 框架 API 里没有，项目也没定义@3:56-3:64"}));
    EXPECT_EQ(run("api.ghost", "srv/dev/业务/a.lua"),
              (std::vector<std::string>{"`badcall` 不存在：没有这个@3:8-3:15",
                                        "`lib:oldcall` 不存在：已废弃@3:67-3:78"}));
    // `badcall` is a ghost on the server side only, so the same call in a client file is not
    // reported.
    EXPECT_EQ(run("api.ghost", "cli/kiv/dev/ui/a.lua"),
              std::vector<std::string>{"`SL:Gone` 不存在：客户端没有@1:48-1:55"});
    // The ghost rule speaks in the tip folder too, whereas `api.unknown-client` below stays silent
    // there about the same `SL:Nope` it reports in the ui folder.
    EXPECT_EQ(run("api.ghost", "cli/kiv/dev/tip/b.lua"),
              std::vector<std::string>{"`SL:Gone` 不存在：客户端没有@1:1-1:8"});
    // A local `SL` hides the global namespace, so calls on it are no client API calls and both
    // client rules leave the file alone.
    EXPECT_EQ(run("api.ghost", "cli/kiv/dev/ui/local.lua"), std::vector<std::string>{});
    EXPECT_EQ(run("api.unknown-client", "cli/kiv/dev/ui/a.lua"),
              (std::vector<std::string>{
                  "`SL:showtip` 大小写不对，应为 `SL:ShowTip`（Lua 区分大小写）@1:14-1:24",
                  "客户端调用 `SL:Nope`：官方客户端 API 里没有这个方法@1:27-1:34"}));
    EXPECT_EQ(run("api.unknown-client", "cli/kiv/dev/tip/b.lua"), std::vector<std::string>{});
    EXPECT_EQ(run("api.unknown-client", "cli/kiv/dev/ui/local.lua"), std::vector<std::string>{});

    // The ghost level and fix text come from the database.
    std::vector<Hit> out;
    // Called directly, because the strings compared above show neither the level nor the hint.
    apicheck::ghost(*corpus, *corpus->get("srv/dev/业务/a.lua"), out);
    ASSERT_EQ(out.size(), 2u);
    std::sort(out.begin(), out.end(), [](const Hit& a, const Hit& b) { return *a.col < *b.col; });
    EXPECT_EQ(out[0].level, Level::Error);
    // The general hint stands in for a ghost without a replacement; with one, as for
    // `lib:oldcall`, the replacement itself is the hint.
    EXPECT_EQ(out[0].hint, "换成文档里存在的接口");
    EXPECT_EQ(out[1].level, Level::Warning);
    EXPECT_EQ(out[1].hint, "lib:getint");
}

// A name stays while any part holds it.
TEST(ApiNameSets, TallyKeepsANameWhileAnyPartHoldsIt) {
    // The count of `a` goes 1, 2, 1, 0, and the name is held until it reaches 0. Removing a name
    // that was never there must leave no trace, or the comparison with a tally of just `b` would
    // fail.
    apicheck::NameTally tally{"a", "b"};
    tally.add("a");
    tally.remove("a");
    EXPECT_TRUE(tally.contains("a"));
    tally.remove("a");
    tally.remove("never");
    EXPECT_FALSE(tally.contains("a"));
    EXPECT_FALSE(tally.contains("never"));
    EXPECT_EQ(tally, apicheck::NameTally{"b"});
    // Equality compares counts and not just names, which gives the comparisons in the next test
    // their force.
    EXPECT_NE(tally, (apicheck::NameTally{"b", "b"}));
}

// Carried from run to run, the server's names are what a run that gathers them anew finds:
// files changed, added, removed, moved out of the server's tree, two of one text, and names
// both defined and registered in one file.
TEST(ApiNameSets, CarriedOverRunsAsGatheredAnew) {
    // `kept` is defined in two files, so losing `gone.lua` must lower its count without dropping
    // the name. The twins have identical text, so a carry-over that told files apart by content
    // alone would miscount them.
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", ide_kiv_rules_test::PROJECT_TOML},
        {"srv/dev/kept.lua", "function kept() end\nt.kept_member = 1\n"},
        {"srv/dev/changed.lua", "function old() end\nregistergfun('reg')\n"},
        {"srv/dev/gone.lua", "function gone() end\nfunction kept() end\n"},
        {"srv/dev/twin1.lua", "function twin() end\n"},
        {"srv/dev/twin2.lua", "function twin() end\n"},
        {"srv/dev/moved.lua", "function moved() end\n"},
    });
    auto project = ide_kiv_project::KivProject::open(tree.root());
    ASSERT_TRUE(project);
    auto before = corpus::Corpus::build(*project);
    // Also makes the first corpus work out its names; without this call there would be nothing to
    // carry over to the next one.
    EXPECT_TRUE(apicheck::server_globals(*before).contains("gone"));
    // The two rounds hand the previous corpus on in both ways, first as an lvalue that stays
    // usable, then moved from.
    for (bool take : {false, true}) {
        SCOPED_TRACE(take);
        tree.add({"srv/dev/changed.lua",
                  "function new() end\nregistergfun('reg') registergfun('reg')\nx.m = 1\n"});
        tree.add({"srv/dev/added.lua", "function added() end\nregistergfun(\"added\")\n"});
        std::filesystem::remove(tree.path("srv/dev/gone.lua"));
        std::filesystem::remove(tree.path("srv/dev/twin2.lua"));
        // The file has already been moved when the second round starts, and renaming a missing
        // path would throw.
        if (std::filesystem::exists(tree.path("srv/dev/moved.lua")))
            std::filesystem::rename(tree.path("srv/dev/moved.lua"), tree.path("srv/moved.lua"));
        corpus::Previous previous(*before);
        auto after = take ? corpus::Corpus::build(*project, true, std::move(previous))
                          : corpus::Corpus::build(*project, true, previous);
        const auto& globals = apicheck::server_globals(*after);
        // The carried tally must equal one gathered from nothing, counts included; a file
        // subtracted twice or not at all shows up here even when the names agree.
        EXPECT_EQ(globals, apicheck::collect_server_globals(*after));
        EXPECT_EQ(apicheck::server_members(*after), apicheck::collect_server_members(*after));
        // Each name is counted once: `reg` is registered twice in one file and `added` is both
        // defined and registered in one, yet a file adds a name only once. `kept` and `twin` are
        // back to one holder each, and `moved` has left the server tree.
        EXPECT_EQ(globals, (apicheck::NameTally{"kept", "new", "reg", "added", "twin"}));
        EXPECT_EQ(apicheck::server_members(*after), (apicheck::NameTally{"kept_member", "m"}));
        // Handed on by a run that made none.
        corpus::Previous unused(*after);
        // Nobody asks this corpus for its names, so it has to pass on what it received for the
        // next one to start from.
        const auto again = corpus::Corpus::build(*project, true, std::move(unused));
        tree.add({"srv/dev/changed.lua", "function newer() end\n"});
        corpus::Previous last(*again);
        before = corpus::Corpus::build(*project, true, std::move(last));
        // Rewriting `changed.lua` takes away `new` and `reg` together and brings in `newer`. This
        // corpus is also the starting point of the second round.
        EXPECT_EQ(apicheck::server_globals(*before),
                  (apicheck::NameTally{"kept", "newer", "added", "twin"}));
        EXPECT_EQ(apicheck::server_globals(*before), apicheck::collect_server_globals(*before));
    }
}

TEST(ApiNameSets, WhatTheProjectAndFrameworkDefine) {
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", ide_kiv_rules_test::PROJECT_TOML},
        {"srv/main/fw.lua", "-- word_in_comment\nlocal s = 'in_string'\n"},
        {"srv/dev/a.lua", "local function loc() end\nfunction glob() end\nregistergfun(\"a b\")\n"},
        {"cli/scripts/s.lua", "SL . Method ( ) AUI:No() GUIFunction:Go()\n"},
    });
    const auto corpus = ide_kiv_rules_test::corpus_of(tree);
    const auto& fw = apicheck::framework_globals(*corpus);
    // Framework text is taken word by word, comments and strings included, so a name counts as
    // known there on the slightest mention.
    EXPECT_TRUE(fw.contains("word_in_comment") && fw.contains("in_string"));
    // Dev files are read more strictly: the local `loc` is no global, while a registered name is
    // kept whole, blank included.
    EXPECT_EQ(apicheck::server_globals(*corpus), (apicheck::NameTally{"glob", "a b"}));
    // `SL . Method ( )` is stored in the one form `SL:Method`, blanks removed and dot turned into
    // colon; the `AUI` call adds nothing.
    EXPECT_EQ(apicheck::client_known(*corpus), (apicheck::NameSet{"SL:Method", "GUIFunction:Go"}));
    const auto& f = *corpus->get("srv/dev/a.lua");
    // `gcinfo` is found although no fixture file mentions it, but `os` is not, even with the last
    // argument true. That argument decides whether the framework's words count: `in_string` occurs
    // only there, so it is found with true and not with false.
    EXPECT_TRUE(apicheck::defined_here(*corpus, f, "gcinfo", false));
    EXPECT_FALSE(apicheck::defined_here(*corpus, f, "os", true));
    EXPECT_FALSE(apicheck::defined_here(*corpus, f, "in_string", false));
    EXPECT_TRUE(apicheck::defined_here(*corpus, f, "in_string", true));
}

} // namespace
} // namespace ide_kiv_rules::rules
