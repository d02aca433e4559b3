/*
 * Feeds JSON text to `read_api_data` and checks what comes back. Small helpers paste one fragment
 * into an otherwise minimal document, so that a case in the big table stands for a single rule.
 * That table checks only acceptance and the error kind; two further tests check the stored values,
 * one with the optional fields filled in and one with many of them absent or null. The remaining
 * tests show that the schema number leaves the other records alone and pin the exact failure
 * messages.
 */
#include "ide-kiv-api/reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ide_kiv_api::model;

// A document whose only entry is `entry` (JSON text).
std::string with_entry(const std::string& entry) {
    // Carries schema, doc_snapshot, entries and ghosts, which is enough for a read to succeed. The
    // fragment is pasted as it is, so it may be an object, a positional array or something wrong
    // such as a bare string.
    return R"({"schema":2,"doc_snapshot":"d","entries":[)" + entry + R"(],"ghosts":[]})";
}
std::string with_ghost(const std::string& ghost) {
    return R"({"schema":2,"doc_snapshot":"d","entries":[],"ghosts":[)" + ghost + "]}";
}
std::string with_list(const std::string& key, const std::string& item) {
    // `key` goes between quotes and `item` into its array, so `consts` gives `"consts":[item]`
    // after the four usual keys.
    return R"({"schema":2,"doc_snapshot":"d","entries":[],"ghosts":[],")" + key + R"(":[)" + item +
           "]}";
}

// Has no closing brace, so a case can add further keys: append `}` for the smallest entry, or a
// comma, more keys and then `}`.
const std::string MIN_ENTRY =
    R"({"name":"a","side":"server","kind":"interface","source":"official")";

// `more` must hold at least one complete member without a trailing comma, since the comma before
// it and the brace after it are added here. A key already in MIN_ENTRY would turn the case into a
// duplicate-key failure.
std::string entry_with(const std::string& more) {
    return with_entry(MIN_ENTRY + "," + more + "}");
}

std::string nested(int depth) {
    // depth counts the top-level object; the innermost value sits in an unknown key.
    std::string inner = "0";
    // The object itself is one level, so the loop adds one array fewer than `depth`: nested(127)
    // wraps 0 in 126 arrays and must be accepted, nested(128) wraps it in 127 and must be refused.
    // The arrays sit under a skipped key, so the limit is shown to hold for skipped values too.
    for (int i = 0; i < depth - 1; ++i)
        inner = "[" + inner + "]";
    return R"({"schema":2,"doc_snapshot":"d","entries":[],"ghosts":[],"note":)" + inner + "}";
}

// One row of the acceptance table; `name` is printed when the row fails, and `ok` tells whether
// the read must succeed.
struct ReadCase {
    const char* name;
    std::string json;
    bool ok;
};

