/*
 * Runs the two asset rules over short Lua snippets and compares each hit as one string: the
 * message, then @ and a line:column span whose end is one past the last character. The name tests
 * need only the snippet's text and zone, while the existence test also builds a corpus over a
 * fixture tree on disk.
 */
#include "ide-kiv-rules/rules/asset.hpp"

#include <gtest/gtest.h>

#include "fixture_tree.hpp"
#include "ide-kiv-rules/rules/rule_testing.hpp"

namespace ide_kiv_rules::rules::asset {
namespace {

using corpus::Zone;
using ide_kiv_rules_test::run_rule;

const std::string BAD = "素材路径不合规（自制素材只许小写英文/数字/下划线）: ";

std::vector<std::string> asset_names(const std::string& text) {
    return run_rule("asset.custom-name", "cli/kiv/dev/a.lua", Zone::clientDev, text);
}

// Upper case, spaces, hyphens, non-ASCII characters, empty segments and a second dot each give one
// hit; a bare directory or a %s placeholder gives none. An underscore passes in a name but not in
// an extension.
TEST(AssetRules, CustomNameShapes) {
    const struct {
        std::string path;
        bool bad;
    } paths[] = {
        {"res/custom/ui/bag_bg.png", false},
        {"res/custom/ui/", false},
        {"res/custom/", false},
        {"res/custom/UI/bag.png", true},
        {"res/custom/ui/Bag.png", true},
        {"res/custom/ui/bag.PNG", true},
        {"res/custom/ui/背包.png", true},
        {"res/custom/ui/bag bg.png", true},
        {"res/custom/ui/bag-bg.png", true},
        {"res/custom//bag.png", true},
        {"res/custom/ui/.png", true},
        {"res/custom/ui/bag.", true},
        {"res/custom/ui/bag.tar.png", true},
        {"res/custom/ui/bag.p_g", true},
        {"res/custom/ui/%s.png", false},
        {"res/custom/Ui", true},
    };
    for (const auto& p : paths) {
        const auto hits = asset_names("x = \"" + p.path + "\"");
        EXPECT_EQ(hits.size(), p.bad ? 1u : 0u) << p.path;
        // EXPECT_EQ does not stop the test, so an empty result must not reach hits[0].
        if (p.bad && !hits.empty()) {
            // The path follows `x = "`, five characters, hence column 6; the end is left open
            // because it varies with the path.
            EXPECT_TRUE(hits[0].starts_with(BAD + p.path + "@1:6-")) << hits[0];
        }
    }
}

// A literal joined by .. on either side may be a bare prefix such as icon_, but is reported once
// it carries an extension. A path repeated on one line gives one hit, and again one on the next
// line.
TEST(AssetRules, CustomNameInText) {
    const struct {
        std::string text;
        std::vector<std::string> hits;
    } cases[] = {
        {"x = 'res/custom/ui/icon_' .. n", {}},
        {"x = 'res/custom/ui/icon.png' .. n", {BAD + "res/custom/ui/icon.png@1:6-1:28"}},
        {"x = p .. 'res/custom/ui/icon.png'", {BAD + "res/custom/ui/icon.png@1:11-1:33"}},
        {"x = '中文' .. 'res/custom/ui/icon_'", {}},
        {"x = 'res/custom/ui/icon_'--[[说明说明]].. n", {}},
        {"x = {'res/custom/A.png', 'res/custom/A.png'}\ny = 'res/custom/A.png'",
         {BAD + "res/custom/A.png@1:7-1:23", BAD + "res/custom/A.png@2:6-2:22"}},
        {"-- x = 'res/custom/A.png'\ns = 'see res/custom/A.png'", {}},
        {"s = [[\n\"res/custom/A.png\"\n]]", {BAD + "res/custom/A.png@2:2-2:18"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(asset_names(c.text), c.hits) << c.text;
}

TEST(AssetRules, MissingLooksAtTheClientRoot) {
    kiv_test::FixtureTree tree;
    tree.add({"cli/res/custom/ui/bag.png", "png"});
    // Makes dir.png a directory, which must not pass for an existing image.
    tree.add({"cli/res/custom/ui/dir.png/x", ""});
    corpus::Dirs dirs = ide_kiv_rules_test::dev_dirs();
    dirs.client_dev = "cli/";
    const auto corpus = corpus::Corpus::of(tree.root(), dirs, {});
    const auto file = corpus::SourceFile::from_bytes(
        "cli/kiv/dev/a.lua", tree.root() / "cli/kiv/dev/a.lua", Zone::clientDev,
        "a = 'res/custom/ui/bag.png'\nb = 'res/custom/ui/gone.png' .. 'res/custom/ui/gone.png'\n"
        "c = 'res/custom/ui/dir.png'\nd = 'res/custom/ui/Bag.png'\ne = 'res/custom/ui/bag.plist'\n"
        "f = 'res/custom/ui/gone.png'\n");
    const std::string gone = "素材文件不存在: res/custom/ui/{}（应在 cli/）";
    EXPECT_EQ(run_rule("asset.missing", *corpus, file),
              (std::vector<std::string>{fill(gone, {"gone.png"}) + "@2:6-2:28",
                                        fill(gone, {"dir.png"}) + "@3:6-3:27"}));
}

TEST(AssetRules, ClientLuaOnly) {
    EXPECT_TRUE(
        run_rule("asset.custom-name", "srv/dev/a.lua", Zone::serverDev, "x = 'res/custom/A.png'")
            .empty());
    EXPECT_FALSE(run_rule("asset.custom-name", "cli/GUIExport/a.lua", Zone::guiExport,
                          "x = 'res/custom/A.png'")
                     .empty());
}

} // namespace
} // namespace ide_kiv_rules::rules::asset
