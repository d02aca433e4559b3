/*
 * Exercises the encoding functions through their public interface, mostly with tables of byte
 * strings and the text, label or offset expected for each. The tests go from reading whole files
 * and guessing their encoding, through label lookup, to the separate decoders and encoders, and
 * end with sweeps that write characters and read them back. Expected text is spelt as UTF-8 bytes,
 * and cases holding zero bytes are built with an explicit length. Most loops stream the case's
 * name or label into the assertion, so a failure names its row.
 */
#include "ide-vfs/encoding.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ide-core/unicode.hpp"

namespace {

namespace enc = ide_vfs::encoding;

// The expected text for each malformed sequence; being a std::string, it also lets the tables join
// literals around it with +.
const std::string R = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

// Right for ASCII input alone: each byte is taken as a whole character and gets a zero high byte
// after it. No mark is written, so the result tests the zero-byte heuristic.
std::string utf16le(std::string_view ascii) {
    std::string out;
    for (const char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// The same for big-endian order, with the zero high byte first.
std::string utf16be(std::string_view ascii) {
    std::string out;
    for (const char c : ascii) {
        out.push_back('\0');
        out.push_back(c);
    }
    return out;
}

// A byte string literal that may hold zero bytes.
template <std::size_t N> std::string bin(const char (&s)[N]) {
    // N counts the terminator the compiler adds, so one is taken off. Building the string from a
    // bare pointer would stop at the first zero byte instead.
    return std::string(s, N - 1);
}

// Accepts null so that a missing encoding shows up as a failed comparison, not as a crash of the
// test.
std::string label_of(const enc::Encoding* e) {
    return e ? enc::encoding_label(*e) : "(none)";
}

// ---- decode: mark, NUL sample, UTF-8, detection ----

TEST(Decode, FollowsTheRulesInOrder) {
    // Each row pins one step of decode or the precedence between two steps, such as a mark in
    // front of bytes that would otherwise be taken for GBK or for binary.
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
        std::string label;
        bool bom;
        bool binary;
    };
    const std::string ascii_4k(4000, 'x');
    std::string scattered = ascii_4k;
    // Three zeros, all at even offsets, in 2000 pairs: UTF-16BE would need 1200 of them, so the
    // file counts as binary.
    scattered[100] = scattered[2000] = scattered[3000] = '\0';
    // The zero sits at offset 8192, the first byte outside the sample, so it must survive as part
    // of the text.
    const std::string late_zero = std::string(8192, 'a') + '\0' + "b";
    // The same late zero followed by bytes that are not valid UTF-8, which shows that detection
    // still runs on such a file and keeps the zero.
    const std::string late_zero_gbk = std::string(8192, 'a') + '\0' + "\xD6\xD0\xCE\xC4";
    // Sixteen UTF-16LE units, two of them Chinese with no zero byte. Fourteen zeros at odd offsets
    // against a threshold of 3 * 16 / 5 = 9, and none at even offsets, so the text is recognised
    // without a mark. The lengths 22 and 6 are given because the literals hold zeros.
    const std::string mixed_le = std::string("l\0o\0c\0a\0l\0 \0s\0 \0=\0 \0'\0", 22) +
                                 "\x2D\x4E\x87\x65" + std::string("'\0;\0\n\0", 6);
    // The short rows mark the edges of the zero test: three bytes with a zero are binary, four
    // bytes with zeros on one side are UTF-16, and four zeros are binary because both sides are
    // full.
    const Case cases[] = {
        {"empty", "", "", "utf-8", false, false},
        {"UTF-8 mark alone", "\xEF\xBB\xBF", "", "utf-8", true, false},
        {"UTF-16LE mark alone", "\xFF\xFE", "", "utf-16le", true, false},
        {"UTF-16BE mark alone", "\xFE\xFF", "", "utf-16be", true, false},
        {"UTF-8 mark, invalid bytes", "\xEF\xBB\xBF\x41\xFF\x42\xE4\xB8", "A" + R + "B" + R,
         "utf-8", true, false},
        {"UTF-8 mark before GBK bytes", "\xEF\xBB\xBF\xD6\xD0", R + R, "utf-8", true, false},
        {"UTF-16LE mark, odd byte", bin("\xFF\xFE\x41\0B"), "A" + R, "utf-16le", true, false},
        {"UTF-16LE mark, lone surrogate", bin("\xFF\xFE\x00\xD8\x41\0"), R + "A", "utf-16le", true,
         false},
        {"UTF-16BE mark", bin("\xFE\xFF\x4E\x2D\x00\x41"), "\xE4\xB8\xAD\x41", "utf-16be", true,
         false},
        {"mark wins over zero bytes", std::string("\xFF\xFE\x41\0\0\0", 6), std::string("A\0", 2),
         "utf-16le", true, false},
        {"single zero byte", std::string("\0", 1), "", "utf-8", false, true},
        {"three bytes with a zero", std::string("AB\0", 3), "", "utf-8", false, true},
        {"41 00 42 00", std::string("A\0B\0", 4), "AB", "utf-16le", false, false},
        {"00 41 00 42", std::string("\0A\0B", 4), "AB", "utf-16be", false, false},
        {"zeros only", std::string(4, '\0'), "", "utf-8", false, true},
        {"UTF-16LE text without mark", utf16le("local x = 1\nreturn x\n"),
         "local x = 1\nreturn x\n", "utf-16le", false, false},
        {"UTF-16BE text without mark", utf16be("local x = 1\nreturn x\n"),
         "local x = 1\nreturn x\n", "utf-16be", false, false},
        {"UTF-16LE with Chinese, no mark", mixed_le, "local s = '\xE4\xB8\xAD\xE6\x96\x87';\n",
         "utf-16le", false, false},
        {"first zero after 8192, UTF-8", late_zero, late_zero, "utf-8", false, false},
        {"first zero after 8192, GBK", late_zero_gbk,
         std::string(8192, 'a') + '\0' + "\xE4\xB8\xAD\xE6\x96\x87", "gbk", false, false},
        {"scattered zeros in ASCII", scattered, "", "utf-8", false, true},
        {"valid UTF-8", "-- \xE4\xB8\xAD\xE6\x96\x87\n", "-- \xE4\xB8\xAD\xE6\x96\x87\n", "utf-8",
         false, false},
        {"GBK Chinese", "-- \xD6\xD0\xCE\xC4\n", "-- \xE4\xB8\xAD\xE6\x96\x87\n", "gbk", false,
         false},
    };
    // All four fields are compared for every row, so a right text reached under a wrong label or
    // flag still fails.
    for (const Case& c : cases) {
        const enc::Decoded d = enc::decode(c.bytes);
        EXPECT_EQ(d.text, c.text) << c.name;
        EXPECT_EQ(label_of(d.encoding), c.label) << c.name;
        EXPECT_EQ(d.bom, c.bom) << c.name;
        EXPECT_EQ(d.binary, c.binary) << c.name;
    }
}

// Compares addresses, not names: callers may rely on decode returning the very descriptor the
// accessors return, by whichever step it was found.
TEST(Decode, SameEncodingIsTheSameDescriptor) {
    EXPECT_EQ(enc::decode("abc").encoding, &enc::UTF_8());
    EXPECT_EQ(enc::decode("\xD6\xD0\xCE\xC4").encoding, &enc::GBK());
    EXPECT_EQ(enc::decode(std::string("A\0B\0", 4)).encoding, &enc::UTF_16LE());
}

// ---- detection ----

TEST(Detect, LegacyAndDamagedInput) {
    // Twenty-two characters of two bytes each with no ASCII between them. The stray-byte row cuts
    // it at byte 20, after ten whole characters, so that the inserted 0xFF does not split a pair.
    const std::string DENSE_GBK =
        "\xB9\xA5\xBB\xF7\xC1\xA6\xB7\xC0\xD3\xF9\xA3\xAC\xC9\xFA\xC3\xFC\xD6\xB5\xA1\xA3\xCD\xE6"
        "\xBC\xD2\xBB\xF1\xB5\xC3\xBE\xAD\xD1\xE9\xBA\xCD\xBD\xF0\xB1\xD2\xBD\xB1\xC0\xF8\xA3\xA1";
    // The same twenty-two characters at three bytes each, so the cut after ten of them falls at
    // byte 30.
    const std::string DENSE_TEXT =
        "\xE6\x94\xBB\xE5\x87\xBB\xE5\x8A\x9B\xE9\x98\xB2\xE5\xBE\xA1\xEF\xBC\x8C\xE7\x94\x9F\xE5"
        "\x91\xBD\xE5\x80\xBC\xE3\x80\x82\xE7\x8E\xA9\xE5\xAE\xB6\xE8\x8E\xB7\xE5\xBE\x97\xE7\xBB"
        "\x8F\xE9\xAA\x8C\xE5\x92\x8C\xE9\x87\x91\xE5\xB8\x81\xE5\xA5\x96\xE5\x8A\xB1\xEF\xBC\x81";
    struct Case {
        const char* name;
        std::string bytes;
        std::string label;
        std::string text; // checked when not empty
    };
    // Some inputs can be read in more than one way, and these rows fix which reading wins. Damaged
    // UTF-8 has to stay UTF-8 with a few U+FFFD, while short GBK text must be recognised from as
    // little as two characters.
    const Case cases[] = {
        {"dense GBK", DENSE_GBK, "gbk", DENSE_TEXT},
        {"two GBK characters", "\xD6\xD0\xCE\xC4", "gbk", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"Lua with one GBK comment",
         "-- \xC9\xE8\xD6\xC3\xB9\xA5\xBB\xF7\xC1\xA6\nlocal atk = 10\n", "gbk",
         "-- \xE8\xAE\xBE\xE7\xBD\xAE\xE6\x94\xBB\xE5\x87\xBB\xE5\x8A\x9B\nlocal atk = 10\n"},
        {"GBK comment at the end of a line", "local x = 1 -- \xC9\xE8\xD6\xC3\n", "gbk",
         "local x = 1 -- \xE8\xAE\xBE\xE7\xBD\xAE\n"},
        {"GBK in a string", "function f() return '\xB9\xA5\xBB\xF7\xC1\xA6' end\n", "gbk", ""},
        {"GBK with a four-byte sequence", "\xD6\xD0\x90\x30\x81\x30\xCE\xC4", "gb18030",
         "\xE4\xB8\xAD\xF0\x90\x80\x80\xE6\x96\x87"},
        {"GBK with a stray byte", DENSE_GBK.substr(0, 20) + "\xFF" + DENSE_GBK.substr(20), "gbk",
         DENSE_TEXT.substr(0, 30) + R + DENSE_TEXT.substr(30)},
        // Also clean GBK when read two bytes at a time: UTF-8 must still win.
        {"UTF-8 cut in its last character",
         "-- \xE4\xB8\xAD\xE6\x96\x87\xE6\xB3\xA8\xE9\x87\x8A\nlocal x = 1\n\xE8\xAE", "utf-8",
         "-- \xE4\xB8\xAD\xE6\x96\x87\xE6\xB3\xA8\xE9\x87\x8A\nlocal x = 1\n" + R},
        {"UTF-8 with a stray byte",
         "\xE6\x94\xBB\xE5\x87\xBB\xE5\x8A\x9B\xE9\x98\xB2\xE5\xBE\xA1\xFF\xE7\x8E\xA9\xE5\xAE\xB6",
         "utf-8",
         "\xE6\x94\xBB\xE5\x87\xBB\xE5\x8A\x9B\xE9\x98\xB2\xE5\xBE\xA1" + R +
             "\xE7\x8E\xA9\xE5\xAE\xB6"},
        {"UTF-8 surrogate among text",
         "\xE4\xB8\xAD\xE6\x96\x87\xED\xA0\x80\xE6\xB3\xA8\xE9\x87\x8A", "utf-8",
         "\xE4\xB8\xAD\xE6\x96\x87" + R + R + R + "\xE6\xB3\xA8\xE9\x87\x8A"},
        {"mostly ASCII UTF-8, one bad byte", "-- \xE4\xB8\xAD\n\xFF", "utf-8",
         "-- \xE4\xB8\xAD\n" + R},
        {"Latin-1 text", "caf\xE9 na\xEFve r\xE9sum\xE9\n", "windows-1252",
         "caf\xC3\xA9 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9\n"},
        {"Shift_JIS",
         "\x93\xFA\x96{"
         "\x8C\xEA\x82\xCC\x83\x65\x83L\x83X\x83g\x82\xC5\x82\xB7\x81\x42\x82\xB1\x82\xEA\x82\xCD"
         "\x95\xB6\x8E\x9A\x83R\x81["
         "\x83h\x8C\x9F\x8Fo\x82\xCC\x83\x65\x83X\x83g\x82\xC5\x82\xB7\x81\x42",
         "shift_jis", ""},
        {"EUC-JP",
         "\xC6\xFC\xCB\xDC\xB8\xEC\xA4\xCE\xA5\xC6\xA5\xAD\xA5\xB9\xA5\xC8\xA4\xC7\xA4\xB9\xA1\xA3"
         "\xA4\xB3\xA4\xEC\xA4\xCF\xCA\xB8\xBB\xFA\xA5\xB3\xA1\xBC\xA5\xC9\xB8\xA1\xBD\xD0\xA4\xCE"
         "\xA5\xC6\xA5\xB9\xA5\xC8\xA4\xC7\xA4\xB9\xA1\xA3",
         "euc-jp", ""},
        {"EUC-KR",
         "\xC7\xD1\xB1\xB9\xBE\xEE \xC5\xD8\xBD\xBA\xC6\xAE\xC0\xD4\xB4\xCF\xB4\xD9. "
         "\xC0\xCC\xB0\xCD"
         "\xC0\xBA \xB9\xAE\xC0\xDA \xC0\xCE\xC4\xDA\xB5\xF9 \xB0\xA8\xC1\xF6 "
         "\xC5\xD7\xBD\xBA\xC6\xAE\xC0\xD4\xB4\xCF\xB4\xD9.",
         "euc-kr", ""},
        {"Big5",
         "\xB3o\xACO\xA4@"
         "\xACq\xC1\x63\xC5\xE9\xA4\xA4\xA4\xE5\xAA\xBA\xA4\xE5\xA6r\xA1\x41\xA5\xCE\xA8\xD3\xB4"
         "\xFA\xB8\xD5\xBDs\xBDX\xB0\xBB\xB4\xFA\xA5\\\xAF\xE0\xACO\xA7_\xA5\xBF\xB1`"
         "\xB9\x42\xA7@\xA1\x43",
         "big5", ""},
        {"windows-1251",
         "\xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0, \xFD\xF2\xEE \xF2\xE5\xF1\xF2 "
         "\xEE\xEF\xF0\xE5\xE4\xE5\xEB\xE5\xED\xE8\xFF \xEA\xEE\xE4\xE8\xF0\xEE\xE2\xEA\xE8 "
         "\xF2\xE5\xEA\xF1\xF2\xE0.\n",
         "windows-1251", ""},
    };
    for (const Case& c : cases) {
        // None of the rows has a mark or a zero byte, so detect and decode reach the same detector
        // and must agree on the label.
        EXPECT_EQ(enc::encoding_label(enc::detect(c.bytes)), c.label) << c.name;
        const enc::Decoded d = enc::decode(c.bytes);
        EXPECT_EQ(label_of(d.encoding), c.label) << c.name;
        // Rows with an empty text check the label alone.
        if (!c.text.empty()) {
            EXPECT_EQ(d.text, c.text) << c.name;
        }
        // A guessed encoding must not be reported as marked or binary.
        EXPECT_FALSE(d.bom || d.binary) << c.name;
    }
}

// Empty and pure ASCII input are valid UTF-8 too, so they get a definite answer instead of a
// statistical guess.
TEST(Detect, ValidUtf8IsUtf8) {
    EXPECT_EQ(&enc::detect(""), &enc::UTF_8());
    EXPECT_EQ(&enc::detect("plain"), &enc::UTF_8());
    EXPECT_EQ(&enc::detect("\xE4\xB8\xAD"), &enc::UTF_8());
}

// ---- labels ----

TEST(ForLabel, StandardLabels) {
    // An empty `name` stands for a null result, whether the label is unknown, blank, too long or
    // refused.
    struct Case {
        std::string label;
        std::string name; // empty: no encoding
    };
    // Covers trimming on both sides, case folding and several labels for one encoding. A space
    // inside a label is not removed, so "g bk" is unknown, and forty letters exceed the 32 bytes
    // that for_label accepts.
    const Case cases[] = {
        {"gbk", "GBK"},
        {" GBK\t", "GBK"},
        {"gb2312", "GBK"},
        {"x-gbk", "GBK"},
        {"chinese", "GBK"},
        {"iso-ir-58", "GBK"},
        {"GB18030", "gb18030"},
        {"\t\n\f\r utf-8 \r\n", "UTF-8"},
        {"UTF8", "UTF-8"},
        {"unicode-1-1-utf-8", "UTF-8"},
        {"latin1", "windows-1252"},
        {"ascii", "windows-1252"},
        {"ISO-8859-1", "windows-1252"},
        {"utf-16", "UTF-16LE"},
        {"unicode", "UTF-16LE"},
        {"unicodefffe", "UTF-16BE"},
        {"koi8-ru", "KOI8-U"},
        {"logical", "ISO-8859-8-I"},
        {"sjis", "Shift_JIS"},
        {"windows-949", "EUC-KR"},
        {"big5-hkscs", "Big5"},
        {"x-user-defined", "x-user-defined"},
        {"mac", "macintosh"},
        {"", ""},
        {"   ", ""},
        {"utf-7", ""},
        {"gbk2", ""},
        {"g bk", ""},
        {"\xC2\xA0gbk", ""}, // no-break space is not ASCII white space
        {"replacement", ""},
        {"iso-2022-kr", ""},
        {"hz-gb-2312", ""},
        {std::string(40, 'a'), ""},
    };
    for (const Case& c : cases) {
        const enc::Encoding* e = enc::for_label(c.label);
        // A null pointer is turned into an empty name, so rows with and without an encoding share
        // one comparison.
        EXPECT_EQ(e ? std::string(e->name) : "", c.name) << '"' << c.label << '"';
    }
    // Different labels must lead to one and the same descriptor, not to equal copies.
    EXPECT_EQ(enc::for_label("gbk"), &enc::GBK());
    EXPECT_EQ(enc::for_label("x-gbk"), enc::for_label("GB2312"));
}

// Checks the lower-case names and that each one leads back through for_label to the descriptor it
// came from.
TEST(EncodingLabel, LowerCaseName) {
    struct Case {
        std::string label;
        std::string expected;
    };
    const Case cases[] = {
        {"shift_jis", "shift_jis"},
        {"utf-16be", "utf-16be"},
        {"utf-16le", "utf-16le"},
        {"utf-8", "utf-8"},
        {"gbk", "gbk"},
        {"gb18030", "gb18030"},
        {"big5", "big5"},
        {"euc-kr", "euc-kr"},
        {"iso-8859-8-i", "iso-8859-8-i"},
        {"koi8-r", "koi8-r"},
        {"macintosh", "macintosh"},
        {"latin1", "windows-1252"},
    };
    for (const Case& c : cases) {
        const enc::Encoding* e = enc::for_label(c.label);
        // Leaves the test at once when a label is not found, since the lines below dereference the
        // pointer.
        ASSERT_NE(e, nullptr) << c.label;
        EXPECT_EQ(enc::encoding_label(*e), c.expected);
        // The label of an encoding is itself one of its labels.
        EXPECT_EQ(enc::for_label(enc::encoding_label(*e)), e) << c.label;
    }
}

// ---- decoders of the other encodings ----

TEST(DecodeWithoutBom, EachFamily) {
    // One or more short inputs for each kind of decoder: Unicode, GBK and gb18030, single-byte
    // tables, x-user-defined, and the encodings handed to ICU.
    struct Case {
        std::string label;
        std::string bytes;
        std::string text;
    };
    // Malformed input is checked for how much it consumes. In the GBK row 80 FF 81, the first byte
    // is the euro sign, FF starts nothing and 81 lacks its second byte, so two U+FFFD follow. In
    // 81 20 the space must survive after the U+FFFD.
    const Case cases[] = {
        {"utf-8", "\xEF\xBB\xBF\x41", "\xEF\xBB\xBF\x41"}, // no mark handling here
        {"utf-16le", bin("\xFF\xFE\x41\0"), "\xEF\xBB\xBF\x41"},
        {"gbk", "\x80\xFF\x81", "\xE2\x82\xAC" + R + R},
        {"gbk", "\x81 ", R + " "},
        {"gbk", "\xA3\xA0", "\xE3\x80\x80"},
        // Two-byte sequences that GB18030-2022 remapped, and a four-byte one
        // that still gives the same character.
        {"gbk", "\xA6\xD9\xFE\x59", "\xEF\xB8\x90\xE9\xBE\xB4"},
        {"gb18030", "\x84\x31\x82\x36", "\xEF\xB8\x90"},
        {"gb18030", "\x81\x35\xF4\x37", "\xEE\x9F\x87"},
        {"windows-1252", "\x80\x81\x9F\xFF", "\xE2\x82\xAC\xC2\x81\xC5\xB8\xC3\xBF"},
        {"iso-8859-1", "\x80", "\xE2\x82\xAC"},
        {"windows-1253", "\xAA", R},
        {"windows-1255", "\xCA", "\xD6\xBA"},
        {"koi8-u", "\xAE\xBE", "\xD1\x9E\xD0\x8E"},
        {"iso-8859-8-i", "\xE0", "\xD7\x90"},
        {"macintosh", "\xDB", "\xE2\x82\xAC"},
        {"windows-874", "\xDB", R},
        {"ibm866", "\x80", "\xD0\x90"},
        {"x-mac-cyrillic", "\xFF", "\xE2\x82\xAC"},
        {"x-user-defined", "A\x80\xFF", "A\xEF\x9E\x80\xEF\x9F\xBF"},
        {"big5", "\xA4\xA4", "\xE4\xB8\xAD"},
        {"shift_jis", "\x93\xFA", "\xE6\x97\xA5"},
        {"euc-jp", "\xC6\xFC", "\xE6\x97\xA5"},
        {"iso-2022-jp", "\x1B$BF|\x1B(B", "\xE6\x97\xA5"},
        {"euc-kr", "\xB0\xA1", "\xEA\xB0\x80"},
        {"shift_jis", "\x93", R},
    };
    for (const Case& c : cases) {
        const enc::Encoding* e = enc::for_label(c.label);
        ASSERT_NE(e, nullptr) << c.label;
        // Called without the error argument, which the decoders must accept as well.
        EXPECT_EQ(enc::decode_without_bom(c.bytes, *e), c.text) << c.label << " " << c.bytes;
    }
}

// Looks for faults that short inputs cannot show, such as a sequence lost or doubled where one
// internal buffer ends and the next begins.
TEST(DecodeWithoutBom, LongInputGivesTheSameAsItsPieces) {
    // Each unit ends in the decoder's initial state, so a long repetition
    // decodes to the repetition of one decoded unit, whatever the buffer
    // boundaries inside the decoder.
    struct Case {
        std::string label;
        std::string unit;
    };
    // The units mix valid characters of different lengths with malformed bytes and close on a
    // complete character. The GBK unit is 13 bytes long, so a boundary at a power of two meets it
    // in different places.
    const Case cases[] = {
        {"gbk", "a\xD6\xD0\x81\x30\x81\x30\xFF\x80\xCE\xC4\x81 "},
        {"gb18030", "\x90\x30\x81\x30z\x81\x30\x81 "},
        {"utf-8", "x\xE4\xB8\xAD\xF0\x9F\x98\x80\xFF\xE4\xB8y"},
        {"utf-16le", bin("A\0\x3D\xD8\x00\xDE\x00\xD8\x42\0")},
        {"utf-16be", bin("\0A\xD8\x3D\xDE\x00\xD8\x00\0B")},
        {"windows-1252", "a\x80\x81\xE9"},
        {"x-user-defined", "a\xFF"},
    };
    for (const Case& c : cases) {
        const enc::Encoding* e = enc::for_label(c.label);
        ASSERT_NE(e, nullptr) << c.label;
        // A single unit is decoded on its own and its result repeated, so the expected text does
        // not depend on a hand-written value.
        const std::string one = enc::decode_without_bom(c.unit, *e);
        std::string input;
        std::string expected;
        // Both strings grow by one unit at a time, so the input ends on a whole unit, at 300,000
        // bytes or slightly more.
        while (input.size() < 300'000) {
            input += c.unit;
            expected += one;
        }
        EXPECT_EQ(enc::decode_without_bom(input, *e), expected) << c.label;
    }
}

// ---- encoders ----

TEST(Encode, BytesOfEachEncoding) {
    // The opposite direction to the decoder table, with rows where GBK and gb18030 write the same
    // character differently, such as the euro sign.
    struct Case {
        std::string label;
        std::string text;
        std::string bytes;
    };
    // A6 D9 appears for both U+FE10 under gb18030 and U+E78D under GBK. Reading it back gives
    // U+FE10, so the private-use character does not survive a round trip; gb_remapped below allows
    // for that.
    const Case cases[] = {
        {"gbk", "a\xE4\xB8\xAD\xE6\x96\x87", "a\xD6\xD0\xCE\xC4"},
        {"gbk", "\xE2\x82\xAC", "\x80"},
        {"gb18030", "\xE2\x82\xAC", "\xA2\xE3"},
        {"gbk", "\xE3\x80\x80", "\xA1\xA1"}, // first of the two sequences for U+3000
        {"gb18030", "\xC2\x80", "\x81\x30\x81\x30"},
        {"gb18030", "\xEE\x9F\x87", "\x81\x35\xF4\x37"}, // U+E7C7
        {"gb18030", "\xE1\xB8\xBF", "\xA8\xBC"},         // U+1E3F
        {"gb18030", "\xEF\xBF\xBF", "\x84\x31\xA4\x39"}, // U+FFFF
        {"gb18030", "\xF0\x90\x80\x80", "\x90\x30\x81\x30"},
        {"gb18030", "\xF4\x8F\xBF\xBF", "\xE3\x32\x9A\x35"},
        {"gb18030", "\xEF\xB8\x90", "\xA6\xD9"}, // U+FE10
        {"gbk", "\xEE\x9E\x8D", "\xA6\xD9"},     // U+E78D, the old meaning
        {"gbk", "\xEE\xA1\xA4", "\xFE\xA0"},     // U+E864
        {"utf-8", "a\xFF\x62", "a" + R + "b"},
        {"utf-16le", "A\xE4\xB8\xAD\xF0\x9F\x98\x80",
         std::string("A\0\x2D\x4E\x3D\xD8\x00\xDE", 8)},
        {"utf-16be", "A\xE4\xB8\xAD\xF0\x9F\x98\x80",
         std::string("\0A\x4E\x2D\xD8\x3D\xDE\x00", 8)},
        {"windows-1252", "\xE2\x82\xAC\xC3\xBF\xC2\x81", "\x80\xFF\x81"},
        {"koi8-u", "\xD1\x9E", "\xAE"},
        {"x-user-defined", "A\xEF\x9E\x80", "A\x80"},
        {"shift_jis", "\xE6\x97\xA5", "\x93\xFA"},
        {"euc-kr", "\xEA\xB0\x80", "\xB0\xA1"},
        {"big5", "\xE4\xB8\xAD", "\xA4\xA4"},
    };
    for (const Case& c : cases) {
        const enc::Encoding* e = enc::for_label(c.label);
        ASSERT_NE(e, nullptr) << c.label;
        const auto bytes = enc::encode(c.text, *e);
        // Stops before the dereference below when the encoder refused the text.
        ASSERT_TRUE(bytes.has_value()) << c.label << " " << c.text;
        EXPECT_EQ(*bytes, c.bytes) << c.label << " " << c.text;
    }
}

// `bad` counts bytes of the UTF-8 text, not characters: in the first row two letters and one
// three-byte character come before the emoji, so the offset is 5.
TEST(Encode, UnrepresentableCharacter) {
    struct Case {
        std::string label;
        std::string text;
        std::size_t bad;
    };
    const Case cases[] = {
        {"gbk", "ab\xE4\xB8\xAD\xF0\x9F\x98\x80", 5}, // no four-byte sequences in GBK
        {"gbk", "\xC2\x80", 0},
        {"gbk", "x\xFF", 1},             // invalid UTF-8 is U+FFFD, which GBK lacks
        {"gbk", "\xEE\x97\xA5", 0},      // U+E5E5
        {"gb18030", "a\xEE\x97\xA5", 1}, // U+E5E5
        {"windows-1252", "ok \xE4\xB8\xAD", 3},
        {"iso-8859-6", "\xC3\xA9", 0},
        {"x-user-defined", "\xC3\xA9", 0},
        {"shift_jis", "a\xEA\xB0\x80", 1}, // Hangul
        // ICU would drop default-ignorable characters without a word.
        {"shift_jis", "\xE6\x97\xA5\xE2\x80\x8B", 3}, // U+200B
        {"shift_jis", "\xEF\xBB\xBFx", 0},            // U+FEFF
        {"euc-jp", "a\xE2\x80\x8B", 1},
        {"iso-2022-jp", "a\xEF\xBB\xBF", 1},
        {"euc-kr", "a\xE2\x80\x8B", 1},
        {"big5", "\xE4\xB8\xAD\xE2\x80\x8B", 3},
        {"big5", "a\xEE\x80\x80", 1}, // U+E000, private use
    };
    for (const Case& c : cases) {
        const enc::Encoding* e = enc::for_label(c.label);
        ASSERT_NE(e, nullptr) << c.label;
        // Starts at a value no row expects, so an encoder that fails without reporting an offset
        // is noticed.
        std::size_t bad = 999;
        EXPECT_FALSE(enc::encode(c.text, *e, &bad).has_value()) << c.label << " " << c.text;
        EXPECT_EQ(bad, c.bad) << c.label << " " << c.text;
        EXPECT_FALSE(enc::encode(c.text, *e).has_value()); // `bad` is optional
    }
}

// Walks 126 lead bytes by 190 trail bytes, 23,940 pairs, under both encodings. Apart from the
// pairs skipped below, decoding and encoding must be exact inverses here.
TEST(Encode, EveryTwoByteSequenceRoundTrips) {
    for (const enc::Encoding* e : {&enc::GBK(), &enc::GB18030()}) {
        // Failures are gathered and reported as one count per encoding, since a faulty table could
        // otherwise print thousands of messages.
        std::vector<std::string> failures;
        for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
            for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
                // 0x7F is not used as a trail byte, so such a pair is no two-byte sequence.
                if (trail == 0x7F) continue;
                const std::string bytes{static_cast<char>(lead), static_cast<char>(trail)};
                // 0xA3A0 reads as U+3000, which is written as 0xA1A1; GBK
                // writes the euro sign of 0xA2E3 as 0x80.
                if (bytes == "\xA3\xA0") continue;
                // Skipped for GBK alone: gb18030 does write the euro sign as A2 E3, so there the
                // pair stays in the check.
                if (e == &enc::GBK() && bytes == "\xA2\xE3") continue;
                const std::string text = enc::decode_without_bom(bytes, *e);
                const auto back = enc::encode(text, *e);
                // A refusal counts as a failure as well; `back` is tested first because
                // dereferencing an empty optional is undefined.
                if (!back || *back != bytes) failures.push_back(bytes);
            }
        }
        EXPECT_TRUE(failures.empty()) << e->name << ": " << failures.size() << " sequences";
    }
}

