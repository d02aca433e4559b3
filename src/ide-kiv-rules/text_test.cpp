/*
 * Pins down the encoding scan, decoding, positions and the GBK search with short strings whose
 * results can be worked out by hand. The decoding cases take their label from detect, so a change
 * to the scan can fail them too.
 */
#include "ide-kiv-rules/text.hpp"

#include <gtest/gtest.h>

namespace ide_kiv_rules::text {
namespace {

TEST(Text, DetectsByByteScan) {
    // The UTF-16 case passes its length because the text holds a zero byte, and splits the literal
    // so that the letter a is not read as part of the hex escape.
    const struct {
        std::string bytes;
        Enc enc;
    } cases[] = {
        {"", Enc::Ascii},
        {"print(1)\n", Enc::Ascii},
        {"\xEF\xBB\xBF", Enc::Utf8Bom},
        {"\xEF\xBB\xBF\xC4\xE3", Enc::Unknown},
        {"\xE4\xBD\xA0", Enc::Utf8},
        {"\xC4\xE3", Enc::Gbk},
        {"\x81\x30\x81\x30", Enc::Gb18030},
        {"\x81\x20", Enc::Unknown},
        {"\x81\x7F", Enc::Unknown},
        {"a\x81", Enc::Unknown},
        {"\x80", Enc::Unknown},
        {std::string("\xFF\xFE"
                     "a\0",
                     4),
         Enc::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detect(c.bytes), c.enc) << c.bytes;
}

TEST(Text, DecodesWithCleanFlag) {
    const struct {
        std::string bytes;
        std::string text;
        bool clean;
    } cases[] = {
        {"", "", true},
        {"\xEF\xBB\xBF", "", true},
        {"\xEF\xBB\xBF\xC4\xE3", "\xEF\xBF\xBD\xEF\xBF\xBD", false},
        {"\xC4\xE3", "你", true},
        {std::string("\xFF\xFE"
                     "a\0",
                     4),
         "a", false},
        // Well-formed for the scan, past the last pointer for the decoder.
        {"\x84\x31\xA5\x30", "\xEF\xBF\xBD", false},
    };
    for (const auto& c : cases) {
        const auto d = decode(c.bytes, detect(c.bytes));
        EXPECT_EQ(d.text, c.text) << c.bytes;
        EXPECT_EQ(d.clean, c.clean) << c.bytes;
    }
}

TEST(Text, PositionsCountUtf16Units) {
    // Bytes: a and b at 0 and 1, the emoji at 2 to 5, c at 6, LF at 7, x at 8, LF at 9.
    const std::string t = "ab\xF0\x9F\x98\x80"
                          "c\nx\n";
    const auto starts = line_starts(t);
    EXPECT_EQ(starts, (std::vector<std::uint32_t>{0, 8, 10}));
    EXPECT_EQ(position(t, starts, 0), (Position{1, 1}));
    // a, b and the emoji's two UTF-16 units come before c, hence column 5.
    EXPECT_EQ(position(t, starts, 6), (Position{1, 5}));
    EXPECT_EQ(position(t, starts, 8), (Position{2, 1}));
    // 99 is clamped to 10, the start of the empty third line.
    EXPECT_EQ(position(t, starts, 99), (Position{3, 1}));
    // Inside the emoji: bytes are counted.
    EXPECT_EQ(position(t, starts, 3), (Position{1, 2 + 1 + 1}));
}

TEST(Text, FindsWhatGbkCannotHold) {
    EXPECT_TRUE(unencodable_in_gbk("你好 abc").empty());
    const auto bad = unencodable_in_gbk("你\xF0\x9F\x98\x80好");
    ASSERT_EQ(bad.size(), 1u);
    // The offset is 3 because the first character takes three UTF-8 bytes.
    EXPECT_EQ(bad[0], (Unencodable{3, U'\U0001F600'}));
}

} // namespace
} // namespace ide_kiv_rules::text
