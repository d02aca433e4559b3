/*
 * Runs the style rules through the registry on short Lua texts and compares the hits as printed
 * strings, so a changed message, line or column fails a row. The tests keep apart what a rule
 * reports in a file it examines, which files it examines at all, and how the rollback scan treats
 * negations. Columns count characters from one, and the end column lies one past the last
 * character.
 */
#include "ide-kiv-rules/rules/style.hpp"

#include <gtest/gtest.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-rules/rules/rule_testing.hpp"

namespace ide_kiv_rules::rules::style {
namespace {

using corpus::Zone;
using ide_kiv_rules_test::run_rule;

// Client UI code, which every rule here examines.
std::vector<std::string> in_ui(const char* rule, const std::string& text) {
    return run_rule(rule, "cli/kiv/dev/ui/a.lua", Zone::clientDev, text);
}

TEST(StyleRules, FileTextInFindingsOut) {
    // An empty hit list marks text that comes close to a finding and must not give one. In the
    // error rows the quoted 请先转表 spans columns 7 to 13: six characters with its quotes, though
    // fourteen bytes. White space is dropped from a printed call but not from its columns, so
    // `release_print (` runs from 15 to 30.
    const struct {
        const char* rule;
        std::string text;
        std::vector<std::string> hits;
    } cases[] = {
        {"style.comment-history", "-- 之前是 3 秒\n", {}},
        {"style.comment-history",
         "-- 之前的版本用 3 秒\n",
         {"注释含改动史措辞「之前」: -- 之前的版本用 3 秒@1"}},
        {"style.comment-history",
         "x = 1 -- 原来用 A，改为 B\n",
         {"注释含改动史措辞「原来」: -- 原来用 A，改为 B@1"}},
        {"style.comment-history",
         "--[[ 改为 A\n  旧版 B\n  沿用 C ]]\ns = '原来'\n",
         {"注释含改动史措辞「改为」: --[[ 改为 A@1", "注释含改动史措辞「旧版」: 旧版 B@2",
          "注释含改动史措辞「沿用」: 沿用 C ]]@3"}},
        {"style.rollback", "s = '退款'\n-- 退款\n-- 不退款 无需退款\n", {"注释里出现「退款」@2"}},
        {"style.rollback", "-- 退回上一页\n-- 退回玩家的道具\n", {"注释里出现「退回」@2"}},
        {"style.rollback",
         "doRollback()\nrefund_id = 1\nrefund(x) 补偿(y)\n",
         {"出现「Rollback」@1", "出现「refund」@3", "出现「补偿」@3"}},
        {"style.disable-button",
         "setBright(false)\nbtn:setBright(false)\nGUI:setTouchEnabled(self.btnOk, false)\n",
         {"`setBright(false` 把控件禁用/置灰@1:1-1:16",
          "`setBright(false` 把控件禁用/置灰@2:5-2:20",
          "`setTouchEnabled(self.btnOk,false` 把控件禁用/置灰@3:5-3:38"}},
        {"style.disable-button",
         "GUI:setTouchEnabled(layer, false)\nnode:setTouchEnabled(false)\nsetBright(true)\n"
         "setBright(falsey)\nGUI:setTouchEnabled('btnOk', false)\n",
         {}},
        {"style.disable-button",
         "-- 这里置灰\n-- 置灰 置灰\n",
         {"注释提到「置灰」@1", "注释提到「置灰」@2"}},
        {"style.new-log",
         "print(msg)\nlog : finfo(msg)\nlog.finfo(msg)\nobj.print(x) self:print(x) myprint(x)\n"
         "xlog:finfo(x) release_print (x)\n",
         {"日志/打印调用 `print(`@1:1-1:7", "日志/打印调用 `log:finfo`@2:1-2:12",
          "日志/打印调用 `release_print(`@5:15-5:30"}},
        {"cfg.runtime-check",
         "assert(config[id])\nassert( config [id], msg)\nassert(cfg[id])\n",
         {"`assert(config[…])` 校验配置存在：配置合法性只在转表期（ZT）校验@1:8-1:18",
          "`assert(config[…])` 校验配置存在：配置合法性只在转表期（ZT）校验@2:8-2:20"}},
        {"cfg.runtime-check",
         "error('请先转表')\nassert(x, '配置超出上限')\nerror('请先转表' .. name)\n"
         "assert(config[id], '请先转表')\n",
         {"报错文案「请先转表」是在运行时校验配置：配置合法性只在转表期（ZT）校验@1:7-1:13",
          "报错文案「配置超出」是在运行时校验配置：配置合法性只在转表期（ZT）校验@2:8-2:9",
          "报错文案「请先转表」是在运行时校验配置：配置合法性只在转表期（ZT）校验@3:7-3:21",
          "`assert(config[…])` 校验配置存在：配置合法性只在转表期（ZT）校验@4:8-4:18"}},
        {"cfg.runtime-check",
         "error(x --[[请先转表]])\nerror()\nself:assert(config[id])\nassert(config[id]\n",
         {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(in_ui(c.rule, c.text), c.hits) << c.rule << ": " << c.text;
}

TEST(StyleRules, CommentExcerptIsCutToFortyCharacters) {
    std::string digits;
    // Forty numerals of three UTF-8 bytes apiece make the comment 45 characters long; a cut
    // counted in bytes would end far sooner.
    for (int i = 0; i < 4; ++i)
        digits += "一二三四五六七八九十";
    // The blanks before the dashes are not part of the comment, so they take none of the forty.
    const auto hits = in_ui("style.comment-history", "  -- 原来" + digits + "  \n");
    // "-- " and 原来 are five of the forty.
    EXPECT_EQ(hits,
              (std::vector<std::string>{"注释含改动史措辞「原来」: -- 原来" +
                                        ide_core::unicode::truncate_chars(digits, 35) + "@1"}));
}

TEST(StyleRules, WhereEachRuleLooks) {
    // Path and zone are varied separately: srv/dev/ in a product zone is refused, and so is
    // srv/main/ in the development zone. A file in the export zone is examined for disabled
    // buttons but not for logging.
    const ide_kiv_rules_test::Placement cases[] = {
        {"style.new-log", "srv/dev/a.lua", Zone::serverDev, true},
        {"style.new-log", "cli/kiv/dev/a.lua", Zone::clientDev, true},
        {"style.new-log", "srv/dev/a.lua", Zone::serverProduct, false},
        {"style.new-log", "srv/main/a.lua", Zone::serverDev, false},
        {"style.new-log", "cli/GUIExport/a.lua", Zone::guiExport, false},
        {"style.disable-button", "cli/GUIExport/a.lua", Zone::guiExport, true},
        {"style.disable-button", "srv/dev/a.lua", Zone::serverDev, false},
        {"style.disable-button", "cli/kiv/dev/a.lua", Zone::clientProduct, false},
        {"cfg.runtime-check", "cli/kiv/dev/ui/a.lua", Zone::clientDev, true},
        {"cfg.runtime-check", "cli/kiv/dev/public/a.lua", Zone::clientDev, true},
        {"cfg.runtime-check", "srv/dev/NPC/a.lua", Zone::serverDev, true},
        {"cfg.runtime-check", "srv/dev/表单/a.lua", Zone::serverDev, true},
        {"cfg.runtime-check", "srv/dev/触发/a.lua", Zone::serverDev, false},
        {"cfg.runtime-check", "srv/dev/业务/a.lua", Zone::serverProduct, false},
        {"cfg.runtime-check", "srv/dev/业务/a.txt", Zone::serverDev, false},
    };
    ide_kiv_rules_test::expect_placements(cases, [](std::string_view rule) -> std::string {
        // One text serves two rules, print( for style.new-log and assert(config[1]) for
        // cfg.runtime-check. It holds a hit for whichever rule is asked, so an empty result comes
        // from the predicate.
        return rule == "style.disable-button" ? "setBright(false)" : "print(assert(config[1]))";
    });
}

TEST(StyleRules, RollbackScanSkipsNegationsWithinThreeCharacters) {
    // The first four are dropped: 不 and 免 touch the word, 无 and 禁 stand two characters before it.
    // In 必须停止并回滚 the characters looked at are 并, 止 and 停, none a negation. REFUND shows that case
    // is ignored and the spelling kept.
    const auto kept = rollback_scan("不退款 无需回滚 禁止补偿 免补偿 必须停止并回滚 REFUND");
    ASSERT_TRUE(kept);
    std::vector<std::string> words;
    for (const auto& k : *kept)
        words.push_back(k.second);
    EXPECT_EQ(words, (std::vector<std::string>{"回滚", "REFUND"}));
}

} // namespace
} // namespace ide_kiv_rules::rules::style
