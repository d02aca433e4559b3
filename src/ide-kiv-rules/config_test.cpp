/*
 * Checks how the rules configuration is parsed and how its switches, levels and exemptions are
 * decided. Most tests loop over a table of cases given to `parse` as TOML text; `read` gets small
 * trees on disk, and the exemption cases fill a RulesConfig by hand. A parse result is tested with
 * ASSERT before it is dereferenced, so a wrong outcome ends the test there.
 */
#include "ide-kiv-rules/config.hpp"

#include <gtest/gtest.h>

#include "fixture_tree.hpp"

namespace ide_kiv_rules::config {
namespace {

using registry::find;
using registry::rules;

TEST(RulesConfig, EnabledDecision) {
    // `enc.bom` is on by default, while `enc.mixed-eol` must be opted into, by its id or through
    // the pack "hygiene". Pack names compare exactly, so "Hygiene" switches nothing on.
    const struct {
        const char* toml;
        const char* id;
        bool on;
    } cases[] = {
        {"", "enc.bom", true},
        {"", "enc.mixed-eol", false},
        {"disable = [\"enc.bom\"]", "enc.bom", false},
        {"enable = [\"enc.mixed-eol\"]", "enc.mixed-eol", true},
        {"packs = [\"hygiene\"]", "enc.mixed-eol", true},
        {"packs = [\"hygiene\"]\ndisable = [\"enc.mixed-eol\"]", "enc.mixed-eol", false},
        {"enable = [\"enc.mixed-eol\"]\ndisable = [\"enc.mixed-eol\"]", "enc.mixed-eol", false},
        {"packs = [\"Hygiene\"]", "enc.mixed-eol", false},
        {"enable = [\"enc.bom\"]", "enc.bom", true},
    };
    for (const auto& c : cases) {
        auto cfg = parse(c.toml, "rules.toml");
        ASSERT_TRUE(cfg) << c.toml;
        // The result of `find` is dereferenced directly, so an id in the table must be one the
        // registry holds.
        EXPECT_EQ(cfg->enabled(*find(rules(), c.id)), c.on) << c.toml << " / " << c.id;
    }
}

TEST(RulesConfig, LevelNames) {
    const struct {
        const char* name;
        std::optional<Level> level;
    } cases[] = {{"error", Level::Error}, {" WARN ", Level::Warning}, {"Warning", Level::Warning},
                 {"info", Level::Info},   {"off", std::nullopt},      {"", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(parse_level(c.name), c.level) << c.name;
    // The ids are quoted because bare dots would make nested tables, which `parse` refuses. "none"
    // is a string and parses; only the lookup finds that it names no level.
    auto cfg = parse("[level]\n\"enc.bom\" = \"warn\"\n\"enc.fffd\" = \"none\"\n", "r");
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->level_override("enc.bom"), Level::Warning);
    EXPECT_EQ(cfg->level_override("enc.fffd"), std::nullopt);
}

TEST(RulesConfig, InvalidFilesFail) {
    // The first six are valid TOML with a value of the wrong type or range; the last two, a key
    // defined twice and an array left open, already fail in the TOML parser.
    const char* cases[] = {
        "schema = -1",
        "schema = 4294967296",
        "packs = \"style\"",
        "enable = [1]",
        "[level]\nenc.bom = \"warn\"\n",
        "[exempt]\n\"enc.bom\" = \"dev\"\n",
        "packs = []\npacks = []\n",
        "x = [",
    };
    for (const char* c : cases) {
        auto cfg = parse(c, "/p/.kiv/rules.toml");
        ASSERT_FALSE(cfg) << c;
        EXPECT_EQ(cfg.error().kind, ide_core::ErrorKind::InvalidInput);
        EXPECT_TRUE(cfg.error().message.starts_with("/p/.kiv/rules.toml: ")) << cfg.error().message;
    }
    // One below the refused 4294967296 is accepted, and so is a key `parse` does not look for.
    EXPECT_TRUE(parse("schema = 4294967295\nother = { a = 1 }\n", "r"));
}

TEST(RulesConfig, ErrorsNameTheLineAndColumn) {
    // Positions count from 1: in "schema = -1" nine characters precede the value, hence column 10.
    // A wrong element is reported at its own place, not at that of its array.
    const struct {
        const char* toml;
        const char* message;
    } cases[] = {
        {"packs = [", "Error while parsing array: encountered end-of-file at line 1, column 10"},
        {"packs = []\npacks = []\n",
         "Error while parsing key-value pair: cannot redefine existing array 'packs' at line 2, "
         "column 9"},
        {"schema = -1", "invalid value for key `schema`: expected an unsigned 32-bit integer at "
                        "line 1, column 10"},
        {"packs = \"style\"",
         "invalid value for key `packs`: expected an array of strings at line 1, column 9"},
        {"x = 1\nenable = [\"a\",\n  1]",
         "invalid value for key `enable`: expected an array of strings at line 3, column 3"},
        // Written bare, the id's dots make a table: the place of its first part.
        {"[level]\nenc.bom = \"warn\"\n",
         "invalid value for key `level`: expected a table of strings at line 2, column 1"},
        {"[level]\n\"enc.bom\" = 3\n",
         "invalid value for key `level`: expected a table of strings at line 2, column 13"},
        {"level = 3\n",
         "invalid value for key `level`: expected a table of strings at line 1, column 9"},
        {"[exempt]\n\"enc.bom\" = \"dev\"\n",
         "invalid value for key `exempt`: expected a table of string arrays at line 2, column 13"},
        {"[exempt]\n\"enc.bom\" = [\"dev\", false]\n",
         "invalid value for key `exempt`: expected a table of string arrays at line 2, column 21"},
    };
    for (const auto& c : cases) {
        auto cfg = parse(c.toml, "/p/.kiv/rules.toml");
        ASSERT_FALSE(cfg) << c.toml;
        // The whole message is compared, so the TOML parser's own wording is pinned too.
        EXPECT_EQ(cfg.error().message, std::string("/p/.kiv/rules.toml: ") + c.message);
    }
}

TEST(RulesConfig, ReadsFileOrDefaults) {
    kiv_test::FixtureTree none;
    auto absent = read(none.root());
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->unreadable);

    // In UTF-8, 0xC4 opens a two-byte sequence that 0xE3 cannot continue, so the text is turned
    // away before parsing and the list stays empty.
    kiv_test::FixtureTree gbk({{".kiv/rules.toml", "disable = [\"\xC4\xE3\"]\n"}});
    auto ignored = read(gbk.root());
    ASSERT_TRUE(ignored);
    EXPECT_TRUE(ignored->unreadable);
    EXPECT_TRUE(ignored->config.disable.empty());

    // A file that can be read but holds a wrong value is an error, not a case for the defaults.
    kiv_test::FixtureTree bad({{".kiv/rules.toml", "schema = -1\n"}});
    auto failed = read(bad.root());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with(bad.path(".kiv/rules.toml") + ": "));
}

TEST(RulesConfig, ExemptionPatterns) {
    // "devtools/x.lua" starts with "dev" but has a "t" where the "/" is needed. Braces do not make
    // a pattern a glob, so "dev/{a,b}.lua" is taken literally.
    const struct {
        const char* pattern;
        const char* file;
        bool exempt;
    } cases[] = {
        {"dev/", "dev", true},
        {"dev/", "dev/x.lua", true},
        {"dev/", "devtools/x.lua", false},
        {"dev\\x.lua", "dev/x.lua", true},
        {"./dev/*.lua", "dev/a/b.lua", true},
        {" ././dev/?.lua ", "dev/a.lua", true},
        {"dev/[ab", "dev/[ab", true},
        {"dev/[ab", "dev/[ab/c.lua", true},
        {"dev/[ab", "dev/a", false},
        {"dev/{a,b}.lua", "dev/a.lua", false},
        {"dev/{a,b}.lua", "dev/{a,b}.lua", true},
        {"Dev", "dev", false},
    };
    for (const auto& c : cases) {
        RulesConfig cfg;
        cfg.exempt["enc.bom"] = {c.pattern};
        const Exemptions ex(cfg);
        EXPECT_EQ(ex.exempt("enc.bom", c.file), c.exempt) << c.pattern << " / " << c.file;
        // A pattern listed for one rule must not reach another.
        EXPECT_FALSE(ex.exempt("enc.fffd", c.file));
    }
}

} // namespace
} // namespace ide_kiv_rules::config
