/*
 * Checks the tokenizer, the reference scan and the identifier test against tables of inputs and
 * exact results. Tokens are compared as text, while references are compared field by field,
 * including their byte ranges and flags. A failing case prints its input.
 */
#include "ide-kiv-txt/lex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace ide_kiv_txt::lex;

// Turns token ranges back into text, so the table can be read without counting offsets.
std::vector<std::string> tokens(std::string_view text) {
    std::vector<std::string> out;
    for (Token t : tokenize(text))
        out.emplace_back(text.substr(t.start, t.end - t.start));
    return out;
}

TEST(Tokenize, Table) {
    struct Case {
        std::string text;
        std::vector<std::string> want;
    };
    // The ideographic space is written as three bytes, and its literal is split before `b` because
    // a hex escape would otherwise take that letter as another digit.
    const Case cases[] = {
        {"GIVE 金币 10 ; comment", {"GIVE", "金币", "10"}},
        {"; all comment", {}},
        {"// x", {}},
        {"a;b", {"a;b"}},
        {"a //b", {"a"}},
        {"SENDMSG 5 \"hello world\"x y", {"SENDMSG", "5", "\"hello world\"x", "y"}},
        {"\"abc def", {"\"abc", "def"}},
        {"MOV <$STR(A B)> 1", {"MOV", "<$STR(A B)>", "1"}},
        {"MOV <$STR(A B 1", {"MOV", "<$STR(A", "B", "1"}},
        {"x<$A(<B C>)>y z", {"x<$A(<B C>)>y", "z"}},
        {"a\xE3\x80\x80"
         "b",
         {"a", "b"}},
        {"  \t ", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tokens(c.text), c.want) << c.text;
}

struct RefCase {
    std::string text;
    std::vector<RawRef> want;
};

TEST(ScanRefs, Table) {
    using K = RefKind;
    // Offsets count bytes, not characters: in `@领取，` the label ends at 1 + 3 + 3 = 7, and in
    // `：@标签` the three-byte colon puts the `@` at 3 and the end at 10.
    const RefCase cases[] = {
        {"#CALL [\\x.txt] @main", {{"main", 15, 20, false, false, K::Label}}},
        {"a@b", {}},
        {"(@next)", {{"next", 1, 6, false, false, K::Label}}},
        {"@@InputString", {{"InputString", 0, 13, false, true, K::Label}}},
        {"@go<$N>", {{"go", 0, 3, true, false, K::Label}, {"N", 3, 6, false, false, K::Var}}},
        {"<$H.LEVEL>", {{"LEVEL", 0, 9, false, false, K::Var}}},
        {"<$o.X>", {{"X", 0, 5, false, false, K::Var}}},
        {"<$H.>", {{"H", 0, 4, false, false, K::Var}}},
        {"<$A.>", {{"A", 0, 4, false, false, K::Var}}},
        {"<$>", {}},
        {"<$STR(<$A>)>", {{"STR", 0, 5, false, false, K::Var}, {"A", 6, 9, false, false, K::Var}}},
        {"<$A<$B>>", {{"A", 0, 3, true, false, K::Var}, {"B", 3, 6, false, false, K::Var}}},
        {"$(NAME)", {{"NAME", 0, 7, false, false, K::Define}}},
        {"$(NAME", {}},
        {"$()", {}},
        {"$(A B)", {}},
        {"@领取，", {{"领取", 0, 7, false, false, K::Label}}},
        {"<关闭/@exit>", {{"exit", 8, 13, false, false, K::Label}}},
        {"x=@a.b!c", {{"a.b!c", 2, 8, false, false, K::Label}}},
        {"：@标签", {{"标签", 3, 10, false, false, K::Label}}},
        {"@ x", {}},
        {"@x$(D)", {{"x", 0, 2, true, false, K::Label}, {"D", 2, 6, false, false, K::Define}}},
    };
    for (const RefCase& c : cases)
        EXPECT_EQ(scan_refs(c.text), c.want) << c.text;
}

// The empty string is among the rejected names, as are a leading digit and a dotted name.
TEST(IsIdent, Table) {
    for (const char* s : {"a", "_", "A_1", "GIVE"})
        EXPECT_TRUE(is_ident(s)) << s;
    for (const char* s : {"", "1a", "a-b", "金", "a.b"})
        EXPECT_FALSE(is_ident(s)) << s;
}

} // namespace
