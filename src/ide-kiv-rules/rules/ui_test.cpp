/*
 * Checks the field reader directly on strings, then the package rules and the sync-key rule on
 * fixture projects. Those rules compare a package with other files, so each test writes a whole
 * tree, builds a corpus from it and runs a rule on one main.lua at a time. The trees are shared by
 * all cases of a test, so a file added for one case can change the findings of another.
 */
#include "ide-kiv-rules/rules/ui.hpp"

#include <gtest/gtest.h>

#include "ide-kiv-rules/rules/rule_testing.hpp"
#include "ide-kiv-rules/rules/workbook_testing.hpp"

namespace ide_kiv_rules::rules {
namespace {

// An empty offset means that no field is expected at all, while an empty literal with an offset
// means that the assignment was found but its value is no string. An indented node is not found,
// yet target.className counts as className and wins over the later plain one. Offsets are bytes:
// "x = 1" and its newline take 6, so node starts at 6.
TEST(UiField, NodeAndClassName) {
    const struct {
        std::string text;
        const char* name;
        std::optional<std::string> literal;
        std::optional<std::size_t> offset;
    } cases[] = {
        {"x = 1\nnode = \"a\"\n", "node", "a", 6},
        {"node='b'", "node", "b", 0},
        {"node = someVar", "node", std::nullopt, 0},
        {"node =", "node", std::nullopt, 0},
        {"  node = 'c'", "node", std::nullopt, std::nullopt},
        {"target.className = 'K'\nclassName = 'L'", "className", "K", 0},
    };
    for (const auto& c : cases) {
        const auto f = ui::field(c.text, c.name);
        // This has to come before the dereferences below: once both sides agree, a present field
        // guarantees a present c.offset.
        ASSERT_EQ(f.has_value(), c.offset.has_value()) << c.text;
        if (!f) continue;
        EXPECT_EQ(f->literal, c.literal) << c.text;
        EXPECT_EQ(f->offset, *c.offset) << c.text;
    }
}

// Five packages share node n1, so bag has four rivals, and its message names a, b and c and cuts
// shop to an ellipsis. The value 'n1 ' with its trailing blank is a different node. A blank or
// indented node counts as missing, but an expression counts as explicit. The layout folder of shop
// is found one level down, below pc, while the entry Bag does not satisfy bag.
TEST(UiRules, PackagesNodesAndLayouts) {
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", ide_kiv_rules_test::PROJECT_TOML},
        {"cli/GUIExport/kiv/pc/shop/", ""},
        {"cli/GUIExport/kiv/Bag", ""},
        {"cli/kiv/dev/ui/main.lua", "node = 'x'\n"},
        {"cli/kiv/dev/ui/shop/main.lua", "node = \"n1\"\nclassName = 'C'\n"},
        {"cli/kiv/dev/ui/bag/main.lua", "-- node = 'n1'\nnode = 'n1'\nclassName = 'C'\n"},
        {"cli/kiv/dev/ui/a/main.lua", "node = 'n1'\n"},
        {"cli/kiv/dev/ui/b/main.lua", "node = 'n1'\n"},
        {"cli/kiv/dev/ui/c/main.lua", "node = 'n1'\n"},
        {"cli/kiv/dev/ui/blank/main.lua", "node = '  '\n"},
        {"cli/kiv/dev/ui/expr/main.lua", "node = prefix .. 'x'\n"},
        {"cli/kiv/dev/ui/indent/main.lua", "  node = 'i'\n"},
        {"cli/kiv/dev/ui/shop/tabs/main.lua", "node = 'n1 '\n"},
        {"cli/kiv/dev/other/main.lua", ""},
        {"cli/kiv/dev/ui/x/Main.lua", ""},
    });
    const auto corpus = ide_kiv_rules_test::corpus_of(tree);
    // The result of get is dereferenced unchecked, so each rel in the cases must name a file of
    // the tree above.
    const auto run = [&](const char* rule, const char* rel) {
        return ide_kiv_rules_test::run_rule(rule, *corpus, *corpus->get(rel));
    };
    const struct {
        const char* rule;
        const char* rel;
        std::vector<std::string> hits;
    } cases[] = {
        {"ui.pair-missing", "cli/kiv/dev/ui/main.lua", {}},
        {"ui.pair-missing", "cli/kiv/dev/other/main.lua", {}},
        {"ui.pair-missing", "cli/kiv/dev/ui/x/Main.lua", {}},
        {"ui.pair-missing", "cli/kiv/dev/ui/shop/main.lua", {}},
        {"ui.pair-missing",
         "cli/kiv/dev/ui/bag/main.lua",
         {"UI 包 `bag` 没有同名 GUIExport 目录（cli/GUIExport/kiv/**/bag/）"}},
        {"ui.node-missing",
         "cli/kiv/dev/ui/blank/main.lua",
         {"UI 包没有显式的 node：缺省 `comNode`，同 node 已有窗就关旧窗、新窗默认不开"}},
        {"ui.node-missing",
         "cli/kiv/dev/ui/indent/main.lua",
         {"UI 包没有显式的 node：缺省 `comNode`，同 node 已有窗就关旧窗、新窗默认不开"}},
        {"ui.node-missing", "cli/kiv/dev/ui/expr/main.lua", {}},
        {"ui.node-dup", "cli/kiv/dev/ui/shop/tabs/main.lua", {}},
        {"ui.node-dup",
         "cli/kiv/dev/ui/bag/main.lua",
         {"node `n1` 与 cli/kiv/dev/ui/a/main.lua、cli/kiv/dev/ui/b/main.lua、cli/kiv/dev/ui/c/"
          "main.lua… 重复（同 node 同时只有一个窗，互相踢）@2:1-2:12"}},
        {"ui.classname-dup",
         "cli/kiv/dev/ui/shop/main.lua",
         {"className `C` 与 cli/kiv/dev/ui/bag/main.lua 重复（_G[className] 互相覆盖 / "
          "被关窗清空）@2:1-2:16"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.rule, c.rel), c.hits) << c.rule << " " << c.rel;
}

TEST(UiSyncKeys, PackageAgainstItsServerSide) {
    // Only the last line is meant to fail. The empty value and the bare name other give nothing to
    // compare, bag_data stands in the form file, and no finding is expected for tab_vi_bag, where
    // the server side holds 'bag'.
    const std::string keys = "VAR_KEY = \"bag_data\"\n  local CD_KEY = 'tab_vi_bag'\n"
                             "MIRROR_KEY = \"\"\nLADDER_KEY = other\nLADDER_KEY = 'in_comment'\n";
    // For shop, in_comment occurs on the server only inside a comment, which does not count. The
    // folder shopping holds it as a real literal, so picking that folder for shop_main would make
    // the expected finding vanish.
    kiv_test::FixtureTree tree({
        {".kiv/project.toml", ide_kiv_rules_test::PROJECT_TOML},
        {"cli/kiv/dev/ui/shop/main.lua", keys},
        {"srv/dev/业务/shop/init.lua", "setint(a, 'bag')\n-- 'in_comment'\n"},
        {"srv/dev/表单/shop.lua", "x = \"bag_data\"\n"},
        {"cli/kiv/dev/ui/shop_main/main.lua", keys},
        {"srv/dev/业务/s/x.lua", "x = 'bag_data'\n"},
        {"srv/dev/业务/shopping/x.lua", "x = 'in_comment'\n"},
        {"cli/kiv/dev/ui/lone/main.lua", keys},
        {"srv/dev/表单/lone.lua", "x = 'bag_data'\n"},
    });
    const auto corpus = ide_kiv_rules_test::corpus_of(tree);
    const auto run = [&](const char* rel) {
        return ide_kiv_rules_test::run_rule("sync.key-pair", *corpus, *corpus->get(rel));
    };
    EXPECT_EQ(
        run("cli/kiv/dev/ui/shop/main.lua"),
        std::vector<std::string>{
            "`LADDER_KEY = \"in_comment\"`：服务端 业务/shop 里没有这个字面量（两端同步键对不上，"
            "真机读到空）@5:1-5:26"});
    // shop_main has no folder of its own: the longest business folder prefix of two or more
    // characters, shop, names its server side (s is too short, shopping no prefix).
    const auto by_prefix = run("cli/kiv/dev/ui/shop_main/main.lua");
    // Stops the test before by_prefix[0] is read from an empty vector.
    ASSERT_EQ(by_prefix.size(), 1u);
    EXPECT_TRUE(by_prefix[0].starts_with("`LADDER_KEY = \"in_comment\"`：服务端 业务/shop 里"));
    // lone has a form file but no business folder, and nothing is reported, not even in_comment.
    EXPECT_EQ(run("cli/kiv/dev/ui/lone/main.lua"), std::vector<std::string>{});
}

} // namespace
} // namespace ide_kiv_rules::rules
