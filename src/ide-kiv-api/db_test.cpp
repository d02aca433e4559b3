/*
 * Checks how `from_data`, `from_gzip` and `reindex` turn a document into the indexes of the
 * database. The index tests build a small `ApiData` by hand, convert it and read the public index
 * maps directly, so they pin positions and key forms. Positions in the expectations are places in
 * the `entries` or `consts` list, which makes the order of those lists part of the test.
 */
#include "ide-kiv-api/db.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ide-kiv-api/records_test_fixture.hpp"

namespace {

using ide_kiv_api_test::entry;
using namespace ide_kiv_api;
using model::Side;

model::Param param(std::string name, std::string desc) {
    model::Param p;
    p.name = std::move(name);
    p.desc = std::move(desc);
    return p;
}

TEST(ApiDbBuild, IndexesFollowTheEntries) {
    model::ApiData data;
    data.doc_snapshot = "2026-10-22";
    data.entries = {entry("GetInt", Side::Server), entry("getint", Side::Server),
                    entry("GetInt", Side::Server), entry("GetInt", Side::Client),
                    entry("Ä:Ö", Side::Client)};
    data.consts = {{"C", "g", Side::Client, "1", "", std::nullopt},
                   {"D", "g", Side::Client, "2", "", std::nullopt},
                   {"C", "g", Side::Client, "3", "", std::nullopt}};
    db::ApiDb d = db::ApiDb::from_data(data);

    EXPECT_EQ(d.doc_snapshot, "2026-10-22");
    EXPECT_EQ(d.entries.size(), 5u);
    // First of a (side, name) wins.
    EXPECT_EQ(d.exact_index.at({Side::Server, "GetInt"}), 0u);
    EXPECT_EQ(d.exact_index.at({Side::Client, "GetInt"}), 3u);
    // Five entries give four keys: the second server-side GetInt at position 2 shares its key with
    // position 0, while getint and the client's GetInt have keys of their own.
    EXPECT_EQ(d.exact_index.size(), 4u);
    // Names differing in case share one lower-case key, positions ascending.
    EXPECT_EQ(d.lower_index.at({Side::Server, "getint"}), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(d.lower_index.at({Side::Client, "getint"}), (std::vector<std::size_t>{3}));
    // Full Unicode lower-casing, not ASCII only.
    EXPECT_EQ(d.lower_names,
              (std::vector<std::string>{"getint", "getint", "getint", "getint", "ä:ö"}));
    EXPECT_TRUE(d.lower_index.contains(db::SideKey{Side::Client, "ä:ö"}));
    // The last constant of a name wins.
    EXPECT_EQ(d.const_index.at("C"), 2u);
    EXPECT_EQ(d.const_index.at("D"), 1u);
}

TEST(ApiDbBuild, TemplateRows) {
    struct Case {
        const char* name;
        bool is_template;
        std::optional<std::string> prefix;
    };
    // Capital X's at the end are cut, two of them from tongfilestateXX; the small x of takeonx
    // does not count. XXX would leave an empty prefix, which any all-digit name would match, so it
    // gets no row. Neither does collectmonX, which lacks the template flag.
    const Case cases[] = {
        {"takeonX", true, "takeon"},
        {"tongfilestateXX", true, "tongfilestate"},
        {"tongreadkeyXX", true, "tongreadkey"},
        {"XXX", true, std::nullopt},
        {"takeon", true, std::nullopt},
        {"takeonx", true, std::nullopt},
        {"collectmonX", false, std::nullopt},
    };
    for (const Case& c : cases) {
        model::ApiData data;
        // The unrelated first entry puts the tested one at position 1, so a row left at the
        // default position 0 would show.
        data.entries = {entry("other", Side::Client), entry(c.name, Side::Server, c.is_template)};
        db::ApiDb d = db::ApiDb::from_data(data);
        if (c.prefix) {
            ASSERT_EQ(d.templates.size(), 1u) << c.name;
            EXPECT_EQ(d.templates[0], (db::TemplateRow{*c.prefix, Side::Server, 1})) << c.name;
        } else {
            EXPECT_TRUE(d.templates.empty()) << c.name;
        }
    }
}

TEST(ApiDbBuild, ChoicesAreIndexedPerParameter) {
    model::ApiData data;
    model::ApiEntry a = entry("AddScheduled", Side::Server);
    // Of the three parameters just itype gets a list: the text of id has no numbered lines, and x
    // has one choice where two are the minimum.
    a.params = {param("id", "编号"), param("itype", "0:指定时间\n1:每天执行"), param("x", "1:甲")};
    model::ApiEntry r = entry("rangeharm", Side::Client);
    r.params = {param("addValue", "1:甲\n2:乙"), param("other", "1:甲\n2:乙")};
    data.entries = {a, r};
    db::ApiDb d = db::ApiDb::from_data(data);

    EXPECT_EQ(d.choice_index.size(), 2u);
    EXPECT_EQ(d.choice_index.at({0, 1}).size(), 2u);
    // rangeharm's addValue lists per-type meanings, whatever the side.
    EXPECT_FALSE(d.choice_index.contains({1, 0}));
    EXPECT_TRUE(d.choice_index.contains({1, 1}));
}

TEST(ApiDbBuild, ReindexRebuildsForOldAndNewEntries) {
    model::ApiData data;
    model::ApiEntry a = entry("takeonX", Side::Server, true);
    a.params = {param("k", "0:否\n1:是")};
    data.entries = {a};
    db::ApiDb d = db::ApiDb::from_data(data);
    // A full copy taken as the reference; rebuilding in place must reproduce it without doubling
    // template rows or choice lists.
    const db::ApiDb before = d;

    d.reindex();
    EXPECT_EQ(d.templates, before.templates);
    EXPECT_EQ(d.choice_index, before.choice_index);
    EXPECT_EQ(d.exact_index, before.exact_index);

    // The indexes do not follow a change of `entries` by themselves; the new entry is in none of
    // them until `reindex` runs below.
    d.entries.push_back(entry("collectmonX", Side::Server, true));
    d.entries.back().params = {param("k", "0:否\n1:是")};
    d.const_index.clear();
    d.reindex();
    ASSERT_EQ(d.templates.size(), 2u);
    EXPECT_EQ(d.templates[0], before.templates[0]);
    EXPECT_EQ(d.templates[1].prefix, "collectmon");
    EXPECT_EQ(d.choice_index.at({0, 0}), before.choice_index.at({0, 0}));
    EXPECT_TRUE(d.choice_index.contains({1, 0}));
    EXPECT_EQ(d.lower_names.size(), 2u);
    // reindex leaves the constant index alone.
    EXPECT_TRUE(d.const_index.empty());
}

TEST(ApiDbBuild, EmptyDataGivesAnEmptyDatabase) {
    db::ApiDb d = db::ApiDb::from_data({});
    EXPECT_TRUE(d.entries.empty());
    EXPECT_TRUE(d.exact_index.empty());
    EXPECT_EQ(d.exists("anything", std::nullopt), db::Existence{db::existence::Missing{}});
    EXPECT_FALSE(d.is_known_root("SL"));
}

TEST(ApiDbBuild, FromGzipFallsBackToEmpty) {
    // Two plain bytes without the gzip signature, so inflating fails and the expected result is an
    // empty database, not an exception.
    const std::uint8_t not_gzip[] = {'{', '}'};
    db::ApiDb d = db::ApiDb::from_gzip(not_gzip);
    EXPECT_TRUE(d.entries.empty());
    EXPECT_TRUE(d.ghosts.empty());
    EXPECT_EQ(d.doc_snapshot, "");
}

} // namespace
