/*
 * Checks that nesting over the limit is refused with its line, that brackets and dots inside
 * strings and comments do not count, and that the parser's own errors carry a line and column.
 * Many inputs are built from MAX_TOML_NESTING, to sit exactly on the limit or just past it. Deep
 * texts go through the scan alone and then through parse_toml, which runs the same scan before
 * parsing.
 */
#include "ide-kiv-project/toml_reader.hpp"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "ide-kiv-project/config.hpp"

namespace {

using ide_kiv_project::config::MAX_TOML_NESTING;
using ide_kiv_project::config::parse_toml;
using ide_kiv_project::config::read_project_config;
using ide_kiv_project::config::too_deep_line;

// `sep` goes between the copies and not after the last, so ("a", 3, ".") gives "a.a.a"; zero
// copies give an empty string.
std::string repeat(std::string_view part, std::size_t n, std::string_view sep = "") {
    std::string out;
    for (std::size_t k = 0; k < n; ++k) {
        if (k > 0) out += sep;
        out += part;
    }
    return out;
}

// A dotted key of `n` parts: "a.a.a…".
std::string dotted(std::size_t n) {
    return repeat("a", n, ".");
}

TEST(TomlNesting, DeepFilesAreRefusedBeforeTheParser) {
    const std::size_t M = MAX_TOML_NESTING;
    struct Case {
        std::string name;
        std::string text;
        std::size_t line;
    };
    const Case cases[] = {
        // The shape that overflowed the stack inside toml++: about 62 KB of dotted parts.
        {"dotted key", dotted(31000) + " = 1\n", 1},
        {"table header", "x = 1\n[" + dotted(31000) + "]\n", 2},
        {"array of tables", "[[" + dotted(M + 1) + "]]\n", 1},
        {"header and key", "\n[" + dotted(M / 2) + "]\n" + dotted(M / 2 + 1) + " = 1\n", 3},
        {"arrays", "a = " + std::string(30000, '[') + std::string(30000, ']') + "\n", 1},
        {"inline tables", "a = " + repeat("{b = ", M) + "1" + std::string(M, '}') + "\n", 1},
        {"inline dotted keys", "a = {" + dotted(M) + " = 1}\n", 1},
        // "a" at 1, its array at 2: the line of the array that reaches 65.
        {"arrays over lines", "a = [\n1,\n" + repeat("[\n", M) + "]\n", M + 1},
        {"after a second element", "a = [1, " + std::string(M, '[') + "]]\n", 1},
        {"after a multi-line string", "s = \"\"\"\n[\n\"\"\"\n" + dotted(M + 1) + " = 1\n", 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(too_deep_line(c.text, M), c.line) << c.name;
        auto parsed = parse_toml(c.text);
        // Must be fatal, since the lines below read an error that a successful result does not
        // hold.
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(parsed.error().kind, ide_core::ErrorKind::InvalidInput);
        // The 64 is spelled out, so changing MAX_TOML_NESTING fails here until the message is
        // updated as well.
        EXPECT_EQ(parsed.error().message,
                  fmt::format("nesting deeper than 64 levels at line {}", c.line))
            << c.name;
    }
    // The project configuration reader has to pass the same message on unaltered.
    auto project = read_project_config(dotted(31000) + " = 1\n");
    ASSERT_FALSE(project);
    EXPECT_EQ(project.error().message, "nesting deeper than 64 levels at line 1");
}

TEST(TomlErrors, NameTheLineAndColumn) {
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"a = 1\n\nb = \n",
         "Error while parsing key-value pair: expected value, saw '\\n' at line 3, column 5"},
        // Columns count characters.
        {"a = \"\u4e2d\u6587\" x\n", "Error while parsing key-value pair: expected a comment or "
                                     "whitespace, saw 'x' at line 1, column 10"},
    };
    // In the second text the x is the 10th character but the 14th byte, because each ideograph
    // takes three bytes.
    for (const auto& c : cases) {
        auto parsed = parse_toml(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().kind, ide_core::ErrorKind::InvalidInput);
        EXPECT_EQ(parsed.error().message, c.message) << c.text;
    }
}

TEST(TomlNesting, TextThatOnlyLooksDeepIsRead) {
    const std::size_t M = MAX_TOML_NESTING;
    // Read as structure, this would be hundreds of levels deep.
    const std::string many = std::string(500, '[') + std::string(500, '{') + dotted(500);
    // The first three sit exactly on 64, such as the key "a" with 63 arrays. The others hide
    // `many` in quoted keys, strings and comments. The escaped quote must not end its string, and
    // of the five quotes after q two are content, so the string closes there and `b` is read as a
    // key.
    const std::string cases[] = {
        dotted(M) + " = 1\n",
        "[" + dotted(M / 2) + "]\n" + dotted(M / 2) + " = 1\n",
        "a = " + std::string(M - 1, '[') + std::string(M - 1, ']') + "\n",
        "\"" + many + "\" = 1\n",
        "a = \"" + many + "\"\n",
        "a = '" + many + "'\n",
        "a = \"\"\"\n" + many + "\n\"\"\"\n",
        "a = '''\n" + many + "'''\n",
        "a = \"\\\"" + many + "\"\n",
        "a = \"\"\"q\"\"\"\"\"\nb = 1 # " + many + "\n",
        "# " + many + "\n[x]\n",
        "a = [1, 2, # " + many + "\n 3]\n",
        "[\"" + many + "\"]\n",
    };
    for (const auto& text : cases) {
        EXPECT_EQ(too_deep_line(text, M), std::nullopt) << text.substr(0, 60);
        auto parsed = parse_toml(text);
        // The message is streamed only when the expectation fails, so error() is not touched on a
        // successful parse.
        EXPECT_TRUE(parsed) << text.substr(0, 60) << ": " << parsed.error().message;
    }
}

} // namespace
