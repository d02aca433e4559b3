/*
 * Checks the line helpers and the rounding of byte counts to megabytes against fixed tables. The
 * cases sit on the edges: exact multiples and one byte to either side, lines past the end, doubled
 * CRs, and columns that fall inside a surrogate pair.
 */
#include "kiv-ls/lsp/text.hpp"

#include "ide-kiv-project/bounds.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace kiv_ls::text {
namespace {

TEST(MegabytesUp, RoundsUpToOneDecimal) {
    constexpr std::uint64_t MIB = 1 << 20;
    // The tenth is rounded up, so one byte over 16 MiB already reads 16.1, and one byte under 17
    // MiB carries into the whole part as 17.0.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0.0"},
        {1, "0.1"},
        {16 * MIB, "16.0"},
        {16 * MIB + 1, "16.1"},
        {17 * MIB, "17.0"},
        {17 * MIB - 1, "17.0"},
        {16 * MIB + MIB / 10, "16.1"}, // 16.09999...
        {20'000'000, "19.1"},          // 19.07
        {200'000'000, "190.8"},        // 190.73
        {std::uint64_t{1} << 30, "1024.0"},
        {(std::uint64_t{5} << 30) + 1, "5120.1"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(ide_kiv_project::megabytes_up(bytes), text) << bytes;
}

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
    // Column 9 lies past the three units of "中文x", so that case yields the line without its CR and
    // LF.
    for (const auto& c : cases) {
        EXPECT_EQ(before_cursor(c.text, c.line, c.character), c.want)
            << c.text << " " << c.line << ":" << c.character;
    }
}

} // namespace
} // namespace kiv_ls::text
