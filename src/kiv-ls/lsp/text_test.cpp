#include "kiv-ls/lsp/text.hpp"

#include <gtest/gtest.h>

namespace kiv_ls::text {
namespace {

TEST(LineAt, PiecesBetweenLineFeeds) {
    EXPECT_EQ(line_at("a\r\nb", 0), "a");
    EXPECT_EQ(line_at("a\r\nb", 1), "b");
    EXPECT_EQ(line_at("a\n", 1), "");
    EXPECT_EQ(line_at("a", 5), "");
    EXPECT_EQ(line_at("a\r\r\n", 0), "a\r"); // only one CR goes
}

TEST(BeforeCursor, CountsUtf16Units) {
    struct Case {
        const char* text;
        std::uint32_t line;
        std::uint32_t character;
        const char* want;
    } cases[] = {
        {"ab\r\ncd", 1, 1, "ab\r\nc"}, {"x", 3, 0, "x\n"},
        {"a😀b", 0, 2, "a😀"}, // inside the pair: the whole character
        {"a😀b", 0, 3, "a😀"},           {"a😀b", 0, 4, "a😀b"},
        {"l0\na😀b", 1, 0, "l0\n"},     {"中文x\r\n", 0, 9, "中文x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(before_cursor(c.text, c.line, c.character), c.want)
            << c.text << " " << c.line << ":" << c.character;
    }
}

} // namespace
} // namespace kiv_ls::text
