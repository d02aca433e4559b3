/*
 * Checks the Lua syntax-tree helpers, the text decoder and the parse budget on small sources with
 * known answers. Expression tests go through parse_expr, which wraps the expression in an
 * assignment and hands back the value node with its source and tree; the helper under test then
 * reads that node against the same source. Other tests compare one walk of a whole tree with a
 * walk made in runs, and feed in expressions nested tens of thousands deep.
 */
#include "ide-kiv-model/lua.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "ide-kiv-model/text.hpp"

namespace ide_kiv_model::lua {
namespace {

// The value node of `x = <expr>`.
struct Expr {
    std::string src;
    Tree tree;
    // Refers into `tree` and marks a byte range of `src`, so it is usable only while both are kept
    // beside it.
    Node node;
};

// The expression starts at byte 4, right after "x = "; the literal and text tests count on that
// offset. Moving `src` out is harmless to the node, which holds offsets and not pointers into the
// text.
Expr parse_expr(std::string expr) {
    std::string src = "x = " + expr;
    auto tree = parse(src);
    EXPECT_TRUE(tree.has_value());
    Node stmt = named_children(tree->root()).at(0);
    Node value{};
    for (Node c : named_children(stmt)) {
        if (kind(c) == "expression_list") value = first_named_child(c);
    }
    EXPECT_TRUE(present(value)) << src;
    return {std::move(src), std::move(*tree), value};
}

TEST(Text, DecodeByLabel) {
    EXPECT_EQ(text::decode("\xEF\xBB\xBF"
                           "a",
                           std::nullopt),
              "a");
    // C4 E3 is one character in GBK. An unknown label does not fail the call, and a byte that
    // cannot occur in UTF-8, such as FF, becomes U+FFFD (EF BF BD).
    EXPECT_EQ(text::decode("\xC4\xE3", "gbk"), "你");
    EXPECT_EQ(text::decode("a", "no-such-label"), "a");
    EXPECT_EQ(text::decode("a\xFF", std::nullopt), "a\xEF\xBF\xBD");
}

// A ticket waits while its bytes do not fit beside the others, never when it would be alone;
// a thread inside `Unbudgeted` takes none.
TEST(ParseBudget, WaitsForRoomUnlessAlone) {
    using namespace std::chrono_literals;
    ParseBudget budget(16);
    // 100 is over the limit of 16 but is admitted because nothing else is held, and it is counted
    // in full.
    auto large = budget.take(100);
    EXPECT_EQ(budget.held(), 100u);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        auto small = budget.take(1);
        got = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(got.load());
    // Dropping the large ticket is what lets the waiter through: before it, 100 + 1 did not fit in
    // 16. The waiter's own ticket ends with its lambda, so nothing is held after the join.
    large = {};
    waiter.join();
    EXPECT_TRUE(got.load());
    EXPECT_EQ(budget.held(), 0u);
    auto a = budget.take(10);
    // 10 + 6 fills the limit exactly, which still fits.
    auto b = budget.take(6);
    EXPECT_EQ(budget.held(), 16u);
    {
        const Unbudgeted main_thread;
        // Without `Unbudgeted` this would wait forever, as the 16 bytes are held by this same
        // thread.
        auto free = budget.take(100);
        EXPECT_EQ(budget.held(), 16u);
    }
}

// A large tree's top-level statements walked in runs, after the root, meet every node with
// the parent and enclosing function that one walk of the whole tree gives, and the walk's
// choice not to enter a node holds.
TEST(Lua, TopLevelRunsMeetWhatOneWalkMeets) {
    std::string text;
    // Three statements a round give 900 at the top level, enough for `runs` to cut them into
    // several pieces.
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(i);
        text += "local a" + n + " = { x = " + n + " }\nfunction f" + n +
                "(p) for k = 1, p do g(k) end return function() return a" + n + " end end\nt.u" +
                n + " = h(a" + n + ")\n";
    }
    auto tree = parse(text);
    ASSERT_TRUE(tree);
    using Key = std::tuple<std::uint32_t, std::uint32_t, std::string_view>;
    // Identifies a node by its byte range and kind; an absent node, such as the root's parent,
    // gets the default key.
    auto key = [](Node n) {
        return present(n) ? Key{ts_node_start_byte(n), ts_node_end_byte(n), kind(n)} : Key{};
    };
    using Met = std::vector<std::array<Key, 3>>;
    for (const std::string_view skipped : {"", "function_definition", "table_constructor"}) {
        SCOPED_TRACE(skipped);
        auto visitor = [&](Met& met) {
            return [&](Node n, const Walk& w) {
                met.push_back({key(n), key(w.parent()), key(w.enclosing_function())});
                // Returning false keeps the walk out of this node's children; the node itself has
                // already been recorded.
                return kind(n) != skipped;
            };
        };
        Met whole, apart;
        Walk().run(tree->root(), visitor(whole));
        // The root is visited by hand with a fresh Walk, since `run_under` starts at the
        // statements and only takes the root as their parent.
        visitor(apart)(tree->root(), Walk());
        const std::vector<Node> statements = children(tree->root());
        const auto pieces = runs(statements);
        // With a single run the comparison below would show nothing about joining pieces.
        ASSERT_GT(pieces.size(), 1u);
        std::size_t covered = 0;
        for (const auto run : pieces) {
            // Each run must begin where the last one ended, so no statement is skipped, repeated
            // or moved.
            EXPECT_EQ(run.data(), statements.data() + covered);
            covered += run.size();
            Walk().run_under(tree->root(), run, visitor(apart));
        }
        EXPECT_EQ(covered, statements.size());
        EXPECT_EQ(apart, whole);
    }
}

TEST(Lua, ParseToleratesSyntaxErrors) {
    auto tree = parse("local = = (");
    ASSERT_TRUE(tree.has_value());
    EXPECT_TRUE(ts_node_has_error(tree->root()));
}

TEST(Lua, TopLevelLocalsCarryTheLocalDeclarationField) {
    auto tree = parse("local function f() end\nlocal x = 1\ny = 2\n");
    ASSERT_TRUE(tree);
    auto kids = children_with_fields(tree->root());
    // A size check that stops the test, because the lines below index the list. The global
    // assignment carries no field, hence the null.
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_STREQ(kids[0].second, "local_declaration");
    EXPECT_STREQ(kids[1].second, "local_declaration");
    EXPECT_EQ(kids[2].second, nullptr);
}

TEST(Lua, StringLiterals) {
    struct Case {
        std::string expr;
        std::optional<std::string> value;
        // Length of the opening delimiter, equal to that of the closing one: 1 for a quote, 4 for
        // "[==[".
        std::uint32_t width;
    };
    // Long brackets keep backslashes as written. In quoted strings a numeric escape is not turned
    // into a character: only its backslash goes, so \65 yields 65.
    const Case cases[] = {
        {R"("")", "", 1},
        {R"('ab')", "ab", 1},
        {"[==[x]==]", "x", 4},
        {"[[\nx]]", "\nx", 2},
        {R"("a\tb")", "a\tb", 1},
        {R"([[a\tb]])", "a\\tb", 2},
        {R"("\\\"\65\x41")", "\\\"65x41", 1},
    };
    for (const auto& c : cases) {
        auto e = parse_expr(c.expr);
        auto lit = string_lit(e.node, e.src);
        ASSERT_EQ(lit.has_value(), c.value.has_value()) << c.expr;
        EXPECT_EQ(lit->value, *c.value) << c.expr;
        // For [==[x]==] the source has 13 bytes, so the inner text runs from 4 + 4 = 8 up to 13 -
        // 4 = 9.
        EXPECT_EQ(lit->inner_start, 4 + c.width) << c.expr;
        EXPECT_EQ(lit->inner_end, e.src.size() - c.width) << c.expr;
    }
    EXPECT_EQ(unescape("a\\"), "a");
}

