#include "ide-vfs/loaded_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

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
    const std::string R = "\xEF\xBF\xBD";
    const std::string LATIN1 = "caf\xE9 na\xEFve r\xE9sum\xE9\n";
    const std::string LATIN1_TEXT = "caf\xC3\xA9 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9\n";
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

}  // namespace
