/*
 * Checks how script bytes become text and what is trimmed as white space. Each decoding case
 * compares the text and its three flags together, so the right text reached by the wrong path
 * still fails.
 */
#include "ide-kiv-txt/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using ide_kiv_txt::text::decode_gbk;
using ide_kiv_txt::text::TxtDecoded;

struct DecodeCase {
    const char* name;
    // Held as a string with its own length, because the UTF-16LE case contains a zero byte that
    // would end a C string early.
    std::string bytes;
    TxtDecoded want;
};

TEST(DecodeGbk, Table) {
    // The last case has 22 bytes with the high ones at 20 and 21, where is_ascii sees them only if
    // it also looks at the tail behind the last full word.
    const DecodeCase cases[] = {
        {"ascii", "GIVE 1\r\n", {"GIVE 1\r\n", false, false, false}},
        {"empty", "", {"", false, false, false}},
        {"gbk", "\xBD\xF0\xB1\xD2 10", {"金币 10", false, false, false}},
        {"gb18030 four bytes",
         "\x81\x30\x81\x30\x95\x32\x82\x36",
         {"\xC2\x80\xF0\xA0\x80\x80", false, false, false}},
        {"utf8", "金币", {"金币", false, true, false}},
        {"utf8 bom", "\xEF\xBB\xBF金币", {"金币", false, true, true}},
        {"ascii behind bom", "\xEF\xBB\xBFGIVE", {"GIVE", false, true, true}},
        // The mark still picks UTF-8 when what follows is not, unlike decode_auto.
        {"bom then invalid",
         "\xEF\xBB\xBF"
         "a\xFF",
         {"a\xEF\xBF\xBD", true, false, false}},
        {"utf16le bom", std::string("\xFF\xFE\x11\x62\x61\x00", 6), {"我a", false, false, false}},
        {"utf16be bom", std::string("\xFE\xFF\x62\x11", 4), {"我", false, false, false}},
        {"utf16le two bytes", "\xFF\xFE", {"", false, false, false}},
        {"utf16 odd byte", "\xFF\xFE\x61", {"\xEF\xBF\xBD", true, false, false}},
        {"one high byte", "\xFF", {"\xEF\xBF\xBD", true, false, false}},
        {"invalid gbk", "a\x81\x20", {"a\xEF\xBF\xBD ", true, false, false}},
        {"long ascii", std::string(37, 'x'), {std::string(37, 'x'), false, false, false}},
        {"high byte at the end of a long text",
         std::string(20, 'x') + "\xB0\xA1",
         {std::string(20, 'x') + "啊", false, false, false}},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(decode_gbk(c.bytes), c.want) << c.name;
    }
}

TEST(Ws, TxtWhiteSpaceOnly) {
    using ide_kiv_txt::text::is_ws;
    for (char32_t c : {U'\0', U'\t', U' ', U'\x7F', U'\x85', U'\x9F', U'\u3000', U'\uFEFF'})
        EXPECT_TRUE(is_ws(c)) << static_cast<unsigned>(c);
    // U+00A0 and U+2003 are spaces in Unicode, yet they count as text here.
    for (char32_t c : {U'a', U'\u00A0', U'\u2003', U'\u3001'})
        EXPECT_FALSE(is_ws(c)) << static_cast<unsigned>(c);
    using ide_kiv_txt::text::trim_ws;
    EXPECT_EQ(trim_ws("\xE3\x80\x80 a b\t\xEF\xBB\xBF"), "a b");
    // C2 can lead a white-space character, so this gets past the lead-byte test in ws_len and is
    // turned down only once U+00A0 is decoded.
    EXPECT_EQ(trim_ws("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");
    EXPECT_EQ(trim_ws(" \x85 "), "\x85"); // a stray byte is not white space
    EXPECT_EQ(trim_ws("   "), "");
}

} // namespace
