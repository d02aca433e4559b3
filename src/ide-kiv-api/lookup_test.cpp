/*
 * Drives the name lookups through one small database. `sample` builds it from hand-made entries
 * and ghosts; the table tests then run names and sides through `exists`, `get`, `resolve` and
 * `is_known_root` and compare with the expected outcome. The expectations depend on the order and
 * the sides of the records in `sample`, so a record added there can change the result of several
 * tests. The choices test builds its own data, and the name-splitting tests need no database.
 */
#include "ide-kiv-api/db.hpp"
#include "ide-kiv-api/lookup.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ide-kiv-api/records_test_fixture.hpp"

namespace {

using ide_kiv_api_test::entry;
using namespace ide_kiv_api;
using db::CorrectionKind;
using db::Existence;
using model::Side;
namespace ex = db::existence;

constexpr std::optional<Side> ANY_SIDE = std::nullopt;

// The reason text carries the numeric level, so comparing a result with `ghost_hit` also shows
// that the text came from a record of that level. Side none makes the ghost apply to every side.
model::Ghost ghost(std::string name, std::optional<Side> side, bool object = false,
                   model::GhostLevel level = model::GhostLevel::Error) {
    return {std::move(name), side, object, level, "reason " + std::to_string(int(level)), "fix"};
}

// A small database that exercises each step of `exists`.
db::ApiDb sample() {
    model::ApiData data;
    // Order matters: GetInt stands before getint because a wrong-case hit reports the first entry
    // of the shared key. takeonX stands before takeon1, so an exact hit on takeon1 shows that the
    // exact step runs ahead of the templates.
    data.entries = {
        entry("SL:Get_AC", Side::Client),
        entry("SL.Get_HP", Side::Client),
        entry("GUI:Sprite_setColor", Side::Client),
        entry("takeonX", Side::Server, true),
        entry("takeon1", Side::Server),
        entry("GetInt", Side::Server),
        entry("getint", Side::Server),
        entry("Lib.fn", Side::Tool),
        entry("kiv:Run", Side::Server),
        entry("kiv:Run", Side::Client),
        entry("ÄRGER", Side::Server),
        entry("magX", Side::Client, true),
    };
    // GUI:Sprite_setColor is an entry as well as a ghost, which lets the tests tell `exists`,
    // where the ghost wins, from `get`, which finds the entry. Net has no entry; as an object
    // ghost it also covers the names under it.
    data.ghosts = {
        ghost("Notice.tip", Side::Server),
        ghost("GUI:Sprite_setColor", Side::Client, false, model::GhostLevel::Warn),
        ghost("*:setBlendFunc", Side::Client),
        ghost("Net", std::nullopt, true),
        ghost("*.", Side::Server), // wildcard for the empty member name
        ghost("*", Side::Server),  // too short to be a wildcard: a plain name
    };
    return db::ApiDb::from_data(std::move(data));
}

Existence corrected(std::string name, CorrectionKind kind) {
    return ex::Corrected{std::move(name), kind};
}
// Must build the same texts as `ghost`, since Ghost results are compared field by field.
Existence ghost_hit(model::GhostLevel level = model::GhostLevel::Error) {
    return ex::Ghost{"reason " + std::to_string(int(level)), "fix", level};
}

TEST(ApiDbExists, Steps) {
    const db::ApiDb d = sample();
    struct Case {
        const char* name;
        std::optional<Side> side;
        Existence expected;
    };
    // The table follows the steps of `exists`, and several misses mark the limit of a step.
    // "sl:AC" fails because the SL root is case-sensitive, "takeon" because it has no digits, and
    // the full-width digit after "mag" because it is not ASCII. In "SL:AC.x" the rest is itself
    // qualified, so no getter is tried.
    const Case cases[] = {
        // Ghosts first, under either separator, only on their side.
        {"Notice.tip", Side::Server, ghost_hit()},
        {"Notice:tip", Side::Server, ghost_hit()},
        {"Notice:tip", ANY_SIDE, ghost_hit()},
        {"Notice:tip", Side::Client, ex::Missing{}},
        {"Notice:tip", Side::Tool, ex::Missing{}},
        {"GUI:Sprite_setColor", Side::Client, ghost_hit(model::GhostLevel::Warn)},
        {"GUI:Sprite_setColor", Side::Server, ex::Missing{}},
        // Wildcards match the last segment of a qualified name, whatever the separator.
        {"btn:setBlendFunc", Side::Client, ghost_hit()},
        {"self.img.setBlendFunc", ANY_SIDE, ghost_hit()},
        {"setBlendFunc", Side::Client, ex::Missing{}},
        {"btn:setBlendFuncX", Side::Client, ex::Missing{}},
        {"a.", Side::Server, ghost_hit()},
        {"*", Side::Server, ghost_hit()},
        {"x:*", Side::Server, ex::Missing{}},
        // Object ghosts match the root, on every side.
        {"Net", Side::Client, ghost_hit()},
        {"Net.send", Side::Server, ghost_hit()},
        {"Net:send.x", Side::Tool, ghost_hit()},
        {"Network.send", ANY_SIDE, ex::Missing{}},
        // Exact.
        {"takeon1", Side::Server, ex::Found{}},
        {"Lib.fn", ANY_SIDE, ex::Found{}},
        {"Lib.fn", Side::Tool, ex::Found{}},
        {"Lib.fn", Side::Server, ex::Missing{}},
        // The other separator.
        {"SL.Get_AC", Side::Client, corrected("SL:Get_AC", CorrectionKind::SwappedSeparator)},
        {"SL.Get_AC", Side::Server, ex::Missing{}},
        {"Lib:fn", Side::Tool, corrected("Lib.fn", CorrectionKind::SwappedSeparator)},
        // Getter form, from ":" first and then "."
        {"SL:AC", Side::Client, corrected("SL:Get_AC", CorrectionKind::GetterForm)},
        {"SL.AC", Side::Client, corrected("SL:Get_AC", CorrectionKind::GetterForm)},
        {"SL:HP", Side::Client, corrected("SL.Get_HP", CorrectionKind::GetterForm)},
        {"SL:AC.x", Side::Client, ex::Missing{}},
        {"sl:AC", Side::Client, ex::Missing{}},
        // Template numbers.
        {"takeon7", Side::Server, corrected("takeonX", CorrectionKind::TemplateNumber)},
        {"takeon12", ANY_SIDE, corrected("takeonX", CorrectionKind::TemplateNumber)},
        {"takeon", Side::Server, ex::Missing{}},
        {"takeon7a", Side::Server, ex::Missing{}},
        {"takeon7", Side::Client, ex::Missing{}},
        {"mag3", Side::Client, corrected("magX", CorrectionKind::TemplateNumber)},
        {"mag３", Side::Client, ex::Missing{}},
        // Letter case, first entry of the lower-case key, then the swapped form.
        {"GETINT", Side::Server, ex::WrongCase{"GetInt"}},
        {"getInt", ANY_SIDE, ex::WrongCase{"GetInt"}},
        {"GETINT", Side::Client, ex::Missing{}},
        {"sl:get_ac", Side::Client, ex::WrongCase{"SL:Get_AC"}},
        {"SL:GET_HP", Side::Client, ex::WrongCase{"SL.Get_HP"}},
        {"ärger", Side::Server, ex::WrongCase{"ÄRGER"}},
        // Nothing applies.
        {"", ANY_SIDE, ex::Missing{}},
        {":.", ANY_SIDE, ghost_hit()}, // the "*." wildcard: empty last segment
        {"a:", Side::Client, ex::Missing{}},
        {"未知", Side::Server, ex::Missing{}},
    };
    for (const Case& c : cases) {
        // On failure the side prints as its number, or -1 for none; the name alone would not tell
        // apart rows that share it.
        EXPECT_EQ(d.exists(c.name, c.side), c.expected)
            << c.name << " side " << (c.side ? int(*c.side) : -1);
    }
}

TEST(ApiDbExists, SidesTried) {
    const db::ApiDb d = sample();
    // `exists` with side tool tries every side; `get` with tool only tool.
    EXPECT_EQ(d.exists("takeon1", Side::Tool), Existence{ex::Found{}});
    // takeon1 is a server entry, so `get` limited to tool has nothing to return although `exists`
    // reported it as found.
    EXPECT_EQ(d.get("takeon1", Side::Tool), nullptr);
    EXPECT_NE(d.get("takeon1", ANY_SIDE), nullptr);
    // No side: server before client.
    ASSERT_NE(d.get("kiv:Run", ANY_SIDE), nullptr);
    EXPECT_EQ(d.get("kiv:Run", ANY_SIDE)->side, Side::Server);
    EXPECT_EQ(d.get("kiv:Run", Side::Client)->side, Side::Client);
}

TEST(ApiDbGet, ExactOrOtherSeparatorOnly) {
    const db::ApiDb d = sample();
    struct Case {
        const char* name;
        std::optional<Side> side;
        const char* expected; // null: none
    };
    // "SL:AC", "takeon7" and "GETINT" would each be corrected by `exists`; null here shows that
    // `get` does none of that.
    const Case cases[] = {
        {"SL:Get_AC", Side::Client, "SL:Get_AC"},
        {"SL.Get_AC", Side::Client, "SL:Get_AC"},
        {"SL.Get_AC", Side::Server, nullptr},
        {"SL:AC", Side::Client, nullptr},
        {"takeon7", Side::Server, nullptr},
        {"GETINT", Side::Server, nullptr},
        // Ghosts are not consulted.
        {"GUI:Sprite_setColor", Side::Client, "GUI:Sprite_setColor"},
    };
    for (const Case& c : cases) {
        const model::ApiEntry* e = d.get(c.name, c.side);
        if (c.expected == nullptr) {
            EXPECT_EQ(e, nullptr) << c.name;
        } else {
            // Stops the test on null, since the next line dereferences the pointer.
            ASSERT_NE(e, nullptr) << c.name;
            EXPECT_EQ(e->name, c.expected) << c.name;
        }
    }
}

TEST(ApiDbResolve, FollowsExists) {
    const db::ApiDb d = sample();
    struct Case {
        const char* name;
        std::optional<Side> side;
        const char* expected;
    };
    // "takeon9" is corrected to takeonX, which is then looked up by that name. The
    // GUI:Sprite_setColor row gives null although the entry is stored, because the ghost decides
    // first.
    const Case cases[] = {
        {"takeon1", Side::Server, "takeon1"},
        {"takeon9", Side::Server, "takeonX"},
        {"SL:AC", Side::Client, "SL:Get_AC"},
        {"SL.Get_AC", Side::Client, "SL:Get_AC"},
        {"GETINT", Side::Server, "GetInt"},
        {"GUI:Sprite_setColor", Side::Client, nullptr},
        {"nothing", ANY_SIDE, nullptr},
        // Corrected on the server, but `get` with side tool looks at tool only.
        {"takeon9", Side::Tool, nullptr},
    };
    for (const Case& c : cases) {
        const model::ApiEntry* e = d.resolve(c.name, c.side);
        if (c.expected == nullptr) {
            EXPECT_EQ(e, nullptr) << c.name;
        } else {
            ASSERT_NE(e, nullptr) << c.name;
            EXPECT_EQ(e->name, c.expected) << c.name;
        }
    }
}

TEST(ApiDbKnownRoot, QualifiedEntriesOnly) {
    const db::ApiDb d = sample();
    // Notice is false because it occurs in a ghost and not in an entry; takeon1 has no separator;
    // "sl" fails on letter case.
    const std::pair<const char*, bool> cases[] = {
        {"SL", true},       {"GUI", true},     {"Lib", true}, {"kiv", true},
        {"takeon1", false}, {"Notice", false}, {"sl", false}, {"", false},
    };
    for (auto [root, known] : cases)
        EXPECT_EQ(d.is_known_root(root), known) << root;
}

TEST(ApiDbChoices, OnlyForTheStoredEntry) {
    model::ApiData data;
    model::ApiEntry a = entry("AddScheduled", Side::Server);
    model::Param p;
    p.name = "itype";
    p.desc = "0:指定时间\n1:每天执行";
    a.params = {p};
    data.entries = {a, a};
    const db::ApiDb d = db::ApiDb::from_data(std::move(data));

    ASSERT_EQ(d.choices(d.entries[0], 0).size(), 2u);
    // A choice holds the text after the colon and the number before it, in the order of the
    // description's lines.
    EXPECT_EQ(d.choices(d.entries[0], 0)[1], (choices::Choice{"每天执行", 1}));
    // The entry has one parameter, so index 1 has no key and gives an empty span instead of an
    // out-of-range access.
    EXPECT_TRUE(d.choices(d.entries[0], 1).empty());
    // The later duplicate is not what the exact index leads to.
    EXPECT_TRUE(d.choices(d.entries[1], 0).empty());
    // An equal copy is not the stored entry.
    const model::ApiEntry copy = d.entries[0];
    EXPECT_TRUE(d.choices(copy, 0).empty());
    // Nor is an entry of another database.
    const db::ApiDb other = d;
    EXPECT_TRUE(d.choices(other.entries[0], 0).empty());
    // The copied indexes hold positions, not pointers, so they fit the copied entries and the copy
    // works with its own.
    EXPECT_EQ(other.choices(other.entries[0], 0).size(), 2u);
}

TEST(SwapSep, LastSeparatorOnly) {
    // In "a:b.c" just the dot changes, giving "a:b:c"; a name consisting of one separator is valid
    // input and turns into the other.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"a:b", "a.b"},        {"a.b", "a:b"},     {"a.b:c", "a.b.c"}, {"a:b.c", "a:b:c"},
        {"abc", std::nullopt}, {"", std::nullopt}, {":", "."},         {"a.", "a:"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(db::swap_sep(in), out) << in;
}

TEST(NameParts, RootAndLastSegment) {
    EXPECT_EQ(db::root_of("self.img:setBlendFunc"), "self");
    EXPECT_EQ(db::root_of("Net"), "Net");
    EXPECT_EQ(db::last_segment("self.img:setBlendFunc"), "setBlendFunc");
    // A trailing separator gives an empty segment, which the "*." wildcard in `sample` needs for
    // its match on "a.".
    EXPECT_EQ(db::last_segment("a."), "");
    EXPECT_EQ(db::last_segment("plain"), "plain");
}

} // namespace
