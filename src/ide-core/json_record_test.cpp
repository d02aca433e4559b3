/*
 * Pins the values and exact failure texts of the record reader through two small records, one
 * nested in the other. Each table row gives JSON text and either the record expected or the
 * message; `check` parses the text, reads it under the given rules and compares. One run uses the
 * default rules, another changes most of them, and a last test gives a single field its own
 * wording.
 */
#include "ide-core/json_record.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace json = ide_core::json;

enum class Kind : unsigned char { Check, Action };
constexpr ide_core::names::Name<Kind> KIND_NAMES[] = {{Kind::Check, "check"},
                                                      {Kind::Action, "action"}};

struct Arg {
    std::string name;
    std::optional<std::uint32_t> max;

    // The comparison of Info below needs this one, since it compares its vector and optional of
    // Arg by value.
    bool operator==(const Arg&) const = default;
};

struct Info {
    std::string name;
    // Starts as Action, so a result of Check shows that the reader wrote the member.
    Kind kind = Kind::Action;
    std::vector<Arg> args;
    bool hidden = false;
    std::uint32_t count = 0;
    std::optional<std::string> page;
    std::optional<Arg> main;

    bool operator==(const Info&) const = default;
};

bool read_arg(json::Ctx& ctx, const nlohmann::json& v, Arg& out) {
    // Row order is also positional order: ["p",7] gives name "p" and max 7. The table is built
    // once, on the first call.
    static const json::Field<Arg> FIELDS[] = {
        {"name", json::REQUIRED, json::text(&Arg::name)},
        {"max", json::OPTIONAL, json::u32(&Arg::max)},
    };
    return json::read_record(ctx, v, FIELDS, out, "Arg");
}

bool read_info(json::Ctx& ctx, const nlohmann::json& v, Info& out) {
    // Reordering rows changes both what a positional array means and which failure is reported
    // first. Seven rows also set the limit that makes an array of 8 values fail. The two DEFAULTED
    // scalars keep the initial values of Info when their keys are absent.
    static const json::Field<Info> FIELDS[] = {
        {"name", json::REQUIRED, json::text(&Info::name)},
        {"kind", json::REQUIRED, json::named(&Info::kind, KIND_NAMES)},
        {"args", json::DEFAULTED, json::list(&Info::args, read_arg)},
        {"hidden", json::DEFAULTED, json::flag(&Info::hidden)},
        {"count", json::DEFAULTED, json::u32(&Info::count)},
        {"page", json::OPTIONAL, json::text(&Info::page)},
        {"main", json::OPTIONAL, json::record(&Info::main, read_arg)},
    };
    return json::read_record(ctx, v, FIELDS, out, "Info");
}

struct Case {
    const char* text;
    std::optional<Info> value; // none: fails with `message`
    const char* message;
};

void check(const json::Rules& rules, const Case& c) {
    // A new Ctx for each case, because fail() keeps the first error and a reused one would go on
    // reporting an earlier message.
    json::Ctx ctx{rules, {}};
    Info got;
    bool ok = read_info(ctx, nlohmann::json::parse(c.text), got);
    if (c.value) {
        // A failed ASSERT leaves only this helper, so the loop in the calling test goes on to its
        // next case.
        ASSERT_TRUE(ok) << c.text << ": " << ctx.error;
        EXPECT_EQ(got, *c.value) << c.text;
    } else {
        ASSERT_FALSE(ok) << c.text;
        EXPECT_EQ(ctx.error, c.message) << c.text;
    }
}

