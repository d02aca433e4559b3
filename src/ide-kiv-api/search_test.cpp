/*
 * Runs the search over one small database and compares the hits with fixed names and scores. The
 * database is built once and shared by the tests, which only read it. Its entries are laid out so
 * that the tiers, ties between tiers and the cut to eight hits each show in some query. Fuzzy
 * scores are checked only to lie within their range, the scores of the other tiers exactly.
 */
#include "ide-kiv-api/search.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace ide_kiv_api;
using model::ApiEntry;
using model::ApiKind;
using model::Side;

ApiEntry entry(std::string name, Side side, std::string title = {}) {
    ApiEntry e;
    e.name = std::move(name);
    e.side = side;
    e.kind = side == Side::Client ? ApiKind::Function : ApiKind::Interface;
    e.title = std::move(title);
    // Reads e.name, because `name` has been moved from by now.
    e.signature = e.name + "()";
    return e;
}

// The function-local static is built on the first call and lives until the program ends, so the
// returned reference stays valid across tests.
const db::ApiDb& sample_db() {
    static const db::ApiDb db = [] {
        model::ApiData data;
        data.doc_snapshot = "test";
        auto add = [&](std::string name, Side side, std::string title = {}) {
            data.entries.push_back(entry(std::move(name), side, std::move(title)));
        };
        add("itemexpired", Side::Server);
        add("DelItem", Side::Server);
        add("itemdamageX", Side::Server);
        add("delitemattr", Side::Server);
        // Three spellings that are equal in lower case, added in an order other than byte order,
        // so the tie-break has something to do.
        add("getsysint", Side::Server);
        add("GetSysInt", Side::Server);
        add("getSysInt", Side::Server);
        add("Helper", Side::Server, "Del Item helper");
        add("aaa", Side::Server, "包含 zzq 的标题");
        // 208 characters, more than the 200 that count, so a substring hit scores 600 - 200 = 400
        // and ties with a title hit.
        add("b" + std::string(204, 'x') + "zzq", Side::Server);
        add("物品ABC", Side::Server);
        add("ÄRGER", Side::Server);
        add("obj.", Side::Server);
        add("item", Side::Client);
        add("GUI:ActionFadeTo", Side::Client);
        add("GUI:ActionFadeOut", Side::Client);
        add("GUI:ActionFadeIn", Side::Client);
        add("GUI:Fade", Side::Client, "淡入 ActionFade 之外");
        // Added from 9 down to 0, so the ascending order of the result can only come from the
        // sort; ten entries overfill the limit of eight.
        for (int i = 9; i >= 0; --i)
            add("qq" + std::to_string(i), Side::Tool);
        return db::ApiDb::from_data(std::move(data));
    }();
    return db;
}

using Ranked = std::vector<std::pair<std::string, int>>;

Ranked ranked(const std::vector<model::SearchHit>& hits) {
    Ranked out;
    for (const auto& h : hits)
        out.emplace_back(h.name, h.score);
    return out;
}

