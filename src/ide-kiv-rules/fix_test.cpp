/*
 * Checks the distance on plain, empty and Chinese input, then the cut-off, order and limit of the
 * suggestions.
 */
#include "ide-kiv-rules/fix.hpp"

#include <gtest/gtest.h>

namespace ide_kiv_rules::fix {
namespace {

TEST(Fix, DistanceOverCharacters) {
    // "flaw" becomes "lawn" by dropping f and adding n, hence 2.
    const struct {
        const char *a, *b;
        std::size_t d;
    } cases[] = {{"flaw", "lawn", 2},
                 {"", "abc", 3},
                 {"", "", 0},
                 {"GetItem", "getitem", 2},
                 {"甲", "乙", 1}};
    for (const auto& c : cases)
        EXPECT_EQ(distance(c.a, c.b), c.d) << c.a << " " << c.b;
}

TEST(Fix, SimilarNames) {
    // "abcdef" allows 6 / 3 = 2 edits, so "abxxxx" at 4 drops out, while the repeated "abcdex"
    // stays twice. "Abcf" precedes "abcd" at equal distance because A sorts before a.
    const struct {
        const char* name;
        std::vector<std::string> candidates;
        std::size_t limit;
        std::vector<std::string> expected;
    } cases[] = {
        {"abce", {"abcd", "Abcf", "zzzz"}, 4, {"Abcf", "abcd"}},
        {"GetItem", {"getitem", "GetItem", "GetIte"}, 4, {"GetItem", "getitem", "GetIte"}},
        {"", {"a", "ab", ""}, 4, {"", "a"}},
        {"abcdef", {"abcdxx", "abcdex", "abcdex", "abxxxx"}, 4, {"abcdex", "abcdex", "abcdxx"}},
        {"abcdef", {"abcdxx", "abcdex"}, 1, {"abcdex"}},
        {"abcde", {"xyz"}, 4, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(similar_names(c.name, c.candidates, c.limit), c.expected) << c.name;
}

} // namespace
} // namespace ide_kiv_rules::fix
