/*
 * Checks the database built from the embedded API document: its contents against the data file on
 * disk, its sharing between threads, and its lookups, choices and templates. The tests read one
 * process-wide database through builtin() and don't modify it, so they need no set order. Counts,
 * dates and positions are pinned to the shipped document, so changing the data can mean updating
 * them here. Expected ghosts in the lookup table are copied from the database itself, which keeps
 * their long texts out of the table.
 */
#include "ide-kiv-api/db.hpp"
#include "ide-kiv-api/reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace ide_kiv_api;
using db::CorrectionKind;
using db::Existence;
using model::GhostLevel;
using model::Side;
namespace ex = db::existence;

constexpr std::optional<Side> ANY = std::nullopt;

// The reference outlives the temporary shared_ptr because ApiDb::builtin() keeps its own owner in
// a function-local static.
const db::ApiDb& builtin() {
    return *db::ApiDb::builtin();
}

TEST(BuiltinApiDb, LoadsTheEmbeddedDocument) {
    const db::ApiDb& d = builtin();
    EXPECT_FALSE(d.entries.empty());
    EXPECT_EQ(d.doc_snapshot, "2026-10-22");
    EXPECT_EQ(d.ghosts.size(), 30u);
    // reindex() pushes one lowered name per entry, so an index into one vector is valid for the
    // other.
    EXPECT_EQ(d.lower_names.size(), d.entries.size());
    EXPECT_EQ(db::ApiDb::builtin().get(), db::ApiDb::builtin().get());

    // The embedded bytes are the data file in the tree.
    std::ifstream in(KIV_API_DOC, std::ios::binary);
    // The extra parentheses around the first iterator stop this line from being parsed as a
    // function declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto data = model::read_api_data(text);
    ASSERT_TRUE(data) << data.error().message;
    // Indexing moves the entries over unaltered and in order, so a plain comparison detects an
    // embedded copy that differs from the file.
    EXPECT_EQ(data->entries, d.entries);
}

TEST(BuiltinApiDb, FirstCallsFromManyThreadsShareOneDatabase) {
    std::vector<const db::ApiDb*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes only its own slot and the vector is sized beforehand, so no lock is
        // needed; i is captured by value because the loop changes it.
        threads.emplace_back([&seen, i] { seen[i] = db::ApiDb::builtin().get(); });
    }
    // The joins must finish before the slots are read.
    for (auto& t : threads)
        t.join();
    for (const db::ApiDb* p : seen)
        EXPECT_EQ(p, seen[0]);
}

TEST(BuiltinApiDb, GhostsReleasesAndLists) {
    const db::ApiDb& d = builtin();
    int client = 0, server = 0, every = 0, errors = 0, objects = 0, wildcards = 0;
    for (const model::Ghost& g : d.ghosts) {
        // A ghost without a side counts as every; the expected 22 + 6 + 2 add up to the 30 ghosts
        // checked at load.
        if (!g.side)
            ++every;
        else if (*g.side == Side::Client)
            ++client;
        else if (*g.side == Side::Server)
            ++server;
        errors += g.level == GhostLevel::Error;
        objects += g.object;
        // Object ghosts are left out, so this counts member patterns such as "*:setBlendFunc".
        wildcards += !g.object && g.name.starts_with("*");
        EXPECT_TRUE(g.fix && !g.fix->empty()) << g.name;
        EXPECT_FALSE(g.reason.empty()) << g.name;
    }
    EXPECT_EQ(client, 22);
    EXPECT_EQ(server, 6);
    EXPECT_EQ(every, 2);
    EXPECT_EQ(errors, 12);
    EXPECT_EQ(objects, 2);
    EXPECT_EQ(wildcards, 1);
    // from_data() keeps the document's order, so fixed positions work; 29 is the last of 30.
    EXPECT_EQ(d.ghosts[0].name, "Notice.tip");
    EXPECT_EQ(d.ghosts[0].reason,
              "Notice.tip 在框架与引擎里都没有定义（框架源码实测：全库无定义），调用即 nil 报错");
    EXPECT_EQ(d.ghosts[29].name, "*:setBlendFunc");

    // front() and back() need a non-empty vector, so a wrong size must end the test here.
    ASSERT_EQ(d.releases.size(), 6u);
    EXPECT_EQ(d.releases.front(), (model::ApiRelease{"2024-08-12", "v3.70.1", "New64_24.08.12.0"}));
    EXPECT_EQ(d.releases.back(), (model::ApiRelease{"2026-06-23", "v3.70.6", "New64_26.06.23.0"}));

    ASSERT_TRUE(d.const_index.contains("SW_KEY_AUCTION"));
    // The stored value includes its quote marks, so they are part of the expected text.
    EXPECT_EQ(d.consts[d.const_index.at("SW_KEY_AUCTION")].value, "\"SW_KEY_AUCTION\"");
    auto quick = std::find_if(d.globals.begin(), d.globals.end(),
                              [](const model::ApiGlobal& g) { return g.name == "QuickUseData"; });
    ASSERT_NE(quick, d.globals.end());
    EXPECT_EQ(quick->value, "");

    // (side, name) is unique in the shipped document.
    std::set<std::pair<Side, std::string>> keys;
    // exact_index keeps only the first entry for a side and name, so a duplicate would be missing
    // from it.
    for (const auto& e : d.entries)
        EXPECT_TRUE(keys.insert({e.side, e.name}).second) << e.name;
}

