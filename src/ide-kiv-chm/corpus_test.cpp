/*
 * Feeds JSON texts to `corpus::read` and checks which are accepted, which values come out and
 * which message a refusal carries. Most checks are tables of cases run in a loop, first for the
 * top level and the contents tree, then for pages, then for table fields. Two helpers place one
 * page or one field in an otherwise valid corpus, so that a refusal can be put down to that
 * fragment. One larger document is compared with a record built by hand, and the last tests pin
 * the exact failure texts and the reading of minus zero.
 */
#include "ide-kiv-chm/corpus.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace ide_kiv_chm;

// `name` is printed when a case fails. `json` is a whole corpus in the first test, but only the
// page or field to be placed in one in the next two. The views are good as long as the rows are
// built from literals or constants.
struct ReadCase {
    std::string_view name;
    std::string_view json;
    bool ok;
};

// A page with every required key.
constexpr std::string_view PAGE = R"({"id":"chm:a.htm","title":"A","path":["A"],"markdown":"x"})";

// The text goes in as it is, without quoting, so it must itself be one JSON value, or a broken one
// on purpose.
std::string corpus_with_page(std::string_view page) {
    return std::string(R"({"toc":[],"pages":[)") + std::string(page) + "]}";
}

// Gives the table its other four required keys, so `field` alone decides whether the read
// succeeds.
std::string corpus_with_field(std::string_view field) {
    return std::string(
               R"({"toc":[],"pages":[],"tableDocs":[{"table":"T","title":"T","description":"d",)"
               R"("sourcePages":[],"fields":[)") +
           std::string(field) + "]}]}";
}

// Covers the outer record and the contents tree, where no page or field is needed, so each row is
// a complete document.
TEST(CorpusRead, AcceptsAndRejectsByTheRecordRules) {
    const std::string page_ok = corpus_with_page(PAGE);
    // The positional rows follow the order source, toc, pages, tableDocs. `["src",[],[]]` leaves
    // out only the defaulted last one, `["src",[]]` lacks the required pages, and five values are
    // too many for four fields. In the nested row `["t","chm:a.htm",[["u"]]]` the child is a node
    // with nothing but a title.
    const ReadCase cases[] = {
        {"minimal", R"({"toc":[],"pages":[]})", true},
        {"trailing white space", "{\"toc\":[],\"pages\":[]} \t\r\n", true},
        {"missing toc", R"({"pages":[]})", false},
        {"missing pages", R"({"toc":[]})", false},
        {"unknown keys skipped",
         R"({"schema":1,"x":{"y":[1,2]},"toc":[{"title":"t","zz":null}],"pages":[]})", true},
        {"duplicate top-level key", R"({"toc":[],"pages":[],"toc":[]})", false},
        {"bytes after the value", R"({"toc":[],"pages":[]} x)", false},
        {"two values", R"({"toc":[],"pages":[]}{})", false},
        {"syntax error", R"({"toc":[],"pages":[})", false},
        {"null source", R"({"source":null,"toc":[],"pages":[]})", false},
        {"number source", R"({"source":1,"toc":[],"pages":[]})", false},
        {"null list", R"({"toc":null,"pages":[]})", false},
        {"null tableDocs", R"({"toc":[],"pages":[],"tableDocs":null})", false},
        {"not a record", R"("corpus")", false},
        {"positional corpus", R"(["src",[],[]])", true},
        {"positional corpus too long", R"(["src",[],[],[],1])", false},
        {"positional corpus too short", R"(["src",[]])", false},
        {"toc node null id", R"({"toc":[{"title":"t","id":null}],"pages":[]})", true},
        {"toc node without title", R"({"toc":[{"id":"chm:a.htm"}],"pages":[]})", false},
        {"toc node positional", R"({"toc":[["t","chm:a.htm",[["u"]]]],"pages":[]})", true},
        {"toc node null children", R"({"toc":[{"title":"t","children":null}],"pages":[]})", false},
    };
    for (const ReadCase& c : cases) {
        auto got = corpus::read(c.json);
        // A non-fatal check, so one wrong row does not hide the result of the rows after it.
        EXPECT_EQ(got.has_value(), c.ok) << c.name;
        if (!got) {
            // Syntax faults and record faults must both arrive as `Internal`; the rows hold some
            // of each.
            EXPECT_EQ(got.error().kind, ide_core::ErrorKind::Internal) << c.name;
        }
    }
    // Shows that the wrapped `PAGE` is good by itself; without this a refused page could be the
    // fault of the wrapper.
    EXPECT_TRUE(corpus::read(page_ok).has_value());
}

