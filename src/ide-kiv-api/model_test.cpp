/*
 * Checks that the spellings of the model's enumerations survive a trip from text to value and
 * back, and that lookup is exact.
 */
#include "ide-kiv-api/model.hpp"

#include <gtest/gtest.h>

namespace {

using namespace ide_kiv_api::model;

// The position in `names` must equal the numeric value, so the list has to follow declaration
// order: "client" is second and must give Side value 1. Reordering enumerators therefore fails
// here even if the spellings still match.
template <typename E> void expect_round_trip(std::initializer_list<std::string_view> names) {
    std::size_t i = 0;
    for (std::string_view n : names) {
        auto v = from_string<E>(n);
        // ASSERT leaves the helper at once, because the next lines dereference `v`.
        ASSERT_TRUE(v) << n;
        EXPECT_EQ(static_cast<std::size_t>(*v), i) << n;
        EXPECT_EQ(to_string(*v), n);
        ++i;
    }
}

TEST(ModelEnums, SpellingsInDeclarationOrder) {
    expect_round_trip<Side>({"server", "client", "tool"});
    expect_round_trip<ApiKind>(
        {"interface", "trigger", "function", "metaVar", "event", "kiv", "lib"});
    expect_round_trip<Source>({"official", "officialIndex", "bundled", "extra", "project"});
    expect_round_trip<ApiRefKind>(
        {"item", "monster", "map", "skill", "buff", "npc", "title", "currency"});
    expect_round_trip<ApiRefBy>({"name", "id", "either"});
    expect_round_trip<ApiSinceSource>({"changelog", "page"});
    expect_round_trip<ApiChangeKind>({"added", "changed", "fixed", "removed"});
    expect_round_trip<GhostLevel>({"error", "warn"});
    expect_round_trip<ApiGlobalKind>({"table", "function", "value"});
}

// A wrong capital, an empty text and a trailing blank must each give no value.
TEST(ModelEnums, CaseSensitive) {
    const std::pair<const char*, bool> cases[] = {{"Trigger", false},
                                                  {"trigger", true},
                                                  {"metavar", false},
                                                  {"", false},
                                                  {"trigger ", false}};
    for (auto [text, ok] : cases)
        EXPECT_EQ(from_string<ApiKind>(text).has_value(), ok) << text;
}

} // namespace
