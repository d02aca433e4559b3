/*
 * Checks the trigger catalog on small hand-made records and short Lua texts: the family fallback
 * in lookup, the rules by which upsert joins two records, and what from_tguide takes from a guide.
 * The tests that need the built-ins start from a default catalog, and the merge test starts from
 * an empty one so that only its own records count.
 */
#include "ide-kiv-model/catalog.hpp"

#include <gtest/gtest.h>

namespace ide_kiv_model::catalog {
namespace {

// Leaves the other fields at their defaults, so each test sets just what it is about.
TriggerInfo info(std::string name, CatalogSource source) {
    TriggerInfo i;
    i.name = std::move(name);
    i.sources = {source};
    return i;
}

TEST(Catalog, LookupExactAndNumberedFamilies) {
    TriggerCatalog cat;
    cat.upsert(info("OnKillX", CatalogSource::Metadata));
    // Present so that "ABC7" has a family record to hit; the null result then comes from the
    // capital before the X and not from a missing entry.
    cat.upsert(info("ABCX", CatalogSource::Metadata));
    struct Case {
        std::string_view name;
        const char* want;
    };
    const Case cases[] = {
        {"kivSayError", "kivSayError"},
        {"OnKill7", "OnKillX"},
        {"OnKill1234", "OnKillX"},
        {"ABC7", nullptr},
        {"", nullptr},
        {"123", nullptr},
        {"Nothing", nullptr},
    };
    for (const auto& c : cases) {
        auto* got = cat.lookup(c.name);
        if (c.want == nullptr) {
            EXPECT_EQ(got, nullptr) << c.name;
        } else {
            ASSERT_NE(got, nullptr) << c.name;
            EXPECT_EQ(got->name, c.want);
        }
    }
    EXPECT_EQ(cat.entries.at("kivSayError").sources, std::vector{CatalogSource::Builtin});
    EXPECT_TRUE(cat.entries.at("kivSayError").framework);
}

TEST(Catalog, UpsertMerges) {
    TriggerCatalog cat = TriggerCatalog::empty();
    auto a = info("T", CatalogSource::Tguide);
    a.category = "A";
    a.cn_name = "甲";
    cat.upsert(a);
    auto b = info("T", CatalogSource::Metadata);
    b.category = "B";
    b.cn_name = "乙";
    b.doc = DocRef{"title", std::nullopt, "url", std::nullopt};
    cat.upsert(b);
    const auto& t = cat.entries.at("T");
    EXPECT_EQ(t.category, "A");
    EXPECT_EQ(t.cn_name, "甲");
    // The first record had no documentation, so the second one's is taken whole.
    EXPECT_EQ(t.doc, (DocRef{"title", std::nullopt, "url", std::nullopt}));
    EXPECT_EQ(t.sources, (std::vector{CatalogSource::Tguide, CatalogSource::Metadata}));
    // Both Chinese names lead to the trigger, though the record shows only the first.
    EXPECT_EQ(cat.by_cn_name.at("甲"), "T");
    EXPECT_EQ(cat.by_cn_name.at("乙"), "T");

    TriggerCatalog builtins;
    // Arrives after the built-in record, which takes the merge path and clears the flag.
    builtins.upsert(info("kivSayError", CatalogSource::OfficialDocs));
    EXPECT_FALSE(builtins.entries.at("kivSayError").framework);
    EXPECT_EQ(builtins.entries.at("kivSayError").sources,
              (std::vector{CatalogSource::Builtin, CatalogSource::OfficialDocs}));
}

TEST(Catalog, FromTguide) {
    auto cat = TriggerCatalog::from_tguide(R"(
local t = {
  ["登录"] = {"OnLogin", "玩家", "true"},
  ["升级"] = {"OnLevelUp"},
  ["布尔"] = {"OnBool", "x", true},
  bare = {"OnBare"},
  ["空"] = {""},
  ["重复"] = {"OnLogin", "后"},
}
)");
    // The 14 built-ins plus OnLogin, OnLevelUp and OnBool. The bare key and the empty name add
    // nothing, and the repeated OnLogin joins its first entry.
    EXPECT_EQ(cat.entries.size(), 14u + 3u);
    const auto& login = cat.entries.at("OnLogin");
    // The entry standing last is visited first and keeps its texts.
    EXPECT_EQ(login.cn_name, "重复");
    EXPECT_EQ(login.category, "后");
    // The "true" stands only in the earlier entry, which is visited second, so this shows that the
    // flag is added to an existing record.
    EXPECT_TRUE(login.interceptor);
    EXPECT_EQ(cat.entries.at("OnLevelUp").cn_name, "升级");
    EXPECT_EQ(cat.entries.at("OnLevelUp").category, std::nullopt);
    // The unquoted true is not text and therefore does not count as the flag.
    EXPECT_FALSE(cat.entries.at("OnBool").interceptor);
    EXPECT_EQ(cat.by_cn_name.at("登录"), "OnLogin");
    EXPECT_FALSE(cat.entries.contains("OnBare"));
    // Syntax errors keep what the tolerant parse recognises.
    auto broken = TriggerCatalog::from_tguide("local t = { [\"甲\"] = {\"OnA\"}, = = }");
    EXPECT_TRUE(broken.entries.contains("OnA"));
}

} // namespace
} // namespace ide_kiv_model::catalog
