/*
 * Runs the form rules over small Lua snippets held in memory and compares the rendered findings as
 * whole strings, so wording and position are both pinned. Rules that look at one file get a single
 * placed source; the project-wide guard rule gets a corpus assembled from a list of files. Where a
 * finding has a range, its string ends in `@line:column-line:column`, counted from one, with the
 * end column just past the last character: `function a(actor)` has 17 characters and ends at 18.
 */
#include <gtest/gtest.h>

#include "ide-kiv-rules/registry.hpp"
#include "ide-kiv-rules/rules/api.hpp"
#include "ide-kiv-rules/rules/form.hpp"
#include "ide-kiv-rules/rules/rule_testing.hpp"

namespace ide_kiv_rules::rules {
namespace {

using corpus::Zone;

// The fixed path is a placement that Predicates accepts as a form, so a case without findings is
// down to its text and not to its location.
std::vector<std::string> run(const char* rule, const std::string& text) {
    return ide_kiv_rules_test::run_rule(rule, "srv/dev/表单/f.lua", Zone::serverDev, text);
}

// A product zone stops a file from being a form but not from being server Lua. Without a
// configured server prefix both answers are false, and `srv/devx/` must not match merely because
// it starts with the same letters.
TEST(FormRules, Predicates) {
    const struct {
        const char* rel;
        Zone zone;
        bool configured;
        bool form, server;
    } cases[] = {
        {"srv/dev/表单/a.lua", Zone::serverDev, true, true, true},
        {"srv/dev/表单/a.LUA", Zone::serverDev, true, true, true},
        {"srv/dev/表单/a.txt", Zone::serverDev, true, false, false},
        {"srv/dev/配置/表单/a.lua", Zone::serverProduct, true, false, true},
        {"srv/dev/业务/a.lua", Zone::serverDev, true, false, true},
        {"srv/dev/表单/a.lua", Zone::serverDev, false, false, false},
        {"srv/devx/表单/a.lua", Zone::serverDev, true, false, false},
    };
    for (const auto& c : cases) {
        // The corpus holds no files: both predicates judge the file from its own path and zone
        // together with the directories.
        const auto corpus =
            corpus::Corpus::of("/p", ide_kiv_rules_test::dev_dirs(c.configured, false), {});
        const auto f = corpus::SourceFile::from_bytes(c.rel, c.rel, c.zone, "");
        EXPECT_EQ(form::is_form(*corpus, f), c.form) << c.rel;
        EXPECT_EQ(api::server_lua(*corpus, f), c.server) << c.rel;
    }
}

// The first allowlist call decides, so a later empty table is not reported, and a later filled one
// does not excuse an empty first call. A call inside a comment does not count, while one inside a
// string does. An argument that is not a table literal gives no finding.
TEST(FormRules, FileTextInFindingsOut) {
    // The 1 is the number of top-level functions in the snippet; local and indented ones are not
    // counted.
    const std::string missing =
        "表单有 1 个顶层函数但没有 setclientallowfun({...})，全部会被客户端直接调用";
    // Shared by a call without arguments and a table holding only whitespace. The range runs to
    // the closing parenthesis, even across a line break.
    const std::string empty = "setclientallowfun 参数是空表，等于未声明（全开）";
    // The actor-first cases show that the parameter is trimmed before an exact, case-sensitive
    // comparison, and that `M.a`, `M:b`, local and indented functions are passed over. The `--
    // Created by` header silences the allowlist rule but not this one.
    const struct {
        const char* rule;
        std::string text;
        std::vector<std::string> hits;
    } cases[] = {
        {"form.no-allowlist", "local function a(actor) end\n  function b(actor) end\n", {}},
        {"form.no-allowlist",
         "function a(actor) end\n-- setclientallowfun({\"a\"})\n",
         {missing + "@1:1-1:18"}},
        {"form.no-allowlist", "function a(actor) end\nx = 'setclientallowfun({\"a\"})'\n", {}},
        {"form.no-allowlist",
         "function a(actor) end\nsetclientallowfun()\n",
         {empty + "@2:1-2:20"}},
        {"form.no-allowlist",
         "function a(actor) end\nsetclientallowfun({ \n })\n",
         {empty + "@2:1-3:4"}},
        {"form.no-allowlist", "function a(actor) end\nsetclientallowfun(list)\n", {}},
        {"form.no-allowlist",
         "function a(actor) end\nsetclientallowfun({\"a\"})\nsetclientallowfun({})\n",
         {}},
        {"form.no-allowlist",
         "function a(actor) end\nsetclientallowfun({})\nsetclientallowfun({\"a\"})\n",
         {empty + "@2:1-2:22"}},
        {"form.no-allowlist", "-- Created by 沐远舟\nfunction a(actor) end\n", {}},
        {"form.actor-first",
         "function a() end\nfunction b( actor , x) end\nfunction c(Actor) end\nd = "
         "function(player) end\n",
         {"表单函数 a 的第一个参数是 `（无）`，框架调用时第一个实参固定是玩家(actor)@1:1-1:13",
          "表单函数 c 的第一个参数是 `Actor`，框架调用时第一个实参固定是玩家(actor)@3:1-3:18",
          "表单函数 d 的第一个参数是 `player`，框架调用时第一个实参固定是玩家(actor)@4:1-4:21"}},
        {"form.actor-first",
         "function M.a() end\nfunction M:b() end\nlocal function c() end\n  function d() end\n",
         {}},
        {"form.actor-first",
         "-- Created by 沐远舟\nfunction a(\n  p) end\n",
         {"表单函数 a 的第一个参数是 `p`，框架调用时第一个实参固定是玩家(actor)@2:1-3:5"}},
        {"form.native-allow",
         "setformallowfunc('a')\nx.SetFormAllowFunc()\n-- ShowFormWithContent()\ny = "
         "'ShowFormWithContent('\n ShowFormWithContent ()\n",
         {"`setformallowfunc(` 是引擎原生表单通道：登记的是全局函数名，客户端直接调到，不走 kiv "
          "表单的白名单/限频/参数清洗@1:1-1:17",
          "`ShowFormWithContent(` 是引擎原生表单通道：登记的是全局函数名，客户端直接调到，不走 kiv "
          "表单的白名单/限频/参数清洗@5:2-5:21"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.rule, c.text), c.hits) << c.rule << ": " << c.text;
}

// Path and zone vary here because placement is part of what is tested: the last three cases repeat
// one offending call and stay silent only because of where the file lies.
std::vector<std::string> run_client(const char* rel, Zone zone, const std::string& text) {
    return ide_kiv_rules_test::run_rule("form.upstream-cjk", rel, zone, text);
}

// A range begins right after the comma, so the leading space belongs to it, and a Chinese
// character takes one column: in the second case the argument fills columns 24 to 28 and ends at
// 29. Chinese text nested in a call, table or index is ignored, as is a Chinese first argument.
// Names are suspected only in unquoted expressions, so `'myname'` passes. An unclosed call yields
// nothing.
TEST(FormRules, UpstreamArguments) {
    const char* ui = "cli/kiv/dev/ui/a.lua";
    const std::string cjk3 =
        "`formPost` 第 3 个参数含中文字面量：上行中文跨 UTF-8→GBK 会乱码、匹配不上";
    const ide_kiv_rules_test::PlacedCase cases[] = {
        {ui, Zone::clientDev, "kiv:formPost('表单/f', cb)\n", {}},
        {ui, Zone::clientDev, "kiv:formPost('f/g', cb, '中文')", {cjk3 + "@1:24-1:29"}},
        {ui, Zone::clientDev, "kiv:formPost('f/g', cb, '中' .. x)", {cjk3 + "@1:24-1:33"}},
        {ui, Zone::clientDev, "kiv:formPost('f/g', cb, f('中'), {'中'}, t['中'])", {}},
        {ui, Zone::clientDev, "kiv:formPost('f/g', cb, hex('中'))", {}},
        {ui,
         Zone::clientDev,
         "kiv.submitform('f', 'g', 1, item.itemName, title, cfg:label, mytext, s)",
         {"`submitform` 第 4 个参数疑似传名字（`item.itemName`）：上行中文跨 UTF-8→GBK "
          "会乱码、匹配不上@1:28-1:42",
          "`submitform` 第 5 个参数疑似传名字（`title`）：上行中文跨 UTF-8→GBK "
          "会乱码、匹配不上@1:43-1:49",
          "`submitform` 第 6 个参数疑似传名字（`cfg:label`）：上行中文跨 UTF-8→GBK "
          "会乱码、匹配不上@1:50-1:60"}},
        {ui, Zone::clientDev, "kiv:formPost('f/g', cb, 'myname')", {}},
        {ui,
         Zone::clientDev,
         "x.kiv:formPost('f/g', cb, '中')\nakiv:formPost('f/g', cb, '中')\n-- kiv:formPost('f/g', "
         "cb, '中')",
         {}},
        {ui, Zone::clientDev, "kiv:formPost('f/g', cb, '中'", {}},
        {"cli/kiv/dev/demo/a.lua", Zone::clientDev, "kiv:formPost('f/g', cb, '中')", {}},
        {"cli/kiv/dev/config/a.lua", Zone::clientProduct, "kiv:formPost('f/g', cb, '中')", {}},
        {"cli/other/a.lua", Zone::clientDev, "kiv:formPost('f/g', cb, '中')", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_client(c.rel, c.zone, c.text), c.hits) << c.text;
}

// Calls the rule's project entry directly, since its answer depends on which files exist together.
// Each finding is rendered as path, bar, message.
std::vector<std::string> guard(std::vector<std::pair<std::string, std::string>> files) {
    corpus::Dirs dirs;
    dirs.server_dev = "srv/dev/";
    std::vector<corpus::SourceFile> sources;
    for (auto& [rel, text] : files)
        sources.push_back(corpus::SourceFile::from_bytes(rel, rel, Zone::serverDev, text));
    const auto corpus = corpus::Corpus::of("/p", dirs, std::move(sources));
    registry::Pairs pairs;
    // The result of the lookup is used at once, so the rule must be registered under exactly this
    // id.
    registry::find(registry::rules(), "form.guard-incomplete")->run_project(*corpus, pairs);
    std::vector<std::string> shown;
    for (const auto& [rel, h] : pairs) {
        // These findings concern something absent from a file, or an absent file, so they must not
        // carry a line.
        EXPECT_FALSE(h.line);
        shown.push_back(rel + "|" + h.message);
    }
    return shown;
}

// The trigger is demanded only when the project has forms of its own. A file outside the form
// folder, a form carrying the `-- Created by` header and a `.txt` file do not count, so those
// cases expect nothing.
TEST(FormRules, GuardIncomplete) {
    const std::string path = "srv/dev/触发/KIV/表单提交前触发.lua";
    const std::string form = "srv/dev/表单/商店/a.lua";
    const std::string all =
        "表单提交前触发缺少：200ms 节流（_lastClick）；账号锁（_lock_form，_un_find_fun 超过 10 "
        "次会设它）；文件名含 GM 的表单要 getgmlevel >= 10；顶层 "
        "trigger=\"kiv_form_submit_before\"（否则不挂载）";
    const std::string good =
        "trigger = 'kiv_form_submit_before'\nlocal t = _lastClick\nx = _lock_form\n"
        "if name:find('GM') and getgmlevel(a) < 10 then end\n";
    EXPECT_EQ(guard({{"srv/dev/业务/a.lua", ""}, {path, ""}}), std::vector<std::string>{});
    EXPECT_EQ(guard({{form, "-- Created by 沐远舟\n"}}), std::vector<std::string>{});
    EXPECT_EQ(guard({{"srv/dev/表单/a.txt", ""}}), std::vector<std::string>{});
    // With no trigger in the corpus, the finding is filed under the path where it is expected.
    EXPECT_EQ(
        guard({{form, ""}}),
        std::vector<std::string>{
            path +
            "|没有 触发/KIV/表单提交前触发.lua：表单没有 200ms 节流，GM 命名的表单也没有权限拦截"});
    // All four parts are missing although their words appear: comments do not count, and the
    // indented `trigger` is not at top level.
    EXPECT_EQ(
        guard({{form, ""},
               {path,
                "-- _lastClick _lock_form getgmlevel GM\n  trigger = 'kiv_form_submit_before'\n"}}),
        std::vector<std::string>{path + "|" + all});
    EXPECT_EQ(guard({{form, ""}, {path, good}}), std::vector<std::string>{});
    // Either quote style is accepted for the trigger, and names inside a string count as present.
    // Calling `getgmlevel` alone is not enough, so the GM part is still reported.
    EXPECT_EQ(
        guard(
            {{form, ""},
             {path,
              "trigger=\"kiv_form_submit_before\"\ns = '_lastClick _lock_form' getgmlevel(a)\n"}}),
        std::vector<std::string>{path +
                                 "|表单提交前触发缺少：文件名含 GM 的表单要 getgmlevel >= 10"});
}

} // namespace
} // namespace ide_kiv_rules::rules
