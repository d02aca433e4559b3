/*
 * Checks the UTF-8 helpers mostly through tables: a loop runs each row through the functions under
 * test and prints a value from the row when an expectation fails. Related functions share a table,
 * so one input shows where they agree and differ. Ill-formed bytes are covered for decoding,
 * trimming, truncation, clusters and UTF-16 positions, since they have to be counted and stepped
 * over in the same way everywhere.
 */
#include "ide-core/unicode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace u = ide_core::unicode;

// One input with the results expected from the full and from the ASCII-only mapping; the two
// differ only where non-ASCII letters have a lower-case form.
struct LowerCase {
    std::string input;
    std::string full;
    std::string ascii;
};

TEST(Unicode, LowerFullAndAscii) {
    const LowerCase cases[] = {
        {"\u00C4B \u0130", "\u00E4b i\u0307", "\u00C4b \u0130"},
        {"\u0391\u03A3", "\u03B1\u03C2", "\u0391\u03A3"},                   // final sigma
        {"\u0391\u03A3\u0391", "\u03B1\u03C3\u03B1", "\u0391\u03A3\u0391"}, // medial sigma
        {"GetSysInt", "getsysint", "getsysint"},
        {"\u5168\uFF21", "\u5168\uFF41", "\u5168\uFF21"}, // full-width A lowers, Han stays
        {"I", "i", "i"},                                  // root rules, not Turkish
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(u::lower_full(c.input), c.full) << c.input;
        EXPECT_EQ(u::lower_ascii(c.input), c.ascii) << c.input;
    }
}

TEST(Unicode, TrimWhiteSpace) {
    struct Case {
        std::string input;
        // Results of trim_white_space, trim_start and trim_end, in that order.
        std::string both, start, end;
    };
    // The ill-formed rows make sure that trimming removes spaces beside bad bytes but keeps the
    // bytes as they were, without turning them into U+FFFD.
    const Case cases[] = {
        {"\u3000\u00A0name\u00A0\u3000", "name", "name\u00A0\u3000", "\u3000\u00A0name"},
        {" \t\n a b \r\n", "a b", "a b \r\n", " \t\n a b"},
        {"\u2028x\u2029", "x", "x\u2029", "\u2028x"},
        {"\u200Bx", "\u200Bx", "\u200Bx", "\u200Bx"}, // zero width space is not White_Space
        {"\u3000\u3000", "", "", ""},
        {"\xFF ", "\xFF", "\xFF ", "\xFF"},
        {" \xE2\x80", "\xE2\x80", "\xE2\x80", " \xE2\x80"}, // a cut character is no space
        {"\x85 ", "\x85", "\x85 ", "\x85"},                 // nor is a lone continuation byte
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(u::trim_white_space(c.input), c.both) << c.input;
        EXPECT_EQ(u::trim_start(c.input), c.start) << c.input;
        EXPECT_EQ(u::trim_end(c.input), c.end) << c.input;
    }
}

TEST(Unicode, SplitLines) {
    using Lines = std::vector<std::string_view>;
    struct Case {
        std::string_view text;
        Lines keeping, dropping;
    };
    // The two lists differ only when the text is empty or ends in a feed. In "a\r\n\r\n" the
    // middle empty line is real and stays in both; only the piece after the last feed is dropped.
    const Case cases[] = {
        {"", {""}, {}},
        {"a", {"a"}, {"a"}},
        {"a\n", {"a", ""}, {"a"}},
        {"a\r\nb", {"a", "b"}, {"a", "b"}},
        {"a\r\n\r\n", {"a", "", ""}, {"a", ""}},
        {"\n", {"", ""}, {""}},
        {"a\rb\r", {"a\rb\r"}, {"a\rb\r"}}, // a lone carriage return ends nothing
    };
    for (const auto& c : cases) {
        EXPECT_EQ(u::split_lines_keeping_final_empty(c.text), c.keeping) << c.text;
        EXPECT_EQ(u::split_lines_dropping_final_empty(c.text), c.dropping) << c.text;
    }
}

