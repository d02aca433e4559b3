/*
 * Checks the field readers on single strings, load on a small tree of files, and
 * is_official_source on layouts built from roles. The tree holds two of the seven Lua files, so
 * the load test also covers absent ones.
 */
#include "ide-kiv-model/official.hpp"

#include <gtest/gtest.h>

#include "fixture_tree.hpp"

namespace ide_kiv_model::official {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;
using Spots = std::vector<std::pair<std::uint8_t, std::uint32_t>>;

TEST(Official, FieldReaders) {
    EXPECT_EQ(field_value(R"(Name = "刀", x = 1)", "Name"), "刀");
    EXPECT_EQ(field_value(R"(a = 1, Name="b")", "Name"), "b");
    EXPECT_EQ(field_value(R"(magicName = "x")", "Name"), std::nullopt);
    EXPECT_EQ(field_value(R"(Name = 'x')", "Name"), std::nullopt);
    EXPECT_EQ(field_value(R"(Name = "")", "Name"), std::nullopt);
    // The same text gives nothing for two different reasons: field_value does not accept "{" in
    // front of a field, while field_raw does but finds a quote where a bare value should start.
    EXPECT_EQ(field_value(R"({Name = "x"})", "Name"), std::nullopt);
    EXPECT_EQ(field_raw(R"({Name = "x"})", "Name"), std::nullopt);
    EXPECT_EQ(field_raw("{mapid = 12, b = 1}", "mapid"), "12");
    EXPECT_EQ(field_raw("zdymapid = 7, mapid = 3", "mapid"), "3");
    EXPECT_EQ(field_raw("zdymapid = 7", "mapid"), std::nullopt);
}

TEST(Official, TablesAndMapInfo) {
    kiv_test::FixtureTree tree({
        {"C/scripts/game_config/cfg_equip.lua", "local t = {\n"
                                                "[1001] = {Name = \"刀\", x = \"}\"},\n"
                                                "[\"1002\"] = {\n"
                                                "  Name = \"剑\",\n"
                                                "},\n"
                                                "['1003'] = { -- {\n"
                                                "  Name = \"不读\",\n"
                                                "},\n"
                                                "}\n"},
        {"C/scripts/game_config/cfg_magicinfo.lua",
         "t = {\n[5] = {HeroMagicName = \"英雄\", magicName = \"火球\"},\n[6] = {magicName = "
         "\"冰\", HeroMagicName = \"冰\"},\n}\n"},
        {"S/MapInfo.txt",
         "[3|3001 \xD0\xC2 \xCA\xD6\xB4\xE5] x\n[|9 skip]\n  [4 \xB1\xC8\xC6\xE6]\n"}, // GBK
    });
    // The tree has no cfg_mapinfo.lua, so the maps come from MapInfo.txt in the parent of S/kiv.
    auto o = load(tree.root(), "C/scripts/game_config", "S/kiv");
    EXPECT_TRUE(o.item.loaded);
    EXPECT_EQ(o.item.file_count, 1);
    EXPECT_EQ(o.item.files, std::vector<std::string>{"C/scripts/game_config/cfg_equip.lua"});
    // The third row's "{" inside a comment still opens a level, so its fields are one deeper.
    EXPECT_EQ(o.item.rows, (Rows{{"刀", "1001"}, {"剑", "1002"}, {"不读", "1003"}}));
    EXPECT_EQ(o.item.lines, (Spots{{0, 1}, {0, 2}, {0, 5}}));
    // magicName leads although row 5 writes HeroMagicName first. Row 6 has the same text in both
    // fields and yields one entry.
    EXPECT_EQ(o.skill.rows, (Rows{{"火球", "5"}, {"英雄", "5"}, {"冰", "6"}}));
    EXPECT_FALSE(o.monster.loaded);
    EXPECT_EQ(o.map.files, std::vector<std::string>{"S/MapInfo.txt"});
    // "[|9 skip]" has no id before the bar, so it leaves no row.
    EXPECT_EQ(o.map.rows, (Rows{{"新 手村", "3"}, {"比奇", "4"}}));
    EXPECT_TRUE(o.map.has("3001"));
    EXPECT_EQ(o.mode_names, (std::set<std::string>{"callfunarr", "fun_arr"}));
}

TEST(Official, SourceFiles) {
    ide_kiv_project::config::Roles roles;
    roles.client_dev = "C";
    roles.server_kiv = "S/kiv";
    auto l = layout::Layout::from_roles(roles);
    EXPECT_TRUE(is_official_source(l, "C/scripts/game_config/cfg_item.lua"));
    // File names are matched with their case.
    EXPECT_FALSE(is_official_source(l, "C/scripts/game_config/CFG_ITEM.lua"));
    EXPECT_FALSE(is_official_source(l, "C/other/cfg_item.lua"));
    EXPECT_TRUE(is_official_source(l, "S/MapInfo.txt"));
    // A framework path without "/" has no parent directory to compare with.
    roles.server_kiv = "kiv";
    EXPECT_FALSE(is_official_source(layout::Layout::from_roles(roles), "MapInfo.txt"));
}

} // namespace
} // namespace ide_kiv_model::official
