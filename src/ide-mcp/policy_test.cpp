/*
 * Checks how the text of a policy file turns into one switch per tool, and what a source makes of
 * a file that is missing, broken, too big or no regular file. The parser tests feed strings to
 * parse_mcp_config and look at the config or the error; the source tests put real files into a
 * fixture tree and look at what load gives. The two layers answer a fault differently: the parser
 * reports it, while the source turns it into a default McpConfig, so the source tests compare with
 * McpConfig{} where the parser tests expect an error.
 */
#include "ide-mcp/policy.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "fixture_tree.hpp"

namespace ide_mcp {
namespace {

using nlohmann::json;

ToolSpec spec(std::string name, ToolLevel level) {
    return ToolSpec(std::move(name), level, "T", "d", json::object());
}

const ToolSpec READ = spec("kiv.file.read", ToolLevel::read);
const ToolSpec WRITE = spec("kiv.file.write", ToolLevel::write);
// A second tool of the write level: a case can switch one of the two by name and show that the
// other still follows the level.
const ToolSpec PATCH = spec("kiv.file.patch", ToolLevel::write);
const ToolSpec EXEC = spec("kiv.run", ToolLevel::exec);
const ToolSpec REVERT = spec("kiv.receipt.revert", ToolLevel::danger);

TEST(PolicyTest, AccessByFile) {
    struct Case {
        std::string text;
        // The rows below fill these by position, in the order the specs are declared. They share
        // one type, so a swapped pair would still compile.
        Switch read, write, patch, exec, revert;
    };
    using enum Switch;
    // With the master switch alone, read is On, exec is Confirm, write and danger are Off. Setting
    // the danger tool to true or "on" yields Confirm, because On is tightened for exec and danger.
    const Case cases[] = {
        {"", Off, Off, Off, Off, Off},
        {"enabled = false\nlevels = { write = true }", Off, Off, Off, Off, Off},
        {"enabled = true", On, Off, Off, Confirm, Off},
        {"enabled = true\n[tools]\n\"kiv.file.write\" = true", On, On, Off, Confirm, Off},
        {"enabled = true\n[tools]\n\"kiv.receipt.revert\" = true", On, Off, Off, Confirm, Confirm},
        {"enabled = true\n[tools]\n\"kiv.receipt.revert\" = \"on\"", On, Off, Off, Confirm,
         Confirm},
        {"enabled = true\n[levels]\nwrite = \"on\"\n[tools]\n\"kiv.file.patch\" = false", On, On,
         Off, Confirm, Off},
        {"enabled = true\n[levels]\nread = \"confirm\"", Confirm, Off, Off, Confirm, Off},
        {"enabled = true\n[tools]\n\"kiv.file.read\" = false", Off, Off, Off, Confirm, Off},
        {"enabled = true\n[levels]\nexec = true\ndanger = \"true\"\nwrite = \"false\"", On, Off,
         Off, Confirm, Confirm},
        {"enabled = true\n[levels]\nexec = \"off\"\nbogus = true", On, Off, Off, Off, Off},
        // A tool entry wins over its level entry.
        {"enabled = true\n[levels]\nwrite = false\n[tools]\n\"kiv.file.write\" = \"confirm\"", On,
         Confirm, Off, Confirm, Off},
        // Unknown keys and tables are ignored; the agent table decides nothing.
        {"enabled = true\nsomething = 3\n[other]\nx = 1\n[agent]\nenabled = "
         "true\n[agent.tools]\n\"kiv.file.write\" = "
         "true\n[agent.levels]\nwrite = true",
         On, Off, Off, Confirm, Off},
    };
    for (const auto& c : cases) {
        auto config = parse_mcp_config(c.text);
        // The streamed operands are evaluated on failure alone, so error() is not read from a
        // config that parsed.
        ASSERT_TRUE(config.has_value()) << c.text << ": " << config.error().message;
        EXPECT_EQ(config->access(READ), c.read) << c.text;
        EXPECT_EQ(config->access(WRITE), c.write) << c.text;
        EXPECT_EQ(config->access(PATCH), c.patch) << c.text;
        EXPECT_EQ(config->access(EXEC), c.exec) << c.text;
        EXPECT_EQ(config->access(REVERT), c.revert) << c.text;
    }
}

TEST(PolicyTest, InvalidFilesAreRefused) {
    // The master switch takes a bare boolean, a switch entry also certain strings, in lower case.
    // Unquoted, kiv.file.write is a TOML dotted key, so tools holds a table kiv instead of a
    // switch. The bytes after the # are not UTF-8, which TOML forbids even in a comment.
    const std::string cases[] = {
        "enabled = \"true\"",
        "enabled = 1",
        "enabled = true\n[levels]\nwrite = \"On\"",
        "enabled = true\n[levels]\nwrite = \"yes\"",
        "enabled = true\n[levels]\nwrite = 1",
        "enabled = true\n[tools]\n\"kiv.file.write\" = [true]",
        "enabled = true\nlevels = 3",
        "enabled = true\n[tools]\nkiv.file.write = true",
        "enabled = true\nagent = 3",
        "enabled = true\n[agent]\nenabled = \"yes\"",
        "enabled = true\n[agent.levels]\nwrite = 2",
        "enabled = true\n# \xc4\xe3\xba\xc3",
        "enabled = = true",
    };
    for (const auto& text : cases)
        EXPECT_FALSE(parse_mcp_config(text).has_value()) << text;

    auto bad = parse_mcp_config("enabled = true\n[levels]\nwrite = \"yes\"");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message.find("expected true, false or \"confirm\", got \"yes\""),
              std::string::npos);
}

TEST(PolicyTest, KeepsWhatItRead) {
    auto config =
        parse_mcp_config("enabled = true\n[levels]\nwrite = \"confirm\"\n[tools]\n\"a.b\" = "
                         "false\n[agent]\nenabled = true\n");
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->enabled);
    EXPECT_EQ(config->levels, (SwitchMap{{"write", Switch::Confirm}}));
    // Quoted, a.b stays one key with a dot in it; it does not become a table a holding b.
    EXPECT_EQ(config->tools, (SwitchMap{{"a.b", Switch::Off}}));
    ASSERT_TRUE(config->agent.has_value());
    EXPECT_TRUE(config->agent->enabled);
}

