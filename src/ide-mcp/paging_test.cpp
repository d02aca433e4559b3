/*
 * Pins the cursor format and its refusals from the bytes upwards. The base64 functions are tested
 * directly first, then the fingerprint and the encoded text against fixed values, and then decode
 * with both genuine and altered cursors. Most tests run a table of cases through one loop, and the
 * streamed text or name says which row failed. A changed expected string here means that cursors
 * already handed out would no longer match the format.
 */
#include "ide-mcp/paging.hpp"

#include <gtest/gtest.h>

#include "ide-mcp/paging_impl.hpp"

namespace ide_mcp::paging {
namespace {

using nlohmann::json;

// Whole messages are spelt out, so a change to the reason or to the sentence around it is noticed.
// This one names kiv.receipt.list and fits only rows that call decode with that tool.
const std::string OTHER_TOOL =
    "cursor 无效：它属于另一个工具，不能用于 kiv.receipt.list。从头再查一次（不带 cursor）。";
const std::string NOT_OURS = "cursor 无效：不是本服务发出的。从头再查一次（不带 cursor）。";
const std::string OTHER_QUERY =
    "cursor 无效：查询参数和发出它时不一样。从头再查一次（不带 cursor）。";

TEST(PagingTest, Base64UrlFollowsTheStandardVectorsWithoutPadding) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // Lengths 0 to 6 cover each remainder modulo 3. The last row reaches both URL-safe characters:
    // the bytes 11111011 11111111 split into 62, 63 and 60, which are '-', '_' and '8'.
    const Case cases[] = {
        {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"},
    };
    for (const auto& c : cases) {
        // Both directions are checked, since an encoder and a decoder that shared one mistake
        // would still agree with each other.
        EXPECT_EQ(base64url_encode(c.bytes), c.text) << c.text;
        EXPECT_EQ(base64url_decode(c.text), c.bytes) << c.text;
    }
}

TEST(PagingTest, Base64UrlRefusesWhatNoEncoderWrites) {
    // The rows stop at different checks. "Zm9v=" and "Zm9vY" have 5 characters and fail on length,
    // while "Zg==" has 4 and fails on '='. In "Zh" the last character is 33, or 100001, whose four
    // unused bits are not all zero.
    const std::string cases[] = {
        "Zg==",  // padding
        "Zm9v=", // padding after a full group
        "+_8",   // standard alphabet
        "/_8",   // standard alphabet
        "Zm9vY", // a lone character in the last group
        "Zh",    // unused bits set
        "Zm9",   // unused bits set (the "o" of "fo" spelt with a set low bit)
        "Zm 9v", // blank inside
    };
    for (const auto& text : cases)
        EXPECT_EQ(base64url_decode(text), std::nullopt) << text;
}

TEST(PagingTest, CursorPropIsTheFixedSchema) {
    // The dump lists the keys in ascending order because nlohmann::json keeps object members
    // sorted.
    EXPECT_EQ(
        cursor_prop().dump(),
        R"({"description":"上一次结果的 nextCursor，用来续读；其余参数必须和上一次一样","type":"string"})");
}

TEST(PagingTest, FingerprintJoinsThePartsWithUnitSeparators) {
    struct Case {
        std::vector<std::string> parts;
        std::string expected;
    };
    // The digests are written out, so a change of hash, separator or length shows up here.
    const Case cases[] = {
        {{}, "e3b0c44298fc"},
        {{"a", "b"}, "f04cdced9736"},
        {{"kiv", "a.lua", "7"}, "03d3d0d47887"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fingerprint(c.parts), c.expected);
    // Where the separator falls matters.
    EXPECT_NE(fingerprint({"ab", "c"}), fingerprint({"a", "bc"}));
    // A trailing empty part still adds a separator, so an argument given as empty differs from one
    // left out.
    EXPECT_NE(fingerprint({"a"}), fingerprint({"a", ""}));
}

// Compares the text itself, which a round trip cannot do: encode and decode could change together
// and still agree.
TEST(PagingTest, EncodingIsFixedText) {
    struct Case {
        std::string tool;
        json position;
        std::string expected;
    };
    const Case cases[] = {
        {"kiv.operation.list", json{{"after", "op-7"}},
         "eyJmIjoiMDEyMzQ1Njc4OWFiIiwicyI6eyJhZnRlciI6Im9wLTcifSwidCI6Imtpdi5vcGVyYXRpb24ubGlzdCJ"
         "9"},
        // Members of the position in ascending order, Chinese written as UTF-8.
        {"kiv.search", json{{"path", "中文/a.lua"}, {"line", 3}},
         "eyJmIjoiMDEyMzQ1Njc4OWFiIiwicyI6eyJsaW5lIjozLCJwYXRoIjoi5Lit5paHL2EubHVhIn0sInQiOiJraXYuc"
         "2VhcmNoIn0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.tool, "0123456789ab", c.position), c.expected);
        // Checks the expected text on its own: it decodes, and encoding the bytes again gives the
        // same spelling.
        EXPECT_EQ(base64url_encode(*base64url_decode(c.expected)), c.expected);
    }
}

TEST(PagingTest, PositionsSurviveTheRoundTrip) {
    // Covers each kind of JSON value, null included: decode then returns a result that holds null,
    // which is not the same as an error. The 300-character string makes a long cursor.
    const json positions[] = {
        nullptr,
        0,
        -12,
        3.5,
        true,
        "中文",
        json::array({1, "b", nullptr}),
        json{{"b", 1}, {"a", json{{"c", "d"}}}},
        json{{"after", std::string(300, 'x')}},
    };
    auto fp = fingerprint({"kiv.search", "query"});
    for (const auto& position : positions) {
        auto cursor = encode("kiv.search", fp, position);
        // Padding would make decode refuse the cursor, so its absence is checked before the trip
        // back.
        EXPECT_EQ(cursor.find('='), std::string::npos);
        auto back = decode("kiv.search", fp, cursor);
        ASSERT_TRUE(back.has_value()) << position.dump();
        EXPECT_EQ(*back, position);
    }
}

TEST(PagingTest, DecodingRefusesForeignCursors) {
    auto fp = std::string("0123456789ab");
    // A genuine cursor that the first rows reuse with one thing changed, so that a refusal has a
    // single cause.
    auto search_cursor = encode("kiv.search", fp, json{{"skip", 50}});
    struct Case {
        std::string name;
        std::string tool;
        std::string fingerprint;
        std::string cursor;
        std::string message; // empty: accepted
    };
    // The expected message shows how far decode got. Text that is not base64 or not acceptable
    // JSON is "not ours". JSON that parses but is an array or a string has no tool member, so it
    // fails the tool check. With the right tool and no fingerprint, the query check refuses it.
    // The position nested 25,000 deep goes over the parser's depth limit of 32 and is refused
    // before the members are looked at, though its tool and fingerprint match.
    const Case cases[] = {
        {"another tool", "kiv.receipt.list", fp, search_cursor, OTHER_TOOL},
        {"another query", "kiv.search", "ba9876543210", search_cursor, OTHER_QUERY},
        {"blanks around", "kiv.search", fp, " \t" + search_cursor + "\r\n ", ""},
        {"an array", "kiv.receipt.list", fp, "WzEsMl0", OTHER_TOOL},
        {"a string", "kiv.receipt.list", fp, "Imtpdi5zZWFyY2gi", OTHER_TOOL},
        {"padding", "kiv.search", fp, search_cursor + "=", NOT_OURS},
        {"padded object", "kiv.search", fp,
         "eyJmIjoiMDEyMzQ1Njc4OWFiIiwidCI6Imtpdi5zZWFyY2gifQ==", NOT_OURS},
        {"empty", "kiv.search", fp, "", NOT_OURS},
        {"only blanks", "kiv.search", fp, "  \n", NOT_OURS},
        {"not base64", "kiv.search", fp, "not a cursor!", NOT_OURS},
        {"not json", "kiv.search", fp, "bm90IGpzb24", NOT_OURS},
        {"json and more", "kiv.search", fp,
         "eyJmIjoiMDEyMzQ1Njc4OWFiIiwicyI6MSwidCI6Imtpdi5zZWFyY2gifSB4", NOT_OURS},
        {"json and white space", "kiv.search", fp,
         "eyJmIjoiMDEyMzQ1Njc4OWFiIiwicyI6MSwidCI6Imtpdi5zZWFyY2gifSAK", ""},
        {"tool not a string", "kiv.search", fp,
         base64url_encode(R"({"f":"0123456789ab","t":["kiv.search"]})"),
         "cursor 无效：它属于另一个工具，不能用于 kiv.search。从头再查一次（不带 cursor）。"},
        {"no fingerprint", "kiv.search", fp, base64url_encode(R"({"s":1,"t":"kiv.search"})"),
         OTHER_QUERY},
        {"invalid UTF-8 inside", "kiv.search", fp,
         base64url_encode("{\"f\":\"\xff\",\"t\":\"kiv.search\"}"), NOT_OURS},
        {"position nested 25,000 deep", "kiv.search", fp,
         base64url_encode(R"({"f":"0123456789ab","s":)" + std::string(25000, '[') +
                          std::string(25000, ']') + R"(,"t":"kiv.search"})"),
         NOT_OURS},
        {"position nested a few levels", "kiv.search", fp,
         base64url_encode(R"({"f":"0123456789ab","s":[[{"a":[1]}]],"t":"kiv.search"})"), ""},
    };
    for (const auto& c : cases) {
        auto result = decode(c.tool, c.fingerprint, c.cursor);
        if (c.message.empty()) {
            EXPECT_TRUE(result.has_value()) << c.name;
            continue;
        }
        // Has to be an ASSERT, because reading error() from a result that holds a value is
        // undefined.
        ASSERT_FALSE(result.has_value()) << c.name;
        const ToolError& error = result.error();
        EXPECT_EQ(error.message, c.message) << c.name;
        EXPECT_EQ(error.code, ErrorCode::INVALID_ARGS) << c.name;
        EXPECT_EQ(error.retry, retry::AFTER_READ) << c.name;
        // The remaining fields are checked on each refusal too, so the different reasons cannot
        // drift apart in how they are reported.
        EXPECT_EQ(error.outcome, ErrorOutcome::error) << c.name;
        EXPECT_FALSE(error.details.has_value()) << c.name;
    }
}

TEST(PagingTest, MissingPositionIsNull) {
    // Built by hand, because encode writes an "s" member each time.
    auto cursor = base64url_encode(R"({"f":"0123456789ab","t":"kiv.search"})");
    auto position = decode("kiv.search", "0123456789ab", cursor);
    ASSERT_TRUE(position.has_value());
    EXPECT_TRUE(position->is_null());
}

TEST(PagingTest, MarkSetsCompleteAndNextCursor) {
    struct Case {
        json structured;
        std::optional<std::string> next;
        std::string expected;
    };
    // The third row shows that existing values are overwritten, even those of another type. The
    // last two are not objects and come back unchanged.
    const Case cases[] = {
        {json{{"items", json::array()}}, std::nullopt,
         R"({"complete":true,"items":[],"nextCursor":null})"},
        {json{{"items", json::array()}}, "abc",
         R"({"complete":false,"items":[],"nextCursor":"abc"})"},
        {json{{"complete", "x"}, {"nextCursor", 5}}, std::nullopt,
         R"({"complete":true,"nextCursor":null})"},
        {json::array({1}), "abc", "[1]"},
        {json(nullptr), std::nullopt, "null"},
    };
    for (const auto& c : cases) {
        // mark edits its argument in place and the cases are const, so it works on a copy.
        json structured = c.structured;
        mark(structured, c.next);
        EXPECT_EQ(structured.dump(), c.expected);
    }
}

} // namespace
} // namespace ide_mcp::paging
