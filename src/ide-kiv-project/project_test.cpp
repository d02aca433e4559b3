/*
 * Opens fixture folders and checks which ones count as projects and whether the file or detection
 * supplied the configuration. The cases run from no file at all through valid, empty, broken,
 * wrongly encoded and oversized files. Several also query the classifier, since its zones show
 * which roles are really in force.
 */
#include "ide-kiv-project/project.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixture_tree.hpp"

namespace {

namespace fs = std::filesystem;
using ide_kiv_project::KivProject;
using ide_kiv_project::root_name;
using ide_kiv_project::classify::Zone;
using ide_kiv_project::config::Roles;
using kiv_test::FixtureTree;

// The excludes a derived configuration has when detection found no server or client layout.
const std::vector<std::string> EMPTY_EXCLUDES = {".kiv/local/**", "**/.delta/**", "**/.996/**"};

TEST(ProjectOpen, NotAProject) {
    struct Case {
        const char* name;
        std::vector<kiv_test::Entry> entries;
    };
    // None of these has a server data directory, server framework or client tree. The last two do
    // have a `project.toml` entry, but neither gives valid UTF-8 text, so they end up like an
    // empty folder.
    const Case cases[] = {
        {"empty folder", {}},
        {"config sources only", {{"配置表/a.xls", "x"}}},
        {"converter only",
         {{"excel2lua_choose.json", "{}"}, {"c/lua/Envir/Market_Def/QFunction.lua", "x"}}},
        {"GBK project.toml", {{".kiv/project.toml", "name = \"\xB4\xAB\xC6\xE6\"\n"}}},
        {"project.toml is a directory", {{".kiv/project.toml/", ""}}},
    };
    for (const auto& c : cases) {
        FixtureTree tree;
        for (const auto& e : c.entries)
            tree.add(e);
        EXPECT_EQ(KivProject::open(tree.root()), nullptr) << c.name;
    }
    EXPECT_EQ(KivProject::open("/nonexistent/kiv-project"), nullptr);
    FixtureTree tree{{"Server/M2Server.exe", "x"}, {"Server/Envir/", ""}};
    // A NUL byte would cut the path short at the system call; such a root is no project.
    EXPECT_EQ(KivProject::open(tree.root().string() + std::string("\0/x", 3)), nullptr);
    // The same tree opens without the extra bytes, so the refusal above is due to the NUL alone.
    EXPECT_NE(KivProject::open(tree.root()), nullptr);
}

TEST(ProjectOpen, ValidFileAlone) {
    // No `S/Envir` exists on disk, so the role can only come from the file. That is why the
    // detected roles stay empty while the classifier still assigns the zone.
    FixtureTree tree{{".kiv/project.toml",
                      "name = \"传奇\"\nlive_data = true\n[roles]\nserver_envir = \"S/Envir\"\n"}};
    auto p = KivProject::open(tree.root());
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->configured);
    EXPECT_EQ(p->root, tree.root());
    EXPECT_EQ(p->config.name, "传奇");
    EXPECT_TRUE(p->config.live_data);
    // The file states no schema, which reads as 0; a derived configuration has 1.
    EXPECT_EQ(p->config.schema, 0u);
    EXPECT_EQ(p->detected.roles, Roles{});
    ASSERT_NE(p->classifier, nullptr);
    ASSERT_NE(p->kernel, nullptr);
    EXPECT_EQ(p->classifier->zone(tree.root() / "S/Envir/Data/a.txt"), Zone::officialData);
    EXPECT_EQ(p->kernel->local_dir(), tree.root() / ".kiv" / "local");
    // Compares addresses: the kernel must use the project's own classifier object, not an equal
    // second one.
    EXPECT_EQ(&p->kernel->classifier(), p->classifier.get());
}

TEST(ProjectOpen, EmptyFileIsConfiguredWithDefaults) {
    FixtureTree tree{
        {".kiv/project.toml", ""}, {"Server/M2Server.exe", "x"}, {"Server/Envir/", ""}};
    auto p = KivProject::open(tree.root());
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->configured);
    EXPECT_EQ(p->config, ide_kiv_project::config::ProjectConfig{});
    // Detection still ran, but the file's (absent) roles are the ones in force.
    EXPECT_EQ(p->detected.roles.server_envir, "Server/Envir");
    // The server directory was detected, but the classifier follows the configuration, which names
    // no roles. The path is therefore `other`, while `.kiv/local` keeps its zone without any role.
    EXPECT_EQ(p->classifier->zone(tree.root() / "Server/Envir/a.txt"), Zone::other);
    EXPECT_EQ(p->classifier->zone(tree.root() / ".kiv/local/x"), Zone::kivLocal);
}

