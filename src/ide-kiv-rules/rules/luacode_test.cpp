/*
 * Feeds short Lua texts to the rules through the registry names and compares the rendered
 * findings, positions and fixes included. Most cases are a single line, paired with a near miss
 * that must stay quiet, such as the same name inside a string or comment. Separate tests cover an
 * error at the very end of a text, the parse shared between the syntax rule and the call index,
 * and a very long line.
 */
#include "ide-kiv-rules/rules/luacode.hpp"

#include <gtest/gtest.h>

#include "ide-kiv-rules/registry.hpp"
#include "ide-kiv-rules/rules/rule_testing.hpp"

namespace ide_kiv_rules::rules::luacode {
namespace {

using corpus::Zone;

// Path and zone are fixed to a server development file, which suits the `lua.` rules; the
// converter rule needs its own zone and is run directly below.
std::vector<std::string> run_luacode(const char* rule, const std::string& text) {
    return ide_kiv_rules_test::run_rule(rule, "a.lua", Zone::serverDev, text);
}

TEST(LuaCodeRules, FileTextInFindingsOut) {
    // Columns count characters, not bytes: `.名字` in `t.名字` is 1:2-1:5 though it takes seven bytes.
    // The parser itself accepts `t.名字`, which is why Chinese keys need a rule of their own. Two
    // broken lines give one syntax finding, for the first. The long list has 31 characters: 30 are
    // shown, yet the range 1:7-1:38 covers them all.
    const struct {
        const char* rule;
        std::string text;
        std::vector<std::string> hits;
    } cases[] = {
        {"lua.syntax", "local a = 1\nprint(a)\n", {}},
        {"lua.syntax", "t.名字 = 1\n", {}},
        {"lua.syntax",
         "x = = 1\ny = = 2\n",
         {"语法错误：无法解析的内容（tree-sitter 粗检，以引擎实际加载为准）@1:5-1:6"}},
        {"lua.cjk-dot-index",
         "t.名字 = 1",
         {"`.名字` 点取中文键是语法错误，整个文件不会加载@1:2-1:5 fix:改成 [\"名字\"]=[\"名字\"]"}},
        {"lua.cjk-dot-index",
         "obj:名字()",
         {"`:名字` 点取中文键是语法错误，整个文件不会加载@1:4-1:7"}},
        {"lua.cjk-dot-index",
         "s = a ..名字",
         {"`.名字` 点取中文键是语法错误，整个文件不会加载@1:8-1:11"}},
        {"lua.cjk-dot-index",
         "t.名字.键",
         {"`.名字` 点取中文键是语法错误，整个文件不会加载@1:2-1:5 fix:改成 [\"名字\"]=[\"名字\"]",
          "`.键` 点取中文键是语法错误，整个文件不会加载@1:5-1:7 fix:改成 [\"键\"]=[\"键\"]"}},
        {"lua.cjk-dot-index", "t.a名字", {}},
        {"lua.cjk-dot-index", "s = 't.名字' -- t.名字", {}},
        {"lua.cjk-identifier", "function M.打开() end", {"函数名 `M.打开` 含中文@1:10-1:14"}},
        {"lua.cjk-identifier", "local function 打开() end", {"函数名 `打开` 含中文@1:16-1:18"}},
        {"lua.cjk-identifier",
         "local function 打开\n",
         {"local function 名 `打开` 含中文@1:16-1:18"}},
        {"lua.cjk-identifier", "local 名字, b = 1", {"local 变量名含中文: `名字, b`@1:7-1:12"}},
        {"lua.cjk-identifier", "local functional名 = 1", {}},
        {"lua.cjk-identifier",
         "local 一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一 = 1",
         {"local 变量名含中文: "
          "`一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十`@1:7-1:38"}},
        {"lua.cjk-identifier", "local s = '名字' -- local 名字 = 1", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_luacode(c.rule, c.text), c.hits) << c.rule << ": " << c.text;
}

// The missing `end` is noticed where the text stops, so the range has to be clamped. The test
// checks just the start of the message, because the rest depends on the parser's wording.
TEST(LuaCodeRules, MissingTokenAtTheEndIsClampedToTheText) {
    const auto hits = run_luacode("lua.syntax", "if x then\n");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_TRUE(hits[0].starts_with("语法错误：")) << hits[0];
}

// A syntax error on the second line must not cost the call index the call on the first.
TEST(LuaCodeRules, OneParseServesTheSyntaxRuleAndTheCallIndex) {
    const auto file =
        corpus::SourceFile::from_bytes("a.lua", "/p/a.lua", Zone::serverDev, "f(1)\nx = = 2\n");
    ASSERT_TRUE(file.syntax_error());
    EXPECT_EQ(file.calls().calls.size(), 1u);
}

TEST(LuaCodeRules, LongMinifiedFilePassesThrough) {
    std::string text;
    // 200000 copies of ten characters make a line of two million. The one Chinese name stands at
    // the very end, so a search that gave up early would miss it.
    for (int i = 0; i < 200000; ++i)
        text += "local a=1;";
    text += "local 名=1";
    const auto hits = run_luacode("lua.cjk-identifier", text);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_TRUE(hits[0].starts_with("local 变量名含中文: `名`")) << hits[0];
}

TEST(LuaCodeRules, LuajCompatFindsLua53InTheConverterTool) {
    // Builds the expected message from a feature's label and its position.
    auto label = [](std::string_view l, std::string_view at) {
        return fill("用了 {}（Lua 5.3 特性，luaj 不认，转表工具整文件加载失败）@{}", {l, at});
    };
    // Pins the limits of the patterns: one hit per line and feature, but a new one on the next
    // line. In `a << 2 // 3` the division comes first although it stands later, since hits follow
    // the feature table. `t.table.move` is a field of something else and passes.
    const struct {
        std::string text;
        std::vector<std::string> hits;
    } cases[] = {
        {"a = b // c", {label("`//` 整除运算符", "1:7-1:9")}},
        {"s = 'a // b' -- x // y", {}},
        {"x = a & b | c & d", {label("位运算符 & |", "1:7-1:8")}},
        {"x = a & b\ny = c | d",
         {label("位运算符 & |", "1:7-1:8"), label("位运算符 & |", "2:7-2:8")}},
        {"x = a ~= b", {}},
        {"x = ~a", {label("位运算符 ~", "1:5-1:6")}},
        {"x = a ~", {}},
        {"x = a << 2 // 3",
         {label("`//` 整除运算符", "1:12-1:14"), label("位移运算符 << >>", "1:7-1:9")}},
        {"goto continue\n::continue::", {label("goto", "1:1-1:5")}},
        {"mygoto = t.goto", {}},
        {"utf8.char(65)\nn = utf8 . len(s)",
         {label("utf8 库", "1:1-1:5"), label("utf8 库", "2:5-2:9")}},
        {"table.move(a, 1, 2, 1, b)\nt.table.move(a)", {label("table.move", "1:1-1:11")}},
        {"string.packsize(f) string . unpack(f)", {label("string.pack/unpack", "1:1-1:16")}},
        {"n = math.type(x)", {label("math.tointeger / math.type", "1:5-1:14")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ide_kiv_rules_test::run_rule("convert.luaj-compat", "tool/lua/a.lua",
                                               Zone::convertTool, c.text),
                  c.hits)
            << c.text;
    // The text is the one that gives a hit in the first case; with a server zone the rule does not
    // apply at all.
    EXPECT_TRUE(ide_kiv_rules_test::run_rule("convert.luaj-compat", "srv/dev/a.lua",
                                             Zone::serverDev, "a = b // c")
                    .empty());
}

} // namespace
} // namespace ide_kiv_rules::rules::luacode
