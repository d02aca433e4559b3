/*
 * Pins what the JSON parsing entry points accept and the exact words of their faults, then the
 * small helpers that read members and word decoding errors. The strict reader refuses duplicate
 * keys, while the bounded one keeps the last; both limit nesting and refuse NUL bytes. The tests
 * are tables of texts run through one loop, and several compare two readers, or a reader and
 * nlohmann's own parser, on the same text. Many messages contain nlohmann's wording and column
 * numbers, so a change in the library's texts shows up here.
 */
#include "ide-core/json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using ide_core::ErrorKind;
using ide_core::json::parse_strict;

// Covers whitespace around the value, the largest unsigned 64-bit integer and escapes mixed in one
// string. The last row repeats the key "a" at several depths and in a sibling object, which is no
// duplicate: keys must differ only within one object.
TEST(StrictJson, AcceptsWellFormedValues) {
    struct Case {
        std::string text;
        nlohmann::json expected;
    };
    // nlohmann turns a braced list into an object when every element is a pair that starts with a
    // string, and into an array otherwise. So {{"k", "v"}} is an object, and the empty containers
    // have to be spelled out.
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
        // ASSERT rather than EXPECT, since the next check reads a value that exists only on
        // success.
        ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message;
        EXPECT_EQ(*got, c.expected) << c.text;
    }
}

TEST(StrictJson, RejectsFaultsWithInvalidInput) {
    struct Case {
        std::string text;
        std::string words; // part of the message
    };
    // Texts with a NUL byte pass their length, because a std::string made from a plain literal
    // would end at the first NUL. The length has to follow the text when it is edited: 13 is seven
    // bytes of {"a":1}, the NUL and five bytes of {"b":.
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
        // A NUL byte is no JSON wherever it stands, though the library takes it for the end.
        {std::string("{\"a\":1}\0{\"b\":", 13), "a NUL byte (U+0000) is not JSON"},
        {std::string("1\0garbage", 9), "a NUL byte (U+0000) is not JSON"},
        {std::string("[1]\0]]]", 7), "a NUL byte (U+0000) is not JSON"},
        {std::string("{\"a\":1}\0", 8), "a NUL byte (U+0000) is not JSON"},
        {std::string("\0", 1), "a NUL byte (U+0000) is not JSON"},
        {std::string("[1,\0 2]", 7), "a NUL byte (U+0000) is not JSON"},
        {std::string("\"a\0b\"", 5), "a NUL byte (U+0000) is not JSON"},
        {std::string("{\"a\0\":1}", 9), "a NUL byte (U+0000) is not JSON"},
        {std::string("tr\0ue", 5), "a NUL byte (U+0000) is not JSON"},
    };
    for (const auto& c : cases) {
        auto got = parse_strict(c.text);
        ASSERT_FALSE(got.has_value()) << c.text;
        EXPECT_EQ(got.error().kind, ErrorKind::InvalidInput) << c.text;
        EXPECT_NE(got.error().message.find("invalid JSON: "), std::string::npos)
            << got.error().message;
        EXPECT_NE(got.error().message.find(c.words), std::string::npos)
            << c.text << " -> " << got.error().message;
        // The message given to callers must not carry nlohmann's bracketed exception tag; the
        // detail of parse_strict_fault does keep it.
        EXPECT_EQ(got.error().message.find("[json.exception"), std::string::npos)
            << got.error().message;
    }
}

TEST(StrictJson, LimitsNesting) {
    // Depth counts open brackets: nested(2) is "[[]]".
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    // The default limit is inclusive: 64 levels pass and 65 fail. The explicit limit below works
    // the same way, with 3 levels allowed and 4 refused.
    EXPECT_TRUE(parse_strict(nested(64)).has_value());
    auto deep = parse_strict(nested(65));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().message, "invalid JSON: nesting deeper than 64 levels");
    EXPECT_TRUE(parse_strict(nested(3), 3).has_value());
    EXPECT_FALSE(parse_strict(nested(4), 3).has_value());
    // Objects count as arrays do: three open braces exceed a limit of 2.
    EXPECT_FALSE(parse_strict(R"({"a":{"b":{}}})", 2).has_value());
    // A very deep document fails cleanly instead of exhausting the stack.
    EXPECT_FALSE(parse_strict(nested(100000)).has_value());
}