TEST(CorpusRead, PageFields) {
    // The byte sizes probe the edge of 32 unsigned bits: 4294967295 is the largest value that
    // fits, and 4294967296 is one too many. The positional rows probe the number of values: three
    // miss `markdown`, four and six are fine, seven are too many. Empty markdown passes because a
    // required key has to be present and of the right type, not filled.
    const ReadCase cases[] = {
        {"plain", PAGE, true},
        {"missing markdown", R"({"id":"chm:a.htm","title":"A","path":["A"]})", false},
        {"null markdown", R"({"id":"chm:a.htm","title":"A","path":["A"],"markdown":null})", false},
        {"empty markdown", R"({"id":"chm:a.htm","title":"A","path":["A"],"markdown":""})", true},
        {"duplicate key in page",
         R"({"id":"chm:a.htm","id":"chm:b.htm","title":"A","path":["A"],"markdown":""})", false},
        {"path not texts", R"({"id":"chm:a.htm","title":"A","path":[1],"markdown":""})", false},
        {"null images", R"({"id":"a","title":"A","path":[],"markdown":"","images":null})", false},
        {"image max bytes",
         R"({"id":"a","title":"A","path":[],"markdown":"","images":[{"path":"i.png","bytes":4294967295}]})",
         true},
        {"image bytes past 32 bits",
         R"({"id":"a","title":"A","path":[],"markdown":"","images":[{"path":"i.png","bytes":4294967296}]})",
         false},
        {"image negative bytes",
         R"({"id":"a","title":"A","path":[],"markdown":"","images":[{"path":"i.png","bytes":-1}]})",
         false},
        {"image fractional bytes",
         R"({"id":"a","title":"A","path":[],"markdown":"","images":[{"path":"i.png","bytes":1.5}]})",
         false},
        {"image bytes as text",
         R"({"id":"a","title":"A","path":[],"markdown":"","images":[{"path":"i.png","bytes":"1"}]})",
         false},
        {"image positional",
         R"({"id":"a","title":"A","path":[],"markdown":"","images":[["i.png",12]]})", true},
        {"image without bytes",
         R"({"id":"a","title":"A","path":[],"markdown":"","images":[["i.png"]]})", false},
        {"sensitive known",
         R"({"id":"a","title":"A","path":[],"markdown":"","sensitive":["ip","serverUrl"]})", true},
        {"sensitive wrong case",
         R"({"id":"a","title":"A","path":[],"markdown":"","sensitive":["IP"]})", false},
        {"sensitive unknown",
         R"({"id":"a","title":"A","path":[],"markdown":"","sensitive":["password"]})", false},
        {"positional page", R"(["chm:a.htm","A",["A"],"md"])", true},
        {"positional page with defaults", R"(["chm:a.htm","A",["A"],"md",[],["ip"]])", true},
        {"positional page short", R"(["chm:a.htm","A",["A"]])", false},
        {"positional page long", R"(["chm:a.htm","A",["A"],"md",[],[],0])", false},
    };
    for (const ReadCase& c : cases) {
        // The case holds only the page object or array, so it is wrapped before it is read.
        EXPECT_EQ(corpus::read(corpus_with_page(c.json)).has_value(), c.ok) << c.name;
    }
}