// Unknown keys are passed over but still parsed: a repeated unknown key, or a repeat inside its
// value, fails the read just as a repeated known key does. An enumeration may be written as a
// string, or as an object with that string as its single key and null as the value.
TEST(ReadApiData, AcceptsAndRejects) {
    // Limits have rows on both sides: four and seven top-level positions pass, three and eight
    // fail; an entry passes with four and with twenty positions, and fails with three or
    // twenty-one. pageId passes at 4294967295, the largest unsigned 32-bit value, and fails one
    // higher. -0, 1.0 and 1e3 fail although each is a whole number, so the way a number is written
    // counts. null passes for url, since, refKind and a ghost's side and fix, but not for plain
    // text, lists or flags.
    const ReadCase cases[] = {
        {"object form", with_entry(MIN_ENTRY + "}"), true},
        {"top-level array of seven", R"([2,"d",[],[],[],[],[]])", true},
        {"top-level array of four", R"([2,"d",[],[]])", true},
        {"top-level array of three", R"([2,"d",[]])", false},
        {"top-level array of eight", R"([2,"d",[],[],[],[],[],1])", false},
        {"positional entry", with_entry(R"(["a","client","event","extra"])"), true},
        {"positional entry missing source", with_entry(R"(["a","client","event"])"), false},
        {"positional entry beyond last field",
         with_entry(
             R"(["a","server","interface","official","","","",[],[],"",[],null,null,null,null,false,[],[],null,[],1])"),
         false},
        {"positional entry all twenty",
         with_entry(
             R"(["a","server","interface","official","","","",[],[],"",[],null,null,null,null,false,[],[],null,[]])"),
         true},
        {"unknown key with nested object in entry", entry_with(R"("note":{"x":[1,{"y":null}]})"),
         true},
        {"unknown key in param", entry_with(R"("params":[{"name":"p","note":[{}]}])"), true},
        {"unknown key in ghost",
         with_ghost(R"({"name":"g","level":"warn","reason":"r","comment":{"a":1}})"), true},
        {"unknown key at top level",
         R"({"schema":2,"doc_snapshot":"d","entries":[],"ghosts":[],"x":{"y":[true]}})", true},
        {"name twice",
         with_entry(
             R"({"name":"a","name":"b","side":"server","kind":"interface","source":"official"})"),
         false},
        {"unknown key twice", entry_with(R"("note":1,"note":2)"), false},
        {"duplicate inside a skipped value", entry_with(R"("note":{"k":1,"k":2})"), false},
        {"missing required name",
         with_entry(R"({"side":"server","kind":"interface","source":"official"})"), false},
        {"missing ghosts", R"({"schema":2,"doc_snapshot":"d","entries":[]})", false},
        {"missing schema", R"({"doc_snapshot":"d","entries":[],"ghosts":[]})", false},
        {"category null", entry_with(R"("category":null)"), false},
        {"params null", entry_with(R"("params":null)"), false},
        {"template null", entry_with(R"("template":null)"), false},
        {"url null", entry_with(R"("url":null)"), true},
        {"since null", entry_with(R"("since":null)"), true},
        {"refKind null", entry_with(R"("params":[{"name":"p","refKind":null}])"), true},
        {"pageId max", entry_with(R"("pageId":4294967295)"), true},
        {"pageId too large", entry_with(R"("pageId":4294967296)"), false},
        {"pageId negative", entry_with(R"("pageId":-1)"), false},
        {"pageId minus zero", entry_with(R"("pageId":-0)"), false},
        {"pageId fraction", entry_with(R"("pageId":1.5)"), false},
        {"pageId integral fraction", entry_with(R"("pageId":1.0)"), false},
        {"pageId exponent", entry_with(R"("pageId":1e3)"), false},
        {"pageId string", entry_with(R"("pageId":"5")"), false},
        {"schema huge",
         R"({"schema":99999999999999999999999,"doc_snapshot":"d","entries":[],"ghosts":[]})",
         false},
        {"kind capitalised",
         with_entry(R"({"name":"a","side":"server","kind":"Trigger","source":"official"})"), false},
        {"kind object form",
         with_entry(R"({"name":"a","side":"server","kind":{"trigger":null},"source":"official"})"),
         true},
        {"kind object form with value",
         with_entry(R"({"name":"a","side":"server","kind":{"trigger":1},"source":"official"})"),
         false},
        {"kind object form two keys",
         with_entry(
             R"({"name":"a","side":"server","kind":{"trigger":null,"event":null},"source":"official"})"),
         false},
        {"kind object form unknown",
         with_entry(R"({"name":"a","side":"server","kind":{"x":null},"source":"official"})"),
         false},
        {"level capitalised", with_ghost(R"({"name":"g","level":"Warn","reason":"r"})"), false},
        {"since without version", entry_with(R"("since":{"date":"2026-06-23","source":"page"})"),
         true},
        {"since without date", entry_with(R"("since":{"version":"v","source":"page"})"), false},
        {"change without version",
         entry_with(R"("changes":[{"date":"x","kind":"fixed","text":"t"}])"), true},
        {"change without date", entry_with(R"("changes":[{"kind":"fixed","text":"t"}])"), false},
        {"change without text", entry_with(R"("changes":[{"date":"x","kind":"fixed"}])"), false},
        {"also without url", entry_with(R"("also":[{"title":"t"}])"), true},
        {"examples not strings", entry_with(R"("examples":[1])"), false},
        {"ghost side null", with_ghost(R"({"name":"g","side":null,"level":"warn","reason":"r"})"),
         true},
        {"ghost fix null", with_ghost(R"({"name":"g","level":"warn","reason":"r","fix":null})"),
         true},
        {"ghost without reason", with_ghost(R"({"name":"g","level":"warn"})"), false},
        {"ghost object null",
         with_ghost(R"({"name":"g","level":"warn","reason":"r","object":null})"), false},
        {"const value null",
         with_list("consts", R"({"name":"c","group":"g","side":"client","value":null})"), false},
        {"const desc null",
         with_list("consts", R"({"name":"c","group":"g","side":"client","desc":null})"), false},
        {"const minimal", with_list("consts", R"({"name":"c","group":"g","side":"client"})"), true},
        {"global value null",
         with_list(
             "globals",
             R"({"name":"q","side":"client","kind":"value","value":null,"file":"f","line":1})"),
         false},
        {"global without line",
         with_list("globals", R"({"name":"q","side":"client","kind":"value","file":"f"})"), false},
        {"release missing server", with_list("releases", R"({"date":"d","client":"c"})"), false},
        {"releases null",
         R"({"schema":2,"doc_snapshot":"d","entries":[],"ghosts":[],"releases":null})", false},
        {"entry is a string", with_entry(R"("a")"), false},
        {"depth 127", nested(127), true},
        {"depth 128", nested(128), false},
        {"trailing white space", with_entry(MIN_ENTRY + "}") + " \t\r\n", true},
        {"trailing byte", with_entry(MIN_ENTRY + "}") + " x", false},
        {"second value", with_entry(MIN_ENTRY + "}") + "{}", false},
        {"leading white space", " \n" + with_entry(MIN_ENTRY + "}"), true},
        {"byte-order mark", "\xEF\xBB\xBF" + with_entry(MIN_ENTRY + "}"), false},
        {"top-level string", R"("x")", false},
        {"empty text", "", false},
        {"truncated", R"({"schema":2,"doc_snapshot":"d","entries":[)", false},
        {"comment", "/**/" + with_entry(MIN_ENTRY + "}"), false},
        {"invalid utf-8 in string", entry_with("\"title\":\"\xFF\""), false},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports all rows that differ, each
    // by its name.
    for (const ReadCase& c : cases) {
        auto r = read_api_data(c.json);
        // The message is fetched only on the failure branch, because a successful result holds no
        // error to read.
        EXPECT_EQ(r.has_value(), c.ok) << c.name << (r ? "" : ": " + r.error().message);
        if (!r) {
            EXPECT_EQ(r.error().kind, ide_core::ErrorKind::InvalidInput) << c.name;
        }
    }
}

// Fills in the optional fields too, with recognisable values, so that a field dropped or stored in
// the wrong place shows up. Both record forms occur in one document: `params` and the first change
// use objects, `returns` and the second change use arrays.
TEST(ReadApiData, ReadsEveryFieldOfAnEntry) {
    // The raw string needs a delimiter of its own because the signature contains `)"`, which would
    // end a plain raw literal.
    const std::string json = with_entry(R"json({
        "name":"AddScheduled","side":"server","kind":"interface","source":"official",
        "category":"接口/定时器","title":"添加计划任务","signature":"AddScheduled(id)",
        "params":[{"name":"id","ty":"integer","desc":"编号","optional":true,
                   "refKind":"item","refBy":"either","refList":true}],
        "returns":[["1","boolean"]],
        "description":"d","examples":["e1","e2"],"url":"u","pageId":23184,
        "file":"kiv/doc/kivApi.lua","line":7,"template":true,
        "also":[{"title":"t","url":"v"}],"resultEvents":["LUA_EVENT_X"],
        "since":{"date":"2026-06-23","version":"New64_26.06.23.0","source":"changelog"},
        "changes":[{"date":"a","kind":"added","text":"x"},["b","v2","removed","y"]]})json");
    auto r = read_api_data(json);
    ASSERT_TRUE(r) << r.error().message;
    // The size is asserted before the index is used, since indexing an empty list is undefined.
    ASSERT_EQ(r->entries.size(), 1u);
    const ApiEntry& e = r->entries[0];
    EXPECT_EQ(e.name, "AddScheduled");
    EXPECT_EQ(e.side, Side::Server);
    EXPECT_EQ(e.kind, ApiKind::Interface);
    EXPECT_EQ(e.source, Source::Official);
    EXPECT_EQ(e.category, "接口/定时器");
    EXPECT_EQ(e.title, "添加计划任务");
    EXPECT_EQ(e.signature, "AddScheduled(id)");
    ASSERT_EQ(e.params.size(), 1u);
    EXPECT_EQ(e.params[0],
              (Param{"id", "integer", "编号", true, ApiRefKind::Item, ApiRefBy::Either, true}));
    ASSERT_EQ(e.returns.size(), 1u);
    // `["1","boolean"]` stops after the second position; the later fields keep their defaults,
    // which are empty text, false and unset optionals.
    EXPECT_EQ(e.returns[0], (Param{"1", "boolean", "", false, std::nullopt, std::nullopt, false}));
    EXPECT_EQ(e.description, "d");
    EXPECT_EQ(e.examples, (std::vector<std::string>{"e1", "e2"}));
    EXPECT_EQ(e.url, "u");
    EXPECT_EQ(e.page_id, 23184u);
    EXPECT_EQ(e.file, "kiv/doc/kivApi.lua");
    EXPECT_EQ(e.line, 7u);
    EXPECT_TRUE(e.is_template);
    EXPECT_EQ(e.also, (std::vector<AlsoPage>{{"t", "v"}}));
    EXPECT_EQ(e.result_events, (std::vector<std::string>{"LUA_EVENT_X"}));
    EXPECT_EQ(e.since, (ApiSince{"2026-06-23", "New64_26.06.23.0", ApiSinceSource::Changelog}));
    // The object form left out the version, which reads as empty text; in the positional form the
    // version is the second value.
    EXPECT_EQ(e.changes, (std::vector<ApiChange>{{"a", "", ApiChangeKind::Added, "x"},
                                                 {"b", "v2", ApiChangeKind::Removed, "y"}}));
}