TEST(StrictJson, FaultSaysWhy) {
    using Kind = ide_core::json::ParseFault::Kind;
    struct Case {
        std::string text;
        Kind kind;
        // Counted from 1, so the ']' in "[1,]" is at 4. Duplicate keys and excess depth give no
        // position and leave 0.
        std::size_t byte;
        std::string detail;
    };
    const Case cases[] = {
        {R"({"a":1,"a":2})", Kind::DuplicateKey, 0, "a"},
        {"[[[]]]", Kind::TooDeep, 0, ""},
        {"[1,]", Kind::Syntax, 4,
         "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while "
         "parsing value - "
         "unexpected ']'; expected '[', '{', or a literal"},
        {"1e400", Kind::Syntax, 5,
         "[json.exception.out_of_range.406] number overflow parsing '1e400'"},
        // A NUL byte is placed as the library places its own faults; an earlier fault wins.
        {std::string("[1]\n \0x", 7), Kind::Syntax, 6,
         "[json.exception.parse_error.101] parse error at line 2, column 2: a NUL byte (U+0000) "
         "is not JSON"},
        {std::string("[1,]\0", 5), Kind::Syntax, 4,
         "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while "
         "parsing value - "
         "unexpected ']'; expected '[', '{', or a literal"},
    };
    for (const auto& c : cases) {
        auto got = ide_core::json::parse_strict_fault(c.text, 2);
        ASSERT_FALSE(got.has_value()) << c.text;
        EXPECT_EQ(got.error().kind, c.kind) << c.text;
        EXPECT_EQ(got.error().byte, c.byte) << c.text;
        EXPECT_EQ(got.error().detail, c.detail) << c.text;
    }
    // The same faults as parse_strict words them: "invalid JSON: " in front, with the exception
    // tag gone but line and column kept.
    EXPECT_EQ(parse_strict(R"({"a":1,"a":2})").error().message,
              "invalid JSON: duplicate key \"a\"");
    EXPECT_EQ(parse_strict("[1,]").error().message,
              "invalid JSON: parse error at line 1, column 4: syntax error while parsing value - "
              "unexpected ']'; "
              "expected '[', '{', or a literal");
    EXPECT_EQ(parse_strict(std::string("{\"a\":1}\0{\"b\":", 13)).error().message,
              "invalid JSON: parse error at line 1, column 8: a NUL byte (U+0000) is not JSON");
}

