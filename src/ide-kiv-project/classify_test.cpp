/*
 * Checks the path classifier through tables of paths and expected answers, each classifier built
 * from a configuration put together in memory. The early tests take zone, encoding and exclusion
 * one at a time, with small helpers that turn table text into paths under a fixed root. The
 * directory tests then hold the by-name answers against those for the whole path, so the two
 * routes cannot drift apart. The last test checks the combined record, where side and Lua dialect
 * are added to the other three. A changed rule usually touches several tables, since the same
 * paths recur with different questions.
 */
#include "ide-kiv-project/classify.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using ide_kiv_project::classify::Classifier;
using ide_kiv_project::classify::FileClass;
using ide_kiv_project::classify::Side;
using ide_kiv_project::classify::Zone;
using ide_kiv_project::classify::zone_from_name;
using ide_kiv_project::classify::zone_name;
using ide_kiv_project::config::ProjectConfig;
using ide_kiv_project::config::Roles;

// Some cases spell this path out instead of joining to it: the strings with an embedded NUL, the
// one with ".." and the directory "/p", whose entry "game" is the root itself. They must change
// along with this value.
const fs::path ROOT = "/p/game";

// Sets the roles and leaves encoding rules and index globs at their defaults, so tests that need
// those add them to the result.
ProjectConfig with_roles(Roles roles) {
    ProjectConfig cfg;
    cfg.roles = std::move(roles);
    return cfg;
}

// The server roles are nested: kiv lies in Envir, which lies in Mir200. A path can therefore fall
// under three roles, and the tables expect the innermost to decide: Mir200/Envir/kiv/dev/a.lua is
// serverDev, while Mir200/Envir/QuestDiary/a.txt is only serverOther.
const Roles FULL_ROLES{.server_envir = "Mir200/Envir",
                       .server_kiv = "Mir200/Envir/kiv",
                       .server_m2 = "Mir200",
                       .client_dev = "client",
                       .config_src = "配置表",
                       .convert_tool = "tool"};

struct ZoneCase {
    const char* path; // relative to ROOT unless it starts with "/"
    Zone zone;
};

// The empty string gives ROOT with a trailing separator, which is how the tables ask about the
// root itself. The pointer is read at once and must not be null.
fs::path at(const char* p) {
    return p[0] == '/' ? fs::path(p) : ROOT / p;
}

// Zones are compared by name so that a failure prints words instead of numbers. EXPECT keeps
// going, so one run reports every wrong row.
void check_zones(const Classifier& c, std::initializer_list<ZoneCase> cases) {
    for (const auto& z : cases) {
        EXPECT_EQ(zone_name(c.zone(at(z.path))), zone_name(z.zone)) << z.path;
    }
}

// Rules that hold without any role. A credential file name wins over the folder it is in and
// counts outside the root too: .kiv/backups/GCConfig.ini is credential although its neighbours are
// foreign. Its letter case matters, so Setup.JSON is other. Folders match as whole components, so
// .kiv/localx is not .kiv/local and falls back to kivConfig. A path with ".." is other even when
// it leads back into the root.
TEST(Zone, NoRoles) {
    Classifier c(ROOT, ProjectConfig{});
    check_zones(c, {
                       {".kiv/local/receipts/20240101.jsonl", Zone::kivLocal},
                       {".kiv/local", Zone::kivLocal},
                       {".kiv/project.toml", Zone::kivConfig},
                       {".kiv", Zone::kivConfig},
                       {".kiv/backups/x/y.txt", Zone::foreign},
                       {".kiv/agent-written.json", Zone::foreign},
                       {".kiv/snapshots", Zone::foreign},
                       {".kiv/localx/a", Zone::kivConfig},
                       {".claude/settings.json", Zone::foreign},
                       {"tools/qrv/a.py", Zone::foreign},
                       {"tools/other.py", Zone::other},
                       {".morvaleth/x", Zone::foreign},
                       {"Mir200/Envir/a.txt", Zone::other},
                       {"", Zone::other},
                       {".kiv/local/env.json", Zone::credential},
                       {"deep/dir/dbsrc.ini", Zone::credential},
                       {"Setup.JSON", Zone::other},
                       {"Setup.json", Zone::credential},
                       {".kiv/backups/GCConfig.ini", Zone::credential},
                       {"/elsewhere/.mcp.json", Zone::credential},
                       {"/elsewhere/a.txt", Zone::other},
                       {"/p/game/../game/.kiv/local/a", Zone::other},
                   });
}

