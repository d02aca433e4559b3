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
    const Case cases[] = {
        {"0", 1},           {"[0,0,0]", 4}, {R"({"a":{},"b":[]})", 5}, {R"({"s":"[,{\"[,"})", 2},
        {R"(["\\",1])", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(count_values(c.line), c.want) << c.line;
}

TEST(ReplyBound, ReadHead) {
    struct Case {
        std::string_view line;
        std::optional<LineHead> want;
    };
    using Names = std::vector<std::string>;
    const Case cases[] = {
        {R"({"frames":[0,{"id":9}],"id":3,"ok":true,"error":"x"})",
         LineHead{Json{{"id", 3}, {"ok", true}}, Names{"frames"}, 1}},
        {R"({"ev":"stopped","reason":"step","thread":2,"locals":{"a":[1]},"up":[]})",
         LineHead{Json{{"ev", "stopped"}, {"reason", "step"}}, Names{"locals", "up"}, 2}},
        {R"({"ev":"output","category":"stderr","text":"t","data":[]})",
         LineHead{Json{{"ev", "output"}, {"category", "stderr"}, {"text", "t"}}, Names{"data"}, 1}},
        {R"({"a":[],"b":{},"a":[],"c":[],"d":[],"e":5})",
         LineHead{Json::object(), Names{"a", "b", "c"}, 4}},
        {R"({"id":1,"id":[2]})", LineHead{Json::object(), Names{"id"}, 1}},
        {R"({"id":[1],"id":2})", LineHead{Json{{"id", 2}}, Names{"id"}, 1}},
        {R"({"id":-1.5,"ok":null})", LineHead{Json{{"id", -1.5}, {"ok", nullptr}}, {}, 0}},
        {R"({"x":{"id":1}})", LineHead{Json::object(), Names{"x"}, 1}},
        // As a whole line reads them: half a surrogate pair as U+FFFD, a pair as its character.
        {R"({"id":4,"ok":true,"s":"\ud800","text":"\udc00\ud83d\ude00"})",
         LineHead{Json{{"id", 4}, {"ok", true}, {"text", "\uFFFD😀"}}, {}, 0}},
        {"[1,2]", std::nullopt},
        {"5", std::nullopt},
        {R"("id")", std::nullopt},
        {R"({"id":1)", std::nullopt},
        {"\xEF\xBB\xBF{\"id\":1}", std::nullopt},
        {std::string_view("{\"id\":1}\0x", 10), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_head(c.line), c.want) << c.line;
}

} // namespace
