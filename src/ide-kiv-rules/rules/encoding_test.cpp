/*
 * Runs the encoding rules through the registry, so a row covers the rule's name, its predicate and
 * its check together. Each row builds a SourceFile from raw bytes and a zone, asks whether the
 * rule applies, runs it only if so, and compares the hits rendered as strings. The corpus is
 * empty, because these rules judge a file by itself. A second test calls the byte-order-mark check
 * directly to see the hint and the offered edit in full.
 */
#include "ide-kiv-rules/rules/encoding.hpp"

#include <gtest/gtest.h>

#include "ide-kiv-rules/registry.hpp"
#include "ide-kiv-rules/rules/rule_testing.hpp"

namespace ide_kiv_rules::rules::encoding {
namespace {

using corpus::Zone;

// One file and one rule. An empty hits list has two meanings, told apart by applies: the rule
// looked and found nothing, or it was not to be run at all.
struct Case {
    const char* name;
    const char* rule;
    const char* rel;
    Zone zone;
    // Raw file bytes, not decoded text, so the encoding is detected from them just as the rule
    // will see it.
    std::string bytes;
    // "message@line:col-line:col", or "message" for a file-level hit; empty: not applicable.
    std::vector<std::string> hits;
    bool applies = true;
};

// Columns start at 1, the end is exclusive, and a character outside the BMP takes two columns. In
// the U+FFFD row the second line is a space, a, b and the character, giving 2:4-2:5; in the emoji
// row 你 is column 1 and the first emoji runs from 2 to 4.
TEST(EncodingRules, FileTextInFindingsOut) {
    const Case cases[] = {
        {"bom on lua",
         "enc.bom",
         "s/a.lua",
         Zone::serverDev,
         "\xEF\xBB\xBF",
         {"文件以 UTF-8 BOM(EF BB BF) 开头@1:1-1:1 fix:去掉 BOM"}},
        {"bom on client txt",
         "enc.bom",
         "c/a.txt",
         Zone::clientDev,
         "\xEF\xBB\xBFx",
         {"文件以 UTF-8 BOM(EF BB BF) 开头@1:1-1:1 fix:去掉 BOM"}},
        {"server txt is not bom's",
         "enc.bom",
         "s/a.txt",
         Zone::serverDev,
         "\xEF\xBB\xBFx",
         {},
         false},
        {"server txt with bom is utf-8",
         "enc.server-not-gbk",
         "s/a.txt",
         Zone::serverDev,
         "\xEF\xBB\xBFx",
         {"服务端文件内容是 UTF-8（应为 GBK），游戏里会乱码"}},
        {"literal fffd",
         "enc.fffd",
         "c/a.lua",
         Zone::clientDev,
         "x\n ab\xEF\xBF\xBD",
         {"含 U+FFFD 替换字符，说明中文被写坏过@2:4-2:5"}},
        // A four-byte sequence past the last valid pointer passes the scan but not the decoder.
        {"gb18030 with a bad sequence",
         "enc.fffd",
         "s/a.lua",
         Zone::serverDev,
         "\xC4\xE3\x84\x31\xA5\x30",
         {"文件无法按 Gb18030 严格解码，字节已损坏"}},
        {"unknown",
         "enc.fffd",
         "s/a.lua",
         Zone::serverDev,
         "a\xFF",
         {"文件无法按 Unknown 严格解码，字节已损坏"}},
        {"decoder's replacement is unencodable",
         "enc.server-unencodable",
         "s/a.lua",
         Zone::serverDev,
         "a\xFF",
         {"字符 `\xEF\xBF\xBD` GBK 装不下（共 1 处）：服务端文件存成 GBK 时会丢字或乱码@1:2-1:3"}},
        {"utf-8 emoji server",
         "enc.server-not-gbk",
         "s/a.lua",
         Zone::serverProduct,
         "-- \xF0\x9F\x98\x80",
         {"服务端文件内容是 UTF-8（应为 GBK），游戏里会乱码"}},
        {"utf-8 emoji placed",
         "enc.server-unencodable",
         "s/a.lua",
         Zone::serverDev,
         "你\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
         {"字符 `\xF0\x9F\x98\x80` GBK 装不下（共 2 处）：服务端文件存成 GBK "
          "时会丢字或乱码@1:2-1:4"}},
        {"four-byte gb18030",
         "enc.server-unencodable",
         "s/a.ini",
         Zone::serverDev,
         "\x81\x30\x81\x30",
         {"文件含 GB18030 四字节字符（emoji / 生僻字），服务端 GBK 区显示不了"}},
        {"ascii server", "enc.server-not-gbk", "s/a.lua", Zone::serverDev, "print(1)\n", {}},
        {"ascii server unencodable",
         "enc.server-unencodable",
         "s/a.lua",
         Zone::serverDev,
         "print(1)\n",
         {}},
        {"json is no server text",
         "enc.server-not-gbk",
         "s/a.json",
         Zone::serverDev,
         "\xE4\xBD\xA0",
         {},
         false},
        {"client gbk",
         "enc.client-not-utf8",
         "c/a.lua",
         Zone::clientDev,
         "\xC4\xE3",
         {"客户端文件不是 UTF-8（检测为 Gbk）"}},
        {"client bom-only passes",
         "enc.client-not-utf8",
         "c/a.lua",
         Zone::guiExport,
         "\xEF\xBB\xBF",
         {}},
        {"converter unknown",
         "enc.client-not-utf8",
         "t/lua/a.lua",
         Zone::convertTool,
         "\x80",
         {"客户端文件不是 UTF-8（检测为 Unknown）"}},
        {"client framework not checked",
         "enc.client-not-utf8",
         "c/a.lua",
         Zone::clientFramework,
         "\xC4\xE3",
         {},
         false},
        {"mixed eol",
         "enc.mixed-eol",
         "a.txt",
         Zone::other,
         "a\r\nb\r\nc\r\nd\n",
         {"行尾混用：CRLF 3 行 / LF 1 行"}},
        {"only crlf", "enc.mixed-eol", "a.lua", Zone::other, "a\r\nb\r\n", {}},
        {"lone cr", "enc.mixed-eol", "a.lua", Zone::other, "a\rb\n", {}},
    };
    const auto corpus = corpus::Corpus::of("/p", {}, {});
    for (const Case& c : cases) {
        // The lookup goes by rule name, and the assertion stops the test before a null row is
        // used.
        const registry::RuleDef* row = registry::find(registry::rules(), c.rule);
        ASSERT_NE(row, nullptr) << c.name;
        const auto file =
            corpus::SourceFile::from_bytes(c.rel, std::string("/p/") + c.rel, c.zone, c.bytes);
        // The predicate is compared for every row, also where false is expected, which pins down
        // the zones and extensions a rule leaves alone.
        EXPECT_EQ(row->applies(*corpus, file), c.applies) << c.name;
        std::vector<Hit> hits;
        // The check does not ask its own predicate, so running it on a file outside its scope
        // would give hits that mean nothing.
        if (c.applies) row->run(*corpus, file, hits);
        std::vector<std::string> shown;
        for (const Hit& h : hits) {
            shown.push_back(ide_kiv_rules_test::show(h));
            // None of these hits may carry a level of its own; a check that starts setting one
            // fails here.
            EXPECT_FALSE(h.level) << c.name;
        }
        EXPECT_EQ(shown, c.hits) << c.name;
    }
}

TEST(EncodingRules, BomOffersTheStripFix) {
    const auto corpus = corpus::Corpus::of("/p", {}, {});
    const auto file =
        corpus::SourceFile::from_bytes("a.lua", "/p/a.lua", Zone::clientDev, "\xEF\xBB\xBFx");
    // show() does not bring the hint into the table's strings, so the hint and the complete edit
    // are compared here, on a file where the mark is followed by text.
    std::vector<Hit> hits;
    bom(*corpus, file, hits);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].hint, "去掉开头三个字节；客户端/Lua 文件一律 UTF-8 无 BOM");
    EXPECT_EQ(hits[0].fixes, (std::vector<QuickFix>{{"去掉 BOM", {StripBom{}}}}));
}

} // namespace
} // namespace ide_kiv_rules::rules::encoding
