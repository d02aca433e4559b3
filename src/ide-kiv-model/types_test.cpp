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
    EXPECT_EQ(key_tag_from_serialised("GlobalFn"), std::nullopt);
}

} // namespace
} // namespace ide_kiv_model
