/*
 * Checks trigger extraction at two levels: first the signature and frequency functions on plain
 * strings, then extract_triggers on a fixture tree combined with a guide text. The large test sets
 * up collisions on purpose, such as equal stems, repeated names and a name present in both guide
 * and subdirectory, and reads the winners from the order of the entries. The last test runs
 * without files or guide, which isolates the templates built from constant tables.
 */
#include "ide-kiv-meta/extract.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fixture_tree.hpp"

namespace {

using namespace ide_kiv_meta;
using namespace ide_kiv_meta::types;

// Returns the first entry with that engine name, or null. A repeated name such as login hides its
// later entries, so the tests reach those by index. The pointer is valid as long as the section is
// alive and unchanged.
const Trigger* find(const TriggerSection& s, std::string_view name) {
    auto it = std::find_if(s.entries.begin(), s.entries.end(),
                           [&](const Trigger& t) { return t.engine_name == name; });
    return it == s.entries.end() ? nullptr : &*it;
}

TEST(ExtractTriggers, SignaturesFromTextAndTables) {
    auto sig = extract::register_signature("entermap");
    ASSERT_TRUE(sig);
    EXPECT_EQ(sig->text, "entermap(actor, mapId, x, y, mapId2)");
    EXPECT_EQ(sig->params, (std::vector<std::string>{"actor", "mapId", "x", "y", "mapId2"}));
    EXPECT_EQ(sig->provenance, (Provenance{"手册09 §4", Confidence::Medium, true}));
    // takeoffex has a row, but a prefix of a row's name must not match.
    EXPECT_FALSE(extract::register_signature("takeoff"));

    // Covers a doubled closing parenthesis and a trailing blank, both of which have to go before
    // the split.
    EXPECT_EQ(extract::signature_from_text("f(a, b)) ", "s", Confidence::Low).params,
              (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(extract::signature_from_text("f", "s", Confidence::Low).params.empty());

    auto main =
        extract::dir_signature("-- x\n  function main( actor ,, npc )\nend\n", "dev/触发/a.lua");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->text, "main(actor, npc)");
    EXPECT_EQ(main->provenance, (Provenance{"dev/触发/a.lua", Confidence::High, true}));
    // A function whose name merely starts with main must not count.
    EXPECT_FALSE(extract::dir_signature("local function mainx() end", "l"));
}

TEST(ExtractTriggers, FrequencyClasses) {
    struct Case {
        std::string_view name;
        Frequency frequency;
        std::string_view group; // "" for none
    } cases[] = {
        {"moneychange", Frequency::High, "每次进包/杀怪/切图/升级/获经验/拾取/货币变动"},
        {"walk", Frequency::High, "每次放技能/每一步"},
        {"attackdamage", Frequency::High, "每次出手"},
        {"login", Frequency::Low, "低频"},
        {"Login", Frequency::Unknown, ""},
    };
    for (const auto& c : cases) {
        auto [frequency, group] = extract::frequency_of(c.name);
        // The loop compares the group twice: value_or maps a missing group to the empty string,
        // and has_value then tells a missing group from one that is present but empty.
        EXPECT_EQ(frequency, c.frequency) << c.name;
        EXPECT_EQ(group.value_or(""), c.group) << c.name;
        EXPECT_EQ(group.has_value(), !c.group.empty()) << c.name;
    }
}

TEST(ExtractTriggers, GuideDirectoryFilesAndFrameworkSubdirectories) {
    // Both 登录.lua files compete for one stem, 金钱.lua has no main, 重复登录.lua repeats a guide name,
    // 新1.lua and 新2.lua share a trigger, and 无名.lua has no assignment and so gives no entry.
    kiv_test::FixtureTree tree({
        {"dev/触发/b/登录.lua", "function main(actor)\nend\n"},
        {"dev/触发/a/登录.lua", "function main(actor, first)\nend\n"},
        {"dev/触发/a/金钱.lua", "-- no main here\n"},
        {"dev/触发/KIV/装配.lua", "trigger = 'kivQFStartSuccess'\nfunction main()\nend\n"},
        {"dev/触发/KIV/重复登录.lua", "trigger = \"login\"\n"},
        {"dev/触发/KIV/新1.lua", "trigger=\"kivNew\"\n"},
        {"dev/触发/KIV/新2.lua", "trigger=\"kivNew\"\n"},
        {"dev/触发/跨服/同步.lua", "  trigger = \"kivSyncCrossVarOk\"\n"},
        {"dev/触发/跨服/跨服登录.lua", "trigger = \"crosslogin\"\n"},
        {"dev/触发/跨服/无名.lua", "function main() end\n"},
    });
    // The target is relative to dev/触发/b, so it resolves to dev/触发 itself.
    tree.symlink("dev/触发/b/up", ".."); // a cycle back to the trigger directory ends
    // Five entries are written as live rows, but the one with two fields yields nothing, as does
    // the commented row. The second 登录 row stays as an entry of its own.
    const std::string guide = "local t = {\n"
                              "  [\"登录\"] = {\"login\", \"玩家\", \"false\"},\n"
                              "  [\"金钱\"] = {\"moneychange\", \"货币\", \"true\"},\n"
                              "  [\"拦截\"] = {\"checkx\", \"\", \"True\"},\n"
                              "  -- [\"注释\"] = {\"commented\", \"x\", \"true\"},\n"
                              "  [\"二\"] = {\"two\", \"x\"},\n"
                              "  [\"登录\"] = {\"login\", \"重复\", \"true\"},\n"
                              "}\n";
    const TriggerSection s = extract::extract_triggers(tree.root(), guide);

    std::vector<std::string> names;
    for (const Trigger& t : s.entries)
        names.push_back(t.engine_name);
    // Guide entries come first in guide order, including the second login. Then follows KIV in
    // byte order of the file names, 新1, 新2, 装配, 重复登录, of which two are duplicates, and then 跨服
    // with 同步 and 跨服登录.
    EXPECT_EQ(names,
              (std::vector<std::string>{"login", "moneychange", "checkx", "login", "kivNew",
                                        "kivQFStartSuccess", "kivSyncCrossVarOk", "crosslogin"}));

    const Trigger& login = s.entries[0];
    EXPECT_EQ(login.cn_name, "登录");
    EXPECT_EQ(login.category, "玩家");
    EXPECT_EQ(login.origin, TriggerOrigin::Engine);
    EXPECT_FALSE(login.interceptor);
    EXPECT_EQ(login.frequency, Frequency::Low);
    EXPECT_EQ(login.trigger_file, "dev/触发/a/登录.lua"); // sorts before b/
    ASSERT_TRUE(login.dir_signature);
    EXPECT_EQ(login.dir_signature->text, "main(actor, first)");
    ASSERT_TRUE(login.register_signature);
    EXPECT_EQ(login.register_signature->text, "login(actor)");
    EXPECT_EQ(login.provenance, (Provenance{"kiv/main/tguide.lua", Confidence::High, true}));
    EXPECT_FALSE(login.doc);
    EXPECT_FALSE(login.in_official_doc);
    // The repeated login keeps its own flag, which differs from that of the first.
    EXPECT_TRUE(s.entries[3].interceptor);

    const Trigger& money = s.entries[1];
    EXPECT_EQ(money.origin, TriggerOrigin::Framework);
    EXPECT_EQ(money.notes, "框架自造或接口回调，官方触发文档无此页");
    EXPECT_EQ(money.frequency_group, "每次进包/杀怪/切图/升级/获经验/拾取/货币变动");
    EXPECT_TRUE(money.interceptor);
    // The file is linked although it has no main, so the path is set and the signature is not.
    EXPECT_EQ(money.trigger_file, "dev/触发/a/金钱.lua");
    EXPECT_FALSE(money.dir_signature);

    EXPECT_FALSE(s.entries[2].interceptor); // only "true" counts
    EXPECT_FALSE(s.entries[2].trigger_file);

    const Trigger* knew = find(s, "kivNew");
    ASSERT_TRUE(knew);
    EXPECT_EQ(knew->cn_name, "新1");
    EXPECT_EQ(knew->category, "KIV");
    EXPECT_EQ(knew->origin, TriggerOrigin::Framework);
    // Medium, since kivNew has no row in FRAMEWORK_RAISED; the path also proves that 新1.lua won
    // over 新2.lua.
    EXPECT_EQ(knew->provenance,
              (Provenance{"dev/触发/KIV/新1.lua trigger=\"kivNew\"", Confidence::Medium, true}));

    const Trigger* qf = find(s, "kivQFStartSuccess");
    ASSERT_TRUE(qf);
    EXPECT_EQ(qf->role, TriggerRole::Lifecycle);
    EXPECT_EQ(qf->notes, "业务/config 装配完成；此后才可跨模块调 mode");
    EXPECT_EQ(qf->provenance.confidence, Confidence::High);
    // This fixture assigns its trigger in single quotes, so finding the entry shows that both
    // quote styles are read.
    ASSERT_TRUE(qf->dir_signature);
    EXPECT_EQ(qf->dir_signature->text, "main()");

    const Trigger* sync = find(s, "kivSyncCrossVarOk");
    ASSERT_TRUE(sync);
    // The table row decides here; the 跨服 default would have been Engine, as crosslogin shows
    // below.
    EXPECT_EQ(sync->origin, TriggerOrigin::Framework);
    EXPECT_EQ(sync->role, TriggerRole::Event);
    EXPECT_EQ(sync->provenance.confidence, Confidence::High);
    const Trigger* cross = find(s, "crosslogin");
    ASSERT_TRUE(cross);
    EXPECT_EQ(cross->origin, TriggerOrigin::Engine);
    EXPECT_EQ(cross->provenance.confidence, Confidence::Medium);
    EXPECT_EQ(cross->trigger_file, "dev/触发/跨服/跨服登录.lua");
}

TEST(ExtractTriggers, FamiliesAreAlwaysTheSeventeenInPrefixOrder) {
    kiv_test::FixtureTree tree;
    // Neither the root nor a guide exists, yet the call returns normally with templates alone.
    const TriggerSection s = extract::extract_triggers(tree.root() / "missing", "");
    EXPECT_TRUE(s.entries.empty());
    std::vector<std::string> prefixes;
    for (const TriggerTemplate& f : s.templates)
        prefixes.push_back(f.prefix);
    EXPECT_EQ(prefixes, (std::vector<std::string>{
                            "collectmon", "custommagicdamage", "herodropitem", "herodropitemfront",
                            "herogroupitemoff", "heropulselvup", "herostdmodefunc", "herotakeon",
                            "itemdamage", "magmonfunc", "magselffunc", "magtagfunc", "moneychange",
                            "pickupitemfront", "pulselvup", "stdmodefunc", "takeoff"}));
    for (const TriggerTemplate& f : s.templates) {
        EXPECT_EQ(f.pattern, f.prefix + "X");
        // stdmodefunc is the one family whose bare prefix is also a registered name.
        EXPECT_EQ(f.register_signature.has_value(), f.prefix == "stdmodefunc") << f.prefix;
        EXPECT_EQ(f.provenance, (Provenance{"手册09 §4, 调研E §1.4", Confidence::Medium, true}));
    }
    // After sorting, the last template is takeoff and the first is collectmon, which has no
    // meaning for X.
    EXPECT_EQ(s.templates.back().x_meaning, "装备位");
    EXPECT_FALSE(s.templates.front().x_meaning);
    // Index 1 is custommagicdamage, listed as high frequency; index 0, collectmon, is in neither
    // frequency table.
    EXPECT_EQ(s.templates[1].frequency, Frequency::High);
    EXPECT_EQ(s.templates[0].frequency, Frequency::Unknown);
}

} // namespace
