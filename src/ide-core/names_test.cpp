/*
 * Checks name tables in both directions, at compile time and at run time, through the array and
 * the span overloads. One small table serves all the checks, and one enumerator has no row in it.
 */
#include "ide-core/names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace {

using ide_core::names::from_name;
using ide_core::names::name;
using ide_core::names::Name;

enum class Colour : unsigned char { Red, Green, Blue, Unlisted };

// Blue's spelling differs from its enumerator and has a capital inside, so a lookup that ignored
// case would accept "bluegrey" below.
constexpr Name<Colour> COLOUR_NAMES[] = {
    {Colour::Red, "red"},
    {Colour::Green, "green"},
    {Colour::Blue, "blueGrey"},
};

static_assert(name(COLOUR_NAMES, Colour::Green) == "green");
static_assert(from_name(COLOUR_NAMES, "blueGrey") == Colour::Blue);

TEST(Names, BothWays) {
    struct Case {
        std::string_view text;
        std::optional<Colour> value;
    };
    const Case cases[] = {
        {"red", Colour::Red},   {"green", Colour::Green},   {"blueGrey", Colour::Blue},
        {"Red", std::nullopt},  {"bluegrey", std::nullopt}, {"", std::nullopt},
        {"red ", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(from_name(COLOUR_NAMES, c.text), c.value) << c.text;
        if (c.value) {
            EXPECT_EQ(name(COLOUR_NAMES, *c.value), c.text);
        }
    }
}

TEST(Names, UnlistedValueGivesTheFallback) {
    EXPECT_EQ(name(COLOUR_NAMES, Colour::Unlisted), "");
    EXPECT_EQ(name(COLOUR_NAMES, Colour::Unlisted, "other"), "other");
    // An explicit span picks the span overloads directly; the array calls above reach them by
    // forwarding.
    std::span<const Name<Colour>> table = COLOUR_NAMES;
    EXPECT_EQ(name(table, Colour::Blue, "other"), "blueGrey");
    EXPECT_EQ(from_name(table, "green"), Colour::Green);
}

} // namespace