// Leaves out or nulls values that may be missing and checks what stands in for them. Text becomes
// an empty string, a list stays empty, a flag is false and an optional is unset.
TEST(ReadApiData, DefaultsAndAbsentValues) {
    auto r = read_api_data(R"({"schema":99,"doc_snapshot":"2026-10-22",
        "entries":[{"name":"a","side":"client","kind":"event","source":"extra","url":null},
                   {"name":"b","side":"tool","kind":{"lib":null},"source":"bundled"}],
        "ghosts":[{"name":"MyUtil","side":null,"object":true,"level":"error","reason":"r"},
                  {"name":"x","level":"warn","reason":"r","fix":null}],
        "consts":[{"name":"SW_KEY_AUCTION","group":"SL:Get_SERVER_OPTION","side":"client",
                   "value":"\"SW_KEY_AUCTION\""}],
        "globals":[{"name":"QuickUseData","side":"client","kind":"value","file":"f","line":2}]})");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->schema, 99u);
    EXPECT_EQ(r->doc_snapshot, "2026-10-22");
    ASSERT_EQ(r->entries.size(), 2u);
    EXPECT_EQ(r->entries[0].name, "a"); // document order is kept
    EXPECT_EQ(r->entries[0].category, "");
    EXPECT_FALSE(r->entries[0].url);
    EXPECT_FALSE(r->entries[0].is_template);
    // `{"lib":null}` yields the enumerator itself; nothing of the object form is left in the
    // record.
    EXPECT_EQ(r->entries[1].kind, ApiKind::Lib);
    ASSERT_EQ(r->ghosts.size(), 2u);
    // A null side and a side left out cannot be told apart afterwards: the first ghost has the
    // one, the second the other, and both give an unset optional.
    EXPECT_FALSE(r->ghosts[0].side);
    EXPECT_TRUE(r->ghosts[0].object);
    EXPECT_FALSE(r->ghosts[1].side);
    EXPECT_FALSE(r->ghosts[1].object);
    EXPECT_FALSE(r->ghosts[1].fix);
    EXPECT_TRUE(r->releases.empty());
    ASSERT_EQ(r->consts.size(), 1u);
    // The quotes are part of the value: the JSON escapes are decoded, but the text inside them
    // remains a quoted literal.
    EXPECT_EQ(r->consts[0].value, "\"SW_KEY_AUCTION\"");
    EXPECT_FALSE(r->consts[0].url);
    EXPECT_EQ(r->consts[0].desc, "");
    ASSERT_EQ(r->globals.size(), 1u);
    EXPECT_EQ(r->globals[0].value, "");
    EXPECT_EQ(r->globals[0].kind, ApiGlobalKind::Value);
}

