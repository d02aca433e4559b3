/*
 * Pins how placeholders are filled when arguments run short or braces hold text, and that a skip
 * note needs its prefix to the last byte.
 */
#include "ide-kiv-rules/finding.hpp"

#include <gtest/gtest.h>

namespace ide_kiv_rules {
namespace {

TEST(Finding, FillsBracesInOrderAndKeepsOthers) {
    EXPECT_EQ(fill("表单 {} 没有 setclientallowfun({...})：{}", {"a", "b"}),
              "表单 a 没有 setclientallowfun({...})：b");
    // One argument for two placeholders leaves the second as written.
    EXPECT_EQ(fill("{}{}", {"x"}), "x{}");
    EXPECT_EQ(fill("{x}", {"y"}), "{x}");
}

TEST(Finding, SkipNotesNeedTheWholePrefix) {
    EXPECT_TRUE(is_skip_note("[跳过] x"));
    EXPECT_TRUE(is_skip_note("[跳过] "));
    EXPECT_FALSE(is_skip_note("[跳过]"));
    EXPECT_FALSE(is_skip_note("[跳过]x"));
    EXPECT_EQ(SKIP_PREFIX.size(), 9u);
}

} // namespace
} // namespace ide_kiv_rules
