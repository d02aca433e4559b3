/*
 * Exercises the lexical views on small Lua snippets, with stress on unclosed strings and comments,
 * multi-byte characters and unbalanced brackets. Masking is tested with and without code spans in
 * the list, and the two must agree.
 */
#include "ide-kiv-rules/lua.hpp"

#include <gtest/gtest.h>

#include "ide-kiv-rules/text.hpp"

namespace ide_kiv_rules::lua {
namespace {

TEST(LuaViews, MasksCommentsAndStrings) {
    // code expects strings and comments blanked, nocomment only comments. In the last row each
    // Chinese character turns into three spaces, so "-- 中文" becomes nine.
    const struct {
        std::string text, code, nocomment;
    } cases[] = {
        {"a = 1", "a = 1", "a = 1"},
        {"x = 'a\\'b' -- c", "x = '    '     ", "x = 'a\\'b'     "},
        {"s = \"ab\nc", "s = \"  \nc", "s = \"ab\nc"},
        {"--[==[ a ]] ]==]x", "                x", "                x"},
        {"--[[ open", "         ", "         "},
        {"t = [[a\nb]] .. ''", "t = [[ \n ]] .. ''", "t = [[a\nb]] .. ''"},
        {"t = [=[ab", "t = [=[  ", "t = [=[ab"},
        {"a[b] = [c", "a[b] = [c", "a[b] = [c"},
        {"-- 中文\nx", "         \nx", "         \nx"},
    };
    for (const auto& c : cases) {
        const auto spans = scan(c.text);
        EXPECT_EQ(mask(c.text, spans, true), c.code) << c.text;
        EXPECT_EQ(mask(c.text, spans, false), c.nocomment) << c.text;
        // Without the code spans, as a corpus keeps them, the gaps are the code.
        auto kept = spans;
        std::erase_if(kept, [](const Span& s) { return s.kind == SpanKind::Code; });
        EXPECT_EQ(mask(c.text, kept, true), c.code) << c.text;
        EXPECT_EQ(mask(c.text, kept, false), c.nocomment) << c.text;
    }
    EXPECT_TRUE(scan("").empty());
    EXPECT_EQ(scan("abc"), (std::vector<Span>{{0, 3, SpanKind::Code}}));
    // The unclosed string stops at offset 2, and the line feed opens the code span.
    EXPECT_EQ(scan("'a\nb"), (std::vector<Span>{{0, 2, SpanKind::Str}, {2, 4, SpanKind::Code}}));
}

TEST(LuaViews, CommentLinesSplitAtLineFeeds) {
    // The CR stays with the first comment line because only line feeds split; the empty line
    // inside the long comment still gets its entry.
    const std::string t = "x --a\r\n--[[b\n\nc]] y";
    const auto lines = comment_lines(t, scan(t), text::line_starts(t));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], (CommentLine{1, "--a\r"}));
    EXPECT_EQ(lines[1], (CommentLine{2, "--[[b"}));
    EXPECT_EQ(lines[2], (CommentLine{3, ""}));
    EXPECT_EQ(lines[3], (CommentLine{4, "c]]"}));
}

TEST(LuaViews, SplitsCallArguments) {
    EXPECT_EQ(call_args("f(  )", 1), std::vector<ArgRange>{});
    // The range 4 to 5 is the single space after the comma.
    EXPECT_EQ(call_args("f(a, )", 1), (std::vector<ArgRange>{{2, 3}, {4, 5}}));
    EXPECT_EQ(call_args("f(g(1,2), {3,4})", 1), (std::vector<ArgRange>{{2, 8}, {9, 15}}));
    EXPECT_EQ(call_args("f(a,,b)", 1), (std::vector<ArgRange>{{2, 3}, {4, 4}, {5, 6}}));
    EXPECT_FALSE(call_args("f(a", 1));
    // An offset beyond the text is treated like a call that never closes.
    EXPECT_FALSE(call_args("f", 5));
}

TEST(LuaViews, DepthZeroView) {
    // Four characters inside the brackets give four spaces, although 中 takes three bytes.
    EXPECT_EQ(depth0_view("f(a, 中)\nx"), "f(    )\nx");
    // The stray closer brings depth to -1, so " b " is blanked; the opener brings it back to 0 and
    // " c" survives.
    EXPECT_EQ(depth0_view("a) b ( c"), "a)   ( c");
}

TEST(LuaViews, LongOpen) {
    auto o = long_open("[==[", 0);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->closer, "]==]");
    EXPECT_EQ(o->len, 4u);
    // The first text ends before a second bracket, the other has a foreign character in its place.
    EXPECT_FALSE(long_open("[=", 0));
    EXPECT_FALSE(long_open("[=x[", 0));
}

} // namespace
} // namespace ide_kiv_rules::lua
