/*
 * Checks the trigger rules and client.ex-enabled. Rules that judge one file get their text
 * directly and are compared by place, with the messages compared in full separately. The dead
 * template rule needs a guide and scripts side by side, so it runs on a fixture project, first
 * with a guide that has keys and then with an empty one.
 */
#include <gtest/gtest.h>

#include "fixture_tree.hpp"
#include "ide-kiv-project/project.hpp"
#include "ide-kiv-rules/registry.hpp"
#include "ide-kiv-rules/rules/model_rules.hpp"
#include "ide-kiv-rules/rules/rule_testing.hpp"
#include "ide-kiv-rules/rules/trigger.hpp"
#include "ide-kiv-rules/rules/workbook_testing.hpp"

namespace ide_kiv_rules::rules {
namespace {

using corpus::Zone;

// Only the places: the messages are checked once below.
std::vector<std::string> run_file(const char* rule, const char* rel, const std::string& text,
                                  bool client_role = true) {
    std::vector<std::string> at;
    // The text after the last @ is the place, such as 1:1-1:18. Every row runs in the server
    // development zone, even those with client paths, so the results here rest on path and
    // directories.
    for (const std::string& h : ide_kiv_rules_test::run_rule(
             rule, rel, Zone::serverDev, text, ide_kiv_rules_test::dev_dirs(true, client_role)))
        at.push_back(h.substr(h.rfind('@') + 1));
    return at;
}

TEST(TriggerRules, PerFileTextInFindingsOut) {
    // 4:1-4:17 covers the sixteen characters of `RegisterTrigger=`, with the end one past them.
    // 2:1-2:15 starts at column one, so the tab belongs to the hit and counts as one column. The
    // last row has a text that would give a hit, but no client directory is set.
    const struct {
        const char* rule;
        const char* rel;
        std::string text;
        std::vector<std::string> at;
        bool client_role = true;
    } cases[] = {
        {"trigger.public-register",
         "srv/dev/公共/a.lua",
         "RegisterTrigger = 1\nx = 'RegisterTrigger = 1'\n-- RegisterTrigger "
         "=\nRegisterTrigger={}\n",
         {"1:1-1:18", "4:1-4:17"}},
        {"trigger.public-register", "srv/dev/公共/a.lua", "  RegisterTrigger = 1\n", {}},
        {"trigger.public-register", "srv/dev/业务/a.lua", "RegisterTrigger = 1\n", {}},
        {"client.ex-enabled",
         "cli/kiv/dev/ex/a.lua",
         "return {\n\tenable = true,\n}\n",
         {"2:1-2:15"}},
        {"client.ex-enabled", "cli/kiv/dev/ex/a.lua", "-- enable = true\nenable = trueish\n", {}},
        {"client.ex-enabled", "cli/kiv/dev/ex/a.lua", "enable = true\n", {}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_file(c.rule, c.rel, c.text, c.client_role), c.at) << c.rule << ": " << c.text;
}

TEST(TriggerRules, Messages) {
    EXPECT_EQ(ide_kiv_rules_test::run_rule("trigger.public-register", "srv/dev/公共/a.lua",
                                           Zone::serverDev, "RegisterTrigger = 1"),
              std::vector<std::string>{
                  "公共/ 下的文件不能挂触发：RegisterTrigger 在这里不会被接线@1:1-1:18"});
    EXPECT_EQ(
        ide_kiv_rules_test::run_rule("client.ex-enabled", "cli/kiv/dev/ex/a.lua", Zone::clientDev,
                                     "enable = true"),
        std::vector<std::string>{
            "ex/ 文件 enable=true：接管官方没有开源的函数，升级后可能失效，需要自行维护@1:1-1:14"});
}

TEST(TriggerRules, DeadTemplatesAgainstTheGuide) {
    // 登录 is a guide key, also for the script in the subfolder; 双引号 and 单 set trigger themselves.
    // The other five stay unconnected: 其他 has neither, 单引号 has its key in single quotes, 注释 has
    // its key in a comment, 缩进 has an indented trigger line and 注掉 a commented one.
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", "[roles]\nserver_kiv = \"srv\"\n"},
        {"srv/main/tguide.lua",
         "return {\n [\"登录\"] = {},\n ['单引号'] = {},\n -- [\"注释\"] = {},\n}\n"},
        {"srv/dev/触发/登录.lua", ""},
        {"srv/dev/触发/子目录/登录.lua", ""},
        {"srv/dev/触发/其他.lua", "function main() end\n"},
        {"srv/dev/触发/单引号.lua", ""},
        {"srv/dev/触发/注释.lua", ""},
        {"srv/dev/触发/缩进.lua", "  trigger = \"x\"\n"},
        {"srv/dev/触发/注掉.lua", "-- trigger = \"x\"\n"},
        {"srv/dev/触发/双引号.lua", "trigger = \"x\"\n"},
        {"srv/dev/触发/单.lua", "trigger='x'\n"},
    });
    auto project = ide_kiv_project::KivProject::open(tree.root());
    ASSERT_TRUE(project);
    const auto corpus = corpus::Corpus::build(*project);
    registry::Pairs pairs;
    trigger::dead_template(*corpus, pairs);
    std::vector<std::string> files;
    for (const auto& [rel, hit] : pairs)
        files.push_back(rel);
    // The paths come in byte order, which puts 注掉 before 注释 and 缩进 last.
    EXPECT_EQ(files, (std::vector<std::string>{"srv/dev/触发/其他.lua", "srv/dev/触发/单引号.lua",
                                               "srv/dev/触发/注掉.lua", "srv/dev/触发/注释.lua",
                                               "srv/dev/触发/缩进.lua"}));
    ASSERT_FALSE(pairs.empty());
    EXPECT_EQ(pairs[0].second.message, "触发文件 `其他.lua` 的名字不在 main/tguide.lua "
                                       "里，文件顶层也没有 trigger = \"引擎名\"：写了 main "
                                       "也不会接到引擎（死模板）");
    // The finding concerns the file as a whole, so it carries no line.
    EXPECT_FALSE(pairs[0].second.line);
    // Each file's alone, as a check of a few files asks.
    EXPECT_EQ(ide_kiv_rules_test::run_project("trigger.dead-template", *corpus).size(),
              pairs.size());

    // With no keys in the guide the rule stays silent, though the same five scripts are still
    // unconnected.
    tree.add({"srv/main/tguide.lua", "return {}\n"});
    registry::Pairs none;
    trigger::dead_template(*corpus::Corpus::build(*project), none);
    EXPECT_TRUE(none.empty());
}

} // namespace
} // namespace ide_kiv_rules::rules
