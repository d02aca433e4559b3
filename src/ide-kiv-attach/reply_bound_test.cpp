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
        std::optional<Json> want;
    };
    const Case cases[] = {
        {R"({"frames":[0,{"id":9}],"id":3,"ok":true,"error":"x"})", Json{{"id", 3}, {"ok", true}}},
        {R"({"ev":"output","text":"t"})", Json{{"ev", "output"}}},
        {R"({"id":1,"id":[2]})", Json::object()},
        {R"({"id":[1],"id":2})", Json{{"id", 2}}},
        {R"({"id":-1.5,"ok":null})", Json{{"id", -1.5}, {"ok", nullptr}}},
        {R"({"x":{"id":1}})", Json::object()},
        {"[1,2]", std::nullopt},
        {"5", std::nullopt},
        {R"("id")", std::nullopt},
        {R"({"id":1)", std::nullopt},
        {std::string_view("{\"id\":1}\0x", 10), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_head(c.line), c.want) << c.line;
}

} // namespace
