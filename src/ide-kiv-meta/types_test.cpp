/*
 * Checks which metadata documents read_meta accepts, what its errors say, which defaults it fills
 * in, and that the output of write_meta reads back equal. Most cases start from one small valid
 * document, change a single spot through a JSON pointer and pass the dumped text to the reader, so
 * a refusal can be traced to that spot. Input that a JSON value cannot hold, such as a repeated
 * key, the number -0 or invalid UTF-8, is made by editing the dumped text instead.
 */
#include "ide-kiv-meta/types.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixture_tree.hpp"
#include "ide-kiv-meta/extract.hpp"

namespace {

using namespace ide_kiv_meta::types;
using nlohmann::json;

// Shared by every record built below. Its confidence must stay an accepted word, or each document
// using it would be refused for the wrong reason.
const json PROV = {{"source", "s"}, {"confidence", "high"}, {"inferred", true}};

// Holds just the three keys the reader insists on. Layout, triggers, APIs, mechanisms, conventions
// and rules are left out, which is how the tests see their defaults.
json minimal() {
    return {{"schemaVersion", 1},
            {"generator", {{"name", "g"}, {"version", "1"}, {"mode", "declared"}}},
            {"version", {{"kivVersion", "2.4.1"}, {"provenance", PROV}}}};
}

// `minimal()` with the value at `pointer` replaced (or removed, for a discarded value).
std::string with(const std::string& pointer, const json& value) {
    json doc = minimal();
    // One complete entry goes into each list so that pointers such as /triggers/entries/0/role
    // have a target. Every entry must be valid by itself, since the tests blame a refusal on the
    // changed value alone.
    doc["triggers"] = {{"entries", json::array({{{"engineName", "login"},
                                                 {"origin", "engine"},
                                                 {"role", "event"},
                                                 {"interceptor", false},
                                                 {"frequency", "low"},
                                                 {"provenance", PROV}}})}};
    doc["apis"] = {{"entries", json::array({{{"name", "a:b"},
                                             {"style", "method"},
                                             {"side", "server"},
                                             {"params", json::array()},
                                             {"returns", json::array()},
                                             {"summary", ""},
                                             {"file", "doc/a.lua"},
                                             {"line", 1},
                                             {"provenance", PROV}}})}};
    doc["rules"] = json::array(
        {{{"id", "enc.bom"}, {"defaultLevel", "warn"}, {"title", "t"}, {"provenance", PROV}}});
    doc["conventions"] =
        json::array({{{"id", "c"}, {"title", "t"}, {"description", "d"}, {"provenance", PROV}}});
    json::json_pointer p(pointer);
    // Removal goes through the parent because a value cannot erase itself. For /generator/name the
    // parent is /generator and the key is "name". Erasing by key needs an object as parent, so
    // this removes members, not array elements.
    if (value.is_discarded()) {
        doc[p.parent_pointer()].erase(p.back());
    } else {
        // Assigning through a pointer also creates a member that is not there yet, which is how
        // /version/semver or /comment gets added.
        doc[p] = value;
    }
    return doc.dump();
}

// `minimal()` with schemaVersion written as `number`.
std::string schema_spelled(const std::string& number) {
    // Works on the text because a JSON integer has no way to keep the spelling "-0".
    std::string text = minimal().dump();
    // The 17 characters are the quoted key (15), the colon and the digit 1. This relies on dump()
    // without an indent, which puts no space after the colon.
    text.replace(text.find("\"schemaVersion\":1"), 17, "\"schemaVersion\":" + number);
    return text;
}

// Marks a removal in with(). Null cannot do that job, since several cases need a real null in the
// document.
const json GONE = json::value_t::discarded;

// Each row gives a label, a document and whether it must be readable. Accepted rows come first,
// refused ones after. The labels appear in failure messages, so they should say what is special
// about the row.
TEST(Reader, AcceptsAndRejects) {
    struct Case {
        const char* what;
        std::string text;
        bool ok;
    } cases[] = {
        {"three required keys", minimal().dump(), true},
        {"unknown top-level key", with("/comment", "x"), true},
        {"trailing white space", minimal().dump() + " \n\t", true},
        {"semver null", with("/version/semver", nullptr), true},
        {"schemaVersion at u32 max", with("/schemaVersion", 4294967295u), true},
        {"note instead of notes", with("/triggers/entries/0/note", "n"), true},
        {"owner and vararg null/absent", with("/apis/entries/0/owner", nullptr), true},
        {"extra key in an API entry", with("/apis/entries/0/since", "1.0"), true},
        {"line 0", with("/apis/entries/0/line", 0), true},
        {"inOfficialDoc null", with("/triggers/entries/0/inOfficialDoc", nullptr), true},
        {"empty apis", with("/apis", json::object()), true},
        {"empty triggers", with("/triggers", json::object()), true},
        {"ApiReturn as an empty object",
         with("/apis/entries/0/returns", json::array({json::object()})), true},
        {"params map", with("/rules/0/params", {{"to", "2"}, {"from", "1"}}), true},

        {"empty", "", false},
        {"white space only", " \n ", false},
        {"text after the value", minimal().dump() + " x", false},
        {"two values", minimal().dump() + minimal().dump(), false},
        {"no generator", with("/generator", GONE), false},
        {"schemaVersion negative", with("/schemaVersion", -1), false},
        {"schemaVersion -0", schema_spelled("-0"), false},
        {"schemaVersion fractional", with("/schemaVersion", 1.5), false},
        {"schemaVersion as text", with("/schemaVersion", "1"), false},
        {"schemaVersion past u32", with("/schemaVersion", 4294967296u), false},
        {"compatibleEngines null", with("/version/compatibleEngines", nullptr), false},
        {"mode capitalised", with("/generator/mode", "Declared"), false},
        {"confidence missing deep inside", with("/apis/entries/0/provenance/confidence", GONE),
         false},
        {"role missing", with("/triggers/entries/0/role", GONE), false},
        {"frequency medium", with("/triggers/entries/0/frequency", "medium"), false},
        {"origin capitalised", with("/triggers/entries/0/origin", "Engine"), false},
        {"side tool", with("/apis/entries/0/side", "tool"), false},
        {"style Method", with("/apis/entries/0/style", "Method"), false},
        {"vararg null", with("/apis/entries/0/vararg", nullptr), false},
        {"line fractional", with("/apis/entries/0/line", 1.0), false},
        {"level warning", with("/rules/0/defaultLevel", "warning"), false},
        {"params value not text", with("/rules/0/params", {{"from", 9000}}), false},
        {"convention without provenance", with("/conventions/0/provenance", GONE), false},
        {"record as an array", with("/generator", json::array({"g", "1", "declared"})), false},
        {"enumeration as a unit object", with("/generator/mode", {{"declared", nullptr}}), false},
        {"wrong type for a list", with("/triggers/entries", "none"), false},
    };
    // Shows that a document made by schema_spelled() can be read at all, so the refusal of "-0" in
    // the table comes from the minus sign and not from the text replacement.
    ASSERT_TRUE(read_meta(schema_spelled("0")));
    for (const auto& c : cases) {
        auto meta = read_meta(c.text);
        // The error is fetched only when reading failed, because a result that holds a value has
        // no error to ask for.
        EXPECT_EQ(meta.has_value(), c.ok) << c.what << ": " << (meta ? "" : meta.error().message);
    }
}

TEST(Reader, RepeatedKeysAndInvalidUtf8AreRejected) {
    const std::string base = minimal().dump();
    // Cutting the first character drops the opening brace of base, which still carries its own
    // schemaVersion, so the key occurs three times in the finished text.
    const std::string dup_top = R"({"schemaVersion":1,"schemaVersion":1,)" + base.substr(1);
    EXPECT_FALSE(read_meta(dup_top));
    std::string dup_params = with("/rules/0/params", {{"from", "1"}});
    // The replaced piece is 10 characters long: the quoted key (6), the colon and the quoted digit
    // (3). A JSON object keeps one value per key, so the repetition has to be put into the text.
    dup_params.replace(dup_params.find(R"("from":"1")"), 10, R"("from":"1","from":"2")");
    auto bad = read_meta(dup_params);
    ASSERT_FALSE(bad);
    // The message must name the repeated key even when it sits deep inside a rule.
    EXPECT_NE(bad.error().message.find("from"), std::string::npos) << bad.error().message;

    std::string gbk = with("/version/semver", "X");
    // The bytes go in after dumping, because dump() throws on invalid UTF-8. 0xD6 opens a two-byte
    // sequence and needs a follower from 0x80 to 0xBF, which 0xD0 is not. The "X" with its quotes
    // is the 3 characters replaced.
    gbk.replace(gbk.find("\"X\""), 3, "\"\xD6\xD0\"");
    EXPECT_FALSE(read_meta(gbk));
}

TEST(Reader, MessagesNameTheKeyAndTheSpellings) {
    auto missing = read_meta(with("/generator/name", GONE));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ide_core::ErrorKind::InvalidInput);
    EXPECT_NE(missing.error().message.find("\"name\""), std::string::npos)
        << missing.error().message;

