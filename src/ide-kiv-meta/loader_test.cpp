/*
 * The tests build a small directory tree, point a MetaLoader at its kiv directory and check which
 * document comes back: the JSON file stored at META, or one exported from the Lua files when that
 * file is absent or unusable. The generator name tells the two apart, "hand" for the file and
 * "kiv-meta-export" for the export. The remaining checks cover the warnings and errors a load
 * reports, the cache kept inside a loader, and how project roles are turned into server and client
 * roots.
 */
#include "ide-kiv-meta/loader.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixture_tree.hpp"
#include "ide-kiv-project/project.hpp"

namespace {

using namespace ide_kiv_meta;
using namespace ide_kiv_meta::types;

constexpr const char* META = "kiv/meta/kiv-meta.json";

// With version "2.4.1" and schema 0 or 1 the loader accepts this document for the fixture tree.
// Tests change one argument to make it unusable, such as schema 2 or a version with a trailing
// space.
KivMeta declared(std::string kiv_version, std::uint32_t schema = 1) {
    KivMeta meta;
    meta.schema_version = schema;
    meta.generator = {"hand", "1", GeneratorMode::Declared};
    meta.version.kiv_version = std::move(kiv_version);
    meta.version.provenance = {"kiv/main/version.lua", Confidence::High, false};
    Trigger t;
    t.engine_name = "login";
    meta.triggers.entries.push_back(t);
    return meta;
}

// The tree holds just the two Lua files an export needs, with 2.4.1 as the installed version. It
// has no metadata file, so a test that wants one must add it at META before loading.
struct LoaderFramework : kiv_test::FixtureTree {
    LoaderFramework()
        : FixtureTree({
              {"kiv/main/version.lua", "version = \"2.4.1\"\n"},
              {"kiv/main/tguide.lua", "[\"登录\"] = {\"login\", \"玩家\", \"false\"},\n"},
          }) {}
    std::filesystem::path server() const { return root() / "kiv"; }
    std::string meta_path() const { return path(META); }
};

// Sets the file's modification time to `seconds` after the epoch.
void set_mtime(const std::string& path, long seconds) {
    // The first element is the access time and the second the modification time. Nanoseconds are
    // zero, so two calls with the same seconds leave identical timestamps.
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The reference points into the document that `loaded` shares, so a holder must still be alive
// when it is read. Passing a temporary load result inside one EXPECT_EQ works because the
// temporary lasts until the comparison is done.
const std::string& generator_of(const loader::LoadedMeta& loaded) {
    return loaded.index.meta()->generator.name;
}

TEST(Loader, ValidFileWithOrWithoutByteOrderMark) {
    for (const std::string prefix : {"", "\xEF\xBB\xBF"}) {
        LoaderFramework fw;
        // Schema 0 is below the supported 1 and is still accepted without a warning; a newer
        // number is what gets refused.
        fw.add({META, prefix + write_meta(declared("2.4.1", 0))});
        loader::MetaLoader loader;
        auto loaded = loader.load(fw.server(), std::nullopt);
        ASSERT_TRUE(loaded) << loaded.error().display();
        EXPECT_EQ(*loaded->index.meta(), declared("2.4.1", 0));
        EXPECT_EQ(loaded->meta_file, fw.server() / "meta/kiv-meta.json");
        EXPECT_EQ(loaded->kiv_version, "2.4.1");
        EXPECT_TRUE(loaded->warnings.empty());
        EXPECT_TRUE(loaded->index.resolve_trigger("login"));
    }
}

TEST(Loader, WithoutAFileTheExportIsSilent) {
    LoaderFramework fw;
    loader::MetaLoader loader;
    auto loaded = loader.load(fw.server(), std::nullopt);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(generator_of(*loaded), "kiv-meta-export");
    EXPECT_FALSE(loaded->meta_file);
    EXPECT_TRUE(loaded->warnings.empty());
    // The count equals the size of the table behind seed::rules(), so adding a rule there means
    // changing this number too.
    EXPECT_EQ(loaded->index.meta()->rules.size(), 36u);
}

TEST(Loader, AnUnusableFileWarnsOnceAndTheExportIsUsed) {
    struct Case {
        std::string bytes;
        std::string warning; // after "<path>: "; a trailing "…" compares the start only
    } cases[] = {
        {"", "invalid kiv-meta: …"},
        {" \n", "invalid kiv-meta: …"},
        {write_meta(declared("2.4.1")) + "x", "invalid kiv-meta: …"},
        {write_meta(declared("2.4.1", 2)), "schemaVersion 2 is newer than supported 1"},
        {write_meta(declared("2.4.1 ")), "describes kiv 2.4.1  but 2.4.1 is installed (stale)"},
    };
    // The version check compares the exact text: "2.4.1 " with its trailing space differs from
    // "2.4.1", which is why the expected message has two spaces before "but".
    for (const auto& c : cases) {
        LoaderFramework fw;
        fw.add({META, c.bytes});
        loader::MetaLoader loader;
        auto loaded = loader.load(fw.server(), std::nullopt);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(generator_of(*loaded), "kiv-meta-export");
        EXPECT_FALSE(loaded->meta_file);
        ASSERT_EQ(loaded->warnings.size(), 1u);
        const std::string want = fw.meta_path() + ": " + c.warning;
        // The ellipsis takes three bytes in UTF-8, so cutting three from the end leaves the text
        // that the warning must start with.
        if (want.ends_with("…")) {
            EXPECT_TRUE(loaded->warnings[0].starts_with(want.substr(0, want.size() - 3)))
                << loaded->warnings[0];
        } else {
            EXPECT_EQ(loaded->warnings[0], want);
        }
    }
}

TEST(Loader, AnUnreadableFileWarnsWithTheSystemsText) {
    LoaderFramework fw;
    // The trailing slash makes the fixture create a directory where the file should be, so reading
    // it fails with error 21, EISDIR on Linux.
    fw.add({std::string(META) + "/", ""});
    loader::MetaLoader loader;
    auto loaded = loader.load(fw.server(), std::nullopt);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->warnings,
              (std::vector<std::string>{fw.meta_path() + ": Is a directory (os error 21)"}));
}

TEST(Loader, NoVersionFailsEvenWithAValidFile) {
    // This tree has the metadata file but no version.lua, so there is no installed version to
    // compare the file with, and the load fails instead of trusting the file.
    kiv_test::FixtureTree tree({{META, write_meta(declared("2.4.1"))}});
    loader::MetaLoader loader;
    auto loaded = loader.load(tree.root() / "kiv", std::nullopt);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(),
              ide_core::IdeError(ide_core::ErrorKind::NotFound,
                                 "not an kiv root (no main/version.lua): " + tree.path("kiv")));