// Reads the same document with schema 2 and schema 99 and expects the records to agree in full
// once the schema numbers are made equal.
TEST(ReadApiData, SchemaDoesNotMatter) {
    auto a = read_api_data(with_entry(MIN_ENTRY + "}"));
    std::string other = with_entry(MIN_ENTRY + "}");
    // Ten characters are replaced, the length of `"schema":2`. The search takes the first
    // occurrence, which is the top-level key at the start of the text.
    other.replace(other.find("\"schema\":2"), 10, "\"schema\":99");
    auto b = read_api_data(other);
    ASSERT_TRUE(a && b);
    b->schema = a->schema;
    EXPECT_EQ(*a, *b);
}

} // namespace

namespace {

// The failure texts are fixed: a damaged document is reported with them.
TEST(ReadApiData, FailureTexts) {
    // Hides the outer ReadCase inside this test. An unnamed namespace reopened in the same source
    // file is the same namespace, so the outer type and helpers such as nested() are visible here.
    struct ReadCase {
        std::string json;
        // Compared in full, prefix included. Where a document breaks two rules, the text also
        // fixes which one is reported: a repeated schema key wins over the missing lists, and a
        // name that is a number wins over a missing source.
        std::string message;
    };
    // Byte positions count from 1. `{"schema":2,` has twelve bytes, so the missing rest is
    // reported at 13; in `{"schema":1e400}` the position is 15, the last digit of the number. The
    // parts from `[json.exception` onwards are the JSON library's own wording, so another version
    // of that library may need other texts here.
    const ReadCase cases[] = {
        {R"("x")", "API document: the top-level value is not an object or array"},
        {"\xEF\xBB\xBF{}", "API document: the top-level value is not an object or array"},
        {R"({"schema":2,)",
         "API document: malformed JSON at byte 13: [json.exception.parse_error.101] parse error at "
         "line 1, column 13: syntax error while parsing object key - unexpected end of input; "
         "expected string literal"},
        {R"({"schema":2,"schema":3})", "API document: duplicate key \"schema\""},
        {nested(128), "API document: nesting deeper than 127"},
        {R"({"schema":2} x)",
         "API document: malformed JSON at byte 14: [json.exception.parse_error.101] parse error at "
         "line 1, column 14: syntax error while parsing value - invalid literal; last read: '2} "
         "x'; expected end of input"},
        {R"({"schema":1e400})",
         "API document: malformed JSON at byte 15: [json.exception.out_of_range.406] number "
         "overflow parsing '1e400'"},
        {R"({"doc_snapshot":"d","entries":[],"ghosts":[]})",
         "API document: ApiData: missing \"schema\""},
        {R"([2,"d",[],[],[],[],[],1])", "API document: ApiData: 8 positional values for 7 fields"},
        {R"({"schema":null,"doc_snapshot":"d","entries":[],"ghosts":[]})",
         "API document: ApiData: null in \"schema\""},
        {R"({"schema":-0,"doc_snapshot":"d","entries":[],"ghosts":[]})",
         "API document: expected an unsigned 32-bit integer"},
        {R"({"schema":4294967296,"doc_snapshot":"d","entries":[],"ghosts":[]})",
         "API document: expected an unsigned 32-bit integer"},
        {R"({"schema":2,"doc_snapshot":1,"entries":[],"ghosts":[]})",
         "API document: expected a string"},
        {R"({"schema":2,"doc_snapshot":"d","entries":{},"ghosts":[]})",
         "API document: expected an array"},
        {with_entry(R"("a")"), "API document: ApiEntry: not an object or array"},
        {with_entry(R"({"name":"a","side":"server","kind":"Trigger","source":"official"})"),
         "API document: unknown enumeration value \"Trigger\""},
        {with_entry(R"({"name":"a","side":"server","kind":{"x":1},"source":"official"})"),
         "API document: expected an enumeration value"},
        {entry_with(R"("template":1)"), "API document: expected a boolean"},
        {entry_with(R"("params":[{"name":"p","refBy":"nobody"}])"),
         "API document: unknown enumeration value \"nobody\""},
        {entry_with(R"("changes":[{"date":"x","kind":"fixed"}])"),
         "API document: ApiChange: missing \"text\""},
        {entry_with(R"("examples":[1])"), "API document: expected a string"},
        {with_entry(R"({"name":1,"side":"server","kind":"interface"})"),
         "API document: expected a string"},
    };
    for (const ReadCase& c : cases) {
        auto r = read_api_data(c.json);
        // ASSERT because the next line reads the error, which exists only after a failure. A
        // document accepted by mistake therefore ends the test at that row.
        ASSERT_FALSE(r.has_value()) << c.json;
        EXPECT_EQ(r.error().message, c.message) << c.json;
    }
}

} // namespace
