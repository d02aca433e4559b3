/*
 * The four seed tables are checked for size, for chosen records at fixed positions, and for the
 * fields the builders derive rather than copy. Inserting or moving a row therefore fails here even
 * when the row itself is right, and the indexes have to be updated with it.
 */
#include "ide-kiv-meta/seed.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace ide_kiv_meta;
using namespace ide_kiv_meta::types;

TEST(Seed, TablesHaveTheirSizesOrderAndShape) {
    const auto dirs = seed::layout();
    ASSERT_EQ(dirs.size(), 23u);
    EXPECT_EQ(dirs.front().id, "framework");
    EXPECT_EQ(dirs[7].path, "dev/触发");
    EXPECT_EQ(dirs[7].protection, Protection::NoRenameDelete);
    EXPECT_EQ(dirs.back().id, "gui-export");
    EXPECT_EQ(dirs.back().base, DirBase::ClientDev);
    // Encoding and dialect are worked out from the side, so every record is checked instead of a
    // sample.
    for (const LayoutDir& d : dirs) {
        const bool server = d.side == Side::Server;
        EXPECT_EQ(d.encoding, server ? "gbk" : "utf-8") << d.id;
        EXPECT_EQ(d.dialect, server ? "lua53" : "luajit") << d.id;
        EXPECT_FALSE(d.present.has_value());
        // The extra parentheses keep the preprocessor from splitting the braced value at its
        // commas.
        EXPECT_EQ(d.provenance, (Provenance{"kiv/doc/目录说明.txt, 手册01/02, kit/02",
                                            Confidence::Medium, true}));
    }

    const auto mechs = seed::mechanisms();
    ASSERT_EQ(mechs.size(), 5u);
    EXPECT_EQ(mechs[0].signature_flavor, SignatureFlavor::Dir);
    EXPECT_EQ(mechs[0].detect[1],
              (DetectRule{DetectKind::TopLevelAssign, "trigger", "tguide 查不到文件名时的直挂"}));
    EXPECT_EQ(mechs[2].detect[0].value,
              R"(kiv:(RegisterTrigger|RegisterTriggerByTable|CancelRegisterTrigger)\s*\()");
    EXPECT_EQ(mechs[4].id, "hookDirs");
    EXPECT_FALSE(mechs[4].signature_flavor.has_value());
    EXPECT_EQ(mechs[4].detect.size(), 4u);
    EXPECT_EQ(mechs[0].summary, "dev/触发/<分组>/<中文名>.lua 的 function main；文件名查 tguide "
                                "得到引擎名，查不到则读文件顶层 "
                                "trigger=\"引擎名\"，两者都没有是死模板");

    const auto convs = seed::conventions();
    ASSERT_EQ(convs.size(), 16u);
    // Exactly one convention may have a range. This fails if the id compared in conventions() no
    // longer matches its row, because the count then drops to 0.
    EXPECT_EQ(std::count_if(convs.begin(), convs.end(),
                            [](const Convention& c) { return !c.ranges.empty(); }),
              1);
    EXPECT_EQ(convs[4].ranges, (std::vector<NumRange>{{9000, 10000, "含 9527–9531"}}));
    EXPECT_EQ(convs[3].values,
              (std::vector<std::string>{"int_", "str_", "tab_", "int_cd_", "d_int_", "d_tab_"}));
    EXPECT_EQ(convs.back().provenance.source, "check.py lua.cjk-*");

    const auto rules = seed::rules();
    ASSERT_EQ(rules.size(), 36u);
    EXPECT_EQ(rules[20].title, "config[\"X\"] 的表名不存在");
    // Index 26 lies below the boundary of 30, so its source is built from its own id.
    EXPECT_EQ(rules[26].id, "msg.reserved-id");
    EXPECT_EQ(rules[26].provenance.source, "check.py msg.reserved-id");
    EXPECT_EQ(rules[26].params,
              (std::map<std::string, std::string>{{"from", "9000"}, {"to", "10000"}}));
    EXPECT_EQ(rules[35].params, (std::map<std::string, std::string>{{"frequency", "high"}}));
    EXPECT_EQ(rules[34].default_level, RuleLevel::Hint);
    // These six positions pin the boundary: a checker rule added without raising the constant
    // would shift it.
    for (std::size_t i = 30; i < 36; ++i)
        EXPECT_EQ(rules[i].provenance.source, "IDE 新增");
    // The two rules with parameters are those at 26 and 35, checked by value above.
    EXPECT_EQ(std::count_if(rules.begin(), rules.end(),
                            [](const RuleDecl& r) { return !r.params.empty(); }),
              2);
}

} // namespace
