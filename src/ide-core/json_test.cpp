#include "ide-core/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using ide_core::ErrorKind;
using ide_core::json::parse_strict;
using ide_core::json::parse_strict_ordered;

TEST(StrictJson, AcceptsWellFormedValues) {
    struct Case {
        std::string text;
        nlohmann::json expected;
    };
    const Case cases[] = {
        {R"({"a":1,"b":[true,null,"x"]})", {{"a", 1}, {"b", {true, nullptr, "x"}}}},
        {" \t\r\n{\"k\" : \"v\"}\n ", {{"k", "v"}}},
        {"[]", nlohmann::json::array()},
        {"{}", nlohmann::json::object()},
        {"1702468800000.0", 1702468800000.0},
        {"-5", -5},
        {"18446744073709551615", 18446744073709551615ull},
        {R"("\u4e2d\"\\\n")", "中\"\\\n"},
        {R"({"a":{"a":{"a":1}},"b":{"a":2}})", {{"a", {{"a", {{"a", 1}}}}}, {"b", {{"a", 2}}}}},
    };
    for (const auto& c : cases) {
        auto got = parse_strict(c.text);
        ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message;
        EXPECT_EQ(*got, c.expected) << c.text;
    }
}

TEST(StrictJson, RejectsFaultsWithInvalidInput) {
    struct Case {
        std::string text;
        std::string words;  // part of the message
    };
    const Case cases[] = {
        {R"({"a":1,"a":2})", "duplicate key \"a\""},
        {R"({"x":{"b":1,"b":1}})", "duplicate key \"b\""},
        {R"([{"k":0,"k":0}])", "duplicate key \"k\""},
        {R"({"a":1} x)", "parse error"},
        {R"({"a":1}{})", "parse error"},
        {"", "parse error"},
        {"   ", "parse error"},
        {R"({"a":1,})", "parse error"},
        {"{\"a\":\"\xff\"}", "parse error"},
        {"{\"a\":\"\x01\"}", "parse error"},
        {"1e400", "overflow"},
        {"// c\n1", "parse error"},
        {"NaN", "parse error"},
    };
    for (const auto& c : cases) {
        auto got = parse_strict(c.text);
        ASSERT_FALSE(got.has_value()) << c.text;
        EXPECT_EQ(got.error().kind, ErrorKind::InvalidInput) << c.text;
        EXPECT_NE(got.error().message.find("invalid JSON: "), std::string::npos) << got.error().message;
        EXPECT_NE(got.error().message.find(c.words), std::string::npos) << c.text << " -> " << got.error().message;
        EXPECT_EQ(got.error().message.find("[json.exception"), std::string::npos) << got.error().message;
    }
}

TEST(StrictJson, LimitsNesting) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse_strict(nested(64)).has_value());
    auto deep = parse_strict(nested(65));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().message, "invalid JSON: nesting deeper than 64 levels");
    EXPECT_TRUE(parse_strict(nested(3), 3).has_value());
    EXPECT_FALSE(parse_strict(nested(4), 3).has_value());
    EXPECT_FALSE(parse_strict(R"({"a":{"b":{}}})", 2).has_value());
    // A very deep document fails cleanly instead of exhausting the stack.
    EXPECT_FALSE(parse_strict(nested(100000)).has_value());
}

TEST(StrictJson, OrderedKeepsDocumentOrder) {
    auto got = parse_strict_ordered(R"({"z":1,"a":2,"m":{"y":1,"b":2}})");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->dump(), R"({"z":1,"a":2,"m":{"y":1,"b":2}})");
    auto dup = parse_strict_ordered(R"({"z":1,"a":2,"z":3})");
    ASSERT_FALSE(dup.has_value());
    EXPECT_EQ(dup.error().message, "invalid JSON: duplicate key \"z\"");
}

}  // namespace