// Counts through the four-byte sequences for characters up to U+FFFF and separates the acceptable
// differences from the real failures.
TEST(Encode, EveryFourByteBmpSequenceRoundTrips) {
    std::size_t failures = 0;
    std::size_t two_byte = 0;
    for (unsigned pointer = 0; pointer <= 39419; ++pointer) {
        // Writes the pointer in mixed base: the second and fourth bytes have 10 values from 0x30,
        // the third 126 from 0x81, hence 1260 and 12600. The last pointer, 39419, splits into 3,
        // 1, 35 and 9, which is 84 31 A4 39, the sequence for U+FFFF.
        const std::string bytes{static_cast<char>(pointer / 12600 + 0x81),
                                static_cast<char>(pointer % 12600 / 1260 + 0x30),
                                static_cast<char>(pointer % 1260 / 10 + 0x81),
                                static_cast<char>(pointer % 10 + 0x30)};
        const std::string text = enc::decode_without_bom(bytes, enc::GB18030());
        const auto back = enc::encode(text, enc::GB18030());
        if (!back) {
            ++failures;
        } else if (*back != bytes) {
            // Characters that also have a two-byte sequence get that one.
            if (back->size() == 2 && enc::decode_without_bom(*back, enc::GB18030()) == text) {
                // A shorter result is accepted if it reads back as the same character. 84 31 82 36
                // reads as U+FE10, for instance, which is written as A6 D9.
                ++two_byte;
            } else {
                ++failures;
            }
        }
    }
    EXPECT_EQ(failures, 0u);
    // An exact count, not a limit: a change to the tables that adds or loses a preferred two-byte
    // form fails here although every character still round-trips.
    EXPECT_EQ(two_byte, 18u); // the characters GB18030-2022 gave two-byte sequences
}

