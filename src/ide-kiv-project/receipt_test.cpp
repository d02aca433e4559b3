/*
 * Pins the text form of a receipt and the rules for reading it back. Most tests take `sample()`,
 * change a field or two, write the line and compare either the exact text or the receipt parsed
 * from it. The reader is also given hand-written JSON, to fix which deviations it accepts and what
 * it says about an unknown name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ide-kiv-project/kernel.hpp"

namespace {

using ide_kiv_project::classify::Zone;
using ide_kiv_project::kernel::parse_receipt;
using ide_kiv_project::kernel::Receipt;
using ide_kiv_project::kernel::receipt_line;
using ide_kiv_project::kernel::ReceiptStatus;
using ide_kiv_project::kernel::Writer;

const std::string HASH_A = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string HASH_E = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// A valid receipt with both kinds of optional field: four are set, while `round` and `error` are
// empty, so a written line shows texts and nulls side by side.
Receipt sample() {
    return Receipt{
        .id = "6f1c2a8e-3b7d-4c59-9e0a-1d2f3a4b5c6d",
        .time_ms = 1702468800000.0,
        .writer = Writer::ai,
        .path = "M2/Envir/QuestDiary/任务.txt",
        .zone = Zone::serverOther,
        .status = ReceiptStatus::written,
        .before = HASH_A,
        .after = HASH_E,
        .backup = ".kiv/local/backups/20231213/ba7816bf8f01cfea414140de5dae2223",
        .encoding = "gbk",
        .round = std::nullopt,
        .error = std::nullopt,
    };
}

TEST(ReceiptLine, GoldenLineByteForByte) {
    const std::string golden =
        "{\"id\":\"6f1c2a8e-3b7d-4c59-9e0a-1d2f3a4b5c6d\",\"timeMs\":1702468800000.0,\"writer\":"
        "\"ai\","
        "\"path\":\"M2/Envir/QuestDiary/"
        "\xE4\xBB\xBB\xE5\x8A\xA1.txt\",\"zone\":\"serverOther\",\"status\":\"written\","
        "\"before\":\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\","
        "\"after\":\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\","
        "\"backup\":\".kiv/local/backups/20231213/"
        "ba7816bf8f01cfea414140de5dae2223\",\"encoding\":\"gbk\","
        "\"round\":null,\"error\":null}";
    EXPECT_EQ(receipt_line(sample()), golden);
    // Reading the fixed text, not the writer's output, checks the parser independently of
    // `receipt_line`.
    auto back = parse_receipt(golden);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, sample());
}

TEST(ReceiptLine, EveryEnumNameRoundTrips) {
    // The limits are the numbers of writers, zones and statuses, 8 × 21 × 4 = 672 combinations.
    // The casts rely on enum values that run from 0 without gaps, and a value added to an enum is
    // covered only once its limit here is raised.
    for (int w = 0; w < 8; ++w) {
        for (int z = 0; z < 21; ++z) {
            for (int s = 0; s < 4; ++s) {
                Receipt r = sample();
                r.writer = static_cast<Writer>(w);
                r.zone = static_cast<Zone>(z);
                r.status = static_cast<ReceiptStatus>(s);
                auto back = parse_receipt(receipt_line(r));
                ASSERT_TRUE(back.has_value()) << receipt_line(r);
                EXPECT_EQ(*back, r);
            }
        }
    }
}

TEST(ReceiptLine, TimeNumbersInShortestFormWithWholeNumbersKeepingPointZero) {
    struct Case {
        double ms;
        std::string text;
    };
    // The cases cover each layout of the number writer and its edges. 1234000000000000.0 has 16
    // digits before the point and is still written out, while 1e16 needs 17 and switches to an
    // exponent. 5e-324 and 1.7976931348623157e308 are the smallest and largest positive doubles.
    const Case cases[] = {
        {1702468800000.0, "1702468800000.0"},
        {1702468800000.5, "1702468800000.5"},
        {1702468800123.0, "1702468800123.0"},
        {1702468800000.25, "1702468800000.25"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {-1.0, "-1.0"},
        {0.3, "0.3"},
        {2.718281828459045, "2.718281828459045"},
        {1234000000000000.0, "1234000000000000.0"},
        {1.234e16, "1.234e16"},
        {1e16, "1e16"},
        {0.001234, "0.001234"},
        {1.1e128, "1.1e128"},
        {1.1e-64, "1.1e-64"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        Receipt r = sample();
        r.time_ms = c.ms;
        std::string line = receipt_line(r);
        // 9 is the length of `"timeMs":` with its quotes and colon, so `start` is the first
        // character of the number.
        auto start = line.find("\"timeMs\":") + 9;
        auto end = line.find(",\"writer\"");
        EXPECT_EQ(line.substr(start, end - start), c.text) << c.ms;
        // Values that are not finite are written as null, which the reader does not accept as a
        // time, so only finite ones are read back.
        if (std::isfinite(c.ms)) {
            auto back = parse_receipt(line);
            ASSERT_TRUE(back.has_value()) << line;
            EXPECT_EQ(back->time_ms, c.ms);
            // -0.0 and 0.0 compare equal, so the sign needs a check of its own.
            EXPECT_EQ(std::signbit(back->time_ms), std::signbit(c.ms));
        }
    }
}

TEST(ReceiptLine, TextsAreEscapedAndReadBackUnchanged) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    // The case with the NUL gives its length, 7, because the text would otherwise end at that
    // byte. The last two cases show what stays as it is: 0x7f, the slash and text outside ASCII.
    const Case cases[] = {
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
        {std::string("nul\0x\x01\x1f", 7), R"("nul\u0000x\u0001\u001f")"},
        {"del\x7f", "\"del\x7f\""},
        {"中文 / ok", "\"中文 / ok\""},
    };
    for (const auto& c : cases) {
        Receipt r = sample();
        // `encoding` and `round` are neighbours in the line, so one search checks both. The key
        // before and the comma after each value make sure that the whole value is compared, not
        // just a part.
        r.round = c.text;
        r.encoding = c.text;
        std::string line = receipt_line(r);
        EXPECT_NE(line.find("\"encoding\":" + c.escaped + ",\"round\":" + c.escaped + ","),
                  std::string::npos)
            << line;
        auto back = parse_receipt(line);
        ASSERT_TRUE(back.has_value()) << line;
        EXPECT_EQ(back->round, c.text);
        EXPECT_EQ(back->encoding, c.text);
    }
}

TEST(ReceiptLine, InvalidUtf8BecomesReplacementCharacter) {
    Receipt r = sample();
    // 0xff cannot occur in UTF-8 and is replaced by U+FFFD. The replacement keeps the line
    // readable for the parser, but the original byte is lost, so only success is checked and not
    // equality.
    r.path = "bad\xff.txt";
    std::string line = receipt_line(r);
    EXPECT_NE(line.find("\"path\":\"bad\xEF\xBF\xBD.txt\""), std::string::npos);
    EXPECT_TRUE(parse_receipt(line).has_value());
}

TEST(ParseReceipt, ReaderRules) {
    struct Case {
        std::string text;
        bool ok;
    };
    // The accepted cases come first, including surrounding white space and the array form. The
    // refused ones each depart from an accepted receipt in one point, such as a missing key, a
    // wrong type, a name in the wrong case, a repeated key, text after the object or an array of
    // 11 or 13 elements, until the last two, which are no receipt at all.
    const Case cases[] = {
        // Optional keys may be missing; extra keys are ignored; any JSON number for timeMs.
        {R"({"id":"a","timeMs":1,"writer":"human","path":"p","zone":"other","status":"written"})",
         true},
        {R"({"id":"a","timeMs":1702468800000,"writer":"human","path":"p","zone":"other","status":"unknown","x":[1,{}]})",
         true},
        {R"(  {"id":"a","timeMs":-1.5e3,"writer":"human","path":"p","zone":"other","status":"failed"}  )",
         true},
        {R"(["a",1.0,"mcp","p","log","removed",null,null,null,null,null,null])", true},
        // Required keys, names and types.
        {R"({"id":"a","timeMs":1,"writer":"human","path":"p","zone":"other"})", false},
        {R"({"timeMs":1,"writer":"human","path":"p","zone":"other","status":"written"})", false},
        {R"({"id":"a","timeMs":"1","writer":"human","path":"p","zone":"other","status":"written"})",
         false},
        {R"({"id":"a","timeMs":null,"writer":"human","path":"p","zone":"other","status":"written"})",
         false},
        {R"({"id":"a","timeMs":1,"writer":"Human","path":"p","zone":"other","status":"written"})",
         false},
        {R"({"id":"a","timeMs":1,"writer":"human","path":"p","zone":"Other","status":"written"})",
         false},
        {R"({"id":"a","timeMs":1,"writer":"human","path":"p","zone":"other","status":"done"})",
         false},
        {R"({"id":7,"timeMs":1,"writer":"human","path":"p","zone":"other","status":"written"})",
         false},
        {R"({"id":"a","timeMs":1,"writer":"human","path":"p","zone":"other","status":"written","before":5})",
         false},
        {R"({"id":"a","id":"a","timeMs":1,"writer":"human","path":"p","zone":"other","status":"written"})",
         false},
        {R"({"id":"a","timeMs":1,"writer":"human","path":"p","zone":"other","status":"written"} x)",
         false},
        {R"({"id":"a","timeMs":1,"writer":"human","path":"p","zone":"other","status":"written")",
         false},
        {R"(["a",1.0,"mcp","p","log","removed",null,null,null,null,null])", false},
        {R"(["a",1.0,"mcp","p","log","removed",null,null,null,null,null,null,null])", false},
        {"\"a\"", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto got = parse_receipt(c.text);
        // On an unexpected refusal the output includes the parser's message beside the input.
        EXPECT_EQ(got.has_value(), c.ok) << c.text << (got ? "" : " -> " + got.error().message);
    }
}

TEST(ParseReceipt, UnknownNamesAreNamedWithTheExpectedOnes) {
    auto got = parse_receipt(
        R"({"id":"a","timeMs":1,"writer":"robot","path":"p","zone":"other","status":"written"})");
    // Must stop the test here, since `error()` may only be used when there is no value.
    ASSERT_FALSE(got.has_value());
    // The message lists the names in the order of the writer table, so adding, renaming or
    // reordering a writer changes this text.
    EXPECT_EQ(got.error().message, "unknown variant `robot`, expected one of `human`, `ai`, `mcp`, "
                                   "`converter`, `frameworkUpdater`, "
                                   "`packager`, `importer`, `migration`");
}

} // namespace