TEST(BuiltinApiDb, Lookups) {
    const db::ApiDb& d = builtin();
    struct Case {
        const char* name;
        std::optional<Side> side;
        Existence expected;
    };
    // Builds the expected result from the first ghost with exactly this name, applying none of the
    // matching rules under test.
    auto ghost_of = [&](std::string_view name) -> Existence {
        for (const auto& g : d.ghosts) {
            if (g.name == name) return ex::Ghost{g.reason, g.fix, g.level};
        }
        return ex::Missing{};
    };
    // A ghost matches with either separator but only on its own side, and an object ghost such as
    // Net covers its members but not Network. takeon1 is found as it stands, ahead of the template
    // takeonX; takeon7 reaches the template through the digits after the prefix takeon, while an
    // absent or mixed tail (takeon, takeon7a) gives Missing.
    const Case cases[] = {
        {"Notice:tip", Side::Server, ghost_of("Notice.tip")},
        {"Notice.tip", Side::Server, ghost_of("Notice.tip")},
        {"Notice:tip", Side::Client, ex::Missing{}},
        {"Notice.tip", Side::Client, ex::Missing{}},
        {"GUI:Sprite_setColor", Side::Client, ghost_of("GUI:Sprite_setColor")},
        {"btn:setBlendFunc", Side::Client, ghost_of("*:setBlendFunc")},
        {"self.img.setBlendFunc", ANY, ghost_of("*:setBlendFunc")},
        {"setBlendFunc", Side::Client, ex::Missing{}},
        {"Net.send", Side::Server, ghost_of("Net")},
        {"Net:send", Side::Client, ghost_of("Net")},
        {"Net", ANY, ghost_of("Net")},
        {"Network.send", ANY, ex::Missing{}},
        {"SL.Get_AC", Side::Client, ex::Corrected{"SL:Get_AC", CorrectionKind::SwappedSeparator}},
        {"SL:AC", Side::Client, ex::Corrected{"SL:Get_AC", CorrectionKind::GetterForm}},
        {"SL.AC", Side::Client, ex::Corrected{"SL:Get_AC", CorrectionKind::GetterForm}},
        {"SL:AC.x", Side::Client, ex::Missing{}},
        {"takeon1", Side::Server, ex::Found{}},
        {"takeon7", Side::Server, ex::Corrected{"takeonX", CorrectionKind::TemplateNumber}},
        {"takeon", Side::Server, ex::Missing{}},
        {"takeon7a", Side::Server, ex::Missing{}},
        {"GETINT", Side::Server, ex::WrongCase{"GetInt"}},
        {"AddScheduled", Side::Server, ex::Found{}},
        {"kiv:RegisterTrigger", Side::Server, ex::Found{}},
        {"client:setvar", Side::Server, ghost_of("client:setvar")},
        {"kiv:schedule", Side::Client, ghost_of("kiv:schedule")},
        {"kiv:schedule", Side::Server, ex::Found{}},
        {"MyUtil.foo", Side::Client, ghost_of("MyUtil")},
        {"SL:Get_USERNAME", Side::Client, ghost_of("SL:Get_USERNAME")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(d.exists(c.name, c.side), c.expected) << c.name;
    }
    // ghost_of() copies the level from the document, so these checks pin it independently;
    // std::get throws if the result is no ghost.
    EXPECT_EQ(std::get<ex::Ghost>(d.exists("Notice:tip", Side::Server)).level, GhostLevel::Error);
    EXPECT_EQ(std::get<ex::Ghost>(d.exists("GUI:Sprite_setColor", Side::Client)).level,
              GhostLevel::Warn);

    // This name is both an entry and a ghost: get() still returns the entry, while resolve() gives
    // null.
    ASSERT_NE(d.get("GUI:Sprite_setColor", Side::Client), nullptr);
    EXPECT_EQ(d.resolve("GUI:Sprite_setColor", Side::Client), nullptr);
    ASSERT_NE(d.get("SL.Get_AC", Side::Client), nullptr);
    EXPECT_EQ(d.get("SL.Get_AC", Side::Client)->name, "SL:Get_AC");
    EXPECT_EQ(d.get("SL.Get_AC", Side::Server), nullptr);

    // "getint" lists GetInt before getint.
    const auto& getint = d.lower_index.at({Side::Server, "getint"});
    // reindex() appends indices in entry order, so the entry listed earlier comes first.
    ASSERT_EQ(getint.size(), 2u);
    EXPECT_EQ(d.entries[getint[0]].name, "GetInt");
    EXPECT_EQ(d.entries[getint[1]].name, "getint");

    for (const char* root : {"SL", "GUI", "UIOperator", "kiv", "client", "ZS"}) {
        EXPECT_TRUE(d.is_known_root(root)) << root;
    }
    for (const char* root : {"Notice", "AddScheduled", "Net", ""}) {
        EXPECT_FALSE(d.is_known_root(root)) << root;
    }
}

TEST(BuiltinApiDb, ChoicesAndTemplates) {
    const db::ApiDb& d = builtin();
    const model::ApiEntry* add = d.get("AddScheduled", Side::Server);
    ASSERT_NE(add, nullptr);
    // Parameter positions count from zero, so 2 is the third parameter.
    auto list = d.choices(*add, 2);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], (choices::Choice{"指定时间", 0}));
    EXPECT_EQ(list[3], (choices::Choice{"每月执行", 3}));
    // Choices are filed under the entry's index in the database, so an equal copy outside entries
    // has none.
    const model::ApiEntry copy = *add;
    EXPECT_TRUE(d.choices(copy, 2).empty());

    const model::ApiEntry* harm = d.get("rangeharm", Side::Server);
    ASSERT_NE(harm, nullptr);
    // The parameter is looked up by name, not position; reindex() leaves its description unparsed.
    for (std::size_t i = 0; i < harm->params.size(); ++i) {
        if (harm->params[i].name == "addValue") {
            EXPECT_TRUE(d.choices(*harm, i).empty());
        }
    }

    bool tongfilestate = false;
    for (const auto& row : d.templates) {
        EXPECT_TRUE(d.entries[row.entry].is_template);
        EXPECT_EQ(d.entries[row.entry].kind, model::ApiKind::Trigger);
        // Both trailing X characters are stripped to get the prefix. The flag proves this row was
        // seen, since the loop alone would pass on an empty list.
        if (d.entries[row.entry].name == "tongfilestateXX") {
            EXPECT_EQ(row.prefix, "tongfilestate");
            tongfilestate = true;
        }
    }
    EXPECT_TRUE(tongfilestate);
}

} // namespace