    // The version is found here, but without the trigger guide the export cannot be made either,
    // and the result is an error rather than a warning.
    LoaderFramework no_guide;
    std::filesystem::remove(no_guide.path("kiv/main/tguide.lua"));
    auto failed = loader.load(no_guide.server(), std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "kiv/main/tguide.lua is missing");
}

TEST(Loader, CacheServesAnUnchangedFileAndRereadsATouchedOne) {
    LoaderFramework fw;
    const std::string first = write_meta(declared("2.4.1"));
    fw.add({META, first});
    set_mtime(fw.meta_path(), 1'700'000'000);
    // One loader is used for the whole test, so that what it stored in one call can be served in
    // the next.
    loader::MetaLoader loader;
    ASSERT_EQ(generator_of(*loader.load(fw.server(), std::nullopt)), "hand");

    // Same length and time: the key is unchanged, so the stored result comes back.
    KivMeta other = declared("2.4.1");
    other.generator.name = "HAND";
    fw.add({META, write_meta(other)});
    set_mtime(fw.meta_path(), 1'700'000'000);
    EXPECT_EQ(generator_of(*loader.load(fw.server(), std::nullopt)), "hand");
    // A trailing separator names the same root.
    EXPECT_EQ(generator_of(*loader.load(fw.path("kiv") + "/", std::nullopt)), "hand");
    // Another root key: a client root given.
    EXPECT_EQ(generator_of(*loader.load(fw.server(), fw.root() / "client/kiv")), "HAND");

    // The file content stays as it was; one second of difference in the modification time is
    // enough to make the loader read it again for the first root key.
    set_mtime(fw.meta_path(), 1'700'000'001);
    EXPECT_EQ(generator_of(*loader.load(fw.server(), std::nullopt)), "HAND");
}

TEST(Loader, ProjectRolesGiveTheRoots) {
    LoaderFramework fw;
    ide_kiv_project::KivProject project;
    project.root = fw.root();
    loader::MetaLoader loader;
    auto none = loader.load_for_project(project);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(),
              ide_core::IdeError(ide_core::ErrorKind::NotFound, "project has no server kiv root"));

    project.config.roles.server_kiv = "kiv";
    auto server_only = loader.load_for_project(project);
    ASSERT_TRUE(server_only) << server_only.error().display();
    // `present` is an optional, so this checks that it holds no value, not that it holds false.
    // The last directory, gui-export, lies under the client side, and with no client root its
    // presence stays undecided.
    EXPECT_FALSE(server_only->index.meta()->layout.dirs.back().present);

    fw.add({"client/kiv/main/version.lua", "version = '9.9'\n"});
    // The role names the directory above the client's kiv: "client" leads to
    // client/kiv/main/version.lua.
    project.config.roles.client_dev = "client";
    auto both = loader.load_for_project(project);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->index.meta()->version.client_kiv_version, "9.9");
}

} // namespace
