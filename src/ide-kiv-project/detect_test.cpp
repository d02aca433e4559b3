/*
 * Checks layout detection, version reading, relative paths and default configuration against small
 * trees and case tables. Layout tests fill a FixtureTree, run detect on its root and compare the
 * roles as one value, so an unexpected role fails just as a missing one does. An entry path ending
 * in a slash stands for a directory, any other for a file with the given bytes. The DefaultConfig
 * tests fill a Detected by hand and touch no disk, so they hold whatever the walk does.
 */
#include "ide-kiv-project/detect.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixture_tree.hpp"

namespace {

namespace fs = std::filesystem;
using ide_kiv_project::config::Roles;
using ide_kiv_project::detect::detect;
using ide_kiv_project::detect::Detected;
using ide_kiv_project::detect::read_version;
using ide_kiv_project::detect::rel;
using kiv_test::Entry;
using kiv_test::FixtureTree;

using Opt = std::optional<std::string>;
// An empty optional with a concrete type, usable both as a table cell and as an operand of
// EXPECT_EQ.
const Opt none;

// The first line is an unrelated assignment and the last a second version line, so a reader that
// took the last match would give 9.9 where the tables expect 1.0.
const std::string VERSION_1_0 = "local x = 1\nversion = \"1.0\"\nversion = \"9.9\"\n";

// One row: the tree to build and the complete result expected of it. Roles a row does not name
// stay empty and are compared as well.
struct LayoutCase {
    const char* name;
    std::vector<Entry> entries;
    Roles roles;
    Opt kiv_version;
    Opt client_kiv_version;
    Opt kivtool_config; // relative to the fixture root
    Opt engine;
};

// Returns void because ASSERT_TRUE leaves the function by a plain return. The tool path is
// compared apart from the rest, since rows give it relative to a fixture root known only at run
// time.
void check(const LayoutCase& c, const FixtureTree& tree, const Detected& d) {
    EXPECT_EQ(d.roles, c.roles) << c.name;
    EXPECT_EQ(d.kiv_version, c.kiv_version) << c.name;
    EXPECT_EQ(d.client_kiv_version, c.client_kiv_version) << c.name;
    if (c.kivtool_config) {
        // Guards the dereference below. A failure leaves only this call: the row's engine
        // comparison is skipped, but the remaining rows still run.
        ASSERT_TRUE(d.kivtool_config) << c.name;
        EXPECT_EQ(d.kivtool_config->string(), tree.path(*c.kivtool_config)) << c.name;
    } else {
        EXPECT_FALSE(d.kivtool_config) << c.name;
    }
    EXPECT_EQ(d.engine, c.engine) << c.name;
}

// Many rows with empty roles are the negative twin of a neighbour and differ from it in one
// detail, such as a marker that is a directory instead of a file. When changing a marker rule,
// change both twins.
TEST(Detect, Layouts) {
    // In the framework rows one version.lua settles several roles:
    // Mir200/Envir/kiv/main/version.lua gives server_kiv Mir200/Envir/kiv, its parent as
    // server_envir and the parent of that as server_m2. With Envir directly at the root, server_m2
    // stays empty in the framework row, yet becomes "." when M2Server.exe lies beside Envir. The
    // last two rows fix the depth limit: a marker is the seventh path component in the first and
    // the eighth in the second.
    const LayoutCase cases[] = {
        {"empty folder", {}, {}, none, none, none, none},
        {"Mir200 engine with framework",
         {{"Mir200/M2Server.exe", "x"},
          {"Mir200/lua53.dll", "x"},
          {"Mir200/Envir/kiv/main/version.lua", VERSION_1_0}},
         Roles{.server_envir = "Mir200/Envir",
               .server_kiv = "Mir200/Envir/kiv",
               .server_m2 = "Mir200"},
         "1.0",
         none,
         none,
         "new3"},
        {"Envir candidate by M2Server.exe",
         {{"Server/M2Server.exe", "x"}, {"Server/Envir/QuestDiary/a.txt", "x"}},
         Roles{.server_envir = "Server/Envir", .server_m2 = "Server"},
         none,
         none,
         none,
         none},
        {"Envir candidate by MIR200 in another case",
         {{"MIR200/Envir/", ""}},
         Roles{.server_envir = "MIR200/Envir", .server_m2 = "MIR200"},
         none,
         none,
         none,
         none},
        {"Envir under another name is no candidate",
         {{"Server/Envir/", ""}},
         {},
         none,
         none,
         none,
         none},
        {"M2Server.exe that is a directory is no marker",
         {{"Server/M2Server.exe/", ""}, {"Server/Envir/", ""}},
         {},
         none,
         none,
         none,
         none},
        {"Envir at the root",
         {{"M2Server.exe", "x"}, {"Envir/Data/a.txt", "x"}},
         Roles{.server_envir = "Envir", .server_m2 = "."},
         none,
         none,
         none,
         none},
        {"framework in a root-level Envir has no engine directory",
         {{"Envir/kiv/main/version.lua", VERSION_1_0}},
         Roles{.server_envir = "Envir", .server_kiv = "Envir/kiv"},
         "1.0",
         none,
         none,
         "new3"},
        {"legacy engine by lua5.1.dll",
         {{"Mir200/M2Server.exe", "x"}, {"Mir200/lua5.1.dll", "x"}, {"Mir200/Envir/", ""}},
         Roles{.server_envir = "Mir200/Envir", .server_m2 = "Mir200"},
         none,
         none,
         none,
         "legacy"},
        {"legacy engine by lua51.dll",
         {{"Mir200/lua51.dll", "x"}, {"Mir200/Envir/", ""}},
         Roles{.server_envir = "Mir200/Envir", .server_m2 = "Mir200"},
         none,
         none,
         none,
         "legacy"},
        {"client with scripts",
         {{"client/scripts/", ""}, {"client/kiv/main/version.lua", "version = '3.1'\n"}},
         Roles{.client_dev = "client"},
         none,
         "3.1",
         none,
         none},
        {"client with GUIExport",
         {{"dev/client/GUIExport/", ""}, {"dev/client/kiv/main/version.lua", "version = '3.1'\n"}},
         Roles{.client_dev = "dev/client"},
         none,
         "3.1",
         none,
         none},
        {"client with neither subdirectory",
         {{"client/kiv/main/version.lua", "version = '3.1'\n"}},
         {},
         none,
         none,
         none,
         none},
        {"GUIExport that is a file is no marker",
         {{"client/GUIExport", "x"}, {"client/kiv/main/version.lua", "version = '3.1'\n"}},
         {},
         none,
         none,
         none,
         none},
        {"client framework without a version line",
         {{"client/scripts/", ""}, {"client/kiv/main/version.lua", "return {}\n"}},
         Roles{.client_dev = "client"},
         none,
         none,
         none,
         none},
        {"kiv without version.lua is no marker and is never entered",
         {{"client/scripts/", ""},
          {"client/kiv/main/other.lua", "x"},
          {"client/kiv/配置表/a.xls", "x"},
          {"client/kiv/sub/excel2lua_choose.json", "{}"}},
         {},
         none,
         none,
         none,
         none},
        {"server framework wins over the Envir candidate",
         {{"A/M2Server.exe", "x"}, {"A/Envir/", ""}, {"B/Envir/kiv/main/version.lua", VERSION_1_0}},
         Roles{.server_envir = "B/Envir", .server_kiv = "B/Envir/kiv", .server_m2 = "B"},
         "1.0",
         none,
         none,
         "new3"},
        {"config sources with spreadsheets",
         {{"配置表/物品.xlsx", "x"}, {"deep/配置表/a.xls", "x"}},
         Roles{.config_src = "配置表"},
         none,
         none,
         none,
         none},
        {"config source extension is case-sensitive",
         {{"配置表/物品.XLS", "x"}},
         {},
         none,
         none,
         none,
         none},
        {"config source entry named only .xlsx",
         {{"配置表/.xlsx", "x"}},
         {},
         none,
         none,
         none,
         none},
        {"config source entry type is not looked at",
         {{"配置表/dir.xls/", ""}},
         Roles{.config_src = "配置表"},
         none,
         none,
         none,
         none},
        {"converter by excel2lua_choose.json at the root",
         {{"excel2lua_choose.json", "{}"}},
         Roles{.convert_tool = "."},
         none,
         none,
         "excel2lua_choose.json",
         none},
        {"converter by excel2lua_choose.json below",
         {{"tools/kivtool/excel2lua_choose.json", "{}"}},
         Roles{.convert_tool = "tools/kivtool"},
         none,
         none,
         "tools/kivtool/excel2lua_choose.json",
         none},
        {"converter by its QFunction.lua output",
         {{"conv/lua/Envir/Market_Def/QFunction.lua", "x"}},
         Roles{.convert_tool = "conv"},
         none,
         none,
         none,
         none},
        {"skip list is never entered",
         {{"res/配置表/a.xls", "x"},
          {".git/excel2lua_choose.json", "{}"},
          {"node_modules/配置表/a.xls", "x"},
          {"原版表格/excel2lua_choose.json", "{}"},
          {"Map/Envir/kiv/main/version.lua", VERSION_1_0}},
         {},
         none,
         none,
         none,
         none},
        {"marker seven levels down is found",
         {{"1/2/3/4/5/6/excel2lua_choose.json", "{}"}, {"a/b/c/d/e/f/配置表/t.xls", "x"}},
         Roles{.config_src = "a/b/c/d/e/f/配置表", .convert_tool = "1/2/3/4/5/6"},
         none,
         none,
         "1/2/3/4/5/6/excel2lua_choose.json",
         none},
        {"marker eight levels down is not",
         {{"1/2/3/4/5/6/7/excel2lua_choose.json", "{}"}, {"a/b/c/d/e/f/g/配置表/t.xls", "x"}},
         {},
         none,
         none,
         none,
         none},
    };
    // Each row gets its own tree, so markers of one row cannot leak into the next.
    for (const auto& c : cases) {
        FixtureTree tree;
        for (const auto& e : c.entries)
            tree.add(e);
        check(c, tree, detect(tree.root()));
    }
}

TEST(Detect, VersionFilePastItsBoundIsLeftOutWithAWord) {
    FixtureTree tree{{"Mir200/M2Server.exe", "x"},
                     {"Mir200/Envir/kiv/main/version.lua", VERSION_1_0},
                     {"client/scripts/", ""},
                     {"client/kiv/main/version.lua", "version = \"2.0\"\n"},
                     {"other/kiv/main/version.lua", VERSION_1_0}};
    // One byte past the bound is the smallest size that must be left out.
    const auto size = static_cast<off_t>(ide_kiv_project::MAX_CONFIG_FILE_BYTES + 1);
    // Growing a file by truncate keeps its first bytes and fills the rest with zeros. The version
    // line is therefore still at the front, and a reader that ignored the bound would report 1.0.
    for (const char* rel : {"Mir200/Envir/kiv/main/version.lua", "other/kiv/main/version.lua"})
        ASSERT_EQ(::truncate(tree.path(rel).c_str(), size), 0);
    Detected d = detect(tree.root());
    // The role rests on the version file being there, not on its content, so it is kept while the
    // version stays empty.
    EXPECT_EQ(d.roles.server_kiv, "Mir200/Envir/kiv");
    EXPECT_EQ(d.kiv_version, none);
    // A file left out does not stop the walk from reading the client's smaller one.
    EXPECT_EQ(d.client_kiv_version, "2.0");
    // The discarded framework's file was never wanted: only the one taken is mentioned.
    const std::vector<ide_kiv_project::LeftOut> left_out = {
        {tree.path("Mir200/Envir/kiv/main/version.lua"), static_cast<std::uint64_t>(size),
         ide_kiv_project::MAX_CONFIG_FILE_BYTES}};
    // Comparing the whole vector also proves that nothing was recorded for the framework under
    // other.
    EXPECT_EQ(d.left_out, left_out);
}

// detect returns a plain Detected with no error channel, so a root that cannot be walked has to
// look like an empty project.
TEST(Detect, MissingRootFindsNothing) {
    Detected d = detect("/nonexistent/kiv-detect-root");
    EXPECT_EQ(d.roles, Roles{});
    EXPECT_FALSE(d.kiv_version || d.client_kiv_version || d.kivtool_config || d.engine);
    // The explicit length of 6 keeps the NUL and the x after it. As a C string the path would end
    // at /tmp, a directory that usually exists.
    EXPECT_EQ(detect(std::string("/tmp\0x", 6)).roles, Roles{});
}

TEST(Detect, RootNamedMir200OrEnvir) {
    FixtureTree tree;
    tree.add({"Mir200/Envir/", ""});
    // The tree holds no M2Server.exe, so the root's own name has to serve as the marker; the role
    // is then written as ".".
    Detected d = detect(tree.root() / "Mir200");
    EXPECT_EQ(d.roles, (Roles{.server_envir = "Envir", .server_m2 = "."}));

    // Added beside Mir200 in the same tree, but the next walk starts inside Envir and does not see
    // Mir200.
    tree.add({"Envir/kiv/main/version.lua", VERSION_1_0});
    d = detect(tree.root() / "Envir");
    // The engine directory would be outside the root.
    EXPECT_EQ(d.roles, (Roles{.server_envir = ".", .server_kiv = "kiv"}));
    // The engine is still expected although server_m2 is empty.
    EXPECT_EQ(d.engine, "new3");
}

TEST(Detect, SymlinksAreNeverDescended) {
    // Holds a config source and a converter marker, so following a link into this tree would fill
    // a role and fail the test.
    FixtureTree outside{{"配置表/a.xls", "x"}, {"deep/excel2lua_choose.json", "{}"}};
    FixtureTree tree{{"a/b/", ""}};
    // This link and the next form cycles: "." is the root itself, and "../.." seen from a/b is the
    // root again.
    tree.symlink("loop", ".");
    tree.symlink("a/b/up", "../..");
    tree.symlink("elsewhere", outside.root().string());
    // Here the links themselves carry the marker names and point at a real directory and a real
    // file, yet neither may count.
    tree.symlink("配置表", outside.path("配置表"));
    tree.symlink("excel2lua_choose.json", outside.path("deep/excel2lua_choose.json"));
    Detected d = detect(tree.root());
    EXPECT_EQ(d.roles, Roles{});
    EXPECT_FALSE(d.kivtool_config);
}

// The counterpart of the test above: a link may not be walked into, but a marker looked for beside
// a real directory may be one.
TEST(Detect, MarkerProbesFollowLinks) {
    // The target is called exe, so the name must match on the link, while the target only supplies
    // the file type.
    FixtureTree real{{"exe", "x"}, {"scripts/", ""}};
    FixtureTree tree{{"Server/Envir/", ""}, {"client/kiv/main/version.lua", "version = \"2\"\n"}};
    tree.symlink("Server/M2Server.exe", real.path("exe"));
    tree.symlink("client/scripts", real.path("scripts"));
    Detected d = detect(tree.root());
    EXPECT_EQ(
        d.roles,
        (Roles{.server_envir = "Server/Envir", .server_m2 = "Server", .client_dev = "client"}));
    EXPECT_EQ(d.client_kiv_version, "2");
}

// In both pairs the deeper match comes first by name, x before z and p before r. A depth-first
// walk in name order would therefore pick the wrong one.
TEST(Detect, ShallowestMatchWins) {
    FixtureTree tree{{"x/y/配置表/a.xls", "x"},
                     {"z/配置表/b.xls", "x"},
                     {"p/q/excel2lua_choose.json", "{}"},
                     {"r/excel2lua_choose.json", "{}"}};
    Detected d = detect(tree.root());
    EXPECT_EQ(d.roles.config_src, "z/配置表");
    EXPECT_EQ(d.roles.convert_tool, "r");
    // The tool's path has to come from the same match as the convert_tool role.
    EXPECT_EQ(d.kivtool_config->string(), tree.path("r/excel2lua_choose.json"));
}

// The walk takes at most 4000 directories; everything breadth-first after them is missed.
TEST(Detect, DirectoryBudget) {
    FixtureTree tree{{"m/n/excel2lua_choose.json", "{}"}};
    // Root, 3997 siblings and m fill 3999 places: n is the 4000th and still listed.
    for (int i = 0; i < 3997; ++i)
        fs::create_directory(tree.root() / ("d" + std::to_string(i)));
    EXPECT_EQ(detect(tree.root()).roles.convert_tool, "m/n");
    // Breadth-first order takes the whole first level before the second, so this directory
    // precedes n whatever its name, and n becomes the 4001st.
    fs::create_directory(tree.root() / "one-more");
    EXPECT_EQ(detect(tree.root()).roles.convert_tool, none);
}

TEST(ReadVersion, Cases) {
    struct Case {
        const char* name;
        // A std::string rather than a C string, because the UTF-16 rows contain NUL bytes and pass
        // their length.
        std::string bytes;
        Opt expected;
    };
    // The first line that starts with "version" after blanks decides, even when it yields nothing:
    // after version = 1.5 or versions = "2" the good line below is not used. Lines starting with
    // local or a comment are passed over. The result is UTF-8 whatever the file's encoding. The
    // UTF-16 literals are split before their digit because \0 followed by 6 would be read as one
    // octal escape.
    const Case cases[] = {
        {"double quotes, trailing comment", "version = \"2.4.1\" -- current\n", "2.4.1"},
        {"single quotes, no spaces", "version='1.0'", "1.0"},
        {"local version line is skipped", "local version = \"0.1\"\nversion = \"0.2\"\n", "0.2"},
        {"comment line is skipped", "-- version = \"0.1\"\n  version = \"0.3\"", "0.3"},
        {"unquoted number stops the search", "version = 1.5\nversion = \"2\"\n", none},
        {"versions is not version", "versions = \"2\"\nversion = \"3\"\n", none},
        {"missing closing quote", "version = \"2\n", none},
        {"mixed quotes", "version = \"2'\n", none},
        {"no equals sign", "version \"2\"\n", none},
        {"text kept verbatim", "version = \" 2 \"\n", " 2 "},
        {"CRLF and GBK ideographic space", "\r\n\xA1\xA1version = \"4\"\r\n", "4"},
        {"UTF-8 BOM and ideographic space", "\xEF\xBB\xBF\xE3\x80\x80version = \"8\"\xE3\x80\x80",
         "8"},
        {"no version line", "return {}\n", none},
        {"empty file", "", none},
        {"UTF-8 with BOM", "\xEF\xBB\xBFversion = \"5\"\n", "5"},
        {"GBK without BOM", "-- \xB0\xE6\xB1\xBE\nversion = \"\xB2\xE2\xCA\xD4\"\n", "测试"},
        {"UTF-16LE with BOM",
         std::string("\xFF\xFEv\0e\0r\0s\0i\0o\0n\0=\0'\0"
                     "6\0'\0\n\0",
                     26),
         "6"},
        {"UTF-16BE with BOM",
         std::string("\xFE\xFF\0v\0e\0r\0s\0i\0o\0n\0=\0\"\0"
                     "7\0\"",
                     24),
         "7"},
    };
    for (const auto& c : cases) {
        FixtureTree tree{{"version.lua", c.bytes}};
        EXPECT_EQ(read_version(tree.root() / "version.lua"), c.expected) << c.name;
    }
    // A missing file gives the same empty result as a file without a version line.
    EXPECT_EQ(read_version("/nonexistent/version.lua"), none);
}

TEST(Rel, Cases) {
    struct Case {
        const char* root;
        const char* path;
        const char* expected;
    };
    // Paths are compared by component, not as text: /p/rootx/a shares the prefix /p/root but lies
    // outside it. A ".." is kept rather than resolved, so /p/root/../x gives ../x.
    const Case cases[] = {
        {"/p/root", "/p/root", "."},
        {"/p/root", "/p/root/", "."},
        {"/p/root/", "/p/root/a/b.txt", "a/b.txt"},
        {"/p/root", "/p/root/./a//b", "a/b"},
        {"/p/root", "/p/rootx/a", "//p/rootx/a"},
        {"/p/root", "/tmp/x", "//tmp/x"},
        {"/p/root", "/p/root/../x", "../x"},
        {"rel/root", "rel/root/Mir200", "Mir200"},
        {".", "a/b", "a/b"},
        {"/", "/etc/x", "etc/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rel(c.root, c.path), c.expected) << c.root << " | " << c.path;
    // The byte FF cannot occur in UTF-8 and is expected as U+FFFD, the bytes EF BF BD. Both
    // literals are split because b is a hex digit and would otherwise extend the escape.
    EXPECT_EQ(rel("/r", "/r/a\xFF"
                        "b"),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(DefaultConfig, EmptyDetection) {
    // With no role set, what remains is the part of the configuration that does not depend on the
    // layout.
    auto cfg = Detected{}.project_config("game");
    EXPECT_EQ(cfg.schema, 1u);
    EXPECT_EQ(cfg.name, "game");
    EXPECT_EQ(cfg.kiv, ide_kiv_project::config::KivSection{});
    EXPECT_EQ(cfg.roles, Roles{});
    EXPECT_TRUE(cfg.encoding.empty());
    EXPECT_EQ(cfg.index.exclude,
              (std::vector<std::string>{".kiv/local/**", "**/.delta/**", "**/.996/**"}));
    EXPECT_TRUE(cfg.index.include.empty());
    EXPECT_TRUE(cfg.model.server_libs.empty() && cfg.model.client_libs.empty());
    EXPECT_FALSE(cfg.live_data);
}

TEST(DefaultConfig, FullLayout) {
    Detected d;
    d.roles = Roles{.server_envir = "srv/Mir200/Envir",
                    .server_kiv = "srv/Mir200/Envir/kiv",
                    .server_m2 = "srv/Mir200",
                    .client_dev = "cli/dev",
                    .config_src = "配置表",
                    .convert_tool = "tool"};
    // Only the client version is set here, so it has to fill kiv.version; further down s1 is added
    // and wins over it.
    d.client_kiv_version = "c1";
    d.engine = "legacy";
    auto cfg = d.project_config("");
    EXPECT_EQ(cfg.kiv.version, "c1");
    EXPECT_EQ(cfg.kiv.engine, "legacy");
    EXPECT_FALSE(cfg.kiv.client_engine);
    EXPECT_EQ(cfg.roles, d.roles);
    using ide_kiv_project::config::EncodingRule;
    // Order counts in this comparison. The gbk rule covers server_m2, which contains server_envir;
    // without server_m2 it falls back to server_envir, as the last part of this test shows.
    EXPECT_EQ(cfg.encoding, (std::vector<EncodingRule>{
                                {"cli/dev/**", "utf-8", false},
                                {"tool/**", "utf-8", false},
                                {"srv/Mir200/**", "gbk", false},
                            }));
    // Some patterns lie beside a role rather than under it: srv/Log and srv/DBServer come from the
    // parent of srv/Mir200, and cli/mod_launcher from the parent of cli/dev.
    EXPECT_EQ(cfg.index.exclude,
              (std::vector<std::string>{".kiv/local/**", "**/.delta/**", "cli/dev/res/**",
                                        "cli/dev/anim/**", "cli/dev/scene/**", "cli/dev/sound/**",
                                        "cli/dev/cache/**", "srv/Mir200/Envir/Map/**", "**/.996/**",
                                        "srv/Mir200/Log/**", "srv/Log/**", "srv/DBServer/**",
                                        "cli/mod_launcher/**"}));

    d.kiv_version = "s1";
    // Replaces all roles at once, so the patterns that came from the client and from server_m2
    // must disappear, while the Map pattern of server_envir stays.
    d.roles = Roles{.server_envir = "Envir"};
    cfg = d.project_config("x");
    EXPECT_EQ(cfg.kiv.version, "s1");
    EXPECT_EQ(cfg.encoding, (std::vector<EncodingRule>{{"Envir/**", "gbk", false}}));
    EXPECT_EQ(cfg.index.exclude, (std::vector<std::string>{".kiv/local/**", "**/.delta/**",
                                                           "Envir/Map/**", "**/.996/**"}));
}

TEST(DefaultConfig, RoleTextsAreEscaped) {
    Detected d;
    // Directory names may contain characters that have a meaning in glob patterns; unescaped, [备份]
    // would match a single character out of the set.
    d.roles =
        Roles{.server_envir = "[备份]/Envir", .server_m2 = "[备份]", .client_dev = "a{1,2}/c*"};
    auto cfg = d.project_config("");
    // Stops the test before the indexing below could run past the end.
    ASSERT_EQ(cfg.encoding.size(), 2u);
    EXPECT_EQ(cfg.encoding[0].path, "a\\{1\\,2\\}/c\\*/**");
    EXPECT_EQ(cfg.encoding[1].path, "\\[备份\\]/**");
    // Index 7 follows two fixed patterns and five for the client; 8 is the fixed .996 pattern.
    EXPECT_EQ(cfg.index.exclude[7], "\\[备份\\]/Envir/Map/**");
    EXPECT_EQ(cfg.index.exclude[9], "\\[备份\\]/Log/**");
    EXPECT_EQ(cfg.index.exclude[10], "a\\{1\\,2\\}/mod_launcher/**");
    // Two fewer than the 13 of the full layout: [备份] lies directly at the root, so no Log or
    // DBServer pattern is made beside it.
    EXPECT_EQ(cfg.index.exclude.size(), 11u);
}

} // namespace
