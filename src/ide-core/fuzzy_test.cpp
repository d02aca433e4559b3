/*
 * Tests score() from two sides: whether a pattern matches at all, and how matches rank. Exact
 * scores are left open apart from the 0 of an empty pattern; ranking cases compare neighbours in a
 * list, so the scoring constants can be tuned as long as the order holds. The Unicode cases rely
 * on a name being matched by grapheme cluster, where only a cluster's first character counts.
 */
#include "ide-core/fuzzy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ide_core::fuzzy::score;

struct MatchCase {
    const char* what;
    std::string pattern;
    std::string name;
    bool matches;
};

TEST(Fuzzy, Subsequence) {
    const MatchCase cases[] = {
        {"in order with gaps", "abc", "aXbXc", true},
        {"out of order", "abc", "acb", false},
        {"longer than the name", "ab", "a", false},
        {"empty name", "a", "", false},
        {"each pattern character needs its own name character", "aa", "a", false},
        {"capitals in the pattern", "ACT", "gui:actionfadein", true},
        {"capitals in the name", "act", "GUI:ActionFadeIn", true},
        {"accented name, plain pattern", "cafe", "Caf\u00E9", true},
        {"accented pattern, plain name", "caf\u00E9", "cafe", true},
        {"decomposed accent in the name", "e", "e\u0301", true},
        {"accent under a capital", "e", "\u00C9t\u00E9", true},
        {"dotted capital I", "i", "\u0130", true},
        {"a different base letter", "a", "\u00E9", false},
        {"Han characters", "\u4E2D\u6587", "\u4E2D\u7684\u6587", true},
        {"Han out of order", "\u6587\u4E2D", "\u4E2D\u6587", false},
        {"a Hangul syllable is not its first jamo", "\uD55C", "\uD558", false},
        {"same Hangul syllable", "\uD55C", "x\uD55C", true},
        {"emoji cluster stands for its first character", "\U0001F468", "\U0001F468\u200D\U0001F469",
         true},
        {"the rest of an emoji cluster is not separately matchable", "\U0001F469",
         "\U0001F468\u200D\U0001F469", false},
        {"a space in the pattern matches a space", "a b", "a_b", false},
    };
    for (const auto& c : cases) {
        const auto s = score(c.pattern, c.name);
        EXPECT_EQ(s.has_value(), c.matches) << c.what;
        if (s) {
            EXPECT_GE(*s, 0) << c.what;
        }
    }
}

// score() returns 0 before it looks at the name, so the empty name matches too.
TEST(Fuzzy, EmptyPatternScoresZero) {
    for (const char* name : {"", "a", "GUI:ActionFadeIn"})
        EXPECT_EQ(score("", name), 0) << name;
}

TEST(Fuzzy, FarApartMatchesStillScoreNonNegative) {
    // By the scoring constants this sums to 36 for the a, then 16 - 302 for each of b and c, or
    // -536, which the floor in score() turns into 0.
    const std::string name = "a" + std::string(300, 'x') + "b" + std::string(300, 'y') + "c";
    const auto s = score("abc", name);
    ASSERT_TRUE(s);
    EXPECT_GE(*s, 0);
}

struct OrderCase {
    std::string pattern;
    std::vector<std::string> best_first; // strictly decreasing scores
};

// For "fade" the four names score 114, 109, 76 and 55: a run keeps its starting bonus, 10 at the
// name's start and 9 after the colon, or earns 4 per following letter elsewhere, while each
// one-letter gap costs 3.
TEST(Fuzzy, PrefixAndWordStartsOutrankScatteredMatches) {
    const OrderCase cases[] = {
        {"fade", {"fadein", "gui:fadein", "xfadein", "xfxaxdxe"}},
        {"afi", {"afixyz", "action_fade_in", "actionfadein", "xaxfxi"}},
        {"afi", {"ActionFadeIn", "ActionFadein", "actionfadein"}},
        {"item", {"itemdamagex", "npc|item", "getitem", "ixtxexm"}},
        {"abc", {"abc", "xabc", "xaxbxc"}},
        // The case change is a word start even inside a longer name.
        {"fi", {"FadeIn", "Fadein"}},
        // The best placement counts, not the first one.
        {"ab", {"xaxb.ab", "xaxbab"}},
    };
    for (const auto& c : cases) {
        // Strict inequality between neighbours orders the whole list. Writing i + 1 < size()
        // avoids unsigned wraparound on an empty list.
        for (std::size_t i = 0; i + 1 < c.best_first.size(); ++i) {
            const auto better = score(c.pattern, c.best_first[i]);
            const auto worse = score(c.pattern, c.best_first[i + 1]);
            ASSERT_TRUE(better && worse) << c.pattern << " " << c.best_first[i];
            EXPECT_GT(*better, *worse)
                << c.pattern << ": " << c.best_first[i] << " vs " << c.best_first[i + 1];
        }
    }
}

// Capitals vary only in the pattern, since in the name a lower-to-upper change earns a bonus. A
// combining accent joins its letter's cluster, so the last name still has five units.
TEST(Fuzzy, CaseAndAccentsDoNotChangeTheScore) {
    EXPECT_EQ(score("fade", "gui:fadein"), score("FADE", "gui:fadein"));
    EXPECT_EQ(score("cafe", "xcafe"), score("cafe", "xcaf\u00E9"));
    EXPECT_EQ(score("cafe", "xcafe"), score("cafe", "xcafe\u0301"));
}

} // namespace