// Engine configuration is recognised by extension in any letter case, but only directly in Mir200:
// config.INI counts, sub/config.ini does not. A file named just ".txt" has no extension and stays
// serverOther. Folder names keep their case, so Mir200/Log is a log folder and Mir200/log is not.
// Mir200x shares only leading letters with the role and is other.
TEST(Zone, ServerSide) {
    Classifier c(ROOT, with_roles(FULL_ROLES));
    check_zones(c, {
                       {"Mir200/config.INI", Zone::engineConfig},
                       {"Mir200/a.json", Zone::engineConfig},
                       {"Mir200/!Setup.txt", Zone::engineConfig},
                       {"Mir200/M2Server.exe", Zone::serverOther},
                       {"Mir200/.txt", Zone::serverOther},
                       {"Mir200/sub/config.ini", Zone::serverOther},
                       {"Mir200", Zone::serverOther},
                       {"Mir200/Envir/Data/x.txt", Zone::officialData},
                       {"Mir200/Envir/QuestDiary/a.txt", Zone::serverOther},
                       {"Mir200/Envir2/Data/x.txt", Zone::serverOther},
                       {"Mir200/Envir/kiv/main/x.lua", Zone::serverFramework},
                       {"Mir200/Envir/kiv/main_mir_3/x.lua", Zone::serverFramework},
                       {"Mir200/Envir/kiv/doc/x.lua", Zone::serverFramework},
                       {"Mir200/Envir/kiv/library/x.lua", Zone::serverFramework},
                       {"Mir200/Envir/kiv/dev/配置/t.lua", Zone::serverProduct},
                       {"Mir200/Envir/kiv/dev/a.lua", Zone::serverDev},
                       {"Mir200/Envir/kiv/other.lua", Zone::serverDev},
                       {"Mir200/Envir/kiv/log/a.log", Zone::log},
                       {"Mir200/Log/a.txt", Zone::log},
                       {"Mir200/log/a.txt", Zone::serverOther},
                       {"Mir200x/a.ini", Zone::other},
                   });
}

// The fallback differs from the server's: an unlisted file in the client's kiv folder is
// clientOther, whereas on the server it is serverDev. A credential name beats the tool role, as
// excel2lua_choose.json shows.
TEST(Zone, ClientAndTools) {
    Classifier c(ROOT, with_roles(FULL_ROLES));
    check_zones(c, {
                       {"client/kiv/main/a.lua", Zone::clientFramework},
                       {"client/kiv/doc/a.lua", Zone::clientFramework},
                       {"client/kiv/dev/config/x.lua", Zone::clientProduct},
                       {"client/kiv/dev/y.lua", Zone::clientDev},
                       {"client/kiv/other.lua", Zone::clientOther},
                       {"client/GUIExport/x.lua", Zone::guiExport},
                       {"client/scripts/game_config/x.lua", Zone::officialMirror},
                       {"client/scripts/a.lua", Zone::clientOther},
                       {"client/res/a.png", Zone::clientAsset},
                       {"client/cache/a", Zone::clientAsset},
                       {"client/main.lua", Zone::clientOther},
                       {"配置表/物品.xls", Zone::configSource},
                       {"tool/a.py", Zone::convertTool},
                       {"tool/log/a.txt", Zone::log},
                       {"tool/excel2lua_choose.json", Zone::credential},
                   });
}

// A role with an absolute path gives zones to files outside the root. Encoding and exclusion stay
// tied to the root, so such a file has a zone but no encoding and is not excluded.
TEST(Zone, AbsoluteRoleReplacesRoot) {
    Classifier c(ROOT, with_roles(Roles{.server_envir = "/srv/Envir"}));
    check_zones(c, {{"/srv/Envir/Data/a.txt", Zone::officialData},
                    {"Mir200/Envir/Data/a.txt", Zone::other}});
    EXPECT_FALSE(c.encoding("/srv/Envir/Data/a.txt"));
    EXPECT_FALSE(c.excluded("/srv/Envir/Data/a.txt"));
}