TEST(CorpusRead, TableFields) {
    // Null is fine for `range` and `enum`, which are optional, but not for `aliases`, which may
    // only be absent. A type may be a plain name or an object with that single name and null, so a
    // value of 1 or a second key is refused. Names match by exact case, hence `Int` fails. The
    // `enum` row mixes an object and an array in one list, since each element picks its own form.
    const ReadCase cases[] = {
        {"plain", R"({"name":"n","type":"int","description":"d","sourcePage":"chm:a.htm"})", true},
        {"each type", R"({"name":"n","type":"compound","description":"d","sourcePage":"p"})", true},
        {"type as object",
         R"({"name":"n","type":{"flags":null},"description":"d","sourcePage":"p"})", true},
        {"type object with value",
         R"({"name":"n","type":{"flags":1},"description":"d","sourcePage":"p"})", false},
        {"type object two keys",
         R"({"name":"n","type":{"int":null,"bool":null},"description":"d","sourcePage":"p"})",
         false},
        {"unknown type", R"({"name":"n","type":"integer","description":"d","sourcePage":"p"})",
         false},
        {"type in upper case", R"({"name":"n","type":"Int","description":"d","sourcePage":"p"})",
         false},
        {"missing type", R"({"name":"n","description":"d","sourcePage":"p"})", false},
        {"null range",
         R"({"name":"n","type":"int","range":null,"description":"d","sourcePage":"p"})", true},
        {"half range",
         R"({"name":"n","type":"int","range":{"min":0,"max":null},"description":"d","sourcePage":"p"})",
         true},
        {"fraction range",
         R"({"name":"n","type":"int","range":{"min":-1.5,"max":2e3},"description":"d","sourcePage":"p"})",
         true},
        {"text range",
         R"({"name":"n","type":"int","range":{"min":"0"},"description":"d","sourcePage":"p"})",
         false},
        {"null enum", R"({"name":"n","type":"int","enum":null,"description":"d","sourcePage":"p"})",
         true},
        {"enum",
         R"({"name":"n","type":"int","enum":[{"value":"1","meaning":"m"},["2","n"]],"description":"d","sourcePage":"p"})",
         true},
        {"enum without meaning",
         R"({"name":"n","type":"int","enum":[{"value":"1"}],"description":"d","sourcePage":"p"})",
         false},
        {"enum value as number",
         R"({"name":"n","type":"int","enum":[{"value":1,"meaning":"m"}],"description":"d","sourcePage":"p"})",
         false},
        {"aliases",
         R"({"name":"n","type":"int","description":"d","sourcePage":"p","aliases":["m"]})", true},
        {"null aliases",
         R"({"name":"n","type":"int","description":"d","sourcePage":"p","aliases":null})", false},
        {"missing sourcePage", R"({"name":"n","type":"int","description":"d"})", false},
    };
    for (const ReadCase& c : cases) {
        EXPECT_EQ(corpus::read(corpus_with_field(c.json)).has_value(), c.ok) << c.name;
    }
    // The helper always writes a `fields` key, so a table without one has to be spelled out here.
    // The line break inside the raw string falls between two tokens, where JSON allows white
    // space.
    EXPECT_FALSE(
        corpus::read(
            R"({"toc":[],"pages":[],"tableDocs":[{"table":"T","title":"T","description":"d",
        "sourcePages":[]}]})")
            .has_value());
}

