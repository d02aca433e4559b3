/*
 * Tests read_project_config from the outside: TOML text goes in, and a ProjectConfig or an error
 * comes out. Accepted input is compared as whole records through the defaulted operator==, so a
 * value that lands in the wrong field fails as surely as one that is lost. Rejected input is
 * checked for its error kind and, where the message is built by the reader's own code, for the
 * exact wording. The last two tests are tables of cases, so a new shape needs only a new row.
 */
#include "ide-kiv-project/config.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using ide_kiv_project::config::EncodingRule;
using ide_kiv_project::config::ProjectConfig;
using ide_kiv_project::config::read_project_config;

// No top-level key is required, so a document without keys succeeds and yields the default record.
TEST(ProjectConfigReader, EmptyFileGivesDefaults) {
    auto cfg = read_project_config("");
    ASSERT_TRUE(cfg) << cfg.error().message;
    EXPECT_EQ(*cfg, ProjectConfig{});
    // The comparison above would still hold if a default in the struct changed, because both sides
    // would change together. These two checks pin the actual values.
    EXPECT_EQ(cfg->schema, 0u);
    EXPECT_FALSE(cfg->live_data);
}

// Sets every field once, so a key wired to the wrong member shows up. `schema` is the largest
// value a u32 can hold, the upper edge of the range check.
TEST(ProjectConfigReader, FullFileIsRead) {
    auto cfg = read_project_config(R"(
schema = 4294967295
name = "传奇"
live_data = true

[kiv]
version = "2.4.1"
engine = "new3"
client_engine = "cocos"

[roles]
server_envir = "Mir200/Envir"
server_kiv = "Mir200/Envir/kiv"
server_m2 = "Mir200"
client_dev = "client"
config_src = "配置表"
convert_tool = "tool"

[[encoding]]
path = "client/**"
encoding = "utf-8"
bom = true

[[encoding]]
path = "Mir200/**"
encoding = "gbk"

[index]
include = ["**/*.lua"]
exclude = ["a/**", "b/**"]

[model]
server_libs = ["lib1"]
client_libs = ["lib2", "lib3"]
)");
    ASSERT_TRUE(cfg) << cfg.error().message;
    EXPECT_EQ(cfg->schema, 4294967295u);
    EXPECT_EQ(cfg->name, "传奇");
    EXPECT_TRUE(cfg->live_data);
    // An optional equals a text only when it is set, so these comparisons also fail if the key was
    // not read.
    EXPECT_EQ(cfg->kiv.version, "2.4.1");
    EXPECT_EQ(cfg->kiv.engine, "new3");
    EXPECT_EQ(cfg->kiv.client_engine, "cocos");
    EXPECT_EQ(cfg->roles.server_envir, "Mir200/Envir");
    EXPECT_EQ(cfg->roles.server_kiv, "Mir200/Envir/kiv");
    EXPECT_EQ(cfg->roles.server_m2, "Mir200");
    EXPECT_EQ(cfg->roles.client_dev, "client");
    EXPECT_EQ(cfg->roles.config_src, "配置表");
    EXPECT_EQ(cfg->roles.convert_tool, "tool");
    // Must be an ASSERT: the lines after it index the vector and would read out of bounds if fewer
    // rules came back.
    ASSERT_EQ(cfg->encoding.size(), 2u);
    EXPECT_EQ(cfg->encoding[0], (EncodingRule{"client/**", "utf-8", true}));
    // The second entry gives no `bom`, so it must be false even though the entry before it set
    // true.
    EXPECT_EQ(cfg->encoding[1], (EncodingRule{"Mir200/**", "gbk", false}));
    EXPECT_EQ(cfg->index.include, (std::vector<std::string>{"**/*.lua"}));
    EXPECT_EQ(cfg->index.exclude, (std::vector<std::string>{"a/**", "b/**"}));
    EXPECT_EQ(cfg->model.server_libs, (std::vector<std::string>{"lib1"}));
    EXPECT_EQ(cfg->model.client_libs, (std::vector<std::string>{"lib2", "lib3"}));
}