// A message quotes at most 200 bytes of the input, cut before a whole character, and "…".
TEST(JsonMessages, QuoteAtMostTwoHundredBytesOfTheInput) {
    // With the opening quote, 198 letters fill 199 bytes, so a three-byte character after them
    // would cover bytes 200 to 202 and is dropped whole. With 199 letters the 200 bytes are
    // exactly full and the next character is dropped without being split.
    const std::string a198(198, 'a');
    const std::string a300(300, 'a');
    const std::string spaces(300, ' ');
    const std::string nines(300, '9');
    struct Case {
        std::string text;
        std::string message; // parse_bounded's
    };
    // The limit covers only the quoted input, not the message around it. The column still counts
    // all the bytes read: 1 quote and 300 letters put the missing closing quote at column 302. The
    // quote may start at the beginning of the text, as with "{}" and its 198 kept spaces, or at
    // the number that overflowed.
    const Case cases[] = {
        {"\"abc",
         "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error while "
         "parsing value - invalid string: missing closing quote; last read: '\"abc'"},
        {"\"" + a300,
         "[json.exception.parse_error.101] parse error at line 1, column 302: syntax error while "
         "parsing value - invalid string: missing closing quote; last read: '\"" +
             std::string(199, 'a') + "…'"},
        // The 200th byte is inside "中": the cut comes before it.
        {"\"" + a198 + "中中",
         "[json.exception.parse_error.101] parse error at line 1, column 206: syntax error while "
         "parsing value - invalid string: missing closing quote; last read: '\"" +
             a198 + "…'"},
        {"\"" + std::string(199, 'a') + "中",
         "[json.exception.parse_error.101] parse error at line 1, column 204: syntax error while "
         "parsing value - invalid string: missing closing quote; last read: '\"" +
             std::string(199, 'a') + "…'"},
        // What the parser expected stays after the quote.
        {"{}" + spaces + "x",
         "[json.exception.parse_error.101] parse error at line 1, column 303: syntax error while "
         "parsing value - invalid literal; last read: '{}" +
             std::string(198, ' ') + "…'; expected end of input"},
        {"1e" + nines, "[json.exception.out_of_range.406] number overflow parsing '1e" +
                           std::string(198, '9') + "…'"},
    };
    for (const auto& c : cases) {
        // Names the case by its first 20 bytes, so that a failure does not print hundreds of
        // filler characters.
        SCOPED_TRACE(c.text.substr(0, 20));
        auto bounded = ide_core::json::parse_bounded(c.text, 4);
        ASSERT_FALSE(bounded.has_value());
        EXPECT_EQ(bounded.error().message, c.message);
        // The strict reader's detail must equal the bounded reader's message to the byte, so the
        // shortening has to stay the same for both.
        auto strict = ide_core::json::parse_strict_fault(c.text);
        ASSERT_FALSE(strict.has_value());
        EXPECT_EQ(strict.error().detail, c.message);
    }
}

