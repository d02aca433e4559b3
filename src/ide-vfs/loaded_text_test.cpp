/*
 * Checks how `load_text` weighs a project's encoding rule against what decoding finds in the
 * bytes. One test goes through a table of small files with the text, encoding and flags each must
 * give. The other pairs files with rules and compares `load_text`, which may hand the rule
 * straight to `decode`, with a slower reference that first decodes without the rule. The two must
 * agree in text, encoding, flags and time.
 */
#include "ide-vfs/loaded_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Zeroes everything but the modification time, the only part of the stat that `load_text` uses.
struct stat stat_at(long sec, long nsec) {
    struct stat st {};
    st.st_mtim.tv_sec = sec;
    st.st_mtim.tv_nsec = nsec;
    return st;
}

TEST(LoadText, EncodingRuleAppliesToLegacyFilesOnly) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> rule;
        std::string text;
        std::string encoding;
        bool bom;
        bool binary;
    };
    // U+FFFD in UTF-8, which stands for bytes that do not decode. In the row where the rule
    // overrides another guess, E9 is followed by a space, which cannot end a GBK pair, so it
    // becomes R and the space stays; EF and the v after it do form a pair and become one
    // character.
    const std::string R = "\xEF\xBF\xBD";
    const std::string LATIN1 = "caf\xE9 na\xEFve r\xE9sum\xE9\n";
    const std::string LATIN1_TEXT = "caf\xC3\xA9 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9\n";
    // Rows that hold a NUL pass a length, as a bare literal would end at the first NUL. In the row
    // with a mark, the three mark bytes are left out of the text, and D6 and D0 each become R
    // because neither starts a valid UTF-8 sequence here.
    const Case cases[] = {
        {"ASCII under a GBK rule", "local x = 1\n", "gbk", "local x = 1\n", "utf-8", false, false},
        {"GBK Chinese under a GBK rule", "-- \xD6\xD0\xCE\xC4\n", "gbk",
         "-- \xE4\xB8\xAD\xE6\x96\x87\n", "gbk", false, false},
        {"rule label with white space and capitals", "-- \xD6\xD0\xCE\xC4\n", " \tGBK\n",
         "-- \xE4\xB8\xAD\xE6\x96\x87\n", "gbk", false, false},
        {"rule label with wide spaces", "-- \xD6\xD0\xCE\xC4\n", "\xE3\x80\x80gbk\xC2\xA0",
         "-- \xE4\xB8\xAD\xE6\x96\x87\n", "gbk", false, false},
        {"rule overrides another guess", "caf\xE9 na\xEFve\n", "gbk",
         "caf" + R + " na\xE9\xA3\x97\x65\n", "gbk", false, false},
        {"rule names another legacy encoding", "\xA4\xA4", "big5", "\xE4\xB8\xAD", "big5", false,
         false},
        {"unknown rule label keeps the guess", LATIN1, "klingon", LATIN1_TEXT, "windows-1252",
         false, false},
        {"replacement label keeps the guess", LATIN1, "iso-2022-kr", LATIN1_TEXT, "windows-1252",
         false, false},
        {"no rule", "-- \xD6\xD0\xCE\xC4\n", std::nullopt, "-- \xE4\xB8\xAD\xE6\x96\x87\n", "gbk",
         false, false},
        {"mark beats the rule", "\xEF\xBB\xBF\xD6\xD0", "gbk", R + R, "utf-8", true, false},
        {"binary beats the rule", std::string("\0\x01\x02", 3), "gbk", "", "utf-8", false, true},
        {"UTF-16 beats the rule", std::string("A\0B\0", 4), "gbk", "AB", "utf-16le", false, false},
        {"UTF-8 Chinese beats the rule", "\xE4\xB8\xAD", "gbk", "\xE4\xB8\xAD", "utf-8", false,
         false},
    };
    // 1,500,000 ns is 1.5 ms, which a double holds exactly, so the loop can compare with plain
    // equality.
    const struct stat st = stat_at(0, 1'500'000);
    for (const Case& c : cases) {
        std::optional<std::string_view> rule;
        if (c.rule) rule = *c.rule;
        const ide_vfs::LoadedText t = ide_vfs::load_text(c.bytes, st, rule);
        EXPECT_EQ(t.text, c.text) << c.name;
        EXPECT_EQ(t.encoding, c.encoding) << c.name;
        EXPECT_EQ(t.bom, c.bom) << c.name;
        EXPECT_EQ(t.binary, c.binary) << c.name;
        EXPECT_EQ(t.mtime_ms, 1.5) << c.name;
        EXPECT_FALSE(t.dirty) << c.name;
        EXPECT_FALSE(t.truncated) << c.name;
    }
}