// Gives the one to four UTF-8 bytes of a single code point.
std::string utf8(char32_t c) {
    return ide_core::unicode::from_u32(std::u32string(1, c));
}

// The private-use code points GB18030-2022 gave standard characters: the standard's GBK and
// gb18030 encoders write them as those characters, which is what they read back as.
bool gb_remapped(const enc::Encoding& e, char32_t c) {
    // Eighteen code points, as many as the two-byte forms counted in the test above.
    static const char32_t REMAPPED[] = {0xE78D, 0xE78E, 0xE78F, 0xE790, 0xE791, 0xE792,
                                        0xE793, 0xE794, 0xE795, 0xE796, 0xE81E, 0xE826,
                                        0xE82B, 0xE82C, 0xE832, 0xE843, 0xE854, 0xE864};
    // The exception holds for these two encodings, told by address; under the others a changed
    // character is a failure.
    return (&e == &enc::GBK() || &e == &enc::GB18030()) &&
           std::ranges::find(REMAPPED, c) != std::end(REMAPPED);
}

// Either the character is written and reads back unchanged, or it is reported at its offset:
// never dropped, never swapped for another.
void expect_kept_or_reported(const enc::Encoding& e, char32_t c,
                             std::vector<std::string>& failures) {
    // The letter in front puts the character at offset 1, the only offset accepted below. The one
    // behind shows that the character neither swallows what follows nor leaves the decoder in
    // another state.
    const std::string text = "a" + utf8(c) + "b";
    // Differs from 1, so a refusal that does not set the offset is recorded as a failure.
    std::size_t bad = 999;
    const auto bytes = enc::encode(text, e, &bad);
    // When bytes came back, they must decode to the text again unless the character is one of the
    // remapped ones; when none did, the reported offset decides.
    const bool ok =
        bytes ? enc::decode_without_bom(*bytes, e) == text || gb_remapped(e, c) : bad == 1;
    // Kept as a code point, because many of these characters are invisible or have no glyph.
    if (!ok) failures.push_back(fmt::format("U+{:04X}", static_cast<std::uint32_t>(c)));
}

