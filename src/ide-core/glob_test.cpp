/*
 * Checks the globs from three sides: fixed tables of patterns with expected answers, random
 * patterns on which the automaton and the simulation must agree, and the error text for each kind
 * of invalid pattern. Most checks run under both flavors, because wildcards treat "/" differently
 * there. The remaining tests cover the fallback when no automaton is built, bytes that are not
 * UTF-8, escaping, and sets of globs.
 */
#include "ide-core/glob.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using ide_core::glob::escape;
using ide_core::glob::Flavor;
using ide_core::glob::Glob;
using ide_core::glob::GlobSet;
using ide_core::glob::MAX_BRACE_DEPTH;

// One row gives a pattern, a text and the answer under each flavor; the two answers differ only
// where a `*` or `?` would have to take a "/".
struct GlobCase {
    const char* pattern;
    const char* text;
    bool literal_sep; // expected with Flavor::PathSeparatorLiteral
    bool crossing;    // expected with Flavor::StarCrossesSlash
};

TEST(Glob, MatchTable) {
    const GlobCase cases[] = {
        {"a.txt", "a.txt", true, true},
        {"a.txt", "A.txt", false, false},
        {"*.txt", "a.txt", true, true},
        {"*.txt", "dir/a.txt", false, true},
        {"?.txt", "é.txt", true, true},
        {"?.txt", "/.txt", false, true},
        {"??.txt", "é.txt", false, false},
        {"*", "", true, true},
        {"**", "", true, true},
        {"**", "a/b/c", true, true},
        {"**/x", "x", true, true},
        {"**/x", "a/b/x", true, true},
        {"**/x", "/x", true, true},
        {"**/x", "a/bx", false, false},
        {"x/**", "x/a", true, true},
        {"x/**", "x/a/b", true, true},
        {"x/**", "x", false, false},
        {"x/**", "xy/a", false, false},
        {"a/**/b", "a/b", true, true},
        {"a/**/b", "a/x/y/b", true, true},
        {"a/**/b", "ab", false, false},
        {"a**b", "axxb", true, true},
        {"a**b", "ax/xb", false, true},
        {"a/**b", "a/xb", true, true},
        {"a/**b", "a/x/b", false, true},
        {"**/.delta/**", ".delta/f", true, true},
        {"**/.delta/**", "p/q/.delta/r/s", true, true},
        {"**/.delta/**", "p/.deltax/r", false, false},
        {"[abc].lua", "b.lua", true, true},
        {"[abc].lua", "d.lua", false, false},
        {"[!abc].lua", "d.lua", true, true},
        {"[^abc].lua", "a.lua", false, false},
        {"[a-c]x", "bx", true, true},
        {"[]]x", "]x", true, true},
        {"[!]]x", "]x", false, false},
        {"[a-]x", "-x", true, true},
        {"[*]", "*", true, true},
        {"[*]", "a", false, false},
        {"[一-龥]", "表", true, true},
        {"{a,b}.lua", "b.lua", true, true},
        {"{a,b}.lua", "c.lua", false, false},
        {"x{,y}", "x", true, true},
        {"{a,{b,c}d}", "cd", true, true},
        {"{a,{b,c}d}", "c", false, false},
        {"{src/**,lib}", "src/a/b", true, true},
        {"x/{**/a,b}", "x/p/q/a", true, true},
        {"a,b", "a,b", true, true},
        {"\\*", "*", true, true},
        {"\\*", "a", false, false},
        {"\\a", "a", true, true},
        {"\\[备份\\]/**", "[备份]/a.txt", true, true},
        {"[备份]/**", "备/a.txt", true, true},
        {"配置表/*.xls", "配置表/物品.xls", true, true},
        {"*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false,
         false},
    };
    // Each row is checked four times, by `matches` and by the simulation under both flavors, so a
    // fault in one route cannot hide behind the other.
    for (const auto& c : cases) {
        auto sep = Glob::compile(c.pattern, Flavor::PathSeparatorLiteral);
        auto cross = Glob::compile(c.pattern, Flavor::StarCrossesSlash);
        ASSERT_TRUE(sep) << c.pattern;
        ASSERT_TRUE(cross) << c.pattern;
        EXPECT_EQ(sep->matches(c.text), c.literal_sep) << c.pattern << " ~ " << c.text;
        EXPECT_EQ(cross->matches(c.text), c.crossing)
            << c.pattern << " ~ " << c.text << " (crossing)";
        EXPECT_EQ(sep->matches_by_simulation(c.text), c.literal_sep) << c.pattern;
        EXPECT_EQ(cross->matches_by_simulation(c.text), c.crossing) << c.pattern;
    }
}

