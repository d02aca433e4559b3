/*
 * Checks the label shortening by itself, then the inlay hints of a small project with item and
 * monster tables. Each hint is flattened to one line of position, kind, label and tooltip, so a
 * whole reply is compared as a list of strings. Further requests narrow the range to pin which
 * hints it lets through, and the last two expect an empty array for a path outside the project and
 * for a state with nothing loaded.
 */
#include "kiv-ls/lua/inlay.hpp"

#include <gtest/gtest.h>

#include "ide-kiv-model/extract_testing.hpp"
#include "kiv-ls/lua/loaded_testing.hpp"

namespace kiv_ls::inlay {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

// The limit is tested on both sides, with 12 characters kept whole and 13 cut to 11 plus the
// ellipsis. A bracket in first place does not cut, or the label would be empty.
TEST(Inlay, ShortLabels) {
    struct Case {
        std::string text, want;
    };
    const Case cases[] = {
        {"屠龙刀", "屠龙刀"},
        {"屠龙刀 （绑定）", "屠龙刀"},
        {"屠龙刀(旧)", "屠龙刀"},
        {"(旧)屠龙刀", "(旧)屠龙刀"},
        {"一二三四五六七八九十壹贰", "一二三四五六七八九十壹贰"},
        {"一二三四五六七八九十壹贰叁", "一二三四五六七八九十壹…"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(short_label(c.text), c.want) << c.text;
}

// The pointer's deleter does nothing because test_db() owns the database; the default one would
// delete an object that was not allocated for this pointer.
std::shared_ptr<const ide_kiv_api::db::ApiDb> inlay_api() {
    return {&ide_kiv_model_test::test_db(), [](const auto*) {}};
}

// "line:col kind label | tooltip" per hint.
Lines show(const transport::Reply& reply) {
    EXPECT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->is_array());
    Lines out;
    for (const auto& h : *reply) {
        EXPECT_EQ(h["paddingLeft"], true);
        out.push_back(h["position"]["line"].dump() + ":" + h["position"]["character"].dump() + " " +
                      h["kind"].dump() + " " + h["label"].get<std::string>() + " | " +
                      h["tooltip"].get<std::string>());
    }
    return out;
}

TEST(Inlay, RowNamesAndDocumentedValues) {
    kiv_ls_test::LoadedState s(
        {
            {"C/scripts/game_config/cfg_item.lua",
             "t = {\n[5] = {Name = \"金币\"},\n[6] = {Name = \"屠龙宝刀（绑定）\"},\n}\n"},
            {"C/scripts/game_config/cfg_monster.lua",
             "t = {\n[11] = {Name = \"鸡\"},\n[12] = {Name = \"鹿\"},\n[13] = {Name = \"狼\"},\n"
             "[14] = {Name = \"一二三四五六七八九十壹贰叁\"},\n[15] = {Name = \"羊\"},\n}\n"},
            {"S/dev/业务/a.lua", "zaz996:giveitem(a, 6)\n"
                                 "mongen(\"11#12, 13 ,x#14,15\")\n"
                                 "mongen(\"鸡,鹿\")\n"
                                 "giveitem(a, 5) setmode(a, 1)\n"},
        },
        inlay_api());
    auto hints = [&](protocol::Range r) {
        return show(s.state.inlay_hints(s.path("S/dev/业务/a.lua"), r));
    };
    EXPECT_EQ(hints({{0, 0}, {9, 0}}),
              (Lines{"0:20 1 屠龙宝刀 | 物品 · 屠龙宝刀（绑定）（cfg_item / cfg_equip）",
                     "1:27 1 鸡、鹿、狼 等 5 个 | 怪物 · "
                     "鸡、鹿、狼、一二三四五六七八九十壹贰叁、羊（cfg_monster）",
                     "3:13 1 金币 | 物品 · 金币（cfg_item / cfg_equip）",
                     "3:27 2 开启 | setmode 的参数 mode：1 = 开启（官方文档）"}));
    // Only an element's end counts, both ends of the request included.
    EXPECT_EQ(hints({{0, 20}, {0, 20}}).size(), 1u);
    EXPECT_EQ(hints({{0, 0}, {0, 19}}), Lines{});
    // The hints at 1:27 and 3:13 fall inside, the latter exactly on the end of the range, while
    // the one at 3:27 is past it.
    EXPECT_EQ(hints({{1, 26}, {3, 13}}).size(), 2u);
    EXPECT_EQ(show(s.state.inlay_hints("/elsewhere/a.lua", {{0, 0}, {9, 0}})), Lines{});
    s.state.loaded.reset();
    EXPECT_EQ(show(s.state.inlay_hints(s.path("S/dev/业务/a.lua"), {{0, 0}, {9, 0}})), Lines{});
}

} // namespace
} // namespace kiv_ls::inlay