// The empty list, the doubled comma and the trailing comma each yield an empty piece that must
// vanish, and U+3000 shows that trimming goes beyond ASCII spaces.
TEST(Unicode, SplitParams) {
    struct Case {
        std::string_view in;
        std::vector<std::string> out;
    } cases[] = {
        {"", {}},
        {" a , b ", {"a", "b"}},
        {"a,,b,", {"a", "b"}},
        {"actor, ...", {"actor", "..."}},
        {"\u3000x\u3000", {"x"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(u::split_params(c.in), c.out) << c.in;
}

TEST(Unicode, Occurrences) {
    struct Case {
        std::string_view text, needle;
        std::size_t count;
    };
    // "aaaa" holds "aa" at 0 and 2, the overlapping match at 1 not being counted; in "aaa" the
    // search resumes at 2, where a single "a" is left.
    const Case cases[] = {
        {"a\r\nb\r\n", "\r\n", 2},
        {"aaaa", "aa", 2},
        {"aaa", "aa", 1},
        {"abc", "", 0},
        {"", "a", 0},
        {"\xEF\xBF\xBDx\xEF\xBF\xBD", "\xEF\xBF\xBD", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(u::occurrences(c.text, c.needle), c.count) << c.text << " / " << c.needle;
}

TEST(Unicode, ReplaceAll) {
    struct Case {
        std::string_view text, from, to, out;
    };
    // In the "\n" to "\r\n" and backtick rows the replacement contains text that `from` matches or
    // partly matches, so scanning the output again would change the result.
    const Case cases[] = {
        {"a\r\nb\r\n", "\r\n", "\n", "a\nb\n"},
        {"a\nb", "\n", "\r\n", "a\r\nb"},
        {"aaa", "aa", "b", "ba"},
        {"```x```", "```", "`\u200B``", "`\u200B``x`\u200B``"},
        {"abc", "", "x", "abc"},
        {"", "a", "b", ""},
        {"abc", "b", "", "ac"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(u::replace_all(c.text, c.from, c.to), c.out) << c.text;
}

TEST(Unicode, DebugQuoted) {
    struct Case {
        std::string_view text;
        std::string_view quoted;
    };
    // The row starting with \0 gives its length explicitly; built from the bare literal, the view
    // would stop at the first null and be empty.
    const Case cases[] = {
        {"say \"hi\"\n", R"("say \"hi\"\n")"},
        {"a\\b\r\t", R"("a\\b\r\t")"},
        {std::string_view("\0\x01\x7F", 3), R"("\0\u{1}\u{7f}")"},
        {"中文", "\"中文\""},
        {"\xFFx", "\"\xEF\xBF\xBDx\""},
        {"", "\"\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(u::debug_quoted(c.text), c.quoted) << c.text;
}

// The rows separate the three properties: U+0663 and U+00BD are numeric but not alphabetic, U+2167
// is both, and the combining accent U+0301 is none of them. 0x110000 is the first value past the
// Unicode range, where each function must answer false.
TEST(Unicode, CharacterProperties) {
    const struct {
        char32_t c;
        bool alphabetic;
        bool alphanumeric;
        bool white_space;
    } cases[] = {
        {U'a', true, true, false},       {U'_', false, false, false},
        {U'7', false, true, false},      {U'\u4E2D', true, true, false},
        {U'\u0663', false, true, false}, {U'\u2167', true, true, false}, // Roman numeral
        {U'\u00BD', false, true, false}, {U'\u3000', false, false, true},
        {U'\u00A0', false, false, true}, {U'\u0301', false, false, false},
        {U' ', false, false, true},      {U'\x110000', false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(u::is_alphabetic(c.c), c.alphabetic) << static_cast<std::uint32_t>(c.c);
        EXPECT_EQ(u::is_alphanumeric(c.c), c.alphanumeric) << static_cast<std::uint32_t>(c.c);
        EXPECT_EQ(u::is_white_space(c.c), c.white_space) << static_cast<std::uint32_t>(c.c);
    }
}

// `clusters` lists the expected pieces in order; its size also serves as the expected
// grapheme_count.
struct CountCase {
    const char* what;
    std::string text;
    std::size_t scalars;
    std::vector<std::string> clusters;
};

TEST(Unicode, ScalarsAndGraphemes) {
    // Five scalar values, three people joined by two U+200D, that form a single cluster; with "!"
    // added the row expects 6 scalars and 2 clusters.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    // Two regional indicators make one flag. Four in a row must pair off from the start into two
    // clusters, not merge into one.
    const std::string flag = "\U0001F1E8\U0001F1F3";
    const CountCase cases[] = {
        {"combining sequence", "e\u0301x", 3, {"e\u0301", "x"}},
        {"two combining marks", "a\u0308\u0304", 3, {"a\u0308\u0304"}},
        {"ZWJ family emoji", family + "!", 6, {family, "!"}},
        {"regional indicator pair", flag + flag, 4, {flag, flag}},
        {"Hangul jamo", "\u1100\u1161\u11A8", 3, {"\u1100\u1161\u11A8"}},
        {"CRLF is one cluster", "a\r\nb", 4, {"a", "\r\n", "b"}},
        {"CJK", "\u4E2D\u6587", 2, {"\u4E2D", "\u6587"}},
        {"empty", "", 0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(u::scalar_count(c.text), c.scalars) << c.what;
        EXPECT_EQ(u::to_u32(c.text).size(), c.scalars) << c.what;
        EXPECT_EQ(u::grapheme_count(c.text), c.clusters.size()) << c.what;
        const auto got = u::graphemes(c.text);
        // The clusters come back as views into `c.text`, so they are copied into strings to
        // compare with the expected list.
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.clusters) << c.what;
    }
}

// Some literals are split, as in "\xFF" "b", because a hex escape takes every hex digit that
// follows and would swallow the letter. F4 90 80 80 gives four replacements: 90 is too high after
// F4, so F4 ends alone, and each remaining byte is a stray continuation.
TEST(Unicode, IllFormedBytes) {
    const struct {
        std::string bytes;
        bool valid;
        // Its length doubles as the expected scalar count. The EF BF BD row decodes to U+FFFD yet
        // is valid, which keeps the flag and the value apart.
        std::u32string decoded;
    } cases[] = {
        {"a\xFF"
         "b",
         false, U"a\uFFFDb"},
        {"\xE4\xB8", false, U"\uFFFD"}, // truncated: one maximal part
        {"\xE4\xB8"
         "a",
         false, U"\uFFFDa"},
        {"\xC0\xAF", false, U"\uFFFD\uFFFD"},           // overlong
        {"\xED\xA0\x80", false, U"\uFFFD\uFFFD\uFFFD"}, // surrogate
        {"\xF4\x90\x80\x80", false, U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xEF\xBF\xBD", true, U"\uFFFD"},
        {"\xF0\x9F\x98\x80", true, U"\U0001F600"},
        {"", true, U""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(u::is_valid_utf8(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(u::to_u32(c.bytes), c.decoded) << c.bytes;
        EXPECT_EQ(u::scalar_count(c.bytes), c.decoded.size()) << c.bytes;
    }
    // Clusters still cover every byte.
    std::size_t covered = 0;
    // Expected clusters are "a", FF, E4 B8 and "z": 1 + 1 + 2 + 1 = 5 bytes, so none is lost or
    // covered twice.
    for (auto g : u::graphemes("a\xFF\xE4\xB8z"))
        covered += g.size();
    EXPECT_EQ(covered, 5u);
}

TEST(Unicode, IsValidUtf8) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // Several rows sit on the edges of the allowed ranges: ED 9F BF and EE 80 80 are U+D7FF and
    // U+E000, either side of the surrogates, and F4 8F BF BF is U+10FFFF, the last code point. The
    // rows padded with x and y make the check switch between the ASCII shortcut and full decoding.
    const Case cases[] = {
        {"", true},
        {std::string("a\0b", 3), true},
        {std::string(100, 'x') + "\xE4\xB8\xAD" + std::string(100, 'y'), true},
        {"\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", true},
        {"\xED\x9F\xBF\xEE\x80\x80", true},
        {"\xED\xA0\x80", false},
        {"\xC0\xAF", false},
        {"\xE0\x80\xAF", false},
        {"\xF0\x8F\xBF\xBF", false},
        {"\xF4\x90\x80\x80", false},
        {std::string(40, 'x') + "\xE4\xB8", false},
        {"\x80", false},
        {"\xFF", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(u::is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

// The last row counts FF as one value and expects the raw byte back, not U+FFFD; asking for more
// values than there are returns the whole text.
TEST(Unicode, TruncateChars) {
    const struct {
        std::string text;
        std::size_t n;
        std::string expected;
    } cases[] = {
        {"\u4E2D\u6587\u5B57\u7B26", 2, "\u4E2D\u6587"},
        {"\u4E2D\u6587", 5, "\u4E2D\u6587"},
        {"\u4E2D\u6587", 0, ""},
        {"e\u0301x", 1, "e"}, // scalar values, not clusters
        {"a\xFF"
         "b",
         2, "a\xFF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(u::truncate_chars(c.text, c.n), c.expected) << c.text;
}

TEST(Unicode, FromU32) {
    EXPECT_EQ(u::from_u32(U"a\u00E9\u4E2D\U0001F600"), "a\u00E9\u4E2D\U0001F600");
    // Built from numbers because a string literal can't name a surrogate or a value above
    // 0x10FFFF.
    const std::u32string bad = {0xD800, 0x110000, U'x'};
    EXPECT_EQ(u::from_u32(bad), "\uFFFD\uFFFDx");
    const std::string round = "\u00C4B \u0130\U0001F468\u200D\U0001F469";
    // The round trip gives back the same bytes only for well-formed text; bad bytes would return
    // as U+FFFD.
    EXPECT_EQ(u::from_u32(u::to_u32(round)), round);
    std::string appended = "x";
    // The values take two, three and four bytes in turn, the surrogate through its replacement,
    // and the "x" already there must stay.
    for (char32_t c : {U'\u00E9', char32_t{0xDFFF}, U'\U0001F600'})
        u::append_utf8(appended, c);
    EXPECT_EQ(appended, "x\u00E9\uFFFD\U0001F600");
}

TEST(Unicode, Utf16Positions) {
    // "a", "é" (2 bytes), "中" (3 bytes), "😀" (4 bytes, a surrogate pair), then "b".
    const std::string text = "a\u00E9\u4E2D\U0001F600b";
    // Both tables use this pair, but in opposite directions: the first looks up the byte for a
    // column, the second the column for a byte.
    struct Case {
        std::size_t col;
        std::size_t byte;
    };
    // Characters start at bytes 0, 1, 3, 6 and 10, and at columns 0, 1, 2, 3 and 5; the text ends
    // at byte 11, column 6, where larger columns are clamped.
    const Case at_col[] = {
        {0, 0},  {1, 1},  {2, 3},  {3, 6},
        {4, 6}, // between the two units of the pair: the character's start
        {5, 10}, {6, 11}, {7, 11}, {100, 11},
    };
    for (const auto& c : at_col)
        EXPECT_EQ(u::byte_at_utf16(text, c.col), c.byte) << c.col;
    EXPECT_EQ(u::utf16_len(text), 6u);
    // Byte 12 lies past the end and is clamped to 11. Byte 7 is inside the emoji, so both its
    // units count: 3 + 2 = 5.
    const Case at_byte[] = {{0, 0},  {1, 1},  {2, 3},  {3, 6},
                            {5, 10}, {6, 11}, {6, 12}, {2, 2}, // inside "é": counted as after it
                            {5, 7}};
    for (const auto& c : at_byte)
        EXPECT_EQ(u::utf16_col(text, c.byte), c.col) << c.byte;

    // Ill-formed bytes: one unit for each maximal ill-formed subpart.
    struct Bad {
        std::string text;
        std::size_t len;
        // The size of the first ill-formed part, since that part fills column 0; 0 for the empty
        // text.
        std::size_t byte_at_col_1;
    };
    const Bad bad[] = {
        {"\xFFx", 2, 1},         {"\xF0\x9F\x98x", 2, 3}, // a cut 4-byte sequence is one subpart
        {"\xED\xA0\x80x", 4, 1},                          // an encoded surrogate is three
        {"\xC0\xAFx", 3, 1},     {"", 0, 0},
    };
    for (const auto& c : bad) {
        EXPECT_EQ(u::utf16_len(c.text), c.len) << c.text;
        EXPECT_EQ(u::byte_at_utf16(c.text, 1), c.byte_at_col_1) << c.text;
        // Going from column to byte and back returns the same column here because no row has a
        // two-unit character; the empty text has no column 1, hence the minimum.
        EXPECT_EQ(u::utf16_col(c.text, u::byte_at_utf16(c.text, 1)),
                  std::min<std::size_t>(1, c.len))
            << c.text;
    }
}

} // namespace