TEST(Lua, Eval) {
    using E = Evaluated;
    Consts consts{{"K", "cfg"}};
    struct Case {
        std::string expr;
        Evaluated want;
    };
    // Joining stops at the first unknown part: "a" .. ("b" .. n) .. "c" gives the prefix "ab", and
    // the known "c" behind `n` is not added. A number counts as text only inside a concatenation;
    // alone it is dynamic.
    const Case cases[] = {
        {R"("item_" .. n)", E::prefix("item_")},
        {R"(n .. "_x")", E::dynamic()},
        {R"("" .. n)", E::dynamic()},
        {R"("a" .. 1)", E::exact("a1")},
        {R"(("k"))", E::exact("k")},
        {"-1", E::dynamic()},
        {"1.5", E::dynamic()},
        {"0x10", E::dynamic()},
        {"K", E::exact("cfg")},
        {R"("a" .. n .. "b")", E::prefix("a")},
        {R"("a" .. ("b" .. n) .. "c")", E::prefix("ab")},
        {R"(("a" .. "b") .. ("c" .. K))", E::exact("abccfg")},
        {R"("a" + "b")", E::dynamic()},
        {"f()", E::dynamic()},
    };
    for (const auto& c : cases) {
        auto e = parse_expr(c.expr);
        EXPECT_EQ(eval(e.node, e.src, consts), c.want) << c.expr;
    }
    auto e = parse_expr("K");
    // The same name is unknown once the constants are not passed in.
    EXPECT_EQ(eval(e.node, e.src, {}), E::dynamic());
}

TEST(Lua, IntValue) {
    struct Case {
        std::string expr;
        std::optional<std::int32_t> want;
    };
    // Fractions are cut off (2.9 gives 2) and hexadecimal is refused. Too large a magnitude stops
    // at INT32_MAX, so the lowest result here is -INT32_MAX, not INT32_MIN.
    const Case cases[] = {
        {"-3", -3},
        {"((-(2)))", -2},
        {"-((2))", -2},
        {"2.9", 2},
        {"0x10", std::nullopt},
        {"not 1", std::nullopt},
        {"1e3", 1000},
        {"1e999", INT32_MAX},
        {"-1e999", -INT32_MAX},
        {"3000000000", INT32_MAX},
        {"- -7", 7},
        {"x", std::nullopt},
        {"#t", std::nullopt},
    };
    for (const auto& c : cases) {
        auto e = parse_expr(c.expr);
        EXPECT_EQ(int_value(e.node, e.src), c.want) << c.expr;
    }
    // Beyond the range clamps before any negation.
    auto e = parse_expr("-(-2147483648)");
    // 2147483648 becomes 2147483647 first, and the two minus signs then cancel out.
    EXPECT_EQ(int_value(e.node, e.src), INT32_MAX);
}