TEST(ApiSearch, TiersAndOrder) {
    // Must be spelled exactly as in sample_db().
    const std::string long_name = "b" + std::string(204, 'x') + "zzq";
    // `itemexpired` has 11 characters and starts with `item`: 900 - 11 = 889. `DelItem` has it
    // further in: 600 - 7 = 593. `GUI:ActionFadeIn` matches `actionfade` after the colon: 800 - 16
    // = 784. `物品ABC` counts as five characters, whatever its bytes: 900 - 5 = 895.
    struct Case {
        const char* what;
        std::string query;
        Side side;
        Ranked hits;
    } cases[] = {
        {"empty query", "", Side::Server, {}},
        {"white space only", " \t\u3000 ", Side::Server, {}},
        {"prefix then substring",
         "item",
         Side::Server,
         {{"itemdamageX", 889},
          {"itemexpired", 889},
          {"DelItem", 593},
          {"delitemattr", 589},
          {"Helper", 400}}},
        {"trimmed and lowered",
         "  ITEM \n",
         Side::Server,
         {{"itemdamageX", 889},
          {"itemexpired", 889},
          {"DelItem", 593},
          {"delitemattr", 589},
          {"Helper", 400}}},
        {"exact beats prefix", "delitem", Side::Server, {{"DelItem", 1000}, {"delitemattr", 889}}},
        {"equal scores by stored name bytes",
         "getsysint",
         Side::Server,
         {{"GetSysInt", 1000}, {"getSysInt", 1000}, {"getsysint", 1000}}},
        {"other side never returned", "item", Side::Client, {{"item", 1000}}},
        {"last segment prefix",
         "actionfade",
         Side::Client,
         {{"GUI:ActionFadeIn", 784},
          {"GUI:ActionFadeTo", 784},
          {"GUI:ActionFadeOut", 783},
          {"GUI:Fade", 400}}},
        {"long substring ties a title by name",
         "zzq",
         Side::Server,
         {{"aaa", 400}, {long_name, 400}}},
        {"length counts characters", "物品", Side::Server, {{"物品ABC", 895}}},
        {"full Unicode lower case", "Ärger", Side::Server, {{"ÄRGER", 1000}}},
        {"only the best eight",
         "qq",
         Side::Tool,
         {{"qq0", 897},
          {"qq1", 897},
          {"qq2", 897},
          {"qq3", 897},
          {"qq4", 897},
          {"qq5", 897},
          {"qq6", 897},
          {"qq7", 897}}},
        {"empty last segment", "obj.", Side::Server, {{"obj.", 1000}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ranked(search(sample_db(), c.query, c.side)), c.hits) << c.what;
}

TEST(ApiSearch, FuzzyTier) {
    struct Case {
        std::string query;
        Side side;
        std::vector<std::string> names; // every hit must be fuzzy, in this order set
    } cases[] = {
        {"gsi", Side::Server, {"GetSysInt", "getSysInt", "getsysint"}},
        {"afi", Side::Client, {"GUI:ActionFadeIn"}},
    };
    for (const Case& c : cases) {
        auto hits = search(sample_db(), c.query, c.side);
        std::vector<std::string> names;
        for (const auto& h : hits) {
            names.push_back(h.name);
            EXPECT_GE(h.score, 1) << c.query;
            EXPECT_LE(h.score, 126) << c.query;
        }
        EXPECT_EQ(names, c.names) << c.query;
    }

    // A one-character query never reaches the fuzzy tier.
    for (const auto& h : search(sample_db(), "q", Side::Tool))
        EXPECT_GT(h.score, 126) << h.name;
    EXPECT_TRUE(search(sample_db(), "k", Side::Server).empty());

    // Two words each must occur in order; a query whose words do not both
    // occur gives nothing.
    auto two = search(sample_db(), "del attr", Side::Server);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0].name, "delitemattr");
    EXPECT_LE(two[0].score, 126);
    EXPECT_TRUE(search(sample_db(), "del zzz", Side::Server).empty());

    // With an inner space the whole query must occur in the name tiers and
    // the title; the fuzzy tier takes it as two words.
    auto spaced = search(sample_db(), "del item", Side::Server);
    ASSERT_EQ(spaced.size(), 3u);
    // The title `Del Item helper` contains `del item` with its space, while `DelItem` and
    // `delitemattr` do not, so those two are left to the fuzzy tier.
    EXPECT_EQ(spaced[0].name, "Helper");
    EXPECT_EQ(spaced[0].score, 400);
    for (std::size_t i = 1; i < spaced.size(); ++i)
        EXPECT_LE(spaced[i].score, 126);
}

TEST(ApiSearch, HitCopiesTheEntry) {
    auto hits = search(sample_db(), "helper", Side::Server);
    ASSERT_EQ(hits.size(), 1u);
    // `helper` equals the lowered name, so the exact tier gives 1000 before the title is looked
    // at.
    model::SearchHit want{"Helper", "Del Item helper", "Helper()",
                          1000,     Side::Server,      ApiKind::Interface};
    EXPECT_EQ(hits[0], want);
}

} // namespace