// Applies one rule to every encoding in the table, so a newly added encoding is covered without a
// new row.
TEST(Encode, AwkwardCharactersAreKeptOrReported) {
    // Holds the ends of ranges, such as U+007F, U+FFFF and U+10FFFF, invisible characters such as
    // U+200B, and look-alikes such as U+301C and U+FF5E, which Japanese mapping tables are known
    // to treat differently.
    const char32_t awkward[] = {
        0x0000, 0x007F, 0x0080, 0x00A5, 0x00AD, 0x034F,  0x200B,  0x200D,  0x2014,
        0x2015, 0x2028, 0x203E, 0x301C, 0x3000, 0xE000,  0xE5E5,  0xE7C7,  0xF8FF,
        0xFEFF, 0xFF5E, 0xFF61, 0xFFFD, 0xFFFF, 0x1F600, 0x20000, 0x2A6D6, 0x10FFFF,
    };
    for (const enc::Encoding& e : enc::all_encodings()) {
        // Starts afresh for each encoding, so the message lists the code points that failed under
        // the one it names.
        std::vector<std::string> failures;
        for (char32_t c : awkward)
            expect_kept_or_reported(e, c, failures);
        // The private-use area, where ICU's Big5 has one-way mappings into HKSCS.
        for (char32_t c = 0xE000; c <= 0xF8FF; ++c)
            expect_kept_or_reported(e, c, failures);
        EXPECT_TRUE(failures.empty())
            << e.name << ": " << fmt::format("{}", fmt::join(failures, " "));
    }
}