// The automaton answers as the NFA does, on patterns and texts drawn from a small alphabet that
// holds every metacharacter, a slash, a two-byte character and bytes that are not UTF-8.
TEST(Glob, AutomatonAgreesWithSimulation) {
    // Every part is a complete piece of syntax, so any concatenation compiles and the assertion on
    // `g` below can demand success. Joining parts also creates new forms, such as "/" + "**" +
    // "/".
    const std::vector<std::string> pattern_parts = {
        "a",   "b",      "/",     "*", "**",  "?", "[a-b]", "[!a]",
        "[/]", "{a,b/}", "{,*a}", "é", "\\*", ".", "[é-ê]", "\xff"};
    const std::vector<std::string> text_parts = {"a", "b", "/", ".", "é", "ê", "\xff", "*", "ab/"};
    // The fixed seed makes each run draw the same patterns and texts, so a failure can be
    // repeated.
    std::mt19937 random(54);
    // Joins between 0 and `most` parts, so the empty pattern and the empty text are drawn too.
    auto draw = [&](const std::vector<std::string>& parts, std::size_t most) {
        std::string out;
        for (std::size_t n = random() % (most + 1); n > 0; --n)
            out += parts[random() % parts.size()];
        return out;
    };
    std::size_t with_automaton = 0;
    for (int round = 0; round < 3000; ++round) {
        const std::string pattern = draw(pattern_parts, 7);
        for (Flavor flavor : {Flavor::PathSeparatorLiteral, Flavor::StarCrossesSlash}) {
            auto g = Glob::compile(pattern, flavor);
            ASSERT_TRUE(g) << pattern;
            with_automaton += g->has_automaton() ? 1 : 0;
            for (int t = 0; t < 20; ++t) {
                const std::string text = draw(text_parts, 9);
                ASSERT_EQ(g->matches(text), g->matches_by_simulation(text))
                    << pattern << " ~ " << text;
            }
        }
    }
    // 3000 rounds with two flavors make 6000 compiles. Without this floor the test could pass by
    // comparing the simulation with itself.
    EXPECT_GT(with_automaton, 5000u);
}

TEST(Glob, PatternWithoutBoundedAutomatonStillMatches) {
    // After "*a", each "?" doubles the states a deterministic automaton needs.
    auto g = Glob::compile("*a????????????");
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->has_automaton());
    // The "a" must have exactly 12 characters after it: here "b" and 11 more make 12, while the
    // next line has 13 and fails.
    EXPECT_TRUE(g->matches("xxab" + std::string(11, 'b')));
    EXPECT_FALSE(g->matches("xxab" + std::string(12, 'b')));
    // An everyday pattern must still get its automaton, so that limits set too tight are noticed.
    auto usual = Glob::compile("**/*.{lua,txt}");
    ASSERT_TRUE(usual);
    EXPECT_TRUE(usual->has_automaton());
}

