/*
 * Checks how role directories become layout slots, how paths are sorted into kinds, and where
 * strip draws the line between below and beside. Most path checks are pure text comparisons; only
 * those on client UI files depend on the small tree that the fixture writes to disk.
 */
#include "ide-kiv-model/layout.hpp"

#include <gtest/gtest.h>

#include "fixture_tree.hpp"

namespace ide_kiv_model::layout {
namespace {

using T = FileKindTag;

// Sets the five roles that from_roles reads, each to a different one-letter directory, so an
// expected slot shows which role it came from.
Layout full_layout() {
    ide_kiv_project::config::Roles roles;
    roles.server_kiv = "S";
    roles.client_dev = "C";
    roles.config_src = "X";
    roles.convert_tool = "Z";
    roles.server_envir = "E";
    return Layout::from_roles(roles);
}

TEST(Layout, SlotsFromRoles) {
    auto l = full_layout();
    EXPECT_EQ(l.server_dev, "S/dev");
    EXPECT_EQ(l.framework, "S");
    EXPECT_EQ(l.client_dev, "C/kiv/dev");
    EXPECT_EQ(l.gui_layouts, "C/GUIExport/kiv");
    EXPECT_EQ(l.config_src, "X");
    EXPECT_EQ(l.converted_tables, "Z/lua/Envir/Extension/ZT/tables");
    EXPECT_EQ(l.client_npc_list, "C/scripts/game_config/cfg_npclist.lua");
    EXPECT_EQ(l.npc_workbook, "E/Data/cfg_npclist.xls");
    // Without roles every slot must stay empty, rather than hold a bare suffix such as "/dev".
    EXPECT_EQ(Layout::from_roles({}), Layout{});
}

TEST(Layout, KindOfPaths) {
    // Only "bag" gets a main.lua. That makes "bag/item/x.lua" climb to package "bag", while
    // "shop/deep/x.lua" finds none and falls back to "deep".
    kiv_test::FixtureTree tree({
        {"C/kiv/dev/ui/bag/main.lua", ""},
        {"C/kiv/dev/ui/shop/deep/x.lua", ""},
    });
    struct Case {
        std::string_view rel;
        FileKind want;
    };
    // Besides one path per kind, the table holds near misses: a sibling directory sharing the
    // prefix ("S/devx"), a file named like a folder ("触发.lua"), upper-case extensions, and backup
    // or lock names.
    const Case cases[] = {
        {"S/dev/触发/t.lua", {T::TriggerFile, "t", false}},
        {"S/dev/表单/sub/f.lua", {T::FormFile, "f", false}},
        {"S/dev/NPC/n.lua", {T::NpcScript, "n", false}},
        {"S/dev/业务/m.lua", {T::ModeFile, "m", false}},
        {"S/dev/道具/i.lua", {T::ItemScript, "i", false}},
        {"S/dev/怪物/i.lua", {T::MonsterScript, "i", false}},
        {"S/dev/技能/i.lua", {T::SkillScript, "i", false}},
        {"S/dev/配置/cfg.lua", {T::ServerConfig, "cfg", false}},
        {"S/dev/公共/lib.lua", {T::PublicLib, "", false}},
        {"S/dev/x.lua", {T::ServerOther, "", false}},
        {"S/dev/触发.lua", {T::ServerOther, "", false}},
        {"S/dev", {T::Ignored, "", false}},
        {"S/devx/触发/t.lua", {T::Ignored, "", false}},
        {"S/main/tguide.lua", {T::TguideFile, "", false}},
        {"S/main/a.lua", {T::Ignored, "", false}},
        {"S/dev/触发/t.LUA", {T::TriggerFile, "t", false}},
        {"S/dev/触发/t.bak.lua", {T::Ignored, "", false}},
        {"S/dev/触发/noext", {T::Ignored, "", false}},
        {"X/~$T.xlsx", {T::Ignored, "", false}},
        {"X/sub/T.XLSX", {T::ConfigWorkbook, "T", false}},
        {"X/T.xlsm", {T::Ignored, "", false}},
        {"S/dev/x.json", {T::Ignored, "", false}},
        {"Z/lua/Envir/Extension/ZT/tables/_list.lua", {T::ConvertedList, "", false}},
        {"Z/lua/Envir/Extension/ZT/tables/item.lua", {T::ConvertedTable, "", false}},
        {"C/kiv/dev/config/c.lua", {T::ClientConfig, "c", false}},
        {"C/kiv/dev/ui/x.lua", {T::ClientOther, "", false}},
        {"C/kiv/dev/ui/bag/main.lua", {T::ClientUi, "bag", true}},
        {"C/kiv/dev/ui/bag/item/x.lua", {T::ClientUi, "bag", false}},
        {"C/kiv/dev/ui/shop/deep/x.lua", {T::ClientUi, "deep", false}},
        {"C/kiv/dev/other/y.lua", {T::ClientOther, "", false}},
        {"C/GUIExport/kiv/bag/main.lua", {T::GuiLayout, "bag", true}},
        {"C/GUIExport/kiv/bag/sub/p.lua", {T::GuiLayout, "sub", false}},
        {"C/GUIExport/kiv/top.lua", {T::Ignored, "", false}},
        {"C/scripts/game_config/cfg_npclist.lua", {T::ClientNpcList, "", false}},
        {"E/Data/cfg_npclist.xls", {T::NpcWorkbook, "", false}},
        {"elsewhere/a.lua", {T::Ignored, "", false}},
    };
    auto l = full_layout();
    // The path is streamed into the message because all cases share this one assertion.
    for (const auto& c : cases)
        EXPECT_EQ(l.kind_of(tree.root(), c.rel), c.want) << c.rel;
}

// With a slot empty, paths that would match it must come out as ignored and not as some
// neighbouring kind. The root need not exist, since none of these paths reaches the disk test.
TEST(Layout, AbsentRolesGiveNoKinds) {
    ide_kiv_project::config::Roles only_client;
    only_client.client_dev = "C";
    auto l = Layout::from_roles(only_client);
    EXPECT_EQ(l.kind_of("/nonexistent", "S/dev/触发/t.lua").tag, T::Ignored);
    EXPECT_EQ(l.kind_of("/nonexistent", "S/main/tguide.lua").tag, T::Ignored);
    EXPECT_EQ(Layout{}.kind_of("/nonexistent", "C/kiv/dev/a.lua").tag, T::Ignored);
}

TEST(Layout, Strip) {
    // The four cases cover a true descendant, the prefix itself, a longer name sharing the prefix,
    // and a prefix that occurs only further inside the path.
    EXPECT_EQ(strip("a/b/c", "a/b"), "c");
    EXPECT_EQ(strip("a/b", "a/b"), std::nullopt);
    EXPECT_EQ(strip("a/bc", "a/b"), std::nullopt);
    EXPECT_EQ(strip("x/a/b", "a"), std::nullopt);
}

} // namespace
} // namespace ide_kiv_model::layout
