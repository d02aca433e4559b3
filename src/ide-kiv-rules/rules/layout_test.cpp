/*
 * Builds one small project tree on disk and checks what the layout rules report for it. The tree
 * becomes a single corpus, because these rules judge a file by its path and by the files around
 * it, not by its text alone. File rules run on one path at a time through `run`, while the
 * lua-substring rule runs once over the project and names the paths itself. An expected empty list
 * matters as much as a message here: it pins the exceptions.
 */
#include <gtest/gtest.h>

#include "ide-kiv-rules/rules/rule_testing.hpp"
#include "ide-kiv-rules/rules/workbook_testing.hpp"

namespace ide_kiv_rules::rules {
namespace {

// The marker text decides between two rules: a 示例 file without it is reported as skipped user
// code, and a 测试 file with it is reported as a live template.
const std::string DEMO = "-- Created by 沐远舟\n";

TEST(LayoutRules, FilesTheFrameworkWouldDrop) {
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", ide_kiv_rules_test::PROJECT_TOML},
        {"srv/dev/业务/回收.lua", ""},
        {"srv/dev/业务/回收/回收.lua", ""},
        {"srv/dev/表单/回收.lua", ""},
        {"srv/dev/业务/五/a.lua", ""},
        {"srv/dev/业务/五/b/a.lua", ""},
        {"srv/dev/业务/五/c/a.lua", ""},
        {"srv/dev/业务/五/d/a.lua", ""},
        {"srv/dev/业务/五/e/a.lua", ""},
        {"srv/dev/规则/x/回收.lua", ""},
        {"srv/dev/规则/回收.lua", ""},
        {"srv/dev/顶层.lua", ""},
        {"srv/dev/业务/示例商店.lua", ""},
        {"srv/dev/业务/示例模板.lua", DEMO},
        {"srv/dev/NPC/示例/a.lua", ""},
        {"srv/dev/业务/测试工具.lua", DEMO},
        {"srv/dev/业务/示例/测试工具.lua", DEMO},
        {"srv/dev/业务/测试工具2.lua", ""},
        {"cli/kiv/dev/测试面板.lua", DEMO},
        {"cli/kiv/dev/示例/测试面板2.lua", DEMO},
        {"srv/dev/backlua/a.lua", ""},
        {"srv/dev/backlua/b.lua", ""},
        {"srv/dev/Lua/c.lua", ""},
        {"srv/dev/业务/myluafile.lua", ""},
        {"cli/kiv/dev/x/lualib.lua", ""},
    });
    const auto corpus = ide_kiv_rules_test::corpus_of(tree);
    const auto run = [&](const char* rule, const char* rel) {
        return ide_kiv_rules_test::run_rule(rule, *corpus, *corpus->get(rel));
    };
    // Both 业务/回收.lua and 业务/回收/回收.lua fall in the bucket (业务, 回收), since deeper directories do not
    // count. The copy in 表单/ has another first-level directory and is not listed.
    EXPECT_EQ(run("layout.dup-basename", "srv/dev/业务/回收.lua"),
              std::vector<std::string>{
                  "第一级目录 `业务/` 内基名 `回收` "
                  "重复，还有：srv/dev/业务/回收/"
                  "回收.lua；框架按「目录+基名」分桶，同桶同名后者覆盖前者，只有一个会装配"});
    EXPECT_EQ(run("layout.dup-basename", "srv/dev/表单/回收.lua"), std::vector<std::string>{});
    // 规则/ holds two files named 回收 as well, but that first-level directory is left out of the
    // check.
    EXPECT_EQ(run("layout.dup-basename", "srv/dev/规则/x/回收.lua"), std::vector<std::string>{});
    // Five files share the base name `a` in 业务/, so four others remain; the message lists three
    // and ends with `…`.
    EXPECT_EQ(run("layout.dup-basename", "srv/dev/业务/五/a.lua"),
              std::vector<std::string>{
                  "第一级目录 `业务/` 内基名 `a` "
                  "重复，还有：srv/dev/业务/五/b/a.lua、srv/dev/业务/五/c/a.lua、srv/dev/业务/五/d/"
                  "a.lua…；框架按「目录+基名」分桶，同桶同名后者覆盖前者，只有一个会装配"});
    // On the server a 示例 in the path silences the live-template rule, and an NPC in it silences
    // the demo rule. The client has no such filter, so 示例/测试面板2.lua is still reported.
    const struct {
        const char* rule;
        const char* rel;
        std::vector<std::string> hits;
    } cases[] = {
        {"layout.demo-name",
         "srv/dev/业务/示例商店.lua",
         {"路径 `业务/示例商店.lua` 含「示例」且不含「NPC」：框架 loadscript "
          "当示例跳过，文件里的函数/触发都不会生效"}},
        {"layout.demo-name", "srv/dev/业务/示例模板.lua", {}},
        {"layout.demo-name", "srv/dev/NPC/示例/a.lua", {}},
        {"demo.live-testfile",
         "srv/dev/业务/测试工具.lua",
         {"框架自带的测试模板 `测试工具.lua` "
          "正在生效（文件名含「测试」、不含「示例」，服务端不会过滤它）"}},
        {"demo.live-testfile", "srv/dev/业务/示例/测试工具.lua", {}},
        {"demo.live-testfile", "srv/dev/业务/测试工具2.lua", {}},
        {"demo.live-testfile",
         "cli/kiv/dev/测试面板.lua",
         {"框架自带的测试模板 `测试面板.lua` "
          "正在生效（文件名含「测试」、不含「示例」，客户端本来就没有示例过滤）"}},
        {"demo.live-testfile",
         "cli/kiv/dev/示例/测试面板2.lua",
         {"框架自带的测试模板 `测试面板2.lua` "
          "正在生效（文件名含「测试」、不含「示例」，客户端本来就没有示例过滤）"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.rule, c.rel), c.hits) << c.rel;
    // A directory is reported once, at its first file: backlua/b.lua adds nothing. `Lua/` is
    // absent because the match is case-sensitive, and the client finding carries an extra note
    // that it is inferred.
    EXPECT_EQ(
        ide_kiv_rules_test::run_project("layout.lua-substring", *corpus),
        (std::vector<std::string>{
            "cli/kiv/dev/x/lualib.lua: 文件基名 `lualib` 含子串 lua：框架 gsub(name, \".lua\", "
            "\"\") 会把它截断或抹掉一段，文件被漏装或改名（客户端是否同样受影响尚无实测，按推断）",
            "srv/dev/backlua/a.lua: 目录 `backlua/` 的名字含子串 "
            "lua：框架会把它当文件加载或不再递归，里面的文件可能整体漏装",
            "srv/dev/业务/myluafile.lua: 文件基名 `myluafile` 含子串 lua：框架 gsub(name, "
            "\".lua\", \"\") 会把它截断或抹掉一段，文件被漏装或改名"}));
}

} // namespace
} // namespace ide_kiv_rules::rules