    auto level = read_meta(with("/rules/0/defaultLevel", "warning"));
    ASSERT_FALSE(level);
    // The message has to show the refused word as well as the spellings that would have been
    // accepted.
    for (const char* word : {"warning", "error", "warn", "info", "hint", "off"}) {
        EXPECT_NE(level.error().message.find(word), std::string::npos) << level.error().message;
    }
}

// Absent optional values stay empty and absent lists become empty containers, so callers need no
// separate check for a missing section.
TEST(Reader, AbsentOptionalsAndDefaults) {
    auto meta = read_meta(with("/rules/0/params", {{"to", "2"}, {"from", "1"}}));
    ASSERT_TRUE(meta) << meta.error().message;
    EXPECT_EQ(meta->schema_version, 1u);
    EXPECT_EQ(meta->generator.mode, GeneratorMode::Declared);
    EXPECT_FALSE(meta->version.semver);
    EXPECT_TRUE(meta->version.compatible_engines.empty());
    EXPECT_TRUE(meta->layout.dirs.empty());
    EXPECT_TRUE(meta->mechanisms.empty());
    // JSON objects keep their keys sorted here, so "from" stands ahead of "to" in the text
    // although it was given second.
    EXPECT_EQ(meta->rules[0].params.begin()->first, "from");
    EXPECT_TRUE(meta->conventions[0].values.empty());
    const Trigger& t = meta->triggers.entries.at(0);
    EXPECT_FALSE(t.cn_name);
    EXPECT_FALSE(t.register_signature);
    EXPECT_FALSE(t.in_official_doc);
    const ApiEntry& e = meta->apis.entries.at(0);
    EXPECT_FALSE(e.owner);
    // A missing vararg reads as false, whereas an explicit null is refused in AcceptsAndRejects.
    EXPECT_FALSE(e.vararg);
}

