/*
 * Feeds made-up rule files through run_rule and compares the rendered hits for the folder check,
 * the field check and the choice of files. Paths are given below 规则/ and engine_hits adds the
 * server folder in front. The rules run by their registered names, so the predicate takes part as
 * well. The last test uses a folder that is sure to be reported as a probe for whether a file was
 * examined.
 */
#include "ide-kiv-rules/rules/engine.hpp"

#include <gtest/gtest.h>

#include "ide-kiv-rules/rules/rule_testing.hpp"

namespace ide_kiv_rules::rules::engine {
namespace {

using corpus::Zone;
using ide_kiv_rules_test::run_rule;

// A complete rule body, so that rows about folders or other fields do not also draw the hit for a
// file without main.
constexpr const char* MAIN = "function main(actor)\nend\n";

std::vector<std::string> engine_hits(const std::string& below_rules, const char* rule,
                                     const std::string& text = MAIN) {
    return run_rule(rule, "srv/dev/规则/" + below_rules, Zone::serverDev, text);
}

// The rows follow the branches of dir_invalid: a file directly in 规则/, event folders of any depth,
// 触发 with too few levels, a wrong side, a wrong class and an unreachable class. Extra depth below
// a valid class is accepted.
TEST(GameRuleFiles, FolderMustBeOneTheFrameworkAssembles) {
    const std::string unreachable = "规则/触发/主动攻击/怪物攻击玩家/ "
                                    "是不可达目录（引擎的攻击/受击触发主体恒为玩家），开服时被跳过";
    const struct {
        std::string path;
        std::vector<std::string> hits;
    } cases[] = {
        {"击杀.lua",
         {"规则文件直接放在 规则/ 下不会被装配，要放进事件目录（触发/…、伤害/、登录/ 等）"}},
        {"登录/每日/奖励.lua", {}},
        {"变量/a/b/x.lua", {}},
        {"触发/击杀.lua", {"规则/触发/ 的文件要放在 主动攻击/<类>/ 或 被动攻击/<类>/ 下"}},
        {"触发/主动攻击/击杀.lua", {"规则/触发/ 的文件要放在 主动攻击/<类>/ 或 被动攻击/<类>/ 下"}},
        {"触发/攻击/玩家攻击怪物/x.lua",
         {"规则/触发/ 下只有 主动攻击、被动攻击 两类，没有「攻击」"}},
        {"触发/主动攻击/玩家攻击玩家/x.lua", {}},
        {"触发/被动攻击/玩家被怪物攻击/深/x.lua", {}},
        {"触发/主动攻击/怪物攻击玩家/x.lua", {unreachable}},
        {"触发/主动攻击/玩家被怪物攻击/x.lua",
         {"规则/触发/主动攻击/ 下没有「玩家被怪物攻击」这个目录名，规则不会被装配"}},
        {"打怪/x.lua", {"规则/ 下没有「打怪」这个事件目录，规则不会被装配"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine_hits(c.path, "rule.dir-invalid"), c.hits) << c.path;
}

// Spans are 1-based with an exclusive end: cooldown has 8 letters and gives 1:1-1:9, and chance =
// with 25 digits is 34 characters and ends at 35. Where MAIN is appended it comes last, so the
// field under test stays on the first line.
TEST(GameRuleFiles, TopLevelFields) {
    const std::string no_main = "规则文件没有 main(space) 规则体：编译后什么也不做";
    const std::string need_var = "need_var 要写成表，结构写坏整条规则会被丢弃";
    const std::string chance = "chance 是万分比，最大 10000";
    const struct {
        std::string path;
        std::string text;
        std::vector<std::string> hits;
    } cases[] = {
        {"登录/a.lua", "main = function(actor) end\n", {}},
        {"登录/a.lua",
         "  function main(actor) end\nlocal function main() end\n-- function main()\n",
         {no_main}},
        {"登录/a.lua",
         "cooldown = 5\nlocal x = 1\ncd = 2\nchance == 3\n  foo = 1\nfunction main() end\n",
         {"顶层字段 `cooldown` 不是规则字段，引擎会忽略它（拼写错了？）@1:1-1:9"}},
        {"变量/a.lua", MAIN, {"变量目录的规则必须写 watch_key（订阅的变量名），否则永不触发"}},
        {"变量/a/b/x.lua", std::string("watch_key = 'k'\n") + MAIN, {}},
        {"登录/a.lua", std::string("need_var = {lv = 3}\nneed_equip = nil\n") + MAIN, {}},
        {"登录/a.lua", std::string("need_var = limits\n") + MAIN, {need_var + "@1:1-1:18"}},
        {"登录/a.lua", std::string("need_var = 'lv'\n") + MAIN, {need_var + "@1:1-1:16"}},
        {"登录/a.lua", std::string("chance = 10000\n") + MAIN, {}},
        {"登录/a.lua",
         std::string("chance = 10001\nchance = 99999\n") + MAIN,
         {chance + "@1:1-1:15"}},
        {"登录/a.lua",
         std::string("chance = 1234567890123456789012345\n") + MAIN,
         {chance + "@1:1-1:35"}},
        {"登录/a.lua", std::string("chance = 00010000\n") + MAIN, {}},
        {"登录/a.lua", std::string("chance = ١٢٣٤٥٦\n") + MAIN, {}},
        {"伤害/a.lua",
         std::string("attack_type = 2\n") + MAIN,
         {"伤害线 attack_type = 2（怪物为攻击者）未装配，规则不会生效"}},
        {"伤害/a.lua", std::string("attack_type = 20\n") + MAIN, {}},
        {"登录/a.lua", std::string("attack_type = 2\n") + MAIN, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine_hits(c.path, "rule.field-invalid", c.text), c.hits)
            << c.path << ": " << c.text;
}

// 打怪 is no event folder, so an examined file there must give a hit, and an empty result shows that
// it was passed over. The last row has the same path as the first; only its leading comment makes
// it a framework template.
TEST(GameRuleFiles, WhichFilesAreRuleFiles) {
    const struct {
        const char* rel;
        std::string text;
        bool examined;
    } cases[] = {
        {"srv/dev/规则/打怪/x.lua", MAIN, true},
        {"srv/dev/规则/打怪/示例.lua", MAIN, false},
        {"srv/dev/规则/打怪/x.txt", MAIN, false},
        {"srv/dev/业务/规则/x.lua", MAIN, false},
        {"srv/dev/规则/打怪/x.lua", std::string("-- Created by 沐远舟\n") + MAIN, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(!run_rule("rule.dir-invalid", c.rel, Zone::serverDev, c.text).empty(), c.examined)
            << c.rel;
}

} // namespace
} // namespace ide_kiv_rules::rules::engine
