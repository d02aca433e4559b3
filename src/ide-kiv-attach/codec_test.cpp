/*
 * Checks the agent line codec in both directions with tables of cases, where a failure prints the
 * name of its case. The writer is compared with exact line text, so member order and the form of
 * each escape are fixed here too. The decoder is given values as a JSON parser would deliver them,
 * with GBK bytes already turned into characters up to U+00FF. A last test sends one value through
 * writer, parser and decoder together.
 */
#include "ide-kiv-attach/codec.hpp"

#include <gtest/gtest.h>

namespace {

using ide_kiv_attach::decode_value;
using ide_kiv_attach::encode_line;
using ide_kiv_attach::Encoding;
using ide_kiv_attach::encoding_from_name;
using Json = nlohmann::json;

TEST(Codec, EncodingFromName) {
    struct Case {
        std::string_view name;
        Encoding want;
    };
    // Case is folded but nothing is trimmed, so "GB18030" matches while " gbk" and "GBK " fall
    // back to Utf8, as does the unlisted "cp936".
    const Case cases[] = {
        {"GB18030", Encoding::Gbk}, {"Gbk", Encoding::Gbk},    {"gb2312", Encoding::Gbk},
        {"gbk", Encoding::Gbk},     {"utf-8", Encoding::Utf8}, {"cp936", Encoding::Utf8},
        {" gbk", Encoding::Utf8},   {"", Encoding::Utf8},      {"GBK ", Encoding::Utf8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encoding_from_name(c.name), c.want) << c.name;
}

TEST(Codec, WriteValue) {
    struct Case {
        const char* what;
        Encoding enc;
        Json value;
        std::string want;
    };
    // Filled with "id" before "cmd", so the expected text shows that order comes from the key
    // bytes and not from insertion.
    Json built_out_of_order = Json::object();
    built_out_of_order["id"] = 3;
    built_out_of_order["cmd"] = "next";
    // The euro sign is the single GBK byte 0x80, hence one escape. The emoji cases cover an
    // unencodable character after other text, where the run before it is written first, and two in
    // a row, where that run is empty.
    const Case cases[] = {
        {"members sorted", Encoding::Utf8, built_out_of_order, R"({"cmd":"next","id":3})"},
        {"gbk text escaped bytes", Encoding::Gbk, "中文", R"("\u00d6\u00d0\u00ce\u00c4")"},
        {"utf8 text as is", Encoding::Utf8, "中文", "\"\xE4\xB8\xAD\xE6\x96\x87\""},
        {"euro sign", Encoding::Gbk, "\xE2\x82\xAC", R"("\u0080")"},
        {"outside gbk", Encoding::Gbk,
         "a\xF0\x9F\x98\x80"
         "b",
         R"("a&#128512;b")"},
        {"two outside gbk", Encoding::Gbk, "\xF0\x9F\x98\x80\xF0\x9F\x98\x81",
         R"("&#128512;&#128513;")"},
        {"control characters", Encoding::Utf8, "\t\n\r\"\\\x01\x1f\x7f\b\f/",
         "\"\\t\\n\\r\\\"\\\\\\u0001\\u001f\x7f\\u0008\\u000c/\""},
        {"control characters gbk", Encoding::Gbk, "\t\x01", R"("\t\u0001")"},
        {"gbk key", Encoding::Gbk, Json{{"名", 1}}, R"({"\u00c3\u00fb":1})"},
        {"scalars", Encoding::Utf8, Json::array({nullptr, true, false, 12, -7, 1.5, 0.1}),
         "[null,true,false,12,-7,1.5,0.1]"},
        {"nested", Encoding::Utf8,
         Json{{"b", Json::array({Json::object(), Json::array()})}, {"a", "x"}},
         R"({"a":"x","b":[{},[]]})"},
        {"empty string", Encoding::Gbk, "", R"("")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode_line(c.enc, c.value), c.want) << c.what;
}

TEST(Codec, DecodeValue) {
    struct Case {
        const char* what;
        Encoding enc;
        Json in;
        Json want;
    };
    const Case cases[] = {
        {"escaped gbk bytes", Encoding::Gbk, "\u00d6\u00d0", "中"},
        {"incomplete gbk byte", Encoding::Gbk, "\u00e9", "\xEF\xBF\xBD"},
        {"real text stays", Encoding::Gbk, "中\u00d6", "中\u00d6"},
        {"utf-8 bom", Encoding::Gbk,
         "\u00ef\u00bb\u00bf"
         "A",
         "A"},
        {"utf-16le bom", Encoding::Gbk,
         std::string("\u00ff\u00fe"
                     "A") +
             std::string(1, '\0'),
         "A"},
        {"utf-16be bom", Encoding::Gbk, std::string("\u00fe\u00ff") + std::string(1, '\0') + "A",
         "A"},
        {"ascii", Encoding::Gbk, "plain", "plain"},
        {"empty", Encoding::Gbk, "", ""},
        {"scalars", Encoding::Gbk, Json::array({1, 2.5, true, nullptr}),
         Json::array({1, 2.5, true, nullptr})},
        {"key kept, value decoded", Encoding::Gbk, Json{{"\u00d6\u00d0", "\u00ce\u00c4"}},
         Json{{"\u00d6\u00d0", "文"}}},
        {"nested list", Encoding::Gbk, Json::array({Json::array({"\u00d6\u00d0"})}),
         Json::array({Json::array({"中"})})},
        {"utf-8 mode unchanged", Encoding::Utf8, Json{{"k", "\u00d6\u00d0"}},
         Json{{"k", "\u00d6\u00d0"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_value(c.in, c.enc), c.want) << c.what;
}

TEST(Codec, GbkRoundTrip) {
    Json value{{"text", "中文 abc € 𝄞"}, {"list", Json::array({"名字", 3})}};
    std::string line = encode_line(Encoding::Gbk, value);
    // GBK mode must give pure ASCII lines, whatever characters the text holds.
    for (char c : line)
        ASSERT_LT(static_cast<unsigned char>(c), 0x80) << line;
    // The parser turns the escapes into characters U+0080..U+00FF, and decode_value then joins
    // them into GBK bytes.
    Json back = decode_value(Json::parse(line), Encoding::Gbk);
    // The character GBK cannot hold comes back as its reference.
    EXPECT_EQ(back["text"], "中文 abc € &#119070;");
    EXPECT_EQ(back["list"], Json::array({"名字", 3}));
}

} // namespace