TEST(CorpusRead, KeepsEveryValue) {
    // The raw string needs its own delimiter because the markdown value ends in `)"`, which would
    // close a plain raw string. The unknown keys `schema` and `extra` are there to show that
    // skipping them does not disturb their neighbours.
    auto got = corpus::read(R"json({
        "schema": 1,
        "source": "help.chm",
        "toc": [{"title": "Root", "children": [{"title": "A", "id": "chm:a.htm"}]}],
        "pages": [{"id": "chm:a.htm", "title": "A", "path": ["Root", "A"], "markdown": "![p](i.png)",
                   "images": [{"path": "i.png", "bytes": 7}], "sensitive": ["connection"], "extra": true}],
        "tableDocs": [{"table": "T", "title": "表", "description": "d", "sourcePages": ["chm:a.htm"],
                       "fields": [{"name": "F", "type": {"bool": null}, "range": {"max": 1},
                                   "enum": [{"value": "0", "meaning": "否"}], "description": "l1\nl2",
                                   "sourcePage": "chm:a.htm", "aliases": ["G"]}]}]
    })json");
    // Must stop the test on failure, because the comparison at the end dereferences `got`.
    ASSERT_TRUE(got.has_value()) << got.error().message;
    model::Corpus want;
    want.source = "help.chm";
    // The root has no `id` key and the leaf has no `children` key, so the expected values are an
    // empty optional and an empty list.
    want.toc = {model::TocNode{"Root", std::nullopt, {model::TocNode{"A", "chm:a.htm", {}}}}};
    want.pages = {model::ChmPage{"chm:a.htm",
                                 "A",
                                 {"Root", "A"},
                                 "![p](i.png)",
                                 {{"i.png", 7}},
                                 {sensitive::Category::Connection}}};
    model::TableField field;
    field.name = "F";
    field.type = model::FieldType::Bool;
    // The document gives only `"max": 1`. The missing bound stays unset rather than becoming zero,
    // and the integer is compared as the number 1.0.
    field.range = model::FieldRange{std::nullopt, 1.0};
    field.enum_values = std::vector<model::EnumValue>{{"0", "否"}};
    // In the raw string the backslash and the `n` are two characters; the JSON reader turns them
    // into the real line break expected here.
    field.description = "l1\nl2";
    field.source_page = "chm:a.htm";
    field.aliases = {"G"};
    want.table_docs = {model::TableSchema{"T", "表", "d", {"chm:a.htm"}, {field}}};
    // Compares the records as a whole, so a value lost or put in the wrong member shows up without
    // a check of its own.
    EXPECT_EQ(*got, want);
}

TEST(CorpusRead, FieldTypeNames) {
    const std::pair<std::string_view, model::FieldType> cases[] = {
        {"int", model::FieldType::Int},           {"string", model::FieldType::String},
        {"bool", model::FieldType::Bool},         {"flags", model::FieldType::Flags},
        {"compound", model::FieldType::Compound}, {"unknown", model::FieldType::Unknown},
    };
    // Goes both ways for each name, so the two lookups cannot drift apart for these types.
    for (const auto& [name, type] : cases) {
        EXPECT_EQ(model::field_type_from_name(name), type) << name;
        EXPECT_EQ(model::field_type_name(type), name);
    }
    // A name outside the list yields no type at all. It does not fall back to
    // `FieldType::Unknown`, which has the name `unknown` of its own.
    EXPECT_EQ(model::field_type_from_name("float"), std::nullopt);
}

} // namespace

