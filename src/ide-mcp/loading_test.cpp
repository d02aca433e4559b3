/*
 * Loads small files from a throwaway project and checks the outcome of load, load_hashed,
 * normalize_hash and decodes_cleanly. The expected encoding depends on where a file lies, because
 * the project's classifier supplies the zone's rule; the same GBK bytes therefore appear under
 * several directories with different results. Most tests are tables of cases, each naming its file
 * or argument in the failure message. The hash tests compare against a digest of the bytes
 * written, not of the decoded text.
 */
#include "ide-mcp/loading.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ide-kiv-project/hash.hpp"
#include "ide-mcp/files_test_fixture.hpp"

namespace ide_mcp {
namespace {

using namespace ide_mcp_test;

TEST(Load, LimitsRegularFilesAndDecodesByTheZoneRule) {
    // Exactly 4194304 bytes: max.txt sits on the limit and must load, while over.txt is one byte
    // longer and must be refused.
    const std::string limit(FILE_SIZE_LIMIT, 'a');
    // The UTF-16 file is the mark FF FE and then 2D 4E, which read low byte first is U+4E2D; its
    // UTF-8 form E4 B8 AD is what the case below expects.
    Project p{{"max.txt", limit},
              {"over.txt", limit + "a"},
              {"dir/", ""},
              {"Mir200/Envir/utf8.txt", UTF8_ZHONGWEN},
              {"Mir200/Envir/gbk.txt", GBK_ZHONGWEN},
              {"client/gbk.txt", GBK_ZHONGWEN},
              {"u16/bom.txt", std::string("\xFF\xFE\x2D\x4E", 4)},
              {"bogus/gbk.txt", GBK_ZHONGWEN}};
    struct Case {
        std::string rel;
        std::string encoding; // empty: an error
        std::string text;
        std::string code = "";
        std::string message = "";
    };
    // A directory and an oversized file share one message, while a missing file keeps the system's
    // own error text.
    const Case cases[] = {
        {"max.txt", "utf-8", limit},
        {"over.txt", "", "", "INVALID_ARGS", "document is too large or is not a regular file"},
        {"dir", "", "", "INVALID_ARGS", "document is too large or is not a regular file"},
        {"missing.txt", "", "", "NOT_FOUND", "No such file or directory (os error 2)"},
        {"Mir200/Envir/utf8.txt", "utf-8", UTF8_ZHONGWEN},
        {"Mir200/Envir/gbk.txt", "gbk", UTF8_ZHONGWEN},
        // The UTF-8 rule overrules the detector's legacy guess: the damage shows.
        {"client/gbk.txt", "utf-8", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"u16/bom.txt", "utf-16le", "\xE4\xB8\xAD"},
        {"bogus/gbk.txt", "gbk", UTF8_ZHONGWEN},
    };
    for (const auto& c : cases) {
        auto got = load(*p.project->classifier, p.root() / c.rel);
        if (c.encoding.empty()) {
            ASSERT_FALSE(got.has_value()) << c.rel;
            EXPECT_EQ(got.error().code.text(), c.code) << c.rel;
            EXPECT_EQ(got.error().message, c.message) << c.rel;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << c.rel << ": " << got.error().message;
        EXPECT_EQ(got->encoding, c.encoding) << c.rel;
        // Compared inside EXPECT_TRUE so that a mismatch in the 4 MiB case does not print both
        // texts.
        EXPECT_TRUE(got->text == c.text) << c.rel;
        EXPECT_GT(got->mtime_ms, 0) << c.rel;
    }
}

TEST(Load, TheRuleDecidesForBytesThatAreNotUtf8) {
    // Valid in GBK but read by the detector as something else is hard to build; a byte the
    // GBK decoder rejects shows the rule's decoder at work (U+FFFD in place, not a guess).
    Project p{{"Mir200/Envir/a.txt", GBK_ZHONGWEN + "\x80\xFF" + GBK_ZHONGWEN}};
    auto got = load(*p.project->classifier, p.root() / "Mir200/Envir/a.txt");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->encoding, "gbk");
    EXPECT_TRUE(got->text.starts_with(UTF8_ZHONGWEN)) << got->text;
    EXPECT_TRUE(got->text.ends_with(UTF8_ZHONGWEN)) << got->text;
}

TEST(LoadHashed, HashesTheRawBytesOnDisk) {
    // The literal is split because a hex escape takes every hex digit after it: "\xBFabc" would be
    // read as one escape.
    const std::string bom_file = "\xEF\xBB\xBF"
                                 "abc\r\n";
    Project p{{"a.txt", bom_file}};
    auto got = load_hashed(*p.project->classifier, p.root() / "a.txt");
    ASSERT_TRUE(got.has_value());
    // The digest covers all 8 bytes, the three of the mark included; the decoded text below has
    // lost the mark but keeps its CRLF.
    EXPECT_EQ(got->content_hash, "sha256:" + ide_kiv_project::kernel::sha256(bom_file));
    EXPECT_TRUE(got->loaded.bom);
    EXPECT_EQ(got->loaded.text, "abc\r\n");
    auto missing = load_hashed(*p.project->classifier, p.root() / "none.txt");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code.text(), "NOT_FOUND");
}

TEST(NormalizeHash, AcceptsTheReadToolsFormOnly) {
    const std::string hex(64, 'a');
    const std::string upper(64, 'A');
    struct Case {
        std::string arg;
        std::optional<std::string> want;
    };
    // Outer blanks are dropped and digits lowered, but the prefix must be lower case. The refused
    // digit strings hold 63 digits, 65 digits, a "g", and none at all.
    const Case cases[] = {
        {"sha256:" + hex, hex},
        {hex, hex},
        {"  sha256:" + hex + "\n", hex},
        {upper, hex},
        {"sha256:" + upper, hex},
        {"SHA256:" + hex, std::nullopt},
        {"sha256:" + hex.substr(1), std::nullopt},
        {hex + "0", std::nullopt},
        {std::string(63, 'a') + "g", std::nullopt},
        {"sha256:", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = normalize_hash(c.arg);
        if (c.want) {
            ASSERT_TRUE(got.has_value()) << c.arg;
            EXPECT_EQ(*got, *c.want);
            continue;
        }
        expect_error(
            got,
            {"INVALID_ARGS", "never",
             "base_hash 应该是 kiv.file.read 返回的 contentHash（sha256:…），收到：" + c.arg},
            c.arg);
    }
}

TEST(DecodesCleanly, TellsStoredReplacementCharactersFromDecodingDamage) {
    // Only stored.txt holds U+FFFD as valid UTF-8 on disk. In the two GBK files the decoder puts
    // it there, once by rejecting bytes under the GBK rule and once by reading GBK as UTF-8.
    Project p{{"client/stored.txt", "a\xEF\xBF\xBD"
                                    "b"},
              {"Mir200/Envir/bad.txt", GBK_ZHONGWEN + "\x80\xFF"},
              {"client/gbk.txt", GBK_ZHONGWEN},
              {"plain.txt", "abc"}};
    struct Case {
        std::string rel;
        bool clean;
    };
    const Case cases[] = {{"client/stored.txt", true},
                          {"Mir200/Envir/bad.txt", false},
                          {"client/gbk.txt", false},
                          {"plain.txt", true}};
    for (const auto& c : cases) {
        auto path = p.root() / c.rel;
        auto loaded = load(*p.project->classifier, path);
        ASSERT_TRUE(loaded.has_value()) << c.rel;
        EXPECT_EQ(decodes_cleanly(path, *loaded), c.clean) << c.rel;
    }
}

} // namespace
} // namespace ide_mcp
