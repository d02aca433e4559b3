/*
 * Checks the two cheap readings of agent lines: the value count taken from raw text, and the head
 * kept when a line is not parsed whole. The first two tests walk tables of lines with the exact
 * result expected and print the line that fails. The last one looks at long member names, where
 * the kept text, the cut mark and the text mark are each decided apart.
 */
#include "ide-kiv-attach/reply_bound.hpp"

#include <gtest/gtest.h>

namespace {

using namespace ide_kiv_attach;
using Json = nlohmann::json;

TEST(ReplyBound, CountValues) {
    struct Case {
        std::string_view line;
        std::size_t want;
    };
    // The count starts at one and grows with each opening bracket or comma outside strings: the
    // third line gives 1 + 3 brackets + 1 comma = 5 for three values. In the last line the escaped
    // backslash must not hide the closing quote, or the comma after it would be missed and 3 would
    // become 2.
    const Case cases[] = {
        {"0", 1},           {"[0,0,0]", 4}, {R"({"a":{},"b":[]})", 5}, {R"({"s":"[,{\"[,"})", 2},
        {R"(["\\",1])", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(count_values(c.line), c.want) << c.line;
}

TEST(ReplyBound, ReadHead) {
    struct Case {
        std::string line;
        std::optional<LineHead> want;
    };
    using Names = std::vector<LeftOutName>;
    // Names come in the order they first opened a list or object. Where a, b, c and d open one but
    // a ends as 1, the first reading holds a, b, c and drops a; two names for three containers is
    // too few, so a second reading supplies d.
    const Case cases[] = {
        {R"({"frames":[0,{"id":9}],"id":3,"ok":true,"error":"x"})",
         LineHead{Json{{"id", 3}, {"ok", true}}, Names{{"frames"}}, 1}},
        {R"({"ev":"stopped","reason":"step","thread":2,"locals":{"a":[1]},"up":[]})",
         LineHead{Json{{"ev", "stopped"}, {"reason", "step"}}, Names{{"locals"}, {"up"}}, 2}},
        {R"({"ev":"output","category":"stderr","text":"t","data":[]})",
         LineHead{Json{{"ev", "output"}, {"category", "stderr"}, {"text", "t"}}, Names{{"data"}},
                  1}},
        {R"({"a":[],"b":{},"a":[],"c":[],"d":[],"e":5})",
         LineHead{Json::object(), Names{{"a"}, {"b"}, {"c"}}, 4}},
        // What the whole parse keeps of a repeated name is its last value.
        {R"({"a":{},"a":1,"b":[],"c":[],"d":{}})",
         LineHead{Json::object(), Names{{"b"}, {"c"}, {"d"}}, 3}},
        {R"({"a":{},"b":[],"c":[],"d":{},"a":null,"b":"x","e":[]})",
         LineHead{Json::object(), Names{{"c"}, {"d"}, {"e"}}, 3}},
        {R"({"a":[],"a":[1],"b":0,"b":[]})", LineHead{Json::object(), Names{{"a"}, {"b"}}, 2}},
        {R"({"a":{},"a":1,"b":[],"a":[]})", LineHead{Json::object(), Names{{"a"}, {"b"}}, 2}},
        {R"({"a":{},"b":[],"c":[],"d":[],"b":true,"c":"","a":0})",
         LineHead{Json::object(), Names{{"d"}}, 1}},
        {R"({"id":1,"id":[2]})", LineHead{Json::object(), Names{{"id"}}, 1}},
        {R"({"id":[1],"id":2})", LineHead{Json{{"id", 2}}, {}, 0}},
        {R"({"id":-1.5,"ok":null})", LineHead{Json{{"id", -1.5}, {"ok", nullptr}}, {}, 0}},
        {R"({"x":{"id":1}})", LineHead{Json::object(), Names{{"x"}}, 1}},
        // Deeper than a whole line may be: read all the same.
        {R"({"id":2,"x":)" + std::string(200, '[') + std::string(200, ']') + "}",
         LineHead{Json{{"id", 2}}, Names{{"x"}}, 1}},
        // As a whole line reads them: half a surrogate pair as U+FFFD, a pair as its character.
        {R"({"id":4,"ok":true,"s":"\ud800","text":"\udc00\ud83d\ude00"})",
         LineHead{Json{{"id", 4}, {"ok", true}, {"text", "\uFFFD😀"}}, {}, 0}},
        {"[1,2]", std::nullopt},
        {"5", std::nullopt},
        {R"("id")", std::nullopt},
        {R"({"id":1)", std::nullopt},
        {"\xEF\xBB\xBF{\"id\":1}", std::nullopt},
        {std::string("{\"id\":1}\0x", 10), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_head(c.line), c.want) << c.line;
}

TEST(ReplyBound, ReadHeadKeepsLongNamesShort) {
    // Cut at a character, never inside one; whether a GBK link may decode a name is told by
    // the whole name.
    const std::string wide = "名" + std::string(200, 'x');
    // The two characters before the exclamation mark lie below U+0100, so is_text stays false.
    // KEPT_CHARS is 4 * 33 + 3 = 135, which cuts both this name of 303 characters and the one of
    // 201 above.
    const std::string bytes = std::string(300, 'a') + "\u00d6\u00d0" + "!";
    const std::string line =
        R"({"ev":"stopped",")" + wide + R"(":[],")" + bytes + R"(":{},"short":[],"é":[],"Öb":[]})";
    auto head = read_head(line);
    ASSERT_TRUE(head);
    // Five members hold lists or objects; the last two show only in the count.
    ASSERT_EQ(head->left_out.size(), 3u);
    EXPECT_EQ(head->left_out_count, 5u);
    EXPECT_EQ(head->left_out[0],
              (LeftOutName{"名" + std::string(LeftOutName::KEPT_CHARS - 1, 'x'), true, true}));
    EXPECT_EQ(head->left_out[1],
              (LeftOutName{std::string(LeftOutName::KEPT_CHARS, 'a'), true, false}));
    EXPECT_EQ(head->left_out[2], (LeftOutName{"short", false, false}));
}

} // namespace