// Unlike the strict reader, this one lets a repeated key replace the earlier value. A byte order
// mark before the text is skipped. Its errors carry nlohmann's text with the exception tag,
// without the "invalid JSON: " prefix.
TEST(BoundedJson, KeepsTheLastKeyAndBoundsNesting) {
    using ide_core::json::parse_bounded;
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    struct Case {
        std::string text;
        std::optional<nlohmann::json> value; // none: fails with `message`
        std::string message;
    };
    // The limit is 4 for every row. "{} [[[[[" has a complete value followed by five openers, and
    // the depth message still wins over the syntax fault. Brackets inside a string do not count,
    // even after an escaped quote. Five stray closers followed by four openers stay within the
    // limit, so there the syntax fault at column 1 is reported.
    const Case cases[] = {
        {R"({"a":1,"a":2})", nlohmann::json{{"a", 2}}, ""},
        {"\xEF\xBB\xBF[1]", nlohmann::json{1}, ""},
        {nested(4), nlohmann::json::parse(nested(4)), ""},
        {nested(5), std::nullopt, "recursion limit exceeded"},
        // Counted over the whole text, strings and escapes aside, before any syntax fault.
        {"x" + nested(5), std::nullopt, "recursion limit exceeded"},
        {"{} [[[[[", std::nullopt, "recursion limit exceeded"},
        {R"(["[[[[[\"[[[[["])", nlohmann::json{"[[[[[\"[[[[["}, ""},
        {"]]]]]" + nested(4), std::nullopt,
         "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
         "parsing value - "
         "unexpected ']'; expected '[', '{', or a literal"},
        {"{} x", std::nullopt,
         "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while "
         "parsing value - "
         "invalid literal; last read: '{} x'; expected end of input"},
        {"1e400", std::nullopt,
         "[json.exception.out_of_range.406] number overflow parsing '1e400'"},
        // A NUL byte fails the parse wherever it stands, placed as the strict reader places
        // it; a fault before it wins.
        {std::string("{\"a\":1}\0{\"b\":2}", 15), std::nullopt,
         "[json.exception.parse_error.101] parse error at line 1, column 8: a NUL byte (U+0000) "
         "is not JSON"},
        {std::string("1\0garbage", 9), std::nullopt,
         "[json.exception.parse_error.101] parse error at line 1, column 2: a NUL byte (U+0000) "
         "is not JSON"},
        {std::string("[1]\r\n \0", 7), std::nullopt,
         "[json.exception.parse_error.101] parse error at line 2, column 2: a NUL byte (U+0000) "
         "is not JSON"},
        {std::string("\0", 1), std::nullopt,
         "[json.exception.parse_error.101] parse error at line 1, column 1: a NUL byte (U+0000) "
         "is not JSON"},
        {std::string("[\"a\0b\"]", 7), std::nullopt,
         "[json.exception.parse_error.101] parse error at line 1, column 4: a NUL byte (U+0000) "
         "is not JSON"},
        {std::string("{\"a\":\0", 6), std::nullopt,
         "[json.exception.parse_error.101] parse error at line 1, column 6: a NUL byte (U+0000) "
         "is not JSON"},
        {std::string("[1,]\0", 5), std::nullopt,
         "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while "
         "parsing value - unexpected ']'; expected '[', '{', or a literal"},
    };
    for (const auto& c : cases) {
        auto got = parse_bounded(c.text, 4);
        if (c.value) {
            ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message;
            EXPECT_EQ(*got, *c.value) << c.text;
        } else {
            ASSERT_FALSE(got.has_value()) << c.text;
            EXPECT_EQ(got.error().kind, ErrorKind::InvalidInput);
            EXPECT_EQ(got.error().message, c.message) << c.text;
        }
    }
}

TEST(BoundedJson, ReadsAnUnpairedSurrogateAsOneReplacementWhenAsked) {
    using ide_core::json::LoneSurrogate;
    using ide_core::json::parse_bounded;
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string text;
        std::optional<nlohmann::json> refused;  // none: refused, as the library does
        std::optional<nlohmann::json> replaced; // none: a parse error either way
    };
    const Case cases[] = {
        {R"("\ud83d\ude00")", "\U0001F600", "\U0001F600"},
        {R"("\ud83d\u0041")", std::nullopt, fffd + "A"},
        {R"("\ude00\ud83d")", std::nullopt, fffd + fffd},
        {R"("\\ud800")", "\\ud800", "\\ud800"},
        {R"("a\uD800")", std::nullopt, "a" + fffd},
        {R"("\ud800\ud800\udc00")", std::nullopt, fffd + "\U00010000"},
        {R"({"\uDC00":["\"\ud800"]})", std::nullopt, nlohmann::json{{fffd, {"\"" + fffd}}}},
        {R"("\ud80")", std::nullopt, std::nullopt},
        // A NUL byte after a replaced escape is still a fault.
        {std::string(R"("\ud800")") + '\0' + "x", std::nullopt, std::nullopt},
        {R"(["\ud800")", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto refused = parse_bounded(c.text, 4);
        // Whether the text parses must match before the values are compared; rows with no value
        // end here.
        ASSERT_EQ(refused.has_value(), c.refused.has_value()) << c.text;
        if (c.refused) {
            EXPECT_EQ(*refused, *c.refused) << c.text;
        }
        auto replaced = parse_bounded(c.text, 4, LoneSurrogate::Replace);
        ASSERT_EQ(replaced.has_value(), c.replaced.has_value()) << c.text;
        if (c.replaced) {
            EXPECT_EQ(*replaced, *c.replaced) << c.text;
        }
        // Our own records are read as before.
        EXPECT_EQ(parse_strict(c.text).has_value(), c.refused.has_value()) << c.text;
    }
}

// Long strings are decoded outside the library's parser; the answer is the library's all the
// same, value or fault (the message compared up to what it quotes).
TEST(BoundedJson, ReadsLongStringsAsTheLibraryDoes) {
    using ide_core::json::LoneSurrogate;
    using ide_core::json::parse_bounded;
    // Stands in for a long key, a long value and the run before or after a fault, so that the same
    // conditions are met far from the start of the text.
    const std::string l(70000, 'a');
    const std::string fffd = "\xEF\xBF\xBD";
    // Drops everything from the first ';', where the "last read" quote begins: nlohmann quotes all
    // it read, while this reader stops at 200 bytes. Without a ';' find gives npos and the whole
    // message is kept, as with the overflow of 1e400.
    auto head = [](const std::string& message) { return message.substr(0, message.find(';')); };
    struct Case {
        std::string text;
        std::optional<nlohmann::json> replaced; // LoneSurrogate::Replace when it differs
    };
    // Besides plain long values, the rows put a fault or an escape after the long run: a control
    // byte, bytes that are not UTF-8, an unknown escape, too few hex digits, a missing quote.
    // Others put the fault after the string has closed. Two rows repeat a key with the long value
    // first and then last, as the later value must win either way.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"s":")" + l + R"("}})", {}},
        {R"([")" + l + R"(\n\u00e9\ud83d\ude00\"\\\/\b\f\r\t中", ")" + l + R"(", 1, {"k":")" + l +
             R"("}, "short\u00e9"])",
         {}},
        {R"([")" + l + R"(\u0000"])", {}},
        {R"({"a":")" + l + R"(","a":"b"})", {}},
        {R"({"a":"b","a":")" + l + R"("})", {}},
        {R"({")" + l + R"(":1})", {}},
        {R"(["\ud800)" + l + R"("])", nlohmann::json{fffd + l}},
        {R"([")" + l + R"(\udc00\ud83d"])", nlohmann::json{l + fffd + fffd}},
        {R"([")" + l + "\x01" + R"("])", {}},
        {R"([")" + l + "\xFF" + R"("])", {}},
        {R"([")" + l + "\xED\xA0\x80" + R"("])", {}},
        {R"([")" + l + R"(\x"])", {}},
        {R"([")" + l + R"(\u12"])", {}},
        {R"([")" + l, {}},
        {R"([")" + l + R"(",])", {}},
        {R"(")" + l + R"(" x)", {}},
        {R"([")" + l + R"(", 1e400])", {}},
    };
    for (const auto& c : cases) {
        // Shows only the end of the text, as printing it whole would give at least 70000
        // characters.
        SCOPED_TRACE(c.text.substr(c.text.size() - 20));
        // nlohmann's own result is the expected answer, so the table needs no values or messages.
        // Exactly one of `library` and `fault` is filled.
        std::optional<nlohmann::json> library;
        std::string fault;
        try {
            library = nlohmann::json::parse(c.text);
        } catch (const nlohmann::json::exception& e) {
            // Caught by the base class because an overflowing number throws out_of_range, not
            // parse_error.
            fault = e.what();
        }
        for (const auto lone : {LoneSurrogate::Refuse, LoneSurrogate::Replace}) {
            // Only rows with an unpaired surrogate name a different value, and it counts only
            // under Replace; under Refuse the same text must fail as it does in nlohmann.
            const auto expected =
                lone == LoneSurrogate::Replace && c.replaced ? c.replaced : library;
            // Both argument forms, an owned string and a view, must give the same answer. The
            // owned one gets a copy because c.text is used again in later rounds.
            for (const bool owned : {false, true}) {
                auto got = owned ? parse_bounded(std::string(c.text), 4, lone)
                                 : parse_bounded(std::string_view(c.text), 4, lone);
                ASSERT_EQ(got.has_value(), expected.has_value());
                if (expected) {
                    EXPECT_EQ(*got, *expected);
                } else {
                    EXPECT_EQ(head(got.error().message), head(fault));
                }
            }
        }
    }
}