TEST(Encoding, DecodeTellsWhetherItReplaced) {
    const struct {
        std::string bytes;
        const enc::Encoding& encoding;
        bool replaced;
    } cases[] = {
        {"\xEF\xBF\xBD", enc::UTF_8(), false},
        {"a\xFF", enc::UTF_8(), true},
        {"\x84\x31\xA4\x37", enc::GB18030(), false}, // U+FFFD spelt out
        {"\x84\x31\xA5\x30", enc::GB18030(), true},
        {std::string("a\0", 2), enc::UTF_16LE(), false},
        {std::string("\x3D\xD8\x00\xDE", 4), enc::UTF_16LE(), false},
        {std::string("\x3D\xD8", 2), enc::UTF_16LE(), true},
        {std::string("a\0b", 3), enc::UTF_16LE(), true},
    };
    for (const auto& c : cases) {
        // Starts at the opposite of the expected answer, so a decoder that leaves the variable
        // untouched fails in both directions.
        std::size_t replaced = c.replaced ? 0 : 1;
        const std::string text = enc::decode_without_bom(c.bytes, c.encoding, &replaced);
        EXPECT_EQ(replaced != 0, c.replaced) << c.bytes;
        // Asking for the count must not change the text.
        EXPECT_EQ(text, enc::decode_without_bom(c.bytes, c.encoding)) << c.bytes;
    }
}

