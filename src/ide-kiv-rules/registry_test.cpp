/*
 * Pins the rule table as data: how many rows it has, how they split by kind and level, what stands
 * at a few fixed places, and which function pointers a kind may carry. The tests read the table
 * through `rules()` and look single rows up with `find`, so they need no corpus and depend on no
 * order among themselves. Adding, dropping or regrading a rule means changing the counts here
 * together with the row.
 */
#include "ide-kiv-rules/registry.hpp"

#include <map>
#include <set>

#include <gtest/gtest.h>

namespace ide_kiv_rules::registry {
namespace {

TEST(Registry, HoldsTheStatedRows) {
    const auto rows = rules();
    ASSERT_EQ(rows.size(), 102u);
    std::map<RuleKind, int> kinds;
    std::map<Level, int> levels;
    std::set<std::string_view> ids;
    for (const RuleDef& r : rows) {
        ++kinds[r.kind];
        ++levels[r.level];
        // `insert` gives false for an id already in the set, so a duplicate fails here and is
        // named.
        EXPECT_TRUE(ids.insert(r.id).second) << r.id;
        // The flag and the pack go together: a row has both or neither.
        EXPECT_EQ(r.opt_in, !r.pack.empty()) << r.id;
        if (r.kind != RuleKind::File && r.kind != RuleKind::Project) {
            EXPECT_FALSE(r.applies || r.run || r.run_project) << r.id;
        }
    }
    // Both splits must add up to the 102 rows: 47 + 12 + 26 + 1 + 16 by kind, 29 + 61 + 12 by
    // level.
    EXPECT_EQ(kinds, (std::map<RuleKind, int>{{RuleKind::File, 47},
                                              {RuleKind::Project, 12},
                                              {RuleKind::Model, 26},
                                              {RuleKind::Gate, 1},
                                              {RuleKind::External, 16}}));
    EXPECT_EQ(levels,
              (std::map<Level, int>{{Level::Error, 29}, {Level::Warning, 61}, {Level::Info, 12}}));
}

TEST(Registry, RowsInRunOrderWithTheirPacks) {
    const auto rows = rules();
    EXPECT_EQ(rows.front().id, "enc.bom");
    EXPECT_EQ(rows.front().title, "文件以 UTF-8 BOM 开头（客户端禁 BOM；Lua 文件带 BOM 会语法错）");
    // Counted from zero, so this is the 46th row to run, and the only Gate row.
    EXPECT_EQ(rows[45].id, "data.live-id-change");
    EXPECT_EQ(rows[45].kind, RuleKind::Gate);
    EXPECT_EQ(rows.back().id, "client.ex-enabled");
    const std::map<std::string_view, std::set<std::string_view>> packs = {
        {"hygiene", {"enc.mixed-eol"}},
        {"ui", {"ui.force-scale", "ui.font-min", "client.poll-server"}},
        {"config", {"cfg.runtime-check"}},
        {"style",
         {"style.comment-history", "style.rollback", "style.disable-button", "style.new-log"}},
        {"convention", {"pkg.no-doc"}},
    };
    // Comparing whole maps catches a row that strayed into a pack as well as one that dropped out.
    std::map<std::string_view, std::set<std::string_view>> seen;
    for (const RuleDef& r : rows)
        if (!r.pack.empty()) seen[r.pack].insert(r.id);
    EXPECT_EQ(seen, packs);
    const RuleDef* attr = find(rows, "attr.group-overwrite");
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(attr->title, "同名属性组被多个文件以 \"=\" 整组覆盖");
    EXPECT_EQ(find(rows, "no.such"), nullptr);
}

// A row bound to nothing would switch its rule off without a word.
TEST(Registry, FileAndProjectRowsCarryTheirFunctions) {
    for (const RuleDef& r : rules()) {
        if (r.kind == RuleKind::File) {
            EXPECT_TRUE(r.applies && r.run) << r.id;
            EXPECT_FALSE(r.run_project) << r.id;
        } else if (r.kind == RuleKind::Project) {
            EXPECT_TRUE(r.run_project) << r.id;
            EXPECT_FALSE(r.applies || r.run) << r.id;
        }
    }
}

TEST(Registry, EncodingRowsAreChecked) {
    for (std::string_view id : {"enc.bom", "enc.fffd", "enc.server-not-gbk",
                                "enc.server-unencodable", "enc.client-not-utf8", "enc.mixed-eol"})
        EXPECT_TRUE(find(rules(), id)->checked()) << id;
}

} // namespace
} // namespace ide_kiv_rules::registry
