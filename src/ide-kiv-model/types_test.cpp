/*
 * Pins down the contracts of the model's vocabulary that callers depend on. Byte offsets must
 * become UTF-16 columns, keys must sort by tag and then by unsigned bytes, and equal names from
 * one pool must share an object. The label tests fix exact texts and numbers, so a change to a
 * table entry listed here has to be made in both places. The tests share no state.
 */
#include "ide-kiv-model/types.hpp"

#include <gtest/gtest.h>

namespace ide_kiv_model {
namespace {

TEST(LineIndex, PositionsCountUtf16Units) {
    struct Case {
        std::string_view text;
        std::size_t offset;
        Position want;
    };
    const Case cases[] = {
        {"a\nb\n", 0, {0, 0}},
        {"a\nb\n", 2, {1, 0}},
        {"a\nb\n", 4, {2, 0}},
        {"a\nb\n", 99, {2, 0}},           // past the end: the end of the text
        {"中x", 3, {0, 1}},               // CJK counts one unit
        {"\xF0\x9F\x98\x80x", 4, {0, 2}}, // above U+FFFF counts two
        {"a中", 2, {0, 0}},               // inside a character: column 0
        {"ab\n中\xF0\x9F\x98\x80z", 10, {1, 3}},
    };
    for (const auto& c : cases) {
        LineIndex index(c.text);
        EXPECT_EQ(index.position(c.offset), c.want) << c.text << " @" << c.offset;
    }
    // A break at the very end still opens a line, empty and starting at offset 4.
    EXPECT_EQ(LineIndex("a\nb\n").starts(), (std::vector<std::uint32_t>{0, 2, 4}));
}

TEST(LineIndex, LongestLineCountsTheBreakAndTheUnterminatedTail) {
    EXPECT_EQ(LineIndex("ab\nc").longest_line(), 3u);
    EXPECT_EQ(LineIndex("a\nbcde").longest_line(), 4u);
    EXPECT_EQ(LineIndex("").longest_line(), 0u);
}

TEST(Key, OrdersByTagThenBytes) {
    EXPECT_LT((Key{KeyTag::Form, "x"}), (Key{KeyTag::FormFn, "x"}));
    EXPECT_NE((Key{KeyTag::Form, "x"}), (Key{KeyTag::FormFn, "x"}));
    EXPECT_LT((Key{KeyTag::Config, "a"}), (Key{KeyTag::Config, "ab"}));
    EXPECT_LT((Key{KeyTag::Config, "z"}), (Key{KeyTag::Config, "\xE4"})); // bytes are unsigned
}

TEST(Key, LabelsAndSerialisedNames) {
    EXPECT_EQ(key_label(KeyTag::UiPackage), "UI 包");
    EXPECT_EQ(key_serialised(KeyTag::ModePath), "modePath");
    EXPECT_EQ(key_tag_from_serialised("globalFn"), KeyTag::GlobalFn);
    // Lookup is case-sensitive, and an unknown name gives no tag instead of a default.
    EXPECT_EQ(key_tag_from_serialised("GlobalFn"), std::nullopt);
}

TEST(Name, PoolSharesOneObjectPerText) {
    NamePool pool;
    Name a = pool.get("a.b");
    EXPECT_TRUE(a.same_object(pool.get(std::string("a.b"))));
    // A name built outside the pool has its own block, so equality has to fall back to comparing
    // bytes.
    EXPECT_FALSE(a.same_object(Name("a.b")));
    EXPECT_EQ(a, Name("a.b"));
    EXPECT_LT(Name("a"), Name("a.b"));
    EXPECT_LT(Name("z"), Name("\xE4")); // bytes are unsigned
    EXPECT_TRUE(pool.get("").empty());
    Name copy = a;
    a = Name();
    EXPECT_EQ(copy.view(), "a.b"); // the text outlives the other handles
}

TEST(Labels, FamiliesAndFactKinds) {
    EXPECT_EQ(timer_family_label(TimerFamily::Personal), "个人定时器");
    EXPECT_EQ(timer_family_label(TimerFamily::Client), "客户端定时");
    EXPECT_EQ(listen_family_label(ListenFamily::NpcClick), "NPC 点击监听");
    EXPECT_EQ(listen_family_label(ListenFamily::Sl), "官方界面挂钩");
    struct Case {
        std::uint8_t kind;
        std::uint8_t role;
        std::string_view label;
        std::uint8_t symbol;
    };
    const Case cases[] = {
        {0, ROLE_LISTEN, "触发回调", 24},      {3, ROLE_CANCEL, "取消监听", 24},
        {4, ROLE_PUBLISH, "发出的触发", 24},   {8, ROLE_ALLOW, "客户端白名单", 20},
        {19, ROLE_DEFINITION, "界面节点", 19}, {22, ROLE_USE, "配置表", 23},
        {28, ROLE_WRITE, "写同步键", 8},       {30, ROLE_READ, "读同步键", 8},
        {35, ROLE_DEFINITION, "全局函数", 12}, {36, ROLE_DEFINITION, "", 0},
    };
    for (const auto& c : cases) {
        auto info = fact_kind_info(c.kind);
        // Stops the test here, since the lines below dereference the optional.
        ASSERT_TRUE(info) << int(c.kind);
        EXPECT_EQ(info->role, c.role) << int(c.kind);
        EXPECT_EQ(info->symbol_label, c.label) << int(c.kind);
        EXPECT_EQ(info->symbol_kind, c.symbol) << int(c.kind);
    }
    EXPECT_FALSE(fact_kind_info(21));
    // 39 equals FACT_KIND_COUNT, the first value past the table.
    EXPECT_FALSE(fact_kind_info(39));
}

} // namespace
} // namespace ide_kiv_model