TEST(PolicySourceTest, FileIsReadOnEveryLoad) {
    kiv_test::FixtureTree tree;
    auto source = PolicySource::file(tree.root() / ".kiv" / "mcp.toml");
    // The file does not exist yet, which counts as the disabled policy and not as an error.
    EXPECT_EQ(source.load().value(), McpConfig{});

    tree.add({".kiv/mcp.toml", "enabled = true\n"});
    EXPECT_TRUE(source.load().value().enabled);

    tree.add({".kiv/mcp.toml", "enabled = true\n# GBK 注释: \xd7\xa2\xca\xcd\n"});
    // The valid first line must not survive: the file is dropped as a whole.
    EXPECT_EQ(source.load().value(), McpConfig{});

    tree.add({".kiv/mcp.toml", "enabled = [\n"});
    EXPECT_EQ(source.load().value(), McpConfig{});

    // A key of 31,000 dotted parts once overflowed the stack inside the TOML parser.
    std::string deep = "enabled = true\n";
    for (int k = 0; k < 31000; ++k)
        deep += k == 0 ? "a" : ".a";
    deep += " = 1\n";
    auto refused = parse_mcp_config(deep);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "nesting deeper than 64 levels at line 2");
    tree.add({".kiv/mcp.toml", deep});
    EXPECT_EQ(source.load().value(), McpConfig{});

    // A directory in the file's place cannot be read.
    auto dir_source = PolicySource::file(tree.root() / ".kiv");
    EXPECT_EQ(dir_source.load().value(), McpConfig{});

    // A FIFO nobody writes to is refused at once instead of hanging every tool call.
    ASSERT_EQ(::mkfifo((tree.root() / ".kiv" / "fifo.toml").c_str(), 0600), 0);
    EXPECT_EQ(PolicySource::file(tree.root() / ".kiv" / "fifo.toml").load().value(), McpConfig{});
}

TEST(PolicySourceTest, FilePastItsBoundIsDisabledWithAWord) {
    kiv_test::FixtureTree tree{{".kiv/mcp.toml", "enabled = true\n"}};
    auto source = PolicySource::file(tree.root() / ".kiv" / "mcp.toml");
    std::optional<ide_kiv_project::LeftOut> left_out;
    EXPECT_TRUE(source.load(&left_out).value().enabled);
    EXPECT_FALSE(left_out);
    const auto size = static_cast<off_t>(ide_kiv_project::MAX_RECORD_FILE_BYTES + 1);
    // truncate grows the file with zero bytes to one byte past the bound, so the size check is
    // what has to catch it.
    ASSERT_EQ(::truncate(tree.path(".kiv/mcp.toml").c_str(), size), 0);
    EXPECT_EQ(source.load(&left_out).value(), McpConfig{});
    EXPECT_EQ(left_out, (ide_kiv_project::LeftOut{tree.path(".kiv/mcp.toml"),
                                                  static_cast<std::uint64_t>(size),
                                                  ide_kiv_project::MAX_RECORD_FILE_BYTES}));
}

TEST(PolicySourceTest, FixedHandsOutCopies) {
    McpConfig config;
    config.enabled = true;
    config.tools.emplace("x", Switch::On);
    auto source = PolicySource::fixed(config);
    EXPECT_EQ(source.load().value(), config);
    // A second load still finds the entry, so the first did not use up the source's own config.
    EXPECT_EQ(source.load().value().access(spec("x", ToolLevel::write)), Switch::On);
}

} // namespace
} // namespace ide_mcp