// Covers a key that is present, one that is present but null, one that is absent, and values that
// are not objects at all.
TEST(JsonMembers, ReadMembersOfAnyValue) {
    using namespace ide_core::json;
    // "z" separates the helpers: `member` finds it and returns a pointer to a null value, while
    // `member_or_null` gives the same null as for an absent key.
    const nlohmann::json object = {{"s", "text"}, {"n", 3}, {"z", nullptr}};
    struct Case {
        nlohmann::json value;
        std::string key;
        nlohmann::json or_null;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {object, "s", "text", "text"},
        {object, "n", 3, std::nullopt},
        {object, "z", nullptr, std::nullopt},
        {object, "absent", nullptr, std::nullopt},
        {nlohmann::json::array({"s"}), "s", nullptr, std::nullopt},
        {"s", "s", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        // An array that contains "s" and the string "s" itself have no members, so both must give
        // a null pointer rather than throw.
        EXPECT_EQ(member(c.value, c.key) != nullptr, c.value.is_object() && c.value.contains(c.key))
            << c.key;
        EXPECT_EQ(member_or_null(c.value, c.key), c.or_null) << c.key;
        // Has a value only for text: the number 3 is not converted, and a null counts as no text.
        EXPECT_EQ(str_of(c.value, c.key), c.text) << c.key;
    }
    // nlohmann::json keeps its keys sorted, so "a" comes out first although "b" was given first.
    // The byte 0xFF is not UTF-8; it is written as U+FFFD, where nlohmann's default dump would
    // throw.
    EXPECT_EQ(compact(nlohmann::json{{"b", {1, 2.5}}, {"a", "\xff"}}),
              "{\"a\":\"\xEF\xBF\xBD\",\"b\":[1,2.5]}");
    // ordered_json keeps insertion order, and `compact` must not sort it.
    EXPECT_EQ(compact(nlohmann::ordered_json{{"b", 1}, {"a", 2}}), R"({"b":1,"a":2})");
}

// Two wordings of one value: the bare type, and the type with the value for scalars other than
// null. Arrays and objects are named without their contents.
TEST(DecodeTexts, WordTheFault) {
    using namespace ide_core::json;
    struct Case {
        nlohmann::json value;
        std::string word;
        std::string unexpected;
    };
    // 1.0 keeps its ".0", so the text does not look like an integer's. In strings the quote and
    // the newline are escaped, while characters outside ASCII stay as they are.
    const Case cases[] = {
        {nullptr, "null", "null"},
        {true, "boolean", "boolean `true`"},
        {-3, "integer", "integer `-3`"},
        {18446744073709551615ull, "integer", "integer `18446744073709551615`"},
        {2.5, "floating point", "floating point `2.5`"},
        {1.0, "floating point", "floating point `1.0`"},
        {"a\"\n中", "string", "string \"a\\\"\\n中\""},
        {nlohmann::json::array(), "sequence", "sequence"},
        {nlohmann::json::object(), "map", "map"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(type_word(c.value), c.word) << c.value;
        EXPECT_EQ(unexpected(c.value), c.unexpected) << c.value;
    }
    // Each pair holds the text built and the text wanted. The callers' words are put in unchanged;
    // backticks go around field and variant names, as the integer's are already part of the phrase
    // passed in.
    const std::pair<std::string, std::string> texts[] = {
        {missing_field("path"), "missing field `path`"},
        {invalid_type("sequence", "struct ReadArgs"),
         "invalid type: sequence, expected struct ReadArgs"},
        {invalid_value("integer `-1`", "u64"), "invalid value: integer `-1`, expected u64"},
        {invalid_length(3, "struct Receipt with 12 elements"),
         "invalid length 3, expected struct Receipt with 12 elements"},
        {unknown_variant("robot", std::vector<std::string_view>{"human", "ai"}),
         "unknown variant `robot`, expected one of `human`, `ai`"},
    };
    for (const auto& [got, want] : texts)
        EXPECT_EQ(got, want);
    enum class Two : unsigned char { A, B };
    // "bee" differs from the enumerator B on purpose of the check: the names listed are the
    // table's texts, in table order.
    static constexpr ide_core::names::Name<Two> TWO_NAMES[] = {{Two::A, "a"}, {Two::B, "bee"}};
    // This overload takes the name table itself and must word the fault just as the one above does
    // with a plain list.
    EXPECT_EQ(unknown_variant("c", TWO_NAMES), "unknown variant `c`, expected one of `a`, `bee`");
}

} // namespace