namespace {

// The failure texts name the path of keys down to the fault.
TEST(CorpusRead, FailureTexts) {
    // Owns its strings, unlike `ReadCase`, because several rows are built by the helpers. A view
    // of such a temporary would dangle once the row is initialised.
    struct Case {
        std::string json;
        std::string message;
    };
    // Each level adds its record name, the quoted key and, in a list, the index from zero. A child
    // without a title under the first contents node therefore reads `Corpus "toc": [0] TocNode
    // "children": [0] TocNode: missing "title"`. In the stray-text row the `x` is the 23rd
    // character, after 21 for the object and one space; the words after the prefix are the JSON
    // library's, so a library update may change them. The last row has two faults, a missing name
    // and an unknown type, and only the first is reported.
    const Case cases[] = {
        {R"({"toc":[],"pages":[],"toc":[]})", "invalid JSON: duplicate key \"toc\""},
        {R"({"toc":[],"pages":[]} x)",
         "invalid JSON: parse error at line 1, column 23: syntax error while parsing value - "
         "invalid literal; last read: '\"pages\":[]} x'; expected end of input"},
        {R"("corpus")", "Corpus: expected an object or an array"},
        {R"({"pages":[]})", "Corpus: missing \"toc\""},
        {R"({"source":null,"toc":[],"pages":[]})", "Corpus: null in \"source\""},
        {R"({"source":1,"toc":[],"pages":[]})", "Corpus \"source\": expected text"},
        {R"({"toc":{},"pages":[]})", "Corpus \"toc\": expected a list"},
        {R"(["src",[],[],[],1])", "Corpus: 5 positional values for 4 fields"},
        {R"({"toc":[{"title":"t","children":[{"id":"x"}]}],"pages":[]})",
         "Corpus \"toc\": [0] TocNode \"children\": [0] TocNode: missing \"title\""},
        {corpus_with_page(
             R"({"id":"a","title":"A","path":[],"markdown":"","images":[{"path":"i","bytes":4294967296}]})"),
         "Corpus \"pages\": [0] ChmPage \"images\": [0] ChmImage \"bytes\": number above "
         "4294967295"},
        {corpus_with_page(
             R"({"id":"a","title":"A","path":[],"markdown":"","images":[{"path":"i","bytes":-1}]})"),
         "Corpus \"pages\": [0] ChmPage \"images\": [0] ChmImage \"bytes\": expected an unsigned "
         "32-bit integer"},
        {corpus_with_page(R"({"id":"a","title":"A","path":[],"markdown":"","sensitive":["IP"]})"),
         "Corpus \"pages\": [0] ChmPage \"sensitive\": [0] unknown category \"IP\""},
        {corpus_with_page(
             R"({"id":"a","title":"A","path":[],"markdown":"","sensitive":[{"ip":null}]})"),
         "Corpus \"pages\": [0] ChmPage \"sensitive\": [0] expected a category name"},
        {corpus_with_page(R"({"id":"a","title":"A","path":[1],"markdown":""})"),
         "Corpus \"pages\": [0] ChmPage \"path\": [0] expected text"},
        {corpus_with_field(R"({"name":"n","type":"Int","description":"d","sourcePage":"p"})"),
         "Corpus \"tableDocs\": [0] TableSchema \"fields\": [0] TableField \"type\": unknown field "
         "type \"Int\""},
        {corpus_with_field(R"({"name":"n","type":{"int":1},"description":"d","sourcePage":"p"})"),
         "Corpus \"tableDocs\": [0] TableSchema \"fields\": [0] TableField \"type\": expected a "
         "field type name"},
        {corpus_with_field(
             R"({"name":"n","type":"int","range":{"min":"0"},"description":"d","sourcePage":"p"})"),
         "Corpus \"tableDocs\": [0] TableSchema \"fields\": [0] TableField \"range\": FieldRange "
         "\"min\": expected a number"},
        {corpus_with_field(R"({"name":"n","type":"int","range":[],"description":"d"})"),
         "Corpus \"tableDocs\": [0] TableSchema \"fields\": [0] TableField: missing "
         "\"sourcePage\""},
        {corpus_with_field(R"({"type":"x","description":"d","sourcePage":"p"})"),
         "Corpus \"tableDocs\": [0] TableSchema \"fields\": [0] TableField: missing \"name\""},
    };
    for (const Case& c : cases) {
        auto got = corpus::read(c.json);
        // Fatal, since the next check reads the error, which exists only when the read was
        // refused.
        ASSERT_FALSE(got.has_value()) << c.json;
        EXPECT_EQ(got.error().message, c.message) << c.json;
    }
}

// Minus zero is a size of zero.
TEST(CorpusRead, MinusZeroBytes) {
    // The size is written as `-0` in a positional image. The sign alone must not cause a refusal,
    // although `-1` is refused elsewhere.
    auto got = corpus::read(
        corpus_with_page(R"({"id":"a","title":"A","path":[],"markdown":"","images":[["i",-0]]})"));
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->pages[0].images[0].bytes, 0u);
}

} // namespace