TEST(Zone, NamesRoundTrip) {
    const char* names[] = {"kivConfig",
                           "kivLocal",
                           "foreign",
                           "serverFramework",
                           "serverDev",
                           "serverProduct",
                           "log",
                           "officialData",
                           "engineConfig",
                           "serverOther",
                           "clientFramework",
                           "clientDev",
                           "clientProduct",
                           "guiExport",
                           "officialMirror",
                           "clientAsset",
                           "clientOther",
                           "configSource",
                           "convertTool",
                           "credential",
                           "other"};
    // The index is cast to Zone, so the array above must follow the enum's declaration order. A
    // new zone needs an entry at the same position and a higher bound here.
    for (int i = 0; i < 21; ++i) {
        EXPECT_EQ(zone_name(static_cast<Zone>(i)), names[i]);
        EXPECT_EQ(zone_from_name(names[i]), static_cast<Zone>(i));
    }
    // Lookup is exact: a different letter case or an empty name finds no zone.
    EXPECT_FALSE(zone_from_name("KivConfig"));
    EXPECT_FALSE(zone_from_name(""));
}

TEST(Encoding, LabelsAndOrder) {
    ProjectConfig cfg;
    cfg.encoding = {
        {"[bad", "utf-8", false}, {"a/**", " UTF8 ", false}, {"b/**", "CP936", true},
        {"c/**", "Big5", false},  {"d/**", "gb2312", false}, {"**/*.lua", "utf-8", true},
        {"**", "gbk", false},
    };
    Classifier c(ROOT, cfg);
    struct Case {
        fs::path path;
        std::optional<std::string> label;
        bool bom;
    };
    // "..x" is an ordinary folder name and gets an answer; a real ".." component gets none, even
    // where the path returns to the root. The NUL case passes its length, 14 bytes, because a
    // plain literal would be cut at the NUL and become /p/game/a.
    const Case cases[] = {
        {ROOT / "a/x.txt", "utf-8", false},
        {ROOT / "b/x.lua", "gbk", true},
        {ROOT / "c/x.txt", "big5", false},
        {ROOT / "d/x.txt", "gbk", false},
        {ROOT / "e/x.lua", "utf-8", true},
        {ROOT / "e/x.txt", "gbk", false},
        {ROOT / "..x/a.txt", "gbk", false},
        {"/elsewhere/a.txt", std::nullopt, false},
        {"../x/a.txt", std::nullopt, false},
        {ROOT / ".." / "game" / "a.txt", std::nullopt, false},
        {std::string("/p/game/a\0.txt", 14), std::nullopt, false},
    };
    for (const auto& k : cases) {
        auto e = c.encoding(k.path);
        // ASSERT ends the test on a mismatch, so past the next line both optionals are known to
        // hold a value.
        ASSERT_EQ(e.has_value(), k.label.has_value()) << k.path;
        if (!e) continue;
        EXPECT_EQ(e->label, *k.label) << k.path;
        EXPECT_EQ(e->bom, k.bom) << k.path;
    }
}

// There is no built-in default encoding: without rules the answer is empty, even for a file in a
// known role.
TEST(Encoding, EmptyRuleListGivesNone) {
    Classifier c(ROOT, with_roles(FULL_ROLES));
    EXPECT_FALSE(c.encoding(ROOT / "Mir200/a.txt"));
}