// Covers input that differs in form from the full file but must still be read. Each expected
// record starts from the defaults and sets only what the text should change.
TEST(ProjectConfigReader, AcceptedShapes) {
    struct Case {
        const char* name;
        const char* toml;
        ProjectConfig expected;
    };
    ProjectConfig roles_only;
    roles_only.roles.client_dev = "c";
    ProjectConfig inline_rules;
    inline_rules.encoding = {{"a/**", "gbk", false}, {"b/**", "utf-8", true}};
    // Only the name is set, so the case passes only if no unknown key, at the top or inside a
    // section, alters a field or causes an error.
    ProjectConfig skipped;
    skipped.name = "n";
    Case cases[] = {
        {"roles only keeps an empty name", "[roles]\nclient_dev = \"c\"\n", roles_only},
        {"inline array of inline tables",
         "encoding = [{path = \"a/**\", encoding = \"gbk\"}, {path = \"b/**\", encoding = "
         "\"utf-8\", bom = true}]\n",
         inline_rules},
        {"unknown keys and tables skipped",
         "name = \"n\"\nmystery = [1, 2.5, {x = 1}]\n[editor]\nfont = 12\n[roles]\nweird = 5\n"
         "[kiv]\nother = true\n[index]\nmore = 1\n[model]\nx = {}\n",
         skipped},
        {"unknown key inside an encoding entry",
         "[[encoding]]\npath = \"a/**\"\nencoding = \"gbk\"\nnote = 3\n",
         ProjectConfig{.encoding = {{"a/**", "gbk", false}}}},
        {"empty tables", "[kiv]\n[roles]\n[index]\n[model]\n", ProjectConfig{}},
        {"bad globs and labels pass the reader", "[[encoding]]\npath = \"[abc\"\nencoding = \"\"\n",
         ProjectConfig{.encoding = {{"[abc", "", false}}}},
    };
    // The case name is streamed into each check because all rows share these lines and a failure
    // could not otherwise be traced to its row.
    for (const auto& c : cases) {
        auto cfg = read_project_config(c.toml);
        ASSERT_TRUE(cfg) << c.name << ": " << cfg.error().message;
        EXPECT_EQ(*cfg, c.expected) << c.name;
    }
}

// Covers wrong types at each level, numbers out of range, missing required fields, duplicate keys
// and broken syntax. All of them must give InvalidInput, whether the parser or a reader finds the
// fault.
TEST(ProjectConfigReader, RejectedFiles) {
    struct Case {
        const char* toml;
        const char* message; // exact, or empty when the parser's own text
    };
    // The first two rows sit just outside the u32 range, one below 0 and one above 4294967295.
    // They expect "invalid value", while a wrong type expects "invalid type".
    const Case cases[] = {
        {"schema = -1\n", "invalid value: integer `-1`, expected u32"},
        {"schema = 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
        {"schema = 1.0\n", "invalid type: floating point `1.0`, expected u32"},
        {"schema = \"1\"\n", "invalid type: string \"1\", expected u32"},
        {"live_data = \"true\"\n", "invalid type: string \"true\", expected a boolean"},
        {"name = 3\n", "invalid type: integer `3`, expected a string"},
        {"[roles]\nserver_envir = 5\n", "invalid type: integer `5`, expected a string"},
        {"encoding = \"gbk\"\n", "invalid type: string \"gbk\", expected a sequence"},
        {"encoding = [\"gbk\"]\n", "invalid type: string \"gbk\", expected struct EncodingRule"},
        {"roles = \"x\"\n", "invalid type: string \"x\", expected struct Roles"},
        {"kiv = 1\n", "invalid type: integer `1`, expected struct KivSection"},
        {"index = []\n", "invalid type: sequence, expected struct IndexSection"},
        {"model = true\n", "invalid type: boolean `true`, expected struct ModelSection"},
        {"[index]\ninclude = \"a\"\n", "invalid type: string \"a\", expected a sequence"},
        {"[model]\nserver_libs = [1]\n", "invalid type: integer `1`, expected a string"},
        {"[[encoding]]\npath = \"a\"\nencoding = \"gbk\"\nbom = 1\n",
         "invalid type: integer `1`, expected a boolean"},
        {"[[encoding]]\npath = \"ok/**\"\nencoding = \"gbk\"\n[[encoding]]\npath = \"b/**\"\n",
         "missing field `encoding`"},
        {"[[encoding]]\nbom = true\n", "missing field `path`"},
        {"name = \"a\"\nname = \"b\"\n", ""},
        {"[roles]\nclient_dev = \"a\"\n[roles]\n", ""},
        {"name = \n", ""},
        {"[roles\n", ""},
    };
    for (const auto& c : cases) {
        auto cfg = read_project_config(c.toml);
        // Stops the whole test at the first text that is wrongly accepted, since error() may not
        // be called on a result that holds a value.
        ASSERT_FALSE(cfg) << c.toml;
        EXPECT_EQ(cfg.error().kind, ide_core::ErrorKind::InvalidInput) << c.toml;
        // Wording that comes from the parser is not pinned, only that there is some, so these rows
        // do not depend on the library's phrasing.
        if (*c.message)
            EXPECT_EQ(cfg.error().message, c.message) << c.toml;
        else
            EXPECT_FALSE(cfg.error().message.empty()) << c.toml;
    }
}

} // namespace
