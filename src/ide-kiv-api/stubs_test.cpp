/*
 * Tests the Lua stub scanner stage by stage: decoding bytes, finding definitions with their doc
 * lines, splitting types, trimming descriptions and building entries, then the parsers that take a
 * whole file's text. The last two tests cover the directory walk, on a fixture tree with links,
 * and the relative path text, on plain strings. Rules are mostly held as rows of a case table, and
 * each check prints the row's label or input, so a failure names its row.
 */
#include "ide-kiv-api/stubs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixture_tree.hpp"
#include "ide-kiv-api/records_test_fixture.hpp"

namespace {

using ide_kiv_api_test::param;
using namespace ide_kiv_api;
using model::ApiEntry;
using model::ApiKind;
using model::Param;
using model::Side;
using model::Source;

TEST(DecodeAuto, ByMarkAndValidity) {
    // The UTF-16 rows pass their length, 8, because the bytes hold a zero at which a plain literal
    // would end. Some literals are split before "a" or "b" since a hex escape takes every hex
    // digit after it: "\xFFb" would be one escape. A UTF-8 mark does not settle the encoding: with
    // GBK bytes behind it the mark is dropped and the rest still decodes as GBK.
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"plain UTF-8", "local 你好 = 1", "local 你好 = 1"},
        {"UTF-8 mark dropped", "\xEF\xBB\xBF-- 你好\n", "-- 你好\n"},
        {"GBK without mark", "-- \xC4\xE3\xBA\xC3\n", "-- 你好\n"},
        {"UTF-16LE mark", std::string("\xFF\xFE\x60\x4F\x7D\x59\x0A\x00", 8), "你好\n"},
        {"UTF-16BE mark", std::string("\xFE\xFF\x4F\x60\x59\x7D\x00\x0A", 8), "你好\n"},
        {"UTF-8 mark before GBK", "\xEF\xBB\xBF\xC4\xE3\xBA\xC3", "你好"},
        {"two UTF-8 marks, then bad bytes",
         "\xEF\xBB\xBF\xEF\xBB\xBF"
         "a\xFF",
         "a\xEF\xBF\xBD"},
        {"bad GBK byte",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"empty", "", ""},
        {"one byte", "\xFF", "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode_auto(c.bytes), c.text) << c.what;
}

// A comparable, printable copy of `Def`, which declares no equality of its own. A field added to
// `Def` has to be added here and in `view` too, or the scanner tests will pass whatever it holds.
struct DefView {
    std::string name;
    std::vector<std::string> params;
    std::vector<std::string> doc;
    std::uint32_t line;
    bool operator==(const DefView&) const = default;
};

std::vector<DefView> view(const std::vector<Def>& defs) {
    std::vector<DefView> out;
    // The braces fill `DefView` by position, so its field order must match this list.
    for (const Def& d : defs)
        out.push_back({d.name, d.params, d.doc, d.line});
    return out;
}

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// `DefView`. A definition prints as "A.g@2 (b,) doc[]".
void PrintTo(const DefView& d, std::ostream* os) {
    *os << d.name << "@" << d.line << " (";
    for (const auto& p : d.params)
        *os << p << ",";
    *os << ") doc[";
    // The mark after each line tells one empty doc line, "doc[|]", from no doc at all, "doc[]".
    for (const auto& l : d.doc)
        *os << l << "|";
    *os << "]";
}

TEST(ScanDefs, DefinitionsAndDocLines) {
    // The doc block is the unbroken run of comment lines directly above. A blank line or a line of
    // dashes alone cuts it, while a bare "--" stays in as an empty string. So "-- top", "----",
    // "-- below" leaves just "below". A function expression counts when assigned to a dotted name,
    // yet `function AddScheduled(id)` needs no dot. A line feed after a carriage return counts as
    // one line end, which keeps the line numbers right.
    struct Case {
        const char* what;
        std::string text;
        std::vector<DefView> defs;
    } cases[] = {
        {"method with varargs and doc",
         "-- 注册触发器\n--- @param name string 名称\nfunction kiv:RegisterTrigger(name, fn, "
         "...)\nend\n",
         {{"kiv:RegisterTrigger",
           {"name", "fn", "..."},
           {"注册触发器", "@param name string 名称"},
           3}}},
        {"local function is no API", "local function helper(a)\nend\n", {}},
        {"local with extra space", "  local   function helper(a) end", {}},
        {"dotted function name", "function M.a.b( x , y ,)\nend", {{"M.a.b", {"x", "y"}, {}, 1}}},
        {"function expression on a dotted name",
         "M.x = function(a, b) end",
         {{"M.x", {"a", "b"}, {}, 1}}},
        {"function expression on a plain name", "x = function(a) end", {}},
        {"two on one line, doc for the first",
         "-- 两个\nfunction A.a() end function A.b(x) end",
         {{"A.a", {}, {"两个"}, 2}, {"A.b", {"x"}, {}, 2}}},
        {"blank line cuts the doc", "-- 说明\n\nfunction A.f()\nend", {{"A.f", {}, {}, 3}}},
        {"separator cuts the doc", "-- 说明\n-----\nfunction A.f()", {{"A.f", {}, {}, 3}}},
        {"separator ends the block above",
         "-- top\n----\n-- below\nfunction A.f()",
         {{"A.f", {}, {"below"}, 4}}},
        {"three dashes and bare comment marks",
         "--\n--- @param n number 数量\nfunction A.f(n)",
         {{"A.f", {"n"}, {"", "@param n number 数量"}, 3}}},
        {"commented-out definition", "  -- function A.g()\n", {}},
        {"CRLF lines",
         "function A.f(a)\r\nfunction A.g(b)\r\n",
         {{"A.f", {"a"}, {}, 1}, {"A.g", {"b"}, {}, 2}}},
        {"after a semicolon", "local x = 1;function A.h()", {{"A.h", {}, {}, 1}}},
        {"glued to a word", "xfunction A.f()", {}},
        {"plain global function", "function AddScheduled(id)", {{"AddScheduled", {"id"}, {}, 1}}},
        {"last line without line feed", "\n\nfunction A.z()", {{"A.z", {}, {}, 3}}},
        {"Unicode white space", "function\u3000A.u(\u3000a\u3000)", {{"A.u", {"a"}, {}, 1}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(view(scan_defs(c.text)), c.defs) << c.what;
}

TEST(SplitType, TypeAndDescription) {
    // White space around "|" is closed up so that a spaced union stays one type; the first white
    // space not beside a "|" starts the description. Runs of white space inside the description
    // shrink to one space, and U+3000 counts as white space. An empty alternative is kept: "string
    // | | number d" gives "string||number" and "d".
    struct Case {
        std::string text;
        std::string type;
        std::string desc;
    } cases[] = {
        {"", "", ""},
        {"  \t ", "", ""},
        {"string", "string", ""},
        {"string | number 名称", "string|number", "名称"},
        {"string| number 名称", "string|number", "名称"},
        {"string |number 名称  说明", "string|number", "名称 说明"},
        {"number   数量\t很多", "number", "数量 很多"},
        {"a|b|c x", "a|b|c", "x"},
        {"string |", "string|", ""},
        {"string | | number d", "string||number", "d"},
        {"number\u3000数量", "number", "数量"},
    };
    for (const Case& c : cases) {
        auto [type, desc] = split_type(c.text);
        EXPECT_EQ(type, c.type) << c.text;
        EXPECT_EQ(desc, c.desc) << c.text;
    }
}

TEST(OwnText, BracesAndFieldLines) {
    // Each line kept ends in a line feed, the last one too, but empty input stays empty. The first
    // line is kept even when it looks like a field: "x: 第一行\ny: 第二" loses only its second line.
    // Braces go before fields are looked for, with their line feeds left in place, so the "x: 1"
    // inside braces does not end the text. In "a}}b{c" the stray closers vanish and the unclosed
    // brace swallows the "c".
    struct Case {
        std::string desc;
        std::string own;
    } cases[] = {
        {"", ""},
        {"名称", "名称\n"},
        {"表 {可选字段} 说明", "表  说明\n"},
        {"配置表\nx: 可选", "配置表\n"},
        {"配置表\n  key.sub ： 值", "配置表\n"},
        {"x: 第一行\ny: 第二", "x: 第一行\n"},
        {"{\nx: 1\n}\n说明", "\n\n\n说明\n"},
        {"a}}b{c", "ab\n"},
        {"行\r\nkey: 值", "行\n"},
        {"行\n键: 值", "行\n键: 值\n"},
        {"行\n1x: 不是字段", "行\n1x: 不是字段\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(own_text(c.desc), c.own) << c.desc;
}

TEST(SaysOptional, WordsAndDefaults) {
    // Words for "optional" count only in the parameter's own text, so "{x: 可选}" is false. A
    // default needs a literal value behind it: "默认 0" counts, "默认值为玩家" does not. It is also
    // ignored right after ":", "=", "、" or "-", where it belongs to a field. In "a:默认1，b 默认 2" the
    // first default is ignored for its colon and the second makes the result true.
    struct Case {
        std::string desc;
        bool optional;
    } cases[] = {
        {"名称", false},
        {"可选", true},
        {"名称，可选", true},
        {"可为空", true},
        {"为空时不发送", true},
        {"传入nil则使用当前", true},
        {"非必填", true},
        {"{x: 可选}", false},
        {"数量，默认1", true},
        {"默认 0", true},
        {"默认值：\"abc\"", true},
        {"默认self", true},
        {"默认值为玩家", false},
        {"配置: 默认 1", false},
        {"x=默认true", false},
        {"类型、默认为nil", false},
        {"x-默认1", false},
        {"a:默认1，b 默认 2", true},
        {"表\nflag: 默认 false", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(says_optional(c.desc), c.optional) << c.desc;
}

TEST(DefToEntry, WholeEntry) {
    // The doc names `c` before `a`, leaves out `b` and adds an unknown `z`. Parameters must still
    // come in signature order, `b` with its name alone, and `z` goes last without entering the
    // signature. The "@see" line and the empty line leave no trace in the description.
    Def def{"kiv:Add",
            {"a", "b", "c"},
            {"加两个数", "第二行", "@param c number? 第三个", "@param a number 第一个",
             "@return number 和", "@see other", "", "@param z string 不在列表里"},
            7};
    ApiEntry e = def_to_entry(def, Side::Server, ApiKind::Kiv, Source::Project,
                              "kiv/doc/kivApi.lua", "kivApi");

    ApiEntry want;
    want.name = "kiv:Add";
    want.side = Side::Server;
    want.kind = ApiKind::Kiv;
    want.source = Source::Project;
    want.category = "kivApi";
    want.title = "加两个数";
    want.signature = "kiv:Add(a, b, c)";
    want.params = {param("a", "number", "第一个"), param("b"),
                   param("c", "number?", "第三个", true), param("z", "string", "不在列表里")};
    want.returns = {param("", "number", "和")};
    want.description = "加两个数\n第二行";
    want.file = "kiv/doc/kivApi.lua";
    want.line = 7;
    EXPECT_EQ(e, want);
}

TEST(DefToEntry, ParameterAnnotations) {
    // The definitions have no parameters of their own, so what comes out is built from the doc
    // line alone. Question marks after the name are stripped and set the flag, while one after the
    // type stays in the type as well. "nil" must be a whole alternative, hence "nilable" sets
    // nothing. For "@vararg" the word 可选 is expected to set no flag, unlike for a named parameter.
    struct Case {
        std::string doc_line;
        Param param;
    } cases[] = {
        {"@param x? string", param("x", "string", "", true)},
        {"@param x string?", param("x", "string?", "", true)},
        {"@param x string|nil 名", param("x", "string|nil", "名", true)},
        {"@param x string | nil", param("x", "string|nil", "", true)},
        {"@param x string 可选", param("x", "string", "可选", true)},
        {"@param x string 名称", param("x", "string", "名称")},
        {"@param x?? number", param("x", "number", "", true)},
        {"@param x nilable", param("x", "nilable")},
        {"@param   x\tnumber  数量，默认1", param("x", "number", "数量，默认1", true)},
        {"@vararg any 可选", param("...", "any", "可选")},
        {"@param x", param("x")},
    };
    for (const Case& c : cases) {
        Def def{"A.f", {}, {c.doc_line}, 1};
        ApiEntry e = def_to_entry(def, Side::Client, ApiKind::Kiv, Source::Project, "f.lua", "f");
        ASSERT_EQ(e.params.size(), 1u) << c.doc_line;
        EXPECT_EQ(e.params[0], c.param) << c.doc_line;
        // An annotation is no title here, unlike in `parse_lib`, which falls back to it.
        EXPECT_TRUE(e.title.empty()) << c.doc_line;
    }
}

TEST(ParseStub, EntriesOfAStubFile) {
    std::string text = "-- 提示\n"
                       "-- @param msg string 内容\n"
                       "function kiv:Tip(msg)\nend\n"
                       "local function hidden() end\n"
                       "kiv.util = function() end\n";
    auto entries = parse_stub(text, Side::Client, "kiv/doc/kivApi.lua");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "kiv:Tip");
    EXPECT_EQ(entries[0].signature, "kiv:Tip(msg)");
    EXPECT_EQ(entries[0].title, "提示");
    EXPECT_EQ(entries[0].params, std::vector<Param>{param("msg", "string", "内容")});
    EXPECT_EQ(entries[1].name, "kiv.util");
    EXPECT_EQ(entries[1].line, 6u);
    for (const ApiEntry& e : entries) {
        EXPECT_EQ(e.kind, ApiKind::Kiv);
        EXPECT_EQ(e.source, Source::Project);
        EXPECT_EQ(e.side, Side::Client);
        EXPECT_EQ(e.category, "kivApi");
        EXPECT_EQ(e.file, "kiv/doc/kivApi.lua");
    }

    // The category is the last path component without its ".lua" endings, both of them for
    // "a.lua.lua". A label ending in "/" gives an empty one.
    struct Label {
        std::string label;
        std::string module;
    } labels[] = {
        {"kiv/doc/kivApi.lua", "kivApi"}, {"a.lua.lua", "a"}, {"x/README", "README"}, {"x/", ""}};
    for (const Label& l : labels) {
        auto one = parse_stub("function f()", Side::Server, l.label);
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(one[0].category, l.module) << l.label;
    }
}

TEST(ParseLib, NamespaceMembersAndTitles) {
    // A member needs "." or ":" right after the namespace, which rules out `ZSX.foo` and `ZS`
    // itself. The title skips "=====" and the bare comment mark to reach the first line with
    // words, but the description keeps "=====".
    std::string text = "-- =====\n"
                       "--\n"
                       "-- 添加门\n"
                       "-- @param id number\n"
                       "function ZS.act.addGate(id) end\n"
                       "-- @param a number\n"
                       "function ZS:init(a) end\n"
                       "function ZSX.foo() end\n"
                       "function ZS() end\n"
                       "local function ZS.hidden() end\n"
                       "ZS.set = function(v) end\n";
    auto entries = parse_lib(text, "ZS", Side::Server, "Mir200/Envir/kiv/dev/公共/ZS/act.lua");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "ZS.act.addGate");
    EXPECT_EQ(entries[0].title, "添加门");
    EXPECT_EQ(entries[0].description, "=====\n添加门");
    EXPECT_EQ(entries[1].name, "ZS:init");
    EXPECT_EQ(entries[1].title, "@param a number");
    EXPECT_EQ(entries[2].name, "ZS.set");
    EXPECT_EQ(entries[2].title, "");
    for (const ApiEntry& e : entries) {
        EXPECT_EQ(e.kind, ApiKind::Lib);
        EXPECT_EQ(e.source, Source::Project);
        EXPECT_EQ(e.category, "act");
    }
}

TEST(BuildWalk, SortedDepthFirstFollowingLinks) {
    kiv_test::FixtureTree tree({
        {"d/b.lua", "b"},
        {"d/a/z.lua", "z"},
        {"d/a/y.txt", "y"},
        {"d/c/", ""},
        {"d/B.lua", "B"},
        {"d/a.lua", "a"},
    });
    // This link leads back to "d", an ancestor, so following it would never end. It is met a
    // second time through "d/link" and must be skipped there too.
    tree.symlink("d/a/back", "..");
    tree.symlink("d/link", "a");
    tree.symlink("d/dead", "nowhere");

    std::vector<std::filesystem::path> out;
    build::walk(tree.path("d"), out);
    std::vector<std::string> rels;
    for (const auto& p : out)
        rels.push_back(build::rel(tree.path("d"), p));
    // Paths sort by component: "a" comes before "a.lua", so the folder's files precede that file,
    // although "." sorts before "/" as text. The dead link is listed because it is no directory;
    // the empty folder "c" adds nothing.
    std::vector<std::string> want = {"B.lua", "a/y.txt", "a/z.lua",    "a.lua",
                                     "b.lua", "dead",    "link/y.txt", "link/z.lua"};
    EXPECT_EQ(rels, want);

    // A root that is missing or is itself a file appends nothing and does not throw.
    std::vector<std::filesystem::path> none;
    build::walk(tree.path("missing"), none);
    build::walk(tree.path("d/b.lua"), none);
    EXPECT_TRUE(none.empty());
}

TEST(BuildRel, RelativeText) {
    // The base is matched by whole components, so "/a/bc/d" is not below "/a/b". Nothing is
    // resolved: "/a/../b" under "/a" gives "../b". A byte that is not UTF-8 becomes U+FFFD, so the
    // result is text and may not lead back to the file.
    struct Case {
        std::string base;
        std::string path;
        std::string rel;
    } cases[] = {
        {"/a/b", "/a/b/c/d.lua", "c/d.lua"},
        {"/a/b", "/a/b", ""},
        {"/a/b/", "/a/b/c", "c"},
        {"a/b", "a/b/c", "c"},
        {"/a/b", "/x/y", "/x/y"},
        {"/a/b", "/a/bc/d", "/a/bc/d"},
        {"/a", "/a/\xFF.lua", "\xEF\xBF\xBD.lua"},
        {"/a", "/a/../b", "../b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(build::rel(c.base, c.path), c.rel) << c.base << " " << c.path;
}

} // namespace
