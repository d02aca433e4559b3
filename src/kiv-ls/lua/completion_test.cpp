/*
 * Checks completion end to end by opening Lua text with a marked cursor in a small fixed project
 * and comparing the reply with an expected list or edit. The project files and the API entries are
 * shared by most tests, so changing one of them shifts labels, counts and details in many
 * expectations. Separate tests cover replaced columns, trigger tables, the list cap, resolving and
 * missing input. The last two call the text helpers directly, without a project.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kiv-ls/lua/complete.hpp"
#include "kiv-ls/lua/feature_testing.hpp"

namespace kiv_ls::complete {
namespace {

using ide_kiv_api::model::ApiKind;
using ide_kiv_api::model::ApiRefBy;
using ide_kiv_api::model::ApiRefKind;
using ide_kiv_api::model::Side;
using kiv_ls_test::entry;
using kiv_ls_test::param;

// Builds on the plain parameter helper and adds the reference fields, which decide whether a call
// offers table rows by name or by id.
ide_kiv_api::model::Param ref_param(std::string name, ApiRefKind kind, std::optional<ApiRefBy> by,
                                    bool list = false, std::string ty = {}) {
    auto p = param(std::move(name), std::move(ty));
    p.ref_kind = kind;
    p.ref_by = by;
    p.ref_list = list;
    return p;
}

// Each entry exists for particular cases below, and lists are expected in this order, so new
// entries under an existing prefix would change those results.
std::shared_ptr<const ide_kiv_api::db::ApiDb> completion_api() {
    auto give = entry("giveitem", Side::Server, ApiKind::Function,
                      {param("actor"), ref_param("item", ApiRefKind::Item, ApiRefBy::Name)});
    // The list flag lets one string hold several names: in "鸡,金条#金" just the part after the last
    // separator is completed.
    auto mon = entry("mongen", Side::Server, ApiKind::Function,
                     {ref_param("items", ApiRefKind::Item, ApiRefBy::Name, true)});
    // Refers by id and has "integer" in its type text, so takeitem offers rows without an open
    // quote, which giveitem does not.
    auto byid = entry("takeitem", Side::Server, ApiKind::Function,
                      {param("actor"),
                       ref_param("id", ApiRefKind::Item, ApiRefBy::Id, false, "integer 物品编号")});
    auto titled = entry("settitle", Side::Server, ApiKind::Function,
                        {ref_param("t", ApiRefKind::Title, ApiRefBy::Id)});
    // The three choices are read from the description lines and expected as 0, 1, -1, the order
    // written here.
    auto mode = entry("setmode", Side::Server, ApiKind::Function,
                      {param("actor"), param("mode", "integer", "0: 关闭\n1: 开启\n-1: 默认")});
    return kiv_ls_test::api_of({
        give,
        mon,
        byid,
        titled,
        mode,
        entry("ZS.Bag.add", Side::Server, ApiKind::Lib, {param("n", "integer")}),
        entry("ZS.Bag.count", Side::Server, ApiKind::Function),
        entry("ZS.Bag.ver", Side::Server, ApiKind::MetaVar),
        entry("ZS.Bag.login", Side::Server, ApiKind::Trigger),
        entry("ZS.Bag", Side::Server, ApiKind::Function),
        entry("kiv:uiopen", Side::Client, ApiKind::Kiv, {param("name")}),
        entry("kiv.bag.open", Side::Server, ApiKind::Function),
        entry("kiv:bag:shut", Side::Server, ApiKind::Function),
    });
}

// The contents drive the expected details. The form allows main and buy, so sell is marked as
// outside the whitelist; shop has no file under GUIExport, so its layout is reported missing; "a
// b" is a field that cannot follow a dot.
const std::vector<kiv_test::Entry> PROJECT = {
    {"S/dev/表单/商店.lua",
     "function main(actor) end\nfunction buy(actor) end\nfunction sell(actor) end\n"
     "setclientallowfun({\"main\", \"buy\"})\n"},
    {"S/dev/业务/背包.lua", "as = \"bag\"\nfunction login(actor) end\n"},
    {"S/dev/任务/日常.lua", "function Accept(actor) end\nlocal function hidden() end\n"},
    {"S/dev/任务/sub/周常.lua", "function Weekly(actor) end\n"},
    {"S/dev/配置/cfg_item.lua", "local t = {\n  [1] = { name = \"金币\", hp = 100, drops = {1, 2}, "
                                "[\"a b\"] = 1 },\n}\nreturn t\n"},
    {"S/dev/活动/a.lua",
     "function onA(actor) setint(actor, \"hp_max\", 1) setint(actor, \"hp_min\", 1) "
     "setint(actor, \"sync_k\", 1, true) end\n"
     "RegisterTrigger = { login = onA }\n"},
    {"C/kiv/dev/ui/bag/main.lua", "className = \"Bag\"\nlocal v = kiv:getPlayerInt(\"sync_k\")\n"},
    {"C/kiv/dev/ui/shop/main.lua", "className = \"Shop\"\n"},
    {"C/GUIExport/kiv/bag/main.lua", "GUI:Button_Create(p, \"btn_ok\")\n"},
    {"C/scripts/game_config/cfg_item.lua",
     "t = {\n[1] = {Name = \"金币\", Idx = 7},\n[2] = {Name = \"金条\", Idx = 15},\n"
     "[3] = {Name = \"金砖\", Idx = 007},\n}\n"},
};

struct Case {
    const char* file;
    // The ¦ marks the cursor; open returns its position for the request.
    const char* source;
    const char* want; // "label/kind/detail" of each item, joined with " | "; "null" for no list
};

// Keeps two outcomes apart: a null reply gives "null", while a list with no items gives an empty
// string. Cases rely on this to tell a detector that declined from one that matched the context
// but found nothing.
std::string describe(const nlohmann::json& reply) {
    if (reply.is_null()) return "null";
    std::string out;
    for (const auto& it : reply["items"]) {
        if (!out.empty()) out += " | ";
        out += it["label"].get<std::string>() + "/" + std::to_string(it["kind"].get<int>()) + "/" +
               it.value("detail", "");
    }
    return out;
}

// A failed assertion leaves just this helper, so the remaining cases of the calling loop still
// run.
void check_completion(kiv_ls_test::Project& p, const Case& c) {
    auto at = p.open(c.file, c.source);
    auto reply = p.state().completion(p.path(c.file), at);
    ASSERT_TRUE(reply) << c.source;
    EXPECT_EQ(describe(*reply), c.want) << c.source;
}

// Not among the PROJECT files, so the opened source does not displace any of their text.
constexpr const char* SERVER = "S/dev/活动/b.lua";
// This one is a PROJECT file, and opening it replaces the text that reads sync_k. That is why the
// client cases expect 读 0 处 where the earlier mirror case expects 读 1 处.
constexpr const char* CLIENT = "C/kiv/dev/ui/bag/main.lua";

TEST(Completion, ChainDetectors) {
    // One project serves the whole table, so the cases run in order against the same state and a
    // moved case can see different counts.
    kiv_ls_test::Project p(PROJECT, completion_api());
    // The middle number is the protocol's item kind, such as 3 for a function, 5 for a field, 15
    // for a snippet, 20 for an enum member and 21 for a constant. Order within a list is part of
    // the expectation.
    Case cases[] = {
        // form functions, forms, tables, UI packages and modules by their calls
        {SERVER, "kiv:submitform(\"商店\", \"¦",
         "main/3/表单函数 | buy/3/表单函数 | sell/3/表单函数（不在白名单）"},
        {SERVER, "submitform(\"商店\", \"b¦", "buy/3/表单函数"},
        {SERVER, "submitform(\"无\", \"¦", "null"},
        {SERVER, "submitform(\"¦", "商店/9/表单 · 3 个函数"},
        {SERVER, "x = config[\"cfg¦", "cfg_item/22/配置表"},
        {SERVER, "x = config[\"zz¦", ""},
        {SERVER, "kiv:formPost(\"商店/s¦", "sell/3/表单函数（不在白名单，服务端会拒绝）"},
        {SERVER, "formPost(\"¦", "商店/9/表单 · 3 个函数"},
        {SERVER, "uiopen(\"¦", "bag/9/UI 包 · 逻辑与布局齐全 | shop/9/UI 包 · 缺布局"},
        {SERVER, "client:updateui(p, \"s¦", "shop/9/UI 包 · 缺布局"},
        {SERVER, "mode[\"¦", "bag/9/业务模块 | 背包/9/业务模块"},
        // open strings: variable keys, callbacks, then mirror sync keys and trigger names
        {SERVER, "getint(actor, \"hp¦",
         "hp_max/6/玩家变量 int · 写 1 处 · 读 0 处 | hp_min/6/玩家变量 int · 写 1 处 · 读 0 处"},
        {SERVER, "getint(actor, \"hp_max\", \"¦", "null"},
        {SERVER, "delaycall(a, 1, 0, \"¦",
         "业务:/19/目录 | 任务:/19/目录 | 活动:/19/目录 | 表单:/19/目录"},
        {SERVER, "DelayCall(a, 1, 0, \"任¦", "任务:/19/目录"},
        {SERVER, "delaycall(a, 1, 0, \"@¦", ""},
        {SERVER, "delaycall(a, 1, 0, \"任务:¦", "任务:周常:/9/1 个函数 | 任务:日常:/9/1 个函数"},
        {SERVER, "delaycall(a, 1, 0, \"任务:日常:¦", "任务:日常:Accept/3/函数"},
        {SERVER, "delaycall(a, 1, 0, \"无:¦", ""},
        {SERVER, "delaycall(a, 1, 0, \"a:b:c:¦", ""},
        {SERVER, "AddScheduled(1, \"n\", 0, \"¦", "null"},
        {SERVER, "AddScheduled(1, \"n\", 0, \"t\", \"活¦", "活动:/19/目录"},
        {SERVER, "addscheduled(1, \"n\", 0, \"业¦", "业务:/19/目录"},
        {SERVER, "ZUI.mirror.x(\"¦", "int_sync_k/6/同步键 · 写 1 处 · 读 1 处 · 两端齐全"},
        {SERVER, "ZUI.mirror.x(\"a\", \"¦", "null"},
        {SERVER, "kiv:noticeTrigger(\"log¦", "login/23/自定义触发 · 1 个处理者"},
        {SERVER, "RegisterTrigger(\"kivS¦", "kivSayError/23/触发"},
        {SERVER, "RegisterTrigger(\"OnKill¦", ""},
        {CLIENT, "kiv:getPlayerInt(\"¦", "sync_k/6/同步键 · 写 1 处 · 读 0 处 · 只有服务端写"},
        {CLIENT, "kiv:getcache(\"int_¦", "int_sync_k/6/同步键 · 写 1 处 · 读 0 处 · 只有服务端写"},
        // official rows by call context
        {SERVER, "giveitem(actor, \"金¦",
         "金币/20/物品 · 编号 1 | 金条/20/物品 · 编号 2 | 金砖/20/物品 · 编号 3"},
        {SERVER, "mongen(\"鸡,金条#金¦",
         "金币/20/物品 · 编号 1 | 金条/20/物品 · 编号 2 | 金砖/20/物品 · 编号 3"},
        {SERVER, "settitle(\"¦", "null"},
        // configuration fields
        {SERVER, "local c = config[\"cfg_item\"]\nx = c[1].¦",
         "name/5/cfg_item 的字段 · 例 \"金币\" | hp/5/cfg_item 的字段 · 例 100 | "
         "drops/5/cfg_item 的分表 | a b/5/cfg_item 的字段 · 例 1"},
        {SERVER, "x = config[\"cfg_item\"][id].h¦", "hp/5/cfg_item 的字段 · 例 100"},
        {SERVER, "x = config[\"cfg_item\"][id].zz¦", "null"},
        // enum values and reference candidates
        {SERVER, "setmode(actor, ¦", "0/20/关闭 | 1/20/开启 | -1/20/默认"},
        {SERVER, "zaz996:setmode(actor, ¦", "0/20/关闭 | 1/20/开启 | -1/20/默认"},
        {SERVER, "takeitem(actor, 金¦",
         "金币/20/物品 · 编号 1 | 金条/20/物品 · 编号 2 | 金砖/20/物品 · 编号 3"},
        {SERVER, "giveitem(actor, ¦", "null"},
        // RegisterTrigger keys, API names, snippets
        {SERVER, "RegisterTrigger = {\n  lo¦",
         "login/23/自定义触发 · 1 个处理者 · 回调 onLogin(actor)"},
        {SERVER, "RegisterTrigger = {\n  zz¦", ""},
        {SERVER, "x = ZS.Bag.¦",
         "ZS.Bag.add/3/ZS.Bag.add(n: integer) | ZS.Bag.count/3/ZS.Bag.count() | "
         "ZS.Bag.ver/21/ZS.Bag.ver()"},
        {SERVER, "zs:bag:c¦", "null"},
        {SERVER, "ZS:bag:c¦", "ZS.Bag.count/3/ZS.Bag.count()"},
        {SERVER, "kiv:bag.s¦", "null"},
        {SERVER, "kiv.bag.o¦", "kiv.bag.open/3/kiv.bag.open()"},
        {CLIENT, "kiv:ui¦", "kiv:uiopen/3/kiv:uiopen(name)"},
        {SERVER, "kiv-ui¦", "null"},
        {CLIENT, "  kiv-ui¦",
         "kiv-ui/15/客户端 UI 窗口逻辑（ui/<包名>/main.lua 顶部字段） | "
         "kiv-uiopen/15/打开 UI 包"},
        {SERVER, "x.kiv¦", "null"},
        {"free.lua", "kiv¦", "null"},
        {SERVER, "local x = 1¦", "null"},
    };
    for (const auto& c : cases)
        check_completion(p, c);
}

// Compares a whole snippet item, so an added or dropped field fails here even if label and detail
// stay right.
TEST(Completion, SnippetsAndTextEdits) {
    kiv_ls_test::Project p(PROJECT, completion_api());
    // The capital P shows that typed text is lowered before matching. The five characters of
    // "kiv-P" start after two spaces, hence columns 2 to 7.
    auto at = p.open(SERVER, "x = 1\n  kiv-P¦");
    auto reply = p.state().completion(p.path(SERVER), at);
    EXPECT_EQ((*reply)["items"], nlohmann::json::parse(R"([{
        "detail": "---@param 注解", "insertTextFormat": 2, "kind": 15, "label": "kiv-param",
        "sortText": "~kiv-param",
        "textEdit": {"newText": "---@param ${1:name} ${2:userdata} ${3:说明}",
                     "range": {"start": {"line": 1, "character": 2},
                               "end": {"line": 1, "character": 7}}}}])"));
}

// The range the first item replaces and its new text, "text@start-end" in UTF-16 columns.
TEST(Completion, ReplacedRangesAfterChineseAndAstralText) {
    // Columns differ from both bytes and characters here: 名 takes one UTF-16 unit and 𠀀 takes two.
    // In "setmode(actor, 𠀀" the typed character starts at 15 and ends at 17.
    kiv_ls_test::Project p(PROJECT, completion_api());
    struct Edit {
        const char* source;
        const char* want;
    } cases[] = {
        {"名字 = getint(actor, \"hp¦", "hp_max@20-22"},
        {"x = \"𠀀\" .. getint(actor, \"hp_¦", "hp_max@27-30"},
        {"mongen(\"𠀀,金¦", "金币@11-12"},
        {"setmode(actor, 𠀀¦", "0@15-17"},
        {"x = config[\"cfg_item\"][1].¦", "name@26-26"},
        {"x = config[\"cfg_item\"][1].a¦", "[\"a b\"]@25-27"},
        {"RegisterTrigger = {\n  甲, l¦", "login = onLogin,@5-6"},
    };
    for (const auto& c : cases) {
        auto at = p.open(SERVER, c.source);
        auto reply = p.state().completion(p.path(SERVER), at);
        // The type is checked before indexing, because a null reply has no items to look into.
        ASSERT_TRUE(reply && reply->is_object()) << c.source;
        const auto& e = (*reply)["items"][0]["textEdit"];
        EXPECT_EQ(e["range"]["start"]["line"], at.line);
        EXPECT_EQ(fmt::format("{}@{}-{}", e["newText"].get<std::string>(),
                              e["range"]["start"]["character"].get<int>(),
                              e["range"]["end"]["character"].get<int>()),
                  c.want)
            << c.source;
    }
    // A column past the line's end, and one inside an astral character.
    auto at = p.open(SERVER, "getint(actor, \"hp¦");
    // The line has 17 columns. The start is the requested column less the typed length, 40 - 2 =
    // 38, and is not clamped to the line's end.
    auto past = p.state().completion(p.path(SERVER), {0, 40});
    EXPECT_EQ((*past)["items"][0]["textEdit"]["range"]["start"]["character"], 38);
    p.open(SERVER, "setmode(actor, 𠀀");
    // Column 16 falls between the two units of 𠀀, which spans 15 to 17. The prefix takes in the
    // whole character, so two units are subtracted and the start is 14.
    auto split = p.state().completion(p.path(SERVER), {0, 16});
    EXPECT_EQ((*split)["items"][0]["textEdit"]["range"]["start"]["character"], 14);
    (void)at;
}

// Covers where the cursor counts as being on a trigger key and where the callback stub goes. A
// brace inside a comment must not close the table, while a value, a nested table, a closed table
// and an open string all give null.
TEST(Completion, RegisterTriggerTable) {
    kiv_ls_test::Project p(PROJECT, completion_api());
    struct Reg {
        const char* source;
        // The number after the plus is the zero-based line for the stub: "+1" when a comment line
        // precedes the table, "+0" when the table opens on the first line. The minus means onLogin
        // is already defined.
        const char* want; // "null", "[]", or the items' additional edits: "+line" or "-"
    } cases[] = {
        {"-- head\nRegisterTrigger = {\n  lo¦", "+1"},
        {"local function onLogin(actor) end\nRegisterTrigger = { lo¦", "-"},
        {"RegisterTrigger = { a = 1, -- } here\n  lo¦", "+0"},
        {"RegisterTrigger = { login = o¦", "null"},
        {"RegisterTrigger = { x = { lo¦", "null"},
        {"RegisterTrigger = { }\nlo¦", "null"},
        {"RegisterTrigger = { \"lo¦", "null"},
        {"RegisterTrigger = { zz¦", "[]"},
    };
    for (const auto& c : cases) {
        auto at = p.open(SERVER, c.source);
        auto reply = p.state().completion(p.path(SERVER), at);
        ASSERT_TRUE(reply) << c.source;
        std::string got;
        if (reply->is_null()) {
            got = "null";
        } else if ((*reply)["items"].empty()) {
            got = "[]";
            // An empty list must be final, or the editor would keep asking while the user types.
            EXPECT_EQ((*reply)["isIncomplete"], false);
        } else {
            const auto& it = (*reply)["items"][0];
            EXPECT_EQ(it["label"], "login") << c.source;
            if (it.contains("additionalTextEdits")) {
                const auto& add = it["additionalTextEdits"][0];
                // The last newline leaves a blank line between the stub and the table below it.
                EXPECT_EQ(add["newText"], "local function onLogin(actor)\n  \nend\n\n");
                // Equal ends make the edit a pure insertion, so no existing text is replaced.
                EXPECT_EQ(add["range"]["start"], add["range"]["end"]);
                EXPECT_EQ(add["range"]["start"]["character"], 0);
                got = "+" + std::to_string(add["range"]["start"]["line"].get<int>());
            } else {
                got = "-";
            }
        }
        EXPECT_EQ(got, c.want) << c.source;
    }
}

// Checks a list that just fills the cap and one that overflows it, then the filter that applies in
// paired mode.
TEST(Completion, ApiNamesCapAndPairing) {
    for (std::size_t n : {299u, 300u}) {
        std::vector<ide_kiv_api::model::ApiEntry> entries;
        // The bound is inclusive, so 299 gives 300 entries and 300 gives 301.
        for (std::size_t i = 0; i <= n; ++i)
            entries.push_back(entry(fmt::format("ZS.n{:03}", i), Side::Server, ApiKind::Function));
        // Does not start with "ZS.n", so it stays out of the counts and appears just in the last
        // check.
        entries.push_back(entry("ZS.lib", Side::Server, ApiKind::Lib));
        kiv_ls_test::Project p({}, kiv_ls_test::api_of(entries));
        auto at = p.open(SERVER, "ZS.n¦");
        auto reply = p.state().completion(p.path(SERVER), at);
        EXPECT_EQ((*reply)["items"].size(), std::min<std::size_t>(n + 1, 300));
        // True in both rounds: a list of exactly 300 is also reported as incomplete.
        EXPECT_EQ((*reply)["isIncomplete"], n + 1 >= 300);
        // The numbered entries are plain functions, so pairing removes them all and "ZS.n" turns
        // from a full list into null.
        p.state().paired = true;
        reply = p.state().completion(p.path(SERVER), at);
        EXPECT_TRUE(reply->is_null());
        // The shorter prefix takes in the Lib entry, which is the single one to pass the pairing
        // filter.
        at = p.open(SERVER, "ZS.¦");
        EXPECT_EQ(describe(*p.state().completion(p.path(SERVER), at)), "ZS.lib/3/ZS.lib()");
    }
}

TEST(Completion, Resolve) {
    kiv_ls_test::Project p(PROJECT, completion_api());
    auto& state = p.state();
    // Returns a copy of the reply's value, so the checks below can edit it freely.
    auto doc = [&](const nlohmann::json& item) {
        auto out = state.completion_resolve(item);
        EXPECT_TRUE(out);
        return *out;
    };
    // The side in capitals matches neither "client" nor "tool" and so falls back to the server.
    // The extra field and the old documentation show what is kept and what is overwritten.
    nlohmann::json item = {{"label", "x"},
                           {"extra", 1},
                           {"documentation", "old"},
                           {"data", {{"api", "ZS.Bag.add"}, {"side", "SERVER"}}}};
    auto resolved = doc(item);
    EXPECT_EQ(resolved["documentation"]["kind"], "markdown");
    EXPECT_NE(resolved["documentation"]["value"].get<std::string>().find("ZS.Bag.add"),
              std::string::npos);
    // With documentation removed from both, equality proves that resolving left the other fields
    // alone.
    resolved.erase("documentation");
    item.erase("documentation");
    EXPECT_EQ(resolved, item);

    // One item for each way out: no side, a name that does not exist on the client side, an api
    // that is not a string, data that is not an object, and an item that is not an object.
    nlohmann::json unchanged[] = {
        {{"label", "x"}, {"data", {{"api", "ZS.Bag.add"}}}},
        {{"label", "x"}, {"data", {{"api", "ZS.Bag.add"}, {"side", "client"}}}},
        {{"label", "x"}, {"data", {{"api", 1}, {"side", "server"}}}},
        {{"label", "x"}, {"data", "ZS.Bag.add"}},
        "not an item",
    };
    for (const auto& u : unchanged)
        EXPECT_EQ(doc(u), u) << u.dump();
    // The same lookup succeeds for a client entry when its side is given.
    EXPECT_TRUE(
        doc({{"data", {{"api", "kiv:uiopen"}, {"side", "client"}}}}).contains("documentation"));
}

TEST(Completion, WithoutProjectOrText) {
    // No project has been loaded into this state, so completion replies null and resolving hands
    // the item back.
    state::State bare(std::make_shared<transport::Out>(-1));
    EXPECT_TRUE(bare.completion("/nowhere.lua", {0, 0})->is_null());
    nlohmann::json item = {{"data", {{"api", "a"}, {"side", "server"}}}};
    EXPECT_EQ(*bare.completion_resolve(item), item);
    kiv_ls_test::Project p(PROJECT, completion_api());
    // Here the project is loaded but the path has no text, which also has to end in null.
    EXPECT_TRUE(p.state().completion(p.path("S/dev/none.lua"), {0, 0})->is_null());
}

// open_string returns what follows a quote that is still open at the cursor. Comment markers count
// outside strings but not inside them, a single minus is not a comment, and the other kind of
// quote does not close the string.
TEST(CompletionTexts, OpenString) {
    struct Case {
        const char* prefix;
        // An empty string means a quote was just opened, and nullopt means the cursor is not in a
        // string; the detectors depend on that difference.
        std::optional<std::string> want;
    } cases[] = {
        {"", std::nullopt},
        {"f(\"ab", "ab"},
        {"f(\"", ""},
        {"f(\"a\", \"b\"", std::nullopt},
        {"-- f(\"a", std::nullopt},
        {"f(\"a -- b", "a -- b"},
        {"f(\"it's", "it's"},
        {"f('a\\'b", "a\\'b"},
        {"f(\"a\\", "a\\"},
        {"x = 1 - 2, '名", "名"},
    };
    // Escapes come back as written, backslash included, because the result is source text and not
    // the string's value.
    for (const auto& c : cases)
        EXPECT_EQ(open_string(c.prefix), c.want) << c.prefix;
}

TEST(CompletionTexts, PrefixAndCallbackPositions) {
    // Column 2 lies inside the astral character, which is taken whole, so the result equals that
    // for column 3.
    EXPECT_EQ(prefix_of("a𠀀b", 2), "a𠀀");
    EXPECT_EQ(prefix_of("a𠀀b", 3), "a𠀀");
    // A column past the end gives the whole line.
    EXPECT_EQ(prefix_of("名字", 9), "名字");
    using V = std::vector<std::uint32_t>;
    // The numbers are zero-based argument positions, so 2 is the third argument. Capitals make no
    // difference for the delay functions.
    EXPECT_EQ(callback_arg("delayGoto"), V{2});
    EXPECT_EQ(callback_arg("DELAYCALL"), V{3});
    EXPECT_EQ(callback_arg("grobaldelaygoto"), V{1});
    // Spelling does matter for this pair: AddScheduled takes its callback at position 4, while
    // addScheduled accepts one at 3 or 4.
    EXPECT_EQ(callback_arg("AddScheduled"), V{4});
    EXPECT_EQ(callback_arg("addScheduled"), (V{3, 4}));
    // A name with an object in front has no callback position.
    EXPECT_EQ(callback_arg("zaz996:delaycall"), V{});
}

} // namespace
} // namespace kiv_ls::complete
