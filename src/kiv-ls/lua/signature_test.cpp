/*
 * Tests signature help from the scanner up to the full reply. The first tests feed call_context
 * and skip_long raw text cut off at the cursor, the next checks label_of and its UTF-16 spans, and
 * the last ones ask a State for help in server and client files. The scanner and reply cases are
 * tables, and each failure prints the source text that caused it.
 */
#include "kiv-ls/lua/signature.hpp"

#include <gtest/gtest.h>

#include "kiv-ls/lua/feature_testing.hpp"

namespace kiv_ls::signature {
namespace {

using ide_kiv_api::model::ApiKind;
using ide_kiv_api::model::Side;
using kiv_ls_test::entry;
using kiv_ls_test::param;

// Five commas reach f in the row ending in #5: those inside the table and the two strings are not
// counted. Rows with an unfinished string show that it ends at the line break, so the g( on the
// next line is found.
TEST(CallContext, NestedCallsStringsAndBrackets) {
    struct Case {
        const char* before;
        const char* want; // "name#index" or "none"
    } cases[] = {
        {"f(", "f#0"},
        {"f(a, b", "f#1"},
        {"f(a, g(b, c), ", "f#2"},
        {"f(a, {1, 2}, t[1], \"x,y\", 'p,q', ", "f#5"},
        {"f(a, {", "none"},
        {"f (", "none"},
        {"(", "none"},
        {"zaz996:give(a, ", "zaz996:give#1"},
        {"x = ZS.Bag.add(名字, ", "ZS.Bag.add#1"},
        {"取(a, ", "取#1"},
        {"f(\"open\ng(a, ", "g#1"},
        {"f(\"esc\\\ng(a, ", "g#1"},
        {"f(a, \"still open, ", "f#1"},
        {"f(a, --[[ ( , ]] b, ", "f#2"},
        {"f(a, --[==[ ]] ( , ]==] ", "f#1"},
        {"f(a, -- (, \n b, ", "f#2"},
        {"f(a, [[ ( , ]] ", "f#1"},
        {"f(a, [=[ ( , ", "f#1"},
        {"f(a)", "none"},
        {") ] } f(", "f#0"},
    };
    for (const auto& c : cases) {
        auto got = call_context(c.before);
        // Folds the name and index into one string so that a single comparison covers both, and
        // "none" stands for an empty result.
        std::string shown = got ? got->first + "#" + std::to_string(got->second) : "none";
        EXPECT_EQ(shown, c.want) << c.before;
    }
}

// Long brackets are read as the rule views read them (lua::long_open); strings keep this
// scanner's own end at any line break.
TEST(CallContext, LongBracketsLevelsAndLineEnds) {
    // A closing bracket of another level does not count: after "[==[", "]=]" leaves the rest
    // inside, so f( goes unseen. "[=x[" opens no long bracket and is read as ordinary brackets,
    // and "--[=" without a second bracket is a comment up to the line feed. A lone carriage return
    // does not end a string, so `'a\r'` closes at its quote and f reaches index 2.
    struct Case {
        const char* before;
        const char* want;
    } cases[] = {
        {"[==[ ]=] f(", "none"},   {"[==[ ]==] f(", "f#0"},      {"[=x[ f(", "f#0"},
        {"f([==[ ( , ", "f#0"},    {"--[=[ ( ]=] f(a, ", "f#1"}, {"--[= ( f(", "none"},
        {"--[=\nf(", "f#0"},       {"--[=\r\nf(a, ", "f#1"},     {"f(a, -- (\r\n b, ", "f#2"},
        {"f(\"a\\z\n  g(", "g#0"}, {"f(\"a\\\"b, ", "f#0"},      {"f('a\r', b, ", "f#2"},
    };
    for (const auto& c : cases) {
        auto got = call_context(c.before);
        std::string shown = got ? got->first + "#" + std::to_string(got->second) : "none";
        EXPECT_EQ(shown, c.want) << c.before;
    }
}

TEST(CallContext, SkipLong) {
    std::string_view t = "[==[ a ]] ]==] b";
    // The "]]" at 7 has level 0 and is passed over; the match starts at 10 and is 4 bytes long.
    EXPECT_EQ(skip_long(t, t.size(), 0, 2), 14u);
    EXPECT_EQ(skip_long(t, 10, 0, 2), 10u); // the closing bracket does not fit
    EXPECT_EQ(skip_long(t, 3, 0, 2), 3u);   // nothing after the opening
}

TEST(SignatureLabel, SpansInUtf16) {
    auto e = entry("f", Side::Server, ApiKind::Function,
                   {param("a", "userdata 玩家", "谁"), param("b"), param("c", " \t")});
    e.returns = {param("ok", "number 结果")};
    auto built = label_of(e);
    EXPECT_EQ(built.label, "f(a: userdata, b, c): number");
    // "f(" takes 2 units and "a: userdata" 11, giving 2 to 13; the separator adds 2 more before b.
    // The type of c is only white space, so its span covers the bare name.
    EXPECT_EQ(built.params, (std::vector<ParamSpan>{{2, 13, "谁"}, {15, 16, ""}, {18, 19, ""}}));

    // 𠀀 lies outside the basic plane and counts as two UTF-16 units, so the span is 5 long for
    // four characters. The return value has no type, so its name is shown.
    auto named = entry("名字", Side::Server, ApiKind::Function, {param("𠀀", "x")});
    named.returns = {param("r")};
    EXPECT_EQ(label_of(named).label, "名字(𠀀: x): r");
    EXPECT_EQ(label_of(named).params, (std::vector<ParamSpan>{{3, 8, ""}}));

    // With no declared parameters the names come from the signature text, and "..." does not
    // become a parameter.
    auto from_signature = entry("g", Side::Server, ApiKind::Function, {}, "g(x, ...)");
    EXPECT_EQ(label_of(from_signature).label, "g(x)");
    EXPECT_EQ(label_of(entry("h", Side::Server, ApiKind::Function)).label, "h()");
    EXPECT_EQ(type_label("  table<string> 说明"), "table<string>");
}

// The file is a server file, so the client-only cgive gives null. A third comma in give, which has
// two parameters, stays on the last one. With pairing on, the plain function is silent while the
// library entry still answers.
TEST(SignatureHelp, ActiveParameterAndPairing) {
    auto api = kiv_ls_test::api_of({
        entry("give", Side::Server, ApiKind::Function,
              {param("actor", "userdata", "玩家"), param("item", "string")}),
        entry("cgive", Side::Client, ApiKind::Function, {param("x")}),
        entry("ZS.lib", Side::Server, ApiKind::Lib, {param("p")}),
        entry("none", Side::Server, ApiKind::Function),
    });
    kiv_ls_test::Project p({}, api);
    auto& state = p.state();
    const std::string rel = "S/dev/业务/a.lua";
    struct Case {
        const char* source;
        bool paired;
        const char* label; // "" for null
        int active;
    } cases[] = {
        {"give(a, g(x, y), \"q,\", ¦", false, "give(actor: userdata, item: string)", 1},
        {"give(a, b, c, ¦", false, "give(actor: userdata, item: string)", 1},
        {"none(a, ¦", false, "none()", 0},
        {"cgive(¦", false, "", 0},
        {"give({¦", false, "", 0},
        {"give(¦", true, "", 0},
        {"ZS.lib(¦", true, "ZS.lib(p)", 0},
    };
    for (const auto& c : cases) {
        auto at = p.open(rel, c.source);
        // Set for each row, because the same state serves the whole table.
        state.paired = c.paired;
        auto reply = state.signature_help(p.path(rel), at);
        // A reply must exist even when there is no help to give; "nothing" is a JSON null inside
        // it.
        ASSERT_TRUE(reply) << c.source;
        if (*c.label == 0) {
            EXPECT_TRUE(reply->is_null()) << c.source << reply->dump();
            continue;
        }
        ASSERT_TRUE(reply->is_object()) << c.source;
        EXPECT_EQ((*reply)["activeParameter"], c.active) << c.source;
        EXPECT_EQ((*reply)["activeSignature"], 0);
        const auto& sig = (*reply)["signatures"][0];
        EXPECT_EQ(sig["label"], c.label) << c.source;
        EXPECT_EQ(sig["activeParameter"], c.active) << c.source;
        EXPECT_EQ(sig["documentation"]["kind"], "markdown");
    }
    auto at = p.open(rel, "give(¦");
    // The last row of the table left pairing on, which would silence give.
    state.paired = false;
    auto reply = state.signature_help(p.path(rel), at);
    // "give(" is 5 units and "actor: userdata" 15, hence 5 to 20; "item: string" follows the
    // separator at 22. The second parameter has no description, so its documentation key is
    // absent.
    EXPECT_EQ((*reply)["signatures"][0]["parameters"],
              nlohmann::json::parse(R"([{"documentation":{"kind":"markdown","value":"玩家"},
                                        "label":[5,20]},{"label":[22,34]}])"));
}

// The counterpart to the cgive row above: the same name resolves once the file belongs to the
// client side.
TEST(SignatureHelp, ClientFilesUseClientEntries) {
    auto api = kiv_ls_test::api_of({entry("cgive", Side::Client, ApiKind::Function, {param("x")})});
    kiv_ls_test::Project p({}, api);
    auto at = p.open("C/kiv/dev/ui/bag/main.lua", "cgive(¦");
    auto reply = p.state().signature_help(p.path("C/kiv/dev/ui/bag/main.lua"), at);
    EXPECT_EQ((*reply)["signatures"][0]["label"], "cgive(x)");
}

} // namespace
} // namespace kiv_ls::signature
