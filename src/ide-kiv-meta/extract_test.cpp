/*
 * Checks the version and guide readers on their own, then whole exports over file trees that
 * imitate a server root and a client root. The full export is run with both roots, without a
 * client and with weak or missing inputs, to separate what merely leaves a field empty from what
 * ends the export. The seed tables are checked by their sizes and a few layout directories.
 */
#include "ide-kiv-meta/extract.hpp"

#include <gtest/gtest.h>

#include "fixture_tree.hpp"

namespace {

using namespace ide_kiv_meta;
using namespace ide_kiv_meta::types;

// Runs each byte sequence through a real file, so decoding is tested together with the pattern.
// The UTF-16 cases pass an explicit length because the text holds zero bytes: "version='1'" has 11
// characters, hence 22 bytes. Their literals are split before the digit, as "\01" would otherwise
// be read as one octal escape.
TEST(Extract, ReadVersion) {
    struct Case {
        std::string bytes;
        std::optional<std::string> version;
    } cases[] = {
        {"local x = 1\nversion = \"2.4.1\"\n", "2.4.1"},
        {"  version='2.4.1'", "2.4.1"},
        {"version = \"mixed'", "mixed"},
        {"version = \" 带空格 \"\nversion = \"second\"", " 带空格 "},
        {"\xFF\xFE" + std::string("v\0=\0'\0"
                                  "1\0'\0",
                                  10),
         std::nullopt}, // "v='1'" is no version line
        {"\xFF\xFE" + std::string("v\0e\0r\0s\0i\0o\0n\0=\0'\0"
                                  "1\0'\0",
                                  22),
         "1"},
        {"version = \"\xB0\xE6\"", "版"}, // GBK
        {"xversion = \"1\"", std::nullopt},
        {"version = 1", std::nullopt},
    };
    for (const auto& c : cases) {
        kiv_test::FixtureTree tree({{"main/version.lua", c.bytes}});
        EXPECT_EQ(extract::read_version(tree.root() / "main/version.lua"), c.version) << c.bytes;
    }
    // A missing file gives the same empty result as a file without a version line.
    kiv_test::FixtureTree empty;
    EXPECT_EQ(extract::read_version(empty.root() / "main/version.lua"), std::nullopt);
}

// The first line holds two entries and only the first is expected. The commented line is dropped,
// "two" lacks a third text, and "TRUE" leaves the flag false; the extra value after it does no
// harm.
TEST(Extract, ParseTguide) {
    const std::string guide =
        "[\"登录\"] = {\"login\", \"玩家\", \"true\"}, [\"second\"] = {\"x\", \"y\", \"true\"}\r\n"
        "   -- [\"c\"] = {\"c\", \"c\", \"true\"},\n"
        "[\"two\"] = {\"a\", \"b\"},\n"
        "[\"empty\"] = { \"\" , \"\" , \"TRUE\" , 1},\n"
        "\n";
    EXPECT_EQ(extract::parse_tguide(guide), (std::vector<extract::GuideEntry>{
                                                {"登录", "login", "玩家", true},
                                                {"empty", "", "", false},
                                            }));
}

// A small pair of roots, kiv and client/kiv, with one stub function and one library module on each
// side. GUIExport lies beside the client root, not inside it. Names ending in "/" are directories,
// and some layout directories are left out on purpose so that `present` can be false.
struct Framework : kiv_test::FixtureTree {
    Framework()
        : FixtureTree({
              {"kiv/main/version.lua", "version = \"v2.4.1-beta\"\n"},
              {"kiv/main/tguide.lua", "[\"登录\"] = {\"login\", \"玩家\", \"false\"},\n"},
              {"kiv/main_mir_3/", ""},
              {"kiv/dev/触发/", ""},
              {"kiv/doc/api.lua", "function server_fn(a)\n"},
              {"kiv/dev/公共/ZS/ZS_x.lua", "function ZS.x.f()\n"},
              {"client/kiv/main/version.lua", "version = '1.0'\n"},
              {"client/kiv/doc/api.lua", "function client_fn()\n"},
              {"client/kiv/dev/public/ZUI/ZUI_y.lua", "function ZUI.y()\n"},
              {"client/kiv/dev/ui/", ""},
              {"client/GUIExport/kiv/", ""},
          }) {}
};

// Follows every section of the document once, with both roots given.
TEST(Extract, ExportWithBothRoots) {
    Framework fw;
    auto meta = extract::export_with(fw.root() / "kiv", fw.root() / "client/kiv");
    ASSERT_TRUE(meta) << meta.error().display();
    EXPECT_EQ(meta->schema_version, 1u);
    EXPECT_EQ(meta->generator, (Generator{"kiv-meta-export", "0.1.39", GeneratorMode::Extracted}));
    EXPECT_EQ(meta->version.kiv_version, "v2.4.1-beta");
    // The suffix and the leading "v" are cut for semver, while kiv_version above keeps the whole
    // text.
    EXPECT_EQ(meta->version.semver, "2.4.1");
    EXPECT_EQ(meta->version.client_kiv_version, "1.0");
    EXPECT_FALSE(meta->version.build);
    EXPECT_EQ(meta->version.compatible_engines, (std::vector<std::string>{"mir3-lua53"}));
    EXPECT_EQ(meta->version.provenance,
              (Provenance{"kiv/main/version.lua", Confidence::High, true}));

    // The server's entry is expected before the client's.
    ASSERT_EQ(meta->apis.entries.size(), 2u);
    EXPECT_EQ(meta->apis.entries[0].name, "server_fn");
    EXPECT_EQ(meta->apis.entries[1].name, "client_fn");
    // The label is relative to the entry's own root, so it reads the same for both sides.
    EXPECT_EQ(meta->apis.entries[1].file, "doc/api.lua");
    ASSERT_EQ(meta->apis.libraries.size(), 2u);
    EXPECT_EQ(meta->apis.libraries[0].name, "ZS");
    EXPECT_EQ(meta->apis.libraries[1].name, "ZUI");
    EXPECT_EQ(meta->apis.libraries[1].side, Side::Client);

    ASSERT_EQ(meta->triggers.entries.size(), 1u);
    // These totals, and the layout count below, pin the sizes of built-in tables; adding or
    // removing a row there means changing the number here.
    EXPECT_EQ(meta->triggers.templates.size(), 17u);
    EXPECT_EQ(meta->mechanisms.size(), 5u);
    EXPECT_EQ(meta->conventions.size(), 16u);
    EXPECT_EQ(meta->rules.size(), 36u);

    ASSERT_EQ(meta->layout.dirs.size(), 23u);
    // Keyed by id so that the checks don't depend on table order. A misspelt id would read as no
    // value and fail both the true and the false comparisons.
    std::map<std::string, std::optional<bool>> present;
    for (const LayoutDir& d : meta->layout.dirs)
        present[d.id] = d.present;
    EXPECT_EQ(present["framework"], true);
    EXPECT_EQ(present["framework-mir3"], true);
    EXPECT_EQ(present["trigger"], true);
    // Absent but checked: the server root is known, so the answer is false and not empty.
    EXPECT_EQ(present["log"], false);
    EXPECT_EQ(present["ui"], true);
    EXPECT_EQ(present["client-config"], false);
    // Found under client/, the parent of the client root, which shows that this base is derived
    // correctly.
    EXPECT_EQ(present["gui-export"], true);
}

// Leaving out the client must not fail the export; it only removes the client's version, entry and
// library.
TEST(Extract, ExportWithoutClientRoot) {
    Framework fw;
    auto meta = extract::export_with(fw.root() / "kiv", std::nullopt);
    ASSERT_TRUE(meta);
    EXPECT_FALSE(meta->version.client_kiv_version);
    EXPECT_EQ(meta->apis.entries.size(), 1u);
    EXPECT_EQ(meta->apis.libraries.size(), 1u);
    for (std::size_t i = 0; i < 23; ++i) {
        // The first 16 of the 23 directories belong to the server and get an answer. The other
        // seven have no base here, so their `present` stays unset.
        EXPECT_EQ(meta->layout.dirs[i].present.has_value(), i < 16) << meta->layout.dirs[i].id;
    }
}

// The first tree has usable but poor inputs: a version without digits, an empty guide, main_mir_3
// as a plain file and a client root without a version file. The export succeeds and leaves the
// matching fields empty.
TEST(Extract, ExportEdgesOfVersionAndGuide) {
    kiv_test::FixtureTree tree({
        {"kiv/main/version.lua", "version = \"release\""},
        {"kiv/main/tguide.lua", ""},
        {"kiv/main_mir_3", "a file"},
        {"client/kiv/doc/", ""},
    });
    auto meta = extract::export_with(tree.root() / "kiv", tree.root() / "client/kiv");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->version.kiv_version, "release");
    EXPECT_FALSE(meta->version.semver);
    EXPECT_TRUE(meta->version.compatible_engines.empty());
    EXPECT_FALSE(meta->version.client_kiv_version);

    // The version is readable here, so the error must come from the guide.
    kiv_test::FixtureTree no_guide({{"kiv/main/version.lua", "version = \"1.2\""}});
    auto missing = extract::export_with(no_guide.root() / "kiv", std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              ide_core::IdeError(ide_core::ErrorKind::NotFound, "kiv/main/tguide.lua is missing"));

    // With the version file missing, the guide's presence does not help: the root itself is
    // rejected, and the message names it.
    kiv_test::FixtureTree no_version({{"kiv/main/tguide.lua", ""}});
    auto not_root = extract::export_with(no_version.root() / "kiv", std::nullopt);
    ASSERT_FALSE(not_root);
    EXPECT_EQ(not_root.error().kind, ide_core::ErrorKind::NotFound);
    EXPECT_EQ(not_root.error().message,
              "not an kiv root (no main/version.lua): " + (no_version.root() / "kiv").string());
}

} // namespace
