/*
 * Checks the codes, ranges and texts of the dialect diagnostics, and the blanking beneath them.
 * `found` runs `check` and reduces each diagnostic to a Found, asserting on the way what they must
 * share, so that cases compare plain lists in reported order. Expected columns are UTF-16 units of
 * the original line, also where blanking has made it shorter in bytes.
 */
#include "kiv-ls/diag/dialect.hpp"

#include <gtest/gtest.h>

#include "ide-core/unicode.hpp"

namespace kiv_ls::dialect {
namespace {

// One line number is enough, because `found` expects a range to end on the line it starts on.
struct Found {
    std::string code;
    std::uint32_t line, start, end;
    bool operator==(const Found&) const = default;
};

// GoogleTest prints a value with this when a comparison fails, for example
// `dialect.luajit@0:12-14`.
std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << f.code << "@" << f.line << ":" << f.start << "-" << f.end;
}

std::vector<Found> found(std::string_view text, Side side) {
    std::vector<Found> out;
    for (const auto& d : check(text, side)) {
        out.push_back({d["code"], d["range"]["start"]["line"], d["range"]["start"]["character"],
                       d["range"]["end"]["character"]});
        EXPECT_EQ(d["range"]["end"]["line"], d["range"]["start"]["line"]);
        EXPECT_EQ(d["severity"], 1);
        EXPECT_EQ(d["source"], "kiv");
    }
    return out;
}

constexpr const char* S = "dialect.lua53";
constexpr const char* C = "dialect.luajit";

TEST(DialectCheck, Table) {
    struct Case {
        const char* name;
        const char* text;
        Side side;
        std::vector<Found> want;
    } cases[] = {
        {"division inside a string", "local s = \"a // b\"", Side::Client, {}},
        {"division before a comment", "local x = a // b -- c // d", Side::Client, {{C, 0, 12, 14}}},
        {"not-equal", "if a ~= b then end", Side::Client, {}},
        {"unary not", "local x = ~y", Side::Client, {{C, 0, 10, 11}}},
        {"level-2 long comment",
         "--[==[\ntable.getn(t)\n]] still ]==] x = table.getn(t)",
         Side::Server,
         {{S, 2, 18, 28}}},
        {"unterminated long string", "x = [[\nmath.pow(2)\nsetfenv(f)", Side::Server, {}},
        {"const on the server", "local x <const> = 1", Side::Server, {{S, 0, 9, 14}}},
        {"const on the client", "local x <const> = 1", Side::Client, {{C, 0, 9, 14}}},
        {"rule order", "x = a & b; y = c | d", Side::Client, {{C, 0, 6, 7}, {C, 0, 17, 18}}},
        {"escaped quote keeps the string open",
         "s = 'a\\' // b' .. x // y",
         Side::Client,
         {{C, 0, 20, 22}}},
        {"escaped line feed keeps the string open", "s = 'a\\\n// b'", Side::Client, {}},
        {"string ends at a line feed", "s = 'a\n// b", Side::Client, {{C, 1, 0, 2}}},
        {"chinese counts one unit", "-- 注释\n中 = a // b", Side::Client, {{C, 1, 6, 8}}},
        {"astral character in code counts two", "😀 = a // b", Side::Client, {{C, 0, 7, 9}}},
        // Blanked to one space, the character still takes its two units in the editor's line.
        {"astral character in a string counts two",
         "s = '😀' .. a // b",
         Side::Client,
         {{C, 0, 14, 16}}},
        {"words are whole", "local warning = getfenvx; warn ('x')", Side::Server, {{S, 0, 26, 30}}},
        {"client libraries",
         "utf8 .char(1); table.unpack(t); string.packsize('i'); math.type(1)",
         Side::Client,
         {{C, 0, 0, 6}, {C, 0, 15, 27}, {C, 0, 32, 47}, {C, 0, 54, 63}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(found(c.text, c.side), c.want) << c.name;
}

TEST(DialectCheck, MessageCarriesTheHint) {
    auto d = check("x = a // b", Side::Client);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0]["message"],
              "整除运算符 `//` 是 Lua 5.3 的，客户端是 LuaJIT\n→ 改用 math.floor(a / b)");
    // Adding or dropping a row in a rule table means changing these counts.
    EXPECT_EQ(rules(Side::Server).size(), 6u);
    EXPECT_EQ(rules(Side::Client).size(), 11u);
}

// A minified line: hits all along it, with strings of CJK and astral characters between
// them, so that blanked and original offsets part. Each column is the original's UTF-16
// column of the hit.
TEST(DialectCheck, ColumnsAlongOneLongLine) {
    std::string line;
    std::vector<std::size_t> at; // byte offsets in the original of each "//"
    // Each round adds 28 bytes to the original, 21 to the blanked line and 22 UTF-16 units, so the
    // offsets drift further apart. The first hit is at column 18, the second at 40.
    for (int i = 0; i < 200; ++i) {
        line += "local s=\"中文😀\";x=a";
        // Taken before the slashes are appended, so it is the offset of the first one.
        at.push_back(line.size());
        line += "//b;";
    }
    const auto hits = found(line + "\n", Side::Client);
    // Stops the test on a mismatch, since the loop indexes `hits` by the positions in `at`.
    ASSERT_EQ(hits.size(), at.size());
    for (std::size_t i = 0; i < at.size(); ++i) {
        const auto col = static_cast<std::uint32_t>(ide_core::unicode::utf16_col(line, at[i]));
        EXPECT_EQ(hits[i], (Found{C, 0, col, col + 2})) << i;
    }
}

TEST(BlankNonCode, KeepsLinesAndCharacterCount) {
    // Each Chinese character becomes one space, and long brackets are blanked along with their
    // content.
    EXPECT_EQ(blank_non_code("a = \"中文\" -- x\n[[\n]] b"), "a = \"  \"     \n  \n   b");
    EXPECT_EQ(blank_non_code("s = 'abc"), "s = '   ");
    // A single dash and a `[=` without its second bracket are code.
    EXPECT_EQ(blank_non_code("a - b [= c"), "a - b [= c");
}

} // namespace
} // namespace kiv_ls::dialect
