/*
 * Checks the model's table lookups against a small hand-built model, with no files read. The
 * helpers fill tables whose names and ids collide on purpose, so that each test can show which of
 * the two wins. Every test builds its own model, so they share no state and can run in any order.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ide-kiv-model/model.hpp"

namespace ide_kiv_model {
namespace {

using official::NameTable;
using official::RefTable;

NameTable table(std::vector<std::pair<std::string, std::string>> rows,
                std::vector<std::string> files = {"t/a.lua"}) {
    NameTable t;
    std::uint32_t line = 1;
    for (const auto& [name, id] : rows) {
        if (!name.empty()) t.names.insert(name);
        if (!id.empty()) t.ids.insert(id);
        t.lines.push_back({0, line++});
    }
    // Moved only now, because the loop above still reads `rows`.
    t.rows = std::move(rows);
    t.files = std::move(files);
    t.loaded = true;
    t.file_count = static_cast<std::uint8_t>(t.files.size());
    return t;
}

KivModel model_with_tables() {
    KivModel m;
    // One file only, so `ref_info` reports the item table as not loaded although its flag is set.
    m.official.item = table({{"金币", "1"}, {"2", "3"}, {"刀", "2"}}, {"t/item.lua"});
    m.official.monster = table({{"金币怪", "10"}, {"Dog", "11"}, {"big dog", "12"}});
    m.official.map = table({{"比奇", "3"}});
    // An alternative id with no row behind it: known, but with neither name nor id to show.
    m.official.map.alt_ids.insert("bq");
    return m;
}

TEST(Lookup, RefInfo) {
    auto m = model_with_tables();
    struct Case {
        RefTable table;
        std::string text;
        RefInfo want;
    };
    const Case cases[] = {
        {RefTable::Item, "2", {"2", "2", "cfg_item / cfg_equip", false, true, RefTable::Item}},
        {RefTable::Item, "1", {"金币", "1", "cfg_item / cfg_equip", false, true, RefTable::Item}},
        {RefTable::Item, "刀", {"刀", "2", "cfg_item / cfg_equip", false, true, RefTable::Item}},
        {RefTable::Map,
         "bq",
         {std::nullopt, std::nullopt, "cfg_mapinfo", true, true, RefTable::Map}},
        {RefTable::Map,
         "x",
         {std::nullopt, std::nullopt, "cfg_mapinfo", true, false, RefTable::Map}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m.ref_info(c.table, c.text), c.want) << c.text;
    // 6 is the first value past the last table.
    EXPECT_FALSE(m.ref_info(static_cast<RefTable>(6), "x"));
}

TEST(Lookup, LocationsAndCandidates) {
    auto m = model_with_tables();
    // An id anywhere wins over a name in an earlier row.
    EXPECT_EQ(m.ref_location(RefTable::Item, "2"), (Location{"t/item.lua", {{3, 0}, {3, 0}}}));
    EXPECT_EQ(m.ref_location(RefTable::Item, "金币"), (Location{"t/item.lua", {{1, 0}, {1, 0}}}));
    EXPECT_FALSE(m.ref_location(RefTable::Item, "nothing"));
    EXPECT_FALSE(m.ref_location(static_cast<RefTable>(9), "2"));
    EXPECT_EQ(m.ref_candidates(RefTable::Item, "", 2),
              (std::vector<RefCandidate>{{"金币", "1"}, {"2", "3"}}));
    // One row matches by name and the other by id; they come back in row order.
    EXPECT_EQ(m.ref_candidates(RefTable::Item, "2", 9),
              (std::vector<RefCandidate>{{"2", "3"}, {"刀", "2"}}));
    EXPECT_TRUE(m.ref_candidates(RefTable::Item, "", 0).empty());
}

TEST(Lookup, OfficialRows) {
    auto m = model_with_tables();
    // Flattens each hit to name/id/table number, so order and table are compared together.
    auto rows = [&](std::string_view q) {
        std::vector<std::string> out;
        for (const auto& r : m.official_rows(q, 10))
            out.push_back(fmt::format("{}/{}/{}", r.name, r.id, static_cast<int>(r.table)));
        return out;
    };
    EXPECT_TRUE(rows("   ").empty());
    // The query is lowercased: "Dog" matches whole (rank 0), "big dog" only by word (rank 2).
    EXPECT_EQ(rows("DOG"), (std::vector<std::string>{"Dog/11/1", "big dog/12/1"}));
    // The exact item name comes before the monster name that merely starts with it.
    EXPECT_EQ(rows("金币"), (std::vector<std::string>{"金币/1/0", "金币怪/10/1"}));
    EXPECT_EQ(rows("dog big"), (std::vector<std::string>{"big dog/12/1"}));
    EXPECT_EQ(rows("12"), (std::vector<std::string>{"big dog/12/1"}));
    auto first = m.official_rows("dog", 1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].file, "t/a.lua");
    EXPECT_EQ(first[0].range, (Range{{2, 0}, {2, 0}}));
}

} // namespace
} // namespace ide_kiv_model