// Runs large inputs through the different ways a decoded text can be returned, since each of them
// has to give up its spare room.
TEST(Decode, TextHoldsLittleMoreThanItsLength) {
    // A decoded file's text is kept for as long as the file is open or checked: the room the
    // decoders reserve for the worst case must not stay with it.
    std::string ascii;
    while (ascii.size() < 200000)
        ascii += "local x = 1 -- ok\n";
    std::string gbk;
    // Eight bytes a line become ten in UTF-8, so here the text grows on decoding, unlike the ASCII
    // input.
    while (gbk.size() < 200000)
        gbk += "\xD6\xD0\xCE\xC4 ok\n"; // 中文 in GBK
    // The texts are moved into these members and keep the capacity the decoder left. A copy would
    // get its own allocation and could hide the very room being measured.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"utf-8 without a mark", enc::decode_without_bom(ascii, enc::UTF_8())},
        {"utf-8 decoded", enc::decode(ascii).text},
        {"utf-8 with a mark", enc::decode("\xEF\xBB\xBF" + ascii).text},
        {"utf-16le with a mark", enc::decode("\xFF\xFE" + utf16le(ascii)).text},
        {"utf-16be without a mark", enc::decode(utf16be(ascii)).text},
        {"gbk given", enc::decode_without_bom(gbk, enc::GBK())},
        {"gbk as the known legacy", enc::decode(gbk, enc::GBK()).text},
        {"gbk detected", enc::decode(gbk).text},
        {"windows-1252", enc::decode_without_bom(ascii + "\x80", *enc::for_label("windows-1252"))},
    };
    for (const auto& c : cases) {
        // Makes sure each row really produced a large text; an empty or short one would meet the
        // bound below without proving anything.
        ASSERT_GE(c.text.size(), 190000u) << c.name;
        // The same allowance as in fitted, and the two must change together. For the 200,016 bytes
        // of the ASCII text it is 12,501 + 64 = 12,565 bytes.
        EXPECT_LE(c.text.capacity(), c.text.size() + c.text.size() / 16 + 64) << c.name;
    }
}

} // namespace