// The rule applied after a full `decode`, detector and all: what load_text must give.
ide_vfs::LoadedText through_the_detector(std::string_view bytes, const struct stat& st,
                                         std::string_view rule_label) {
    namespace enc = ide_vfs::encoding;
    enc::Decoded d = enc::decode(bytes);
    const enc::Encoding* used = d.encoding;
    // No trimming here, unlike `load_text`, so the labels given must carry no white space around
    // them.
    const enc::Encoding* rule = enc::for_label(rule_label);
    const bool unicode =
        used == &enc::UTF_8() || used == &enc::UTF_16LE() || used == &enc::UTF_16BE();
    if (rule && !d.bom && !d.binary && !unicode) {
        // Decodes again even when the rule is the encoding already found, where `load_text` keeps
        // the text it has.
        d.text = enc::decode_without_bom(bytes, *rule);
        used = rule;
    }
    ide_vfs::LoadedText out;
    out.text = std::move(d.text);
    out.encoding = enc::encoding_label(*used);
    out.mtime_ms = ide_vfs::mtime_ms(st);
    out.bom = d.bom;
    out.binary = d.binary;
    return out;
}

TEST(LoadText, WithARuleTheDetectorIsSkippedWithoutChangingTheResult) {
    namespace enc = ide_vfs::encoding;
    struct Sample {
        const char* label;
        std::string text; // UTF-8, encoded into `label` for the file
    };
    const std::string chinese = "-- \xE4\xB8\xAD\xE6\x96\x87\xE6\xB3\xA8\xE9\x87\x8A\n"
                                "local x = '\xE4\xBD\xA0\xE5\xA5\xBD'\n";
    const Sample samples[] = {
        {"gbk", chinese},
        {"gb18030", chinese + "\xF0\x9F\x98\x80\n"}, // a four-byte sequence
        {"big5", "\xE4\xB8\xAD\xE6\x96\x87\xE7\xB9\x81\xE9\xAB\x94\xE5\xAD\x97\n"},
        {"shift_jis", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\n"},
        {"euc-jp", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\n"},
        {"euc-kr", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xEB\xAC\xB8\xEC\x9E\xA5\n"},
        {"windows-1252", "caf\xC3\xA9 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9\n"},
        {"koi8-r", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80\n"},
        {"utf-8", chinese},
        {"utf-16le", "local x = 1\n"},
        {"utf-16be", "local x = 1\n"},
    };
    std::vector<std::string> files = {
        "",
        "local x = 1\n",
        "\xEF\xBB\xBF\xD6\xD0",           // mark, then GBK bytes
        std::string("\0\x01\x02\x03", 4), // binary
        "\xFF\xFE"
        "A\0",                              // UTF-16LE mark
        chinese + "\xFF\n",                 // UTF-8 with a stray byte
        chinese + "\xD6\xD0\xCE\xC4\xFF\n", // UTF-8 with a few GBK bytes: still taken as UTF-8
    };
    // The detector answers UTF-8 for the last two, and the rule must then give way.
    for (std::size_t i = files.size() - 2; i < files.size(); ++i) {
        // Finds the two files by their place at the end of the list, so this has to run before the
        // samples are appended.
        ASSERT_EQ(enc::decode(files[i]).encoding, &enc::UTF_8())
            << ::testing::PrintToString(files[i]);
    }
    for (const Sample& s : samples) {
        const auto bytes = enc::encode(s.text, *enc::for_label(s.label));
        // An empty result must stop the test here, because the next line dereferences it.
        ASSERT_TRUE(bytes) << s.label;
        files.push_back(*bytes);
    }
    // "klingon" names no encoding, so both sides keep the plain answer of `decode`. The UTF-8 and
    // UTF-16BE rules still replace a legacy guess: it is the encoding found, not the rule, that is
    // tested for being Unicode.
    const char* rules[] = {"gbk",          "gb18030", "big5",     "shift_jis",
                           "windows-1252", "utf-8",   "utf-16be", "klingon"};
    const struct stat st = stat_at(3, 0);
    // Seven files listed by hand and eleven encoded samples, each under eight rules, make 144
    // comparisons.
    for (const std::string& bytes : files) {
        for (const char* rule : rules) {
            const ide_vfs::LoadedText fast = ide_vfs::load_text(bytes, st, std::string_view(rule));
            const ide_vfs::LoadedText full = through_the_detector(bytes, st, rule);
            const std::string what = ::testing::PrintToString(bytes) + " under " + rule;
            EXPECT_EQ(fast.text, full.text) << what;
            EXPECT_EQ(fast.encoding, full.encoding) << what;
            EXPECT_EQ(fast.bom, full.bom) << what;
            EXPECT_EQ(fast.binary, full.binary) << what;
            EXPECT_EQ(fast.mtime_ms, full.mtime_ms) << what;
        }
    }
}

} // namespace
