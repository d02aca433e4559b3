/*
 * Runs the library scan on fixture trees and compares the names it returns, covering the line
 * pattern, the choice of files, the decoding and the file limit.
 */
#include "ide-kiv-project/libs.hpp"

#include <gtest/gtest.h>

#include "fixture_tree.hpp"

namespace ide_kiv_project::libs {
namespace {

TEST(Libs, DeclarationLines) {
    kiv_test::FixtureTree tree({
        {"s/a.lua", "Foo = Foo or {}\n"
                    "Bar=Bar or{ }\r\n"
                    "Baz = Baz or {} -- note\n"
                    "Tight = Tightor {}\n"
                    "local L = L or {}\n"
                    " Sp = Sp or {}\n"
                    "X = Y or {}\n"
                    "Full = Full or {1}\n"
                    "a.b = a.b or {}\n"
                    "==x\n"},
        {"s/sub/b.LUA", "Foo = Foo or {}\nlow = low or {}\n"},
        {"s/.lua", "Hidden = Hidden or {}\n"},
        {"s/c.txt", "Txt = Txt or {}\n"},
        {"c/bom.lua", "\xEF\xBB\xBF"
                      "First = First or {}\nSecond = Second or {}\n"},
        {"s2/bom.lua", "\xEF\xBB\xBF"
                       "First = First or {}\n"},
    });
    // The link points to a file declaring `First` and `Second`; their absence below shows that
    // links are not followed.
    tree.symlink("s/link.lua", tree.path("c/bom.lua"));
    EXPECT_EQ(scan(tree.root() / "s", true),
              (std::vector<std::string>{"Bar", "Baz", "Foo", "Tight", "low"}));
    // A client file keeps its byte-order mark as text, so its first line does not start with a
    // name and only `Second` is found.
    EXPECT_EQ(scan(tree.root() / "c", false), std::vector<std::string>{"Second"});
    EXPECT_EQ(scan(tree.root() / "s2", true), std::vector<std::string>{"First"});
    EXPECT_TRUE(scan(tree.root() / "missing", true).empty());
}

TEST(Libs, DecodeBomOrGbk) {
    // The length is given because the text holds a NUL byte, where a plain C string would end.
    EXPECT_EQ(decode_bom_or_gbk(std::string_view("\xFF\xFE"
                                                 "a\0",
                                                 4)),
              "a");
    EXPECT_EQ(decode_bom_or_gbk(std::string_view("\xFE\xFF\0a", 4)), "a");
    EXPECT_EQ(decode_bom_or_gbk("\xEF\xBB\xBF"
                                "a"),
              "a");
    EXPECT_EQ(decode_bom_or_gbk("\xC4\xE3"), "你");
}

TEST(Libs, BudgetEndsTheScan) {
    kiv_test::FixtureTree tree;
    // All numbers have five digits, so byte order equals number order. Of the files 10000 to 12000
    // the last one exceeds the budget, which leaves `N11999` as the final name.
    for (int i = 0; i < 2001; ++i) {
        tree.add(
            {"d/" + std::to_string(10000 + i) + ".lua",
             "N" + std::to_string(10000 + i) + " = N" + std::to_string(10000 + i) + " or {}\n"});
    }
    auto names = scan(tree.root() / "d", true);
    EXPECT_EQ(names.size(), 2000u);
    EXPECT_EQ(names.back(), "N11999");
}

} // namespace
} // namespace ide_kiv_project::libs