// Nested failures gain their path from the inside out. For "main":["m",-1], read_u32 gives the
// plain text, the Arg read puts `Arg "max": ` before it, and the Info read then adds `Info "main":
// `. A list adds its index in the same way, as in `[1] Arg`.
TEST(JsonRecord, HouseRules) {
    const Case cases[] = {
        {R"({"name":"GIVE","kind":"check"})", Info{"GIVE", Kind::Check, {}, false, 0, {}, {}}, ""},
        {R"({"kind":{"action":null},"name":"A","x":[1],"page":null,"main":null,"count":-0})",
         Info{"A", Kind::Action, {}, false, 0, {}, {}}, ""},
        {R"(["A","check",[["p",7],{"name":"q","max":null}],true,4294967295,"pg",["m"]])",
         Info{"A", Kind::Check, {{"p", 7}, {"q", {}}}, true, 4294967295u, "pg", Arg{"m", {}}}, ""},
        {R"({"name":"A"})", std::nullopt, R"(Info: missing "kind")"},
        {R"({"name":1})", std::nullopt, R"(Info "name": expected text)"},
        {R"({"name":null,"kind":"check"})", std::nullopt, R"(Info: null in "name")"},
        {R"({"name":"A","kind":"check","args":null})", std::nullopt, R"(Info: null in "args")"},
        {R"({"name":"A","kind":"Check"})", std::nullopt,
         R"(Info "kind": unknown enumeration value "Check")"},
        {R"({"name":"A","kind":{"check":1}})", std::nullopt,
         R"(Info "kind": expected an enumeration value)"},
        {R"({"name":"A","kind":"check","args":[{"name":"p"},{"max":1}]})", std::nullopt,
         R"(Info "args": [1] Arg: missing "name")"},
        {R"({"name":"A","kind":"check","args":{}})", std::nullopt,
         R"(Info "args": expected a list)"},
        {R"({"name":"A","kind":"check","main":["m",-1]})", std::nullopt,
         R"(Info "main": Arg "max": expected an unsigned 32-bit integer)"},
        {R"({"name":"A","kind":"check","count":4294967296})", std::nullopt,
         R"(Info "count": number above 4294967295)"},
        {R"({"name":"A","kind":"check","count":1.0})", std::nullopt,
         R"(Info "count": expected an unsigned 32-bit integer)"},
        {R"({"name":"A","kind":"check","hidden":"yes"})", std::nullopt,
         R"(Info "hidden": expected a boolean)"},
        {R"(["A","check",[],false,0,null,null,1])", std::nullopt,
         "Info: 8 positional values for 7 fields"},
        {R"(["A"])", std::nullopt, R"(Info: missing "kind")"},
        {R"("A")", std::nullopt, "Info: expected an object or an array"},
        // Fields are read in table order; the first failure is the answer.
        {R"({"hidden":1,"kind":"x","name":"A"})", std::nullopt,
         R"(Info "kind": unknown enumeration value "x")"},
        {R"({"hidden":1,"name":"A"})", std::nullopt, R"(Info: missing "kind")"},
    };
    for (const Case& c : cases)
        check(json::Rules{}, c);
}

TEST(JsonRecord, DocumentRules) {
    json::Rules rules;
    // Only the prefixes added on the way out go; `Arg: missing "name"` keeps its record name
    // because that is part of the message itself.
    rules.key_paths = false;
    rules.positional = false;
    // With kind absent and "hidden":1, the first pass now skips kind and fails on hidden; under
    // the default rules the same text stops at the missing kind.
    rules.missing_last = true;
    rules.minus_zero_count = false;
    rules.not_record = "not an object";
    rules.not_text = "expected a string";
    // Left empty, this sends 4294967296 to the general not_u32 text, the same one that -0 gets
    // here.
    rules.u32_too_large = {};
    // The false turns off the object spelling, so {"check":null} is no name at all and gets the
    // first text, not the unknown-name one.
    rules.names = {"expected a kind", "unknown kind", false};
    const Case cases[] = {
        {R"({"name":"GIVE","kind":"check"})", Info{"GIVE", Kind::Check, {}, false, 0, {}, {}}, ""},
        {R"(["A","check"])", std::nullopt, "Info: not an object"},
        {R"({"name":1})", std::nullopt, "expected a string"},
        {R"({"name":"A","kind":{"check":null}})", std::nullopt, "expected a kind"},
        {R"({"name":"A","kind":"Check"})", std::nullopt, R"(unknown kind "Check")"},
        {R"({"name":"A","kind":"check","args":[{"name":"p"},{"max":1}]})", std::nullopt,
         R"(Arg: missing "name")"},
        {R"({"name":"A","kind":"check","count":-0})", std::nullopt,
         "expected an unsigned 32-bit integer"},
        {R"({"name":"A","kind":"check","count":4294967296})", std::nullopt,
         "expected an unsigned 32-bit integer"},
        // A present field's fault comes before a missing field.
        {R"({"hidden":1,"name":"A"})", std::nullopt, "expected a boolean"},
    };
    for (const Case& c : cases)
        check(rules, c);
}

TEST(JsonRecord, NamedWithOwnWords) {
    struct Rec {
        Kind kind = Kind::Action;
    };
    static const json::Field<Rec> FIELDS[] = {
        {"kind", json::REQUIRED,
         json::named(&Rec::kind, KIND_NAMES,
                     json::NameWords{"expected a kind name", "unknown kind", true})},
    };
    // Default rules would say "unknown enumeration value", so the message below shows that the
    // words given to the field win over those in the context.
    json::Ctx ctx;
    Rec rec;
    EXPECT_FALSE(
        json::read_record(ctx, nlohmann::json::parse(R"({"kind":"x"})"), FIELDS, rec, "Rec"));
    EXPECT_EQ(ctx.error, R"(Rec "kind": unknown kind "x")");
    // The first context already holds an error, so the second read gets its own. `rec` can be
    // shared: the failed read left its kind at Action.
    json::Ctx again;
    EXPECT_TRUE(json::read_record(again, nlohmann::json::parse(R"({"kind":{"check":null}})"),
                                  FIELDS, rec, "Rec"));
    EXPECT_EQ(rec.kind, Kind::Check);
}

} // namespace