// Exclusion joins the configured globs with fixed rules: credentials, .kiv/local, foreign files,
// client assets, and !setup.txt or !runaddr.txt in any letter case. In a log zone, names beginning
// with save_, login_ or data_ are excluded too, ignoring case. The underscore is required, so
// "save_" is excluded and "save" is not, and the same name in QuestDiary stays in. Outside the
// root nothing is excluded, not even a credential.
TEST(Excluded, Rules) {
    ProjectConfig cfg = with_roles(FULL_ROLES);
    cfg.index.exclude = {"**/*.bak", "[bad", "client/big/**"};
    Classifier c(ROOT, cfg);
    struct Case {
        const char* path;
        bool excluded;
    };
    const Case cases[] = {
        {"a/x.bak", true},
        {"client/big/x.lua", true},
        {"[bad", false},
        {"a/x.txt", false},
        {"!SETUP.TXT", true},
        {"Mir200/!Setup.txt", true},
        {"Mir200/!runaddr.TXT", true},
        {"Mir200/config.ini", false},
        {".kiv/local/a.json", true},
        {".kiv/project.toml", false},
        {".kiv/backups/a", true},
        {"client/res/a.png", true},
        {"client/a.lua", false},
        {"Setup.json", true},
        {"Mir200/Log/SAVE_2024.log", true},
        {"Mir200/Log/Login_x.txt", true},
        {"Mir200/Log/data_1.txt", true},
        {"Mir200/Log/data.txt", false},
        {"Mir200/Log/save_", true},
        {"Mir200/Log/save", false},
        {"Mir200/Envir/QuestDiary/save_1.txt", false},
        {"/elsewhere/env.json", false},
        {"/elsewhere/x.bak", false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(c.excluded(at(k.path)), k.excluded) << k.path;
    EXPECT_FALSE(c.excluded(std::string("/p/game/a\0.bak", 14)));
}

TEST(Excluded, IncludeSet) {
    // A list that has entries but no valid one still limits the index: nothing matches, so
    // everything under the root is excluded, the root included. Only an empty list means no limit,
    // as the last case shows.
    ProjectConfig only_invalid;
    only_invalid.index.include = {"[x", "{a"};
    Classifier none_valid(ROOT, only_invalid);
    EXPECT_TRUE(none_valid.excluded(ROOT / "a.lua"));
    EXPECT_TRUE(none_valid.excluded(ROOT));
    EXPECT_FALSE(none_valid.excluded("/elsewhere/a.lua"));

    ProjectConfig lua_only;
    lua_only.index.include = {"**/*.lua", "[x"};
    Classifier c(ROOT, lua_only);
    EXPECT_FALSE(c.excluded(ROOT / "a/b.lua"));
    EXPECT_TRUE(c.excluded(ROOT / "a/b.txt"));

    Classifier no_include(ROOT, ProjectConfig{});
    EXPECT_FALSE(no_include.excluded(ROOT / "a/b.txt"));
}

// A directory's answers by name are the classifier's for the whole path: names singled out by a
// zone prefix, a credential name, the engine's extensions, letter case, a backslash or bytes that
// are not UTF-8, in directories at, under, above and beside the root.
TEST(DirectoryClass, AnswersAsThePathDoes) {
    // The globs and encoding rules overlap on purpose, so an answer depends on the directory and
    // the name together: a.lua is utf-8 under client but gbk with a BOM elsewhere under the root.
    ProjectConfig cfg = with_roles(FULL_ROLES);
    cfg.index.exclude = {"**/*.bak", "client/big/**", "a\\b/**"};
    cfg.index.include = {"**/*.{lua,txt,ini,json,bak}", "Mir200/**", "[bad"};
    cfg.encoding = {
        {"client/**", "utf-8", false}, {"**/*.lua", "gbk", true}, {"**", "big5", false}};
    Classifier c(ROOT, cfg);
    const std::vector<std::string> dirs = {"",
                                           ".kiv",
                                           ".kiv/local",
                                           ".KIV",
                                           "Mir200",
                                           "Mir200/Log",
                                           "Mir200/Envir",
                                           "Mir200/Envir/kiv",
                                           "Mir200/Envir/kiv/dev",
                                           "Mir200/Envir/kiv/dev/配置",
                                           "client",
                                           "client/kiv",
                                           "client/kiv/dev",
                                           "client/res",
                                           "client/big",
                                           "配置表",
                                           "tool",
                                           "tool/log",
                                           "a\\b",
                                           "bad\xff",
                                           "/p",
                                           "/elsewhere",
                                           "/"};
    // Several names complete a role or zone folder when joined to a directory, such as "local" in
    // .kiv, "Envir" in Mir200 or "game" in /p, so the entry's zone can differ from its siblings'.
    // The last one needs the s suffix to keep the bytes after its NUL.
    const std::vector<std::string> names = {"a.lua",         "x.bak",        "env.json",
                                            "Setup.json",    "SETUP.JSON",   "!setup.txt",
                                            "config.ini",    "M2.TXT",       "agent-written.json",
                                            "backups",       "local",        "dev",
                                            "配置",          "save_1.txt",   "Login_2.log",
                                            "a\\b.lua",      "bad\xff.txt",  "res",
                                            "game",          "main",         "kiv",
                                            "log",           "Log",          "Data",
                                            "Envir",         "Mir200",       "big",
                                            "config",        "scripts",      ".claude",
                                            "cfg_item0.lua", "npc_1000.txt", "0",
                                            "n\0.lua"s};
    for (const std::string& dir : dirs) {
        const fs::path at_dir = dir.starts_with("/") ? fs::path(dir) : ROOT / dir;
        // One object answers for every name, as in a directory walk, and c must outlive it. The
        // whole-path answer serves as the expected value, so this test needs no edits when a rule
        // changes.
        const auto by_name = c.directory(at_dir);
        for (const std::string& name : names) {
            const fs::path path = at_dir / name;
            EXPECT_EQ(zone_name(by_name.zone(name)), zone_name(c.zone(path))) << path;
            EXPECT_EQ(by_name.excluded(name), c.excluded(path)) << path;
            const auto mine = by_name.encoding(name);
            const auto whole = c.encoding(path);
            ASSERT_EQ(mine.has_value(), whole.has_value()) << path;
            if (mine) {
                EXPECT_EQ(mine->label, whole->label) << path;
                EXPECT_EQ(mine->bom, whole->bom) << path;
            }
        }
    }
}

// A plain name is answered from the directory, whatever its characters; a name that holds a
// separator or NUL is no one name and goes the whole path's way.
TEST(DirectoryClass, DecidesPlainNamesByName) {
    Classifier c(ROOT, with_roles(FULL_ROLES));
    struct Case {
        std::string name;
        bool by_name;
    };
    // A backslash counts as a separator here, although POSIX allows it in a file name. Bytes
    // outside ASCII do not disqualify a name.
    const Case cases[] = {
        {"cfg_item0.lua", true}, {"npc_1000.txt", true}, {"0", true},          {"配置0.txt", true},
        {"a/b.lua", false},      {"a\\b.lua", false},    {"a\0b.lua"s, false}, {"\0"s, false},
    };
    for (const char* dir : {"Mir200/Envir/kiv/dev", "配置表"}) {
        const auto by_name = c.directory(ROOT / dir);
        for (const Case& k : cases)
            EXPECT_EQ(by_name.by_name(k.name), k.by_name) << dir << " " << k.name;
    }
}

TEST(Classify, FileClasses) {
    ProjectConfig cfg = with_roles(FULL_ROLES);
    cfg.encoding = {{"Mir200/**", "GBK", false}, {"client/**", "utf-8", true}};
    Classifier c(ROOT, cfg);
    struct Case {
        // Expected values are filled by position: zone, side, dialect, encoding, bom, excluded.
        // The last two are both bool, so swapping those fields in FileClass would still compile
        // and quietly change what the rows mean.
        const char* path;
        FileClass expected;
    };
    // The dialect needs both a side and the exact extension ".lua": a.b.lua gets 0, while a.LUA
    // and a file named just ".lua" get 255. Exclusion does not remove it, so client/res/x.lua
    // keeps dialect 1. A credential loses its side but not its encoding, which follows the path
    // alone: Mir200/Envir/env.json is still gbk.
    const Case cases[] = {
        {"Mir200/Envir/kiv/dev/a.lua", {Zone::serverDev, Side::server, 0, "gbk", false, false}},
        {"Mir200/Envir/kiv/dev/a.LUA", {Zone::serverDev, Side::server, 255, "gbk", false, false}},
        {"Mir200/Envir/kiv/dev/.lua", {Zone::serverDev, Side::server, 255, "gbk", false, false}},
        {"Mir200/Envir/kiv/dev/a.b.lua", {Zone::serverDev, Side::server, 0, "gbk", false, false}},
        {"Mir200/Envir/QuestDiary/a.txt",
         {Zone::serverOther, Side::server, 255, "gbk", false, false}},
        {"client/GUIExport/x.lua", {Zone::guiExport, Side::client, 1, "utf-8", true, false}},
        {"client/res/x.lua", {Zone::clientAsset, Side::client, 1, "utf-8", true, true}},
        {"tool/x.lua", {Zone::convertTool, Side::tool, 2, std::nullopt, false, false}},
        {"配置表/a.xls", {Zone::configSource, Side::tool, 255, std::nullopt, false, false}},
        {"Mir200/Envir/env.json", {Zone::credential, Side::none, 255, "gbk", false, true}},
        {".kiv/local/a.lua", {Zone::kivLocal, Side::none, 255, std::nullopt, false, true}},
        {"a.lua", {Zone::other, Side::none, 255, std::nullopt, false, false}},
        {"/elsewhere/a.lua", {Zone::other, Side::none, 255, std::nullopt, false, false}},
        {"/elsewhere/Setup.json", {Zone::credential, Side::none, 255, std::nullopt, false, false}},
    };
    for (const auto& k : cases) {
        FileClass fc = c.classify(at(k.path));
        // Checked first by name to give a readable message; the comparison of whole records then
        // covers the remaining fields.
        EXPECT_EQ(zone_name(fc.zone), zone_name(k.expected.zone)) << k.path;
        EXPECT_EQ(fc, k.expected) << k.path;
    }
}

} // namespace
