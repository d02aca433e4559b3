/*
 * Checks decoding, the byte bound, Lua name matching and directory walking against small trees
 * built by `FixtureTree`. Walk results are sorted before they are compared, because the listing
 * order is not fixed.
 */
#include "ide-kiv-meta/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "fixture_tree.hpp"

namespace {

using namespace ide_kiv_meta;

TEST(Text, ReadsAnyEncodingAndNothingForMissingFiles) {
    // The same character is stored as UTF-8 after a byte-order mark, as GBK and as little-endian
    // UTF-16. The UTF-16 text needs its explicit length of 6, since its second character byte is
    // zero and would end a C string.
    kiv_test::FixtureTree tree({
        {"utf8.lua", "\xEF\xBB\xBFversion = \"中\""},
        {"gbk.lua", "version = \"\xD6\xD0\""},
        {"utf16.lua", std::string("\xFF\xFE"
                                  "a\0\x2D\x4E",
                                  6)},
        {"dir.lua/", ""},
    });
    constexpr std::uint64_t BOUND = 1 << 20;
    EXPECT_EQ(text::read_gbk_or_utf8(tree.path("utf8.lua"), BOUND), "version = \"中\"");
    EXPECT_EQ(text::read_gbk_or_utf8(tree.path("gbk.lua"), BOUND), "version = \"中\"");
    EXPECT_EQ(text::read_gbk_or_utf8(tree.path("utf16.lua"), BOUND), "a中");
    EXPECT_EQ(text::read_gbk_or_utf8(tree.path("missing.lua"), BOUND), std::nullopt);
    EXPECT_EQ(text::read_gbk_or_utf8(tree.path("dir.lua"), BOUND), std::nullopt);
    // Past its bound a file is not read at all.
    EXPECT_EQ(text::read_gbk_or_utf8(tree.path("gbk.lua"), 14), "version = \"中\"");
    // The GBK file has 14 bytes: 11 up to and including the opening quote, 2 for the character and
    // 1 for the closing quote. A bound equal to the size is accepted, one less is not.
    EXPECT_EQ(text::read_gbk_or_utf8(tree.path("gbk.lua"), 13), std::nullopt);
}

TEST(Text, LuaNames) {
    EXPECT_TRUE(text::is_lua_name("a.lua"));
    // The last dot is at index 1, so it is not the leading one.
    EXPECT_TRUE(text::is_lua_name("..lua"));
    EXPECT_FALSE(text::is_lua_name(".lua"));
    EXPECT_FALSE(text::is_lua_name("a.LUA"));
    EXPECT_FALSE(text::is_lua_name("a.lua.txt"));
    EXPECT_FALSE(text::is_lua_name("lua"));
}

TEST(Text, WalkListsLuaFilesRelativeToTheBase) {
    kiv_test::FixtureTree tree({
        {"t/a.lua", ""},
        {"t/B.LUA", ""},
        {"t/.lua", ""},
        {"t/notes.txt", ""},
        {"t/sub/c.lua", ""},
    });
    std::vector<std::string> out;
    text::walk(tree.path("t"), tree.path("t"), out);
    std::sort(out.begin(), out.end());
    EXPECT_EQ(out, (std::vector<std::string>{"a.lua", "sub/c.lua"}));

    out.clear();
    text::walk(tree.path("missing"), tree.path("missing"), out);
    EXPECT_TRUE(out.empty());
}

TEST(Text, WalkEndsOnALinkCycleAndListsTwoRoadsToOneDirectory) {
    kiv_test::FixtureTree tree({{"t/d/x.lua", ""}, {"other/y.lua", ""}});
    // "loop" resolves to the root "t" and is skipped, while both "again" links reach "other"
    // without a cycle.
    tree.symlink("t/d/loop", "..");
    tree.symlink("t/again", "../other");
    tree.symlink("t/d/again", "../../other");
    std::vector<std::string> out;
    text::walk(tree.path("t"), tree.path("t"), out);
    std::sort(out.begin(), out.end());
    EXPECT_EQ(out, (std::vector<std::string>{"again/y.lua", "d/again/y.lua", "d/x.lua"}));
}

} // namespace