TEST(ProjectOpen, InvalidFileFallsBackToDetection) {
    // Each text must be rejected as a whole: broken syntax, a negative number, a string in place
    // of the encoding entries, and an entry with only a path.
    const char* bad_files[] = {"name = [\n", "schema = -1\n", "encoding = \"gbk\"\n",
                               "[[encoding]]\npath = \"a/**\"\n"};
    for (const char* bad : bad_files) {
        // The project sits in a subfolder so that the derived name is known to be `game`, whatever
        // the fixture's own root is called.
        FixtureTree tree{{"game/.kiv/project.toml", bad}};
        auto p = KivProject::open(tree.root() / "game");
        // Detection finds nothing here either, yet the folder opens, because a broken file is
        // still a file. With no file the result would be nullptr.
        ASSERT_NE(p, nullptr) << bad;
        EXPECT_FALSE(p->configured) << bad;
        EXPECT_EQ(p->config.name, "game") << bad;
        EXPECT_EQ(p->config.schema, 1u) << bad;
        EXPECT_TRUE(p->config.encoding.empty()) << bad;
        EXPECT_EQ(p->config.index.exclude, EMPTY_EXCLUDES) << bad;
    }
}

TEST(ProjectOpen, DetectedServerLayout) {
    FixtureTree tree{{"proj/Server/M2Server.exe", "x"}, {"proj/Server/Envir/Data/a.txt", "x"}};
    auto p = KivProject::open(tree.root() / "proj");
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->configured);
    EXPECT_EQ(p->config.name, "proj");
    EXPECT_EQ(p->config.roles, (Roles{.server_envir = "Server/Envir", .server_m2 = "Server"}));
    ASSERT_EQ(p->config.encoding.size(), 1u);
    EXPECT_EQ(p->config.encoding[0].path, "Server/**");
    EXPECT_EQ(p->config.index.exclude,
              (std::vector<std::string>{".kiv/local/**", "**/.delta/**", "Server/Envir/Map/**",
                                        "**/.996/**", "Server/Log/**"}));
    fs::path data = tree.root() / "proj/Server/Envir/Data/a.txt";
    EXPECT_EQ(p->classifier->zone(data), Zone::officialData);
    ASSERT_TRUE(p->classifier->encoding(data));
    EXPECT_EQ(p->classifier->encoding(data)->label, "gbk");
}

TEST(ProjectOpen, GbkFileCountsAsMissing) {
    // The name bytes are not valid UTF-8, so the file is ignored and the folder opens only because
    // of the client tree. The version is read from `version.lua`.
    FixtureTree tree{{"g/.kiv/project.toml", "name = \"\xB4\xAB\xC6\xE6\"\n"},
                     {"g/client/scripts/", ""},
                     {"g/client/kiv/main/version.lua", "version = \"1\"\n"}};
    auto p = KivProject::open(tree.root() / "g");
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->configured);
    EXPECT_EQ(p->config.name, "g");
    EXPECT_EQ(p->config.roles.client_dev, "client");
    EXPECT_EQ(p->config.kiv.version, "1");
}

TEST(ProjectOpen, ConfigurationPastItsBoundCountsAsMissingWithAWord) {
    FixtureTree tree{{".kiv/project.toml", "name = \"x\"\n"},
                     {"Server/M2Server.exe", "x"},
                     {"Server/Envir/", ""}};
    // Lengthening the file with `truncate` fills it with zero bytes, one byte past the bound. The
    // start would still parse, so the size is what rules it out.
    const auto size = static_cast<off_t>(ide_kiv_project::MAX_CONFIG_FILE_BYTES + 1);
    ASSERT_EQ(::truncate(tree.path(".kiv/project.toml").c_str(), size), 0);
    auto p = KivProject::open(tree.root());
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->configured);
    EXPECT_EQ(p->config.roles.server_envir, "Server/Envir");
    // An entry holds the path, the actual size and the bound that was exceeded.
    const std::vector<ide_kiv_project::LeftOut> left_out = {
        {tree.path(".kiv/project.toml"), static_cast<std::uint64_t>(size),
         ide_kiv_project::MAX_CONFIG_FILE_BYTES}};
    EXPECT_EQ(p->left_out, left_out);
}

TEST(ProjectOpen, RootNames) {
    struct Case {
        const char* root;
        const char* name;
    };
    // A trailing slash or `.` does not hide the last name, but a trailing `..` does: it is not
    // resolved, so `a/..` has no name.
    const Case cases[] = {
        {"/", ""},
        {".", ""},
        {"a/..", ""},
        {"..", ""},
        {"", ""},
        {"/x/game", "game"},
        {"/x/game/", "game"},
        {"/x/game/.", "game"},
        {"rel/传奇", "传奇"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(root_name(c.root), c.name) << c.root;
    // The stray byte becomes U+FFFD, written here as its three UTF-8 bytes.
    EXPECT_EQ(root_name("/x/a\xFF"), "a\xEF\xBF\xBD");

    // On disk `sub/..` leads back to the tree, so the broken file is found there. The name is
    // still empty, because it is taken from the path as given, and `root` keeps that spelling.
    FixtureTree tree{{"sub/", ""}, {".kiv/project.toml", "bad = [\n"}};
    auto p = KivProject::open(tree.root() / "sub" / "..");
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->configured);
    EXPECT_EQ(p->config.name, "");
    EXPECT_EQ(p->root, tree.root() / "sub" / "..");
}

} // namespace