TEST(Lua, Callee) {
    struct Case {
        std::string src;
        std::optional<std::string> want;
    };
    // A callee has a name only when it is built from plain names, dots and a colon; an index, a
    // call result or parentheses in it give none.
    const Case cases[] = {
        {"kiv:getPlayerInt(1)", "kiv:getPlayerInt"},
        {"a.b.c()", "a.b.c"},
        {"a.b:c()", "a.b:c"},
        {"print()", "print"},
        {"t[1]()", std::nullopt},
        {"t['x']()", std::nullopt},
        {"f()()", std::nullopt},
        {"(f)()", std::nullopt},
    };
    for (const auto& c : cases) {
        auto tree = parse(c.src);
        ASSERT_TRUE(tree);
        // The outermost call of the statement.
        Node call = named_children(tree->root()).at(0);
        EXPECT_EQ(kind(call), "function_call") << c.src;
        EXPECT_EQ(callee(call, c.src), c.want) << c.src;
    }
}

TEST(Lua, ChainAndDotted) {
    Consts consts{{"K", "k"}};
    auto e = parse_expr(R"(mode.A["b"][K][n].c)");
    auto c = chain(e.node, e.src, consts);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->base, "mode");
    // `K` is looked up in the constants and becomes the string step "k", just as a literal in
    // brackets would. `n` is not among them, so its step is dynamic with no text.
    EXPECT_EQ(c->segs, (std::vector<Seg>{{Seg::Field, "A"},
                                         {Seg::Str, "b"},
                                         {Seg::Str, "k"},
                                         {Seg::Dynamic, ""},
                                         {Seg::Field, "c"}}));
    EXPECT_EQ(c->dotted(), std::nullopt);
    auto d = parse_expr("a.b.c");
    EXPECT_EQ(chain(d.node, d.src, {})->dotted(), "a.b.c");
    auto f = parse_expr("f().x");
    // A chain has to start at a name, and the result of a call is not one.
    EXPECT_EQ(chain(f.node, f.src, {}), std::nullopt);
}

TEST(Lua, TextIsEmptyOutsideTheSource) {
    auto e = parse_expr(R"("abcdef")");
    // The node covers bytes 4 to 12, past the end of this 4-byte source.
    EXPECT_EQ(text(e.node, "x = "), "");
    EXPECT_EQ(text(e.node, e.src), R"("abcdef")");
}

// Deep inputs, one element per line so no line is long.
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

TEST(Lua, DeepChainsDoNotExhaustTheStack) {
    {
        // Concatenation is right associative in Lua, so each ".." nests the rest one level deeper,
        // down to `n`, which turns the 30000 collected letters into a prefix.
        auto e = parse_expr(repeat("\"a\" ..\n", 30000) + "n");
        auto v = eval(e.node, e.src, {});
        EXPECT_EQ(v.kind, Evaluated::Prefix);
        EXPECT_EQ(v.text.size(), 30000u);
    }
    {
        auto e = parse_expr(repeat("(\n", 20000) + "-5" + repeat(")\n", 20000));
        EXPECT_EQ(int_value(e.node, e.src), -5);
        EXPECT_EQ(eval(e.node, e.src, {}), Evaluated::dynamic());
    }
    {
        // Field access nests to the left, so the base name lies under 20000 levels. The dotted
        // text has one byte for "a" and two for each ".b", 40001 in all.
        auto e = parse_expr("a" + repeat("\n.b", 20000));
        auto c = chain(e.node, e.src, {});
        ASSERT_TRUE(c);
        EXPECT_EQ(c->segs.size(), 20000u);
        EXPECT_EQ(c->dotted()->size(), 1 + 2 * 20000u);
        EXPECT_EQ(dotted_name(e.node, e.src)->size(), 1 + 2 * 20000u);
    }
}

TEST(Lua, KindIsTheNodeTypeOfEveryNode) {
    // Mixes valid statements with broken ones so that error nodes are met too.
    const std::string src = "local t = {a = 1, [\"b\"] = f(x)}\nfunction M:g(...) return #t end\n"
                            "x = = 1 ((\n--[[c]] goto l ::l::\n";
    auto tree = parse(src);
    ASSERT_TRUE(tree);
    std::size_t nodes = 0;
    bool error = false;
    Walk walk;
    walk.run(tree->root(), [&](Node n, const Walk&) {
        ++nodes;
        error = error || kind(n) == "ERROR";
        EXPECT_EQ(kind(n), std::string_view(ts_node_type(n)));
        return true;
    });
    // Keeps the test from passing on a walk that met almost nothing.
    EXPECT_GT(nodes, 40u);
    EXPECT_TRUE(error);
}

} // namespace
} // namespace ide_kiv_model::lua