// What the export builds reads back unchanged from its written form.
TEST(Reader, ReadsWhatTheWriterWrites) {
    // The tree mixes server and client version files, a guide line, a trigger script, API
    // annotations with a vararg function and a library source, with Chinese text in both paths and
    // contents.
    kiv_test::FixtureTree tree({
        {"kiv/main/version.lua", "version = \"2.4.1\"\n"},
        {"kiv/main/tguide.lua", "[\"登录\"] = {\"login\", \"玩家\", \"false\"},\n"},
        {"kiv/dev/触发/a/登录.lua", "function main(actor)\nend\n"},
        {"kiv/doc/api.lua", "---@param a string 说明\n---@return number\nfunction f(a, ...)\n"},
        {"kiv/dev/公共/ZS/ZS_x.lua", "-- x —— 说明\nfunction ZS.x.f(a)\n"},
        {"client/kiv/main/version.lua", "version = '1.0'\n"},
    });
    auto exported =
        ide_kiv_meta::extract::export_with(tree.root() / "kiv", tree.root() / "client/kiv");
    ASSERT_TRUE(exported);
    auto back = read_meta(write_meta(*exported));
    ASSERT_TRUE(back) << back.error().message;
    // Compares the whole structure, so a filled field that either the writer or the reader forgets
    // shows up here without a check of its own.
    EXPECT_EQ(*back, *exported);
}

} // namespace