TEST(Glob, InvalidPatterns) {
    struct Case {
        std::string pattern;
        const char* message;
    };
    // Exactly the permitted depth, 32 levels, with one empty alternative in the innermost braces.
    const std::string deep_ok =
        std::string(MAX_BRACE_DEPTH, '{') + std::string(MAX_BRACE_DEPTH, '}');
    // `[]` is unclosed because a "]" in first place is a member. The last rows open 45056 braces:
    // the parser must stop at the 33rd instead of recursing on and exhausting the stack.
    const Case invalid[] = {
        {"[abc", "an unclosed `[`"},
        {"a[", "an unclosed `[`"},
        {"[]", "an unclosed `[`"},
        {"{a,b", "an unclosed `{`"},
        {"{a,{b}", "an unclosed `{`"},
        {"a}", "a `}` without its `{`"},
        {"x/}", "a `}` without its `{`"},
        {"abc\\", "a trailing backslash"},
        {"[z-a]", "a reversed range in `[...]`"},
        {"{" + deep_ok + "}", "braces nested deeper than 32 levels"},
        {std::string(44 * 1024, '{'), "braces nested deeper than 32 levels"},
        {std::string(44 * 1024, '{') + std::string(44 * 1024, '}'),
         "braces nested deeper than 32 levels"},
    };
    for (const auto& c : invalid) {
        for (Flavor flavor : {Flavor::PathSeparatorLiteral, Flavor::StarCrossesSlash}) {
            auto g = Glob::compile(c.pattern, flavor);
            // Only the first 40 characters are printed, since some patterns here are tens of
            // thousands long.
            ASSERT_FALSE(g) << c.pattern.substr(0, 40);
            EXPECT_EQ(g.error().kind, ide_core::ErrorKind::InvalidInput);
            EXPECT_EQ(g.error().message, c.message) << c.pattern.substr(0, 40);
        }
    }
    // Near misses of the invalid patterns: an escaped backslash at the end, empty braces, a
    // negated class holding "]", a bare comma, and braces at the deepest permitted level.
    const std::string valid[] = {"", "a\\\\", "{}", "[!]]", ",", "**", "a/**/", "{a,}", deep_ok};
    for (const auto& p : valid)
        EXPECT_TRUE(Glob::compile(p)) << p;
    // Compiling is not enough at the deepest level; the "a" must also be reachable through all 32
    // splits of the nesting.
    auto deepest =
        Glob::compile(std::string(MAX_BRACE_DEPTH, '{') + "a" + std::string(MAX_BRACE_DEPTH, '}'));
    ASSERT_TRUE(deepest);
    EXPECT_TRUE(deepest->matches("a"));
}

// Neither FF nor FE can start a UTF-8 sequence, so each becomes one unit: `a*` takes both, while
// `a?` takes exactly one.
TEST(Glob, InvalidUtf8TextMatchesOnlyWildcards) {
    auto star = Glob::compile("a*");
    auto q = Glob::compile("a?");
    ASSERT_TRUE(star && q);
    EXPECT_TRUE(star->matches("a\xff\xfe"));
    EXPECT_TRUE(q->matches("a\xff"));
    EXPECT_FALSE(q->matches("a\xff\xfe"));
}

TEST(Glob, EscapeMakesEveryTextLiteral) {
    struct Case {
        const char* text;
        const char* escaped;
    };
    const Case cases[] = {
        {"plain/dir", "plain/dir"}, {"[备份]", "\\[备份\\]"},         {"a*b?c", "a\\*b\\?c"},
        {"{x,y}", "\\{x\\,y\\}"},   {"back\\slash", "back\\\\slash"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape(c.text), c.escaped);
        auto g = Glob::compile(escape(c.text) + "/**");
        ASSERT_TRUE(g) << c.text;
        EXPECT_TRUE(g->matches(std::string(c.text) + "/f.txt")) << c.text;
    }
    // Unescaped, `[备份]` is a class that matches the single character 备, as a row of the match
    // table shows; escaped, it must not.
    auto g = Glob::compile(escape("[备份]") + "/**");
    EXPECT_FALSE(g->matches("备/f.txt"));
}

TEST(GlobSet, AnyMemberMatches) {
    GlobSet set;
    EXPECT_TRUE(set.empty());
    // A set without globs matches nothing.
    EXPECT_FALSE(set.matches("a"));
    set.add(*Glob::compile("*.lua"));
    set.add(*Glob::compile("docs/**"));
    set.add(*Glob::compile("**/*.lua"));
    EXPECT_EQ(set.size(), 3u);
    EXPECT_TRUE(set.matches("docs/x.md"));
    EXPECT_FALSE(set.matches("src/x.md"));
    EXPECT_EQ(set.matching("a.lua"), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(set.matching("s/a.lua"), (std::vector<std::size_t>{2}));
}

} // namespace
