#include "ide-kiv-api/choices.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace ide_kiv_api::choices {
void PrintTo(const Choice& c, std::ostream* os) {
    *os << c.value << " " << c.label;
}
} // namespace ide_kiv_api::choices

namespace {

using ide_kiv_api::choices::Choice;
using ide_kiv_api::choices::parse;

struct Case {
    const char* description;
    std::vector<Choice> expected;
};

TEST(ChoicesParse, Descriptions) {
    const Case cases[] = {
        {"0:指定时间\n1:每天执行\n2:每周执行\n3:每月执行",
         {{"指定时间", 0}, {"每天执行", 1}, {"每周执行", 2}, {"每月执行", 3}}},
        {"1=允许掉落\n0=阻止掉落", {{"允许掉落", 1}, {"阻止掉落", 0}}},
        {"类型\n0:玩家，1:行会，2:地图，\n3:物品，4:NPC，5:怪物，\n6:英雄，7:宠物，8:国家",
         {{"玩家", 0},
          {"行会", 1},
          {"地图", 2},
          {"物品", 3},
          {"NPC", 4},
          {"怪物", 5},
          {"英雄", 6},
          {"宠物", 7},
          {"国家", 8}}},
        {"形状类型 0/nil:圆形(默认) 1:方形 2:菱形", {{"方形", 1}, {"菱形", 2}}},
        {"职业(0=战士 1=法师 2=道士 3=随机)", {{"战士", 0}, {"法师", 1}, {"道士", 2}, {"随机", 3}}},
        {"播放效果\n0 = 图片名称\n1 = 特效ID\n-1 = 取消顶戴",
         {{"图片名称", 0}, {"特效ID", 1}, {"取消顶戴", -1}}},
        {"装备位置(-1=随机位置)", {}},
        {"1:世界拍卖\n2：行会拍卖\n3：我的竞拍\n4：我的上架\n若隐藏行会拍卖 "
         "下标顺移\n即\n2：我的竞拍\n3：我的上架",
         {}},
        {"缩放比例（number，如 0.5 表示缩小到 0.5 倍，1.0 为原始大小）", {}},
        {"容器滚动回调函数 param1: TableView控件", {}},
        {"0.无,1.击退,2.冻结,\n3.麻痹,4.吸血,5.吸蓝,",
         {{"无", 0}, {"击退", 1}, {"冻结", 2}, {"麻痹", 3}, {"吸血", 4}, {"吸蓝", 5}}},
        // A range before the colon: the "-" after a digit is a hyphen.
        {"1-3:普通 4:精英", {{"普通", 3}, {"精英", 4}}},
        // After a letter or another "-" it is a hyphen too; after a space or "(" a sign.
        {"x-2:甲\n(-3:乙", {{"甲", 2}, {"乙", -3}}},
        {"a--4:甲 -5:乙", {{"甲", 4}, {"乙", -5}}},
        // Glued to a name or index: no choice; after a CJK character: a choice.
        {"a1:x b_2:y [3:z ]4:w #5:v .6:u '7:t \"8:s", {}},
        {"类型1:甲 类型2:乙", {{"甲 类型", 1}, {"乙", 2}}},
        // Full-width digits match the patterns but never read as numbers.
        {"１:甲 ２:乙", {}},
        {"１:甲 2:乙 3:丙", {{"乙", 2}, {"丙", 3}}},
        // Trailing separators, and labels that end up empty.
        {"1:甲|\n2:乙，", {{"甲", 1}, {"乙", 2}}},
        {"1:甲\n2:，", {}},
        {"1:)\n2:乙\n3:丙", {{"乙", 2}, {"丙", 3}}},
        {"1:甲 )\n2:乙（备注）", {{"甲", 1}, {"乙（备注）", 2}}},
        {"1:甲）\n2:乙", {{"甲", 1}, {"乙", 2}}},
        // A label starting with a digit drops its candidate.
        {"1:2号\n2:乙\n3:丙", {{"乙", 2}, {"丙", 3}}},
        // The same value twice with the same label is one choice and not ambiguous.
        {"1:甲\n2:乙\n1:甲", {{"甲", 1}, {"乙", 2}}},
        {"1:甲\n2:乙\n1:丙", {}},
        // Bullets and numbered lists.
        {"- 1. 甲\n* 2、乙", {{"甲", 1}, {"乙", 2}}},
        {"1．甲；2．乙", {{"甲", 1}, {"乙", 2}}},
        // Line endings: a "\r" before "\n" goes, the final empty piece is no line.
        {"1:甲\r\n2:乙\r\n", {{"甲", 1}, {"乙", 2}}},
        // Out of range.
        {"99999999999999999999:甲 1:乙 2:丙", {{"乙", 1}, {"丙", 2}}},
        {"-9223372036854775808:最小 9223372036854775807:最大",
         {{"最小", INT64_MIN}, {"最大", INT64_MAX}}},
        {"", {}},
        {"只有一个 1:甲", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.description), c.expected) << c.description;
    }
}

TEST(ChoicesParse, PatternsAreTheDocumentedOnes) {
    EXPECT_EQ(ide_kiv_api::choices::numbered_re().pattern(), R"(^\s*[-*]?\s*(-?\d+)\s*[.．、]\s*)");
    EXPECT_EQ(ide_kiv_api::choices::numbered_re().pattern().size(), 34u);
    EXPECT_EQ(ide_kiv_api::choices::inline_numbered_re().pattern().size(), 39u);
    EXPECT_EQ(ide_kiv_api::choices::pair_re().pattern().size(), 23u);
    // One compiled value per process.
    EXPECT_EQ(&ide_kiv_api::choices::pair_re(), &ide_kiv_api::choices::pair_re());
}

} // namespace
