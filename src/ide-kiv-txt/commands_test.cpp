/*
 * Tests the command table in three layers: reading records and documents from JSON, looking names
 * up, and the contents of the compiled-in table. The reading tests compare whole records and, for
 * some faults, the exact error text. The lookup tests use a hand-made table whose records carry a
 * distinct `source`, so a test can tell which of several same-named records was found. The last
 * tests pin counts, order and selected rows of the built-in data, and therefore have to change
 * along with it.
 */
#include "ide-kiv-txt/commands.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ide-core/unicode.hpp"

namespace {

using ide_kiv_txt::commands::ArgInfo;
using ide_kiv_txt::commands::CommandDb;
using ide_kiv_txt::commands::CommandInfo;
using ide_kiv_txt::commands::CommandKind;
using ide_kiv_txt::commands::DirectiveInfo;
using ide_kiv_txt::commands::kind_from_name;
using ide_kiv_txt::commands::kind_name;
using ide_kiv_txt::commands::read_command;

// Ties the numeric values 0 to 4 to their names. The values also serve as positions in the table's
// per-kind indexes, so renumbering the enum is more than a cosmetic change.
TEST(CommandKind, NamesRoundTripInDeclaredOrder) {
    constexpr std::string_view names[] = {"check", "action", "trigger", "var", "const"};
    for (std::uint8_t i = 0; i < 5; ++i) {
        const auto kind = static_cast<CommandKind>(i);
        EXPECT_EQ(kind_name(kind), names[i]);
        EXPECT_EQ(kind_from_name(names[i]), kind);
    }
}

// Matching is exact: capitals, a trailing space, the empty text and longer words that merely begin
// with a kind's name are refused rather than mapped to the nearest kind.
TEST(CommandKind, OtherSpellingsAreUnknown) {
    for (std::string_view name : {"Check", "ACTION", "trigger ", "", "variable", "consts"}) {
        EXPECT_EQ(kind_from_name(name), std::nullopt) << name;
    }
}

// The record that both the object and the positional form must produce. Apart from `kind`, its
// members differ from their defaults, so a reader that drops a value or puts it into the wrong
// member fails the comparison.
CommandInfo full_give() {
    CommandInfo c{"GIVE", CommandKind::Action, "p.htm"};
    c.args = {{"物品名称", "", false}, {"数量", "1-100", true}};
    c.min_args = 1;
    c.max_args = 2;
    c.variadic = true;
    c.description = "给物品";
    c.example = "GIVE 金条 1";
    c.source = "format";
    return c;
}

// One JSON text and the record it should give.
struct ReadCase {
    const char* json;
    std::optional<CommandInfo> expected; // none: the read fails
};

// The object form may carry unknown keys such as "observed" or "future", which are skipped. The
// positional form may stop early: two values are enough, one is not, because `kind` is required.
// Eleven values are one more than the ten fields and fail. Null is refused even for a key that
// could be left out, and 4294967296 is the first number too large for 32 bits.
TEST(ReadCommand, RecordsAndFaults) {
    const ReadCase cases[] = {
        {R"({"name":"GIVE","kind":"action","args":[{"name":"物品名称"},{"name":"数量","desc":"1-100","optional":true}],
             "minArgs":1,"maxArgs":2,"variadic":true,"description":"给物品","example":"GIVE 金条 1",
             "docPage":"p.htm","source":"format","observed":12})",
         full_give()},
        // Positional: the values in the order of the record's keys.
        {R"(["GIVE","action",[["物品名称"],["数量","1-100",true]],1,2,true,"给物品","GIVE 金条 1","p.htm","format"])",
         full_give()},
        {R"(["CheckLevelEx","check"])", CommandInfo{"CheckLevelEx", CommandKind::Check, ""}},
        {R"({"kind":"var","name":"<$USERNAME>"})",
         CommandInfo{"<$USERNAME>", CommandKind::Var, ""}},
        {R"({"name":"USEITEM[]","kind":"const","future":{"x":[1]}})",
         CommandInfo{"USEITEM[]", CommandKind::Const, ""}},
        {R"({"name":"GIVE"})", std::nullopt},
        {R"({"kind":"action"})", std::nullopt},
        {R"({"name":"GIVE","kind":"Action"})", std::nullopt},
        {R"({"name":"GIVE","kind":"function"})", std::nullopt},
        {R"({"name":"GIVE","kind":1})", std::nullopt},
        {R"({"name":null,"kind":"action"})", std::nullopt},
        {R"({"name":"GIVE","kind":"action","docPage":null})", std::nullopt},
        {R"({"name":"GIVE","kind":"action","docPage":7})", std::nullopt},
        {R"({"name":"GIVE","kind":"action","minArgs":-1})", std::nullopt},
        {R"({"name":"GIVE","kind":"action","maxArgs":1.5})", std::nullopt},
        {R"({"name":"GIVE","kind":"action","maxArgs":4294967296})", std::nullopt},
        {R"({"name":"GIVE","kind":"action","minArgs":"2"})", std::nullopt},
        {R"({"name":"GIVE","kind":"action","variadic":1})", std::nullopt},
        {R"({"name":"GIVE","kind":"action","args":{"name":"x"}})", std::nullopt},
        {R"({"name":"GIVE","kind":"action","args":[{"desc":"x"}]})", std::nullopt},
        {R"({"name":"GIVE","kind":"action","args":[{"name":"x","optional":"yes"}]})", std::nullopt},
        {R"(["GIVE"])", std::nullopt},
        {R"(["GIVE","action",[],0,0,false,"","","","",1])", std::nullopt},
        {R"("GIVE")", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = read_command(nlohmann::json::parse(c.json));
        if (c.expected) {
            // A failing ASSERT leaves the test at once, so the value below is read only when there
            // is one. The other branch guards the error in the same way.
            ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
            EXPECT_EQ(*got, *c.expected) << c.json;
        } else {
            ASSERT_FALSE(got.has_value()) << c.json;
            EXPECT_EQ(got.error().kind, ide_core::ErrorKind::InvalidInput) << c.json;
        }
    }
}

// Pins the wording, which leads from the outer record to the fault: record, key, position in the
// list, inner record, inner key. Positions count from 0, so `[1]` is the second argument, the one
// whose name is a number. `parse_extra` passes such texts on behind its own prefix.
TEST(ReadCommand, FailureTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"kind":"action"})", R"(CommandInfo: missing "name")"},
        {R"({"name":"GIVE"})", R"(CommandInfo: missing "kind")"},
        {R"({"name":null,"kind":"action"})", R"(CommandInfo: null in "name")"},
        {R"({"name":"GIVE","kind":"function"})",
         R"(CommandInfo "kind": unknown enumeration value "function")"},
        {R"({"name":"GIVE","kind":"action","args":[{"name":"a"},{"name":2}]})",
         R"(CommandInfo "args": [1] ArgInfo "name": expected text)"},
    };
    for (const auto& [text, message] : cases) {
        auto got = read_command(nlohmann::json::parse(text));
        ASSERT_FALSE(got.has_value()) << text;
        EXPECT_EQ(got.error().message, message) << text;
    }
}

// ---- project records -----------------------------------------------------------------------

TEST(ParseExtra, AcceptsTheObjectFormOnly) {
    // Each text is paired with the number of records expected. White space around the document and
    // an unknown key beside `commands` do no harm.
    const std::pair<const char*, std::size_t> accepted[] = {
        {R"({"commands": []})", 0},
        {R"({"commands": [], "note": 1})", 0},
        {"  {\"commands\": [{\"name\": \"X\", \"kind\": \"check\"}]}\n\t", 1},
        // The positional form of the file: one value, the list of records.
        {R"([[{"name": "X", "kind": "check"}, ["Y", "action"]]])", 2},
    };
    for (const auto& [text, count] : accepted) {
        auto got = CommandDb::parse_extra(text);
        ASSERT_TRUE(got.has_value()) << text << ": " << got.error().message;
        EXPECT_EQ(got->size(), count) << text;
    }
    // Covers faults of the text as well as of the records: an empty document, a key given twice at
    // either level, text after the end, and a byte that is not valid UTF-8. One bad record refuses
    // the whole file, even when the record before it is good.
    const char* rejected[] = {
        "",
        "[]",
        R"([{"name": "X", "kind": "check"}])",
        "{}",
        R"({"commands": {}})",
        R"({"commands": [], "commands": []})",
        R"({"commands": [{"name": "X", "name": "Y", "kind": "check"}]})",
        R"({"commands": [{"name": "X", "kind": "check"}, {"kind": "check"}]})",
        R"({"commands": []} x)",
        R"({"commands": [{"name": "X", "kind": "variable"}]})",
        "{\"commands\": [{\"name\": \"\xff\", \"kind\": \"check\"}]}",
    };
    for (const char* text : rejected) {
        auto got = CommandDb::parse_extra(text);
        ASSERT_FALSE(got.has_value()) << text;
        EXPECT_EQ(got.error().kind, ide_core::ErrorKind::InvalidInput) << text;
        // The prefix names the file, since this message reaches a caller that passed only bytes.
        EXPECT_TRUE(got.error().message.starts_with(".kiv/txt-commands.json 格式错误："))
            << got.error().message;
        // Something has to follow the prefix: a message without the reader's own reason would not
        // help to find the fault.
        EXPECT_GT(got.error().message.size(),
                  std::string_view(".kiv/txt-commands.json 格式错误：").size());
    }
}

// A source written in the project file does not survive: "override" on the first record is
// replaced, and the second, which has none, gets the same value.
TEST(ParseExtra, EveryRecordComesFromTheProject) {
    auto got = CommandDb::parse_extra(
        R"({"commands": [{"name": "A", "kind": "check", "source": "override"}, {"name": "B", "kind": "const"}]})");
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0].source, "project");
    EXPECT_EQ((*got)[1].source, "project");
}

// Takes the path where inflating and JSON parsing succeed and only the record reader objects. The
// full message is compared, including "Data", the record name given to the reader.
TEST(FromGz, ADocumentThatDoesNotReadIsAFormatError) {
    // gzip of {"commands": 5}
    static constexpr std::uint8_t GZ[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,
                                          0x03, 0xab, 0x56, 0x4a, 0xce, 0xcf, 0xcd, 0x4d, 0xcc,
                                          0x4b, 0x29, 0x56, 0xb2, 0x52, 0x30, 0xad, 0x05, 0x00,
                                          0x57, 0x0f, 0xbe, 0x99, 0x0f, 0x00, 0x00, 0x00};
    auto got = CommandDb::from_gz(GZ);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, ide_core::ErrorKind::InvalidInput);
    EXPECT_EQ(got.error().message, R"(命令表格式错误：Data "commands": expected a list)");

    // Two bytes that would do as JSON but are not gzip, so the failure comes from the first stage.
    // Only the prefix is compared, because the rest is the inflater's own text.
    static constexpr std::uint8_t NOT_GZ[] = {'{', '}'};
    auto bad = CommandDb::from_gz(NOT_GZ);
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().message.starts_with("命令表不是有效的 gzip：")) << bad.error().message;
}

// ---- lookups -------------------------------------------------------------------------------

CommandInfo rec(std::string name, CommandKind kind, std::string source = {}) {
    CommandInfo c{std::move(name), kind, ""};
    c.source = std::move(source);
    return c;
}

// A small table whose records say which one was found through their "source".
CommandDb small_table() {
    // The order of the rows is part of the test. "TAKE" stands before "take" to show that the
    // first action wins, "Both" stands before two checks of that name to show that the last check
    // wins, "@OnTimer12" leads its family, and the variable "MONEY" precedes the constant that
    // should be preferred. Moving rows changes the expected results.
    return CommandDb::from_parts("帮助.chm", {DirectiveInfo{"#IF", "", ""}},
                                 {
                                     rec("CheckLevel", CommandKind::Check, "check"),
                                     rec("TAKE", CommandKind::Action, "first action"),
                                     rec("take", CommandKind::Action, "second action"),
                                     rec("Both", CommandKind::Action, "action"),
                                     rec("BOTH", CommandKind::Check, "first check"),
                                     rec("both", CommandKind::Check, "last check"),
                                     rec("@AddBag", CommandKind::Trigger, "addbag"),
                                     rec("@OnTimer12", CommandKind::Trigger, "ontimer12"),
                                     rec("@OnTimer3", CommandKind::Trigger, "ontimer3"),
                                     rec("@@Login", CommandKind::Trigger, "login"),
                                     rec("@777", CommandKind::Trigger, "digits"),
                                     rec("AC", CommandKind::Const, "const ac"),
                                     rec("AC", CommandKind::Const, "second const ac"),
                                     rec("ATTR[]", CommandKind::Const, "attr"),
                                     rec("PETX.HPRATE", CommandKind::Const, "pet hprate"),
                                     rec("PETX.Level", CommandKind::Const, "pet level"),
                                     rec("STR", CommandKind::Var, "var str"),
                                     rec("MONEY", CommandKind::Var, "var money"),
                                     rec("MONEY", CommandKind::Const, "const money"),
                                     rec("ÄRGER", CommandKind::Const, "umlaut"),
                                 });
}

using Lookup = const CommandInfo* (CommandDb::*)(std::string_view) const;

// Holding the lookup as a member pointer lets one table of cases drive four different functions;
// `what` only labels a failure.
struct LookupCase {
    const char* what;
    Lookup lookup;
    std::string_view name;
    const char* found; // the source of the record found; nullptr for none
};

TEST(CommandDbLookup, CaseRulesAndFallbacks) {
    // Must outlive the loop, as the lookups return pointers into it.
    const CommandDb db = small_table();
    // The rows that find nothing mark the limits of the fallbacks. "@OnTimer" has no digits to
    // remove, and "@123" has nothing left once they are gone. "pet1x.hprate" is not a pet number,
    // so only "hprate" is tried, which the table holds solely under "PETX.". "@checklevel" fails
    // because `command` keeps the "@".
    const LookupCase cases[] = {
        {"command", &CommandDb::command, "checklevel", "check"},
        {"command", &CommandDb::command, "CHECKLEVEL", "check"},
        {"command", &CommandDb::command, "@checklevel", nullptr},
        {"command", &CommandDb::command, "take", "first action"},
        {"command", &CommandDb::command, "both", "last check"},
        {"command", &CommandDb::command, "AC", nullptr},
        {"command", &CommandDb::command, "AddBag", nullptr},
        {"trigger", &CommandDb::trigger, "@AddBag", "addbag"},
        {"trigger", &CommandDb::trigger, "addbag", "addbag"},
        {"trigger", &CommandDb::trigger, "@@ADDBAG", "addbag"},
        {"trigger", &CommandDb::trigger, "@AddBag2", "addbag"},
        {"trigger", &CommandDb::trigger, "@OnTimer5", "ontimer12"},
        {"trigger", &CommandDb::trigger, "@ontimer3", "ontimer3"},
        {"trigger", &CommandDb::trigger, "@Login", "login"},
        {"trigger", &CommandDb::trigger, "@777", "digits"},
        {"trigger", &CommandDb::trigger, "@123", nullptr},
        {"trigger", &CommandDb::trigger, "@", nullptr},
        {"trigger", &CommandDb::trigger, "", nullptr},
        {"trigger", &CommandDb::trigger, "@Nothing9", nullptr},
        {"trigger", &CommandDb::trigger, "@OnTimer", nullptr},
        {"trigger", &CommandDb::trigger, "CheckLevel", nullptr},
        {"constant", &CommandDb::constant, "ac", "const ac"},
        {"constant", &CommandDb::constant, "@AC", nullptr},
        {"constant", &CommandDb::constant, "ärger", "umlaut"},
        {"constant", &CommandDb::constant, "STR", nullptr},
        {"const_like", &CommandDb::const_like, "ATTR", "attr"},
        {"const_like", &CommandDb::const_like, "attr[]", "attr"},
        {"const_like", &CommandDb::const_like, "str", "var str"},
        {"const_like", &CommandDb::const_like, "money", "const money"},
        {"const_like", &CommandDb::const_like, "pet1.hprate", "pet hprate"},
        {"const_like", &CommandDb::const_like, "PET23.level", "pet level"},
        {"const_like", &CommandDb::const_like, "pet.hprate", nullptr},
        {"const_like", &CommandDb::const_like, "pet1x.hprate", nullptr},
        {"const_like", &CommandDb::const_like, "pet1.AC", "const ac"},
        {"const_like", &CommandDb::const_like, "X.AC", "const ac"},
        {"const_like", &CommandDb::const_like, "a.b.attr", "attr"},
        {"const_like", &CommandDb::const_like, "NPC.nothing", nullptr},
        {"const_like", &CommandDb::const_like, "AC.", nullptr},
        {"const_like", &CommandDb::const_like, "nothing", nullptr},
    };
    for (const auto& c : cases) {
        const CommandInfo* got = (db.*c.lookup)(c.name);
        if (c.found == nullptr) {
            // The streamed text is evaluated only when the comparison fails, which is when `got`
            // is not null, so reading `got->source` here is sound.
            EXPECT_EQ(got, nullptr) << c.what << " " << c.name << " found " << got->source;
        } else {
            ASSERT_NE(got, nullptr) << c.what << " " << c.name;
            EXPECT_EQ(got->source, c.found) << c.what << " " << c.name;
        }
    }
}

TEST(CommandDbLookup, TableKeepsItsPartsInOrder) {
    const CommandDb db = small_table();
    EXPECT_EQ(db.source(), "帮助.chm");
    // ASSERT rather than EXPECT, because the elements below are read by position and need the size
    // to hold.
    ASSERT_EQ(db.directives().size(), 1u);
    ASSERT_EQ(db.commands().size(), 20u);
    EXPECT_EQ(db.commands()[1].source, "first action");
    // Records are reached inside the table, not copied.
    EXPECT_EQ(db.command("take"), &db.commands()[1]);
}

// ---- signatures ----------------------------------------------------------------------------

TEST(CommandSignature, ArgumentsOrNumberedPlaceholders) {
    // Four named arguments, the last one optional and therefore shown in brackets. The
    // descriptions are filled in to show that they stay out of the signature.
    CommandInfo skill{"CHECKSKILL", CommandKind::Check, ""};
    skill.args = {{"技能名称", "", false},
                  {"检测符", "<,>,=", false},
                  {"等级", "", false},
                  {"是否检测强化技能", "0或为空时为技能等级,1为强化技能等级", true}};
    // Equal to the number of named arguments, yet no "参数1" appears: numbered placeholders are used
    // only when no argument is named.
    skill.max_args = 4;
    CommandInfo counted{"CHECKBAGITEMIDX", CommandKind::Check, ""};
    // Counts without names, the one case here that produces numbered placeholders.
    counted.min_args = counted.max_args = 2;
    CommandInfo variadic{"STR", CommandKind::Var, ""};
    variadic.args = {{"参数", "", false}};
    variadic.max_args = 1;
    // Being variadic leaves no mark in the signature, which stays "STR 参数".
    variadic.variadic = true;
    const std::pair<CommandInfo, std::string> cases[] = {
        {skill, "CHECKSKILL 技能名称 检测符 等级 [是否检测强化技能]"},
        {counted, "CHECKBAGITEMIDX 参数1 参数2"},
        {variadic, "STR 参数"},
        {CommandInfo{"AC", CommandKind::Const, ""}, "AC"},
    };
    for (const auto& [info, signature] : cases)
        EXPECT_EQ(info.signature(), signature);
}

// ---- the built-in table ----------------------------------------------------------------------

TEST(BuiltinCommands, CountsByKindAndOrder) {
    const CommandDb& db = CommandDb::builtin();
    // Two calls give the same object, so the table is decoded once and references to its records
    // stay good between calls.
    EXPECT_EQ(&db, &CommandDb::builtin());
    EXPECT_EQ(db.source(), "新996M2引擎帮助文档.chm");
    std::vector<std::string> directives;
    for (const DirectiveInfo& d : db.directives())
        directives.push_back(d.name);
    // Besides the set of directives this fixes their positions, which the two checks below rely
    // on: 4 is "#SAY" and 6 is "#CALL".
    EXPECT_EQ(directives,
              (std::vector<std::string>{"#IF", "#OR", "#ACT", "#ELSEACT", "#SAY", "#ELSESAY",
                                        "#CALL", "#INCLUDE", "#DEFINE", "#AutoRun"}));
    EXPECT_EQ(db.directives()[6].example, "#CALL [\\6.NPC脚本\\合成.txt] @合成界面");
    EXPECT_EQ(db.directives()[4].example, "#SAY\n欢迎光临。\\ \\\n<关闭/@exit>");

    // The five counts add up to the total: 538 + 147 + 506 + 166 + 87 = 1444. A record that
    // changes its kind upsets two of them while the total stays the same.
    std::map<CommandKind, int> counts;
    for (const CommandInfo& c : db.commands())
        ++counts[c.kind];
    EXPECT_EQ(db.commands().size(), 1444u);
    EXPECT_EQ(counts[CommandKind::Action], 538);
    EXPECT_EQ(counts[CommandKind::Check], 147);
    EXPECT_EQ(counts[CommandKind::Const], 506);
    EXPECT_EQ(counts[CommandKind::Trigger], 166);
    EXPECT_EQ(counts[CommandKind::Var], 87);

    // Grouped by kind in the order completion lists them, by lower-cased name inside a group.
    constexpr CommandKind GROUPS[] = {CommandKind::Action, CommandKind::Check, CommandKind::Const,
                                      CommandKind::Trigger, CommandKind::Var};
    // The rank is the position in GROUPS, not the enum value: actions come first here although
    // `Check` is 0 in the enum.
    auto group = [&](CommandKind k) {
        return std::find(std::begin(GROUPS), std::end(GROUPS), k) - GROUPS;
    };
    // Pairs compare the group first and the name second. The comparison is strict, so neighbours
    // with equal names in one group still count as sorted. The order matters beyond display, since
    // among triggers of one family the first in the table answers for missing numbers.
    EXPECT_TRUE(std::is_sorted(
        db.commands().begin(), db.commands().end(), [&](const auto& a, const auto& b) {
            return std::pair(group(a.kind), ide_core::unicode::lower_full(a.name)) <
                   std::pair(group(b.kind), ide_core::unicode::lower_full(b.name));
        }));
}

TEST(BuiltinCommands, TellingRowsAndPermissiveDefaults) {
    const CommandDb& db = CommandDb::builtin();
    // Looked up in lower case and checked member by member, so the row shows that arguments,
    // example, help page and source all arrive from the embedded data.
    const CommandInfo* skill = db.command("checkskill");
    ASSERT_NE(skill, nullptr);
    EXPECT_EQ(skill->signature(), "CHECKSKILL 技能名称 检测符 等级 [是否检测强化技能]");
    EXPECT_EQ(skill->args[1], (ArgInfo{"检测符", "<,>,=", false}));
    EXPECT_EQ(skill->example, "CHECKSKILL 雷电术 =  1");
    EXPECT_EQ(skill->doc_page, "脚本命令详解/功能操作命令/强化技能[!].htm");
    EXPECT_EQ(skill->source, "format");
    // Minimum 1 and maximum 2 together with variadic: the maximum still describes the usual form
    // but is no upper limit.
    const CommandInfo* mov = db.command("MOV");
    ASSERT_NE(mov, nullptr);
    EXPECT_EQ(std::tuple(mov->min_args, mov->max_args, mov->variadic, mov->source),
              std::tuple(1u, 2u, true, std::string("override")));
    const CommandInfo* observed = db.command("CHECKCUSTOMITEMPROGRESSBAR");
    ASSERT_NE(observed, nullptr);
    EXPECT_EQ(observed->source, "observed");
    EXPECT_EQ(observed->signature(), "CHECKCUSTOMITEMPROGRESSBAR 参数1 参数2");

    // Rows known only by name take any number of arguments and are never "observed".
    const CommandInfo* give = db.command("give");
    ASSERT_NE(give, nullptr);
    EXPECT_EQ(
        std::tuple(give->args.size(), give->min_args, give->max_args, give->variadic, give->source),
        std::tuple(std::size_t{0}, 0u, 0u, true, std::string("example")));
    // With no named arguments and a maximum of 0 there is nothing to number, so only the name
    // remains.
    EXPECT_EQ(give->signature(), "GIVE");
    EXPECT_EQ(db.command("BREAK")->source, "override");
    int observed_rows = 0;
    for (const CommandInfo& c : db.commands()) {
        if (c.source == "observed") ++observed_rows;
        // Variables share one shape, a single required "参数" and no upper limit on the count.
        if (c.kind == CommandKind::Var) {
            EXPECT_EQ(c.args, (std::vector<ArgInfo>{{"参数", "", false}})) << c.name;
            EXPECT_TRUE(c.variadic) << c.name;
        }
        // Triggers and constants take no arguments, so their signature is the bare name.
        if (c.kind == CommandKind::Trigger || c.kind == CommandKind::Const) {
            EXPECT_EQ(std::tuple(c.args.size(), c.min_args, c.max_args),
                      std::tuple(std::size_t{0}, 0u, 0u))
                << c.name;
        }
    }
    // The one row is the "CHECKCUSTOMITEMPROGRESSBAR" record looked up above; a second observed
    // record in the data would have to be counted here.
    EXPECT_EQ(observed_rows, 1);
}

TEST(BuiltinCommands, LookupsOfRealNames) {
    const CommandDb& db = CommandDb::builtin();
    // "@OnTimer5" arrives at "@OnTimer12" because names are sorted as text, where "12" comes
    // before "2" or "3". "@setguildrank3" has a record of its own and finds it, while
    // "@SetGuildRank9" has none and takes the first of the family.
    const std::pair<std::string_view, std::string_view> triggers[] = {
        {"@OnTimer5", "@OnTimer12"},
        {"@GroupItemOn7", "@GroupItemOn0"},
        {"AddBag", "@AddBag"},
        {"@AddBag2", "@AddBag"},
        {"@setguildrank3", "@SetGuildRank3"},
        {"@SetGuildRank9", "@SetGuildRank1"},
    };
    for (const auto& [label, name] : triggers) {
        ASSERT_NE(db.trigger(label), nullptr) << label;
        EXPECT_EQ(db.trigger(label)->name, name) << label;
    }
    // One row for each way to a value: the added "[]", the pet number turned into "PETX", the part
    // after the dot, and plain names of a variable and of a constant outside ASCII.
    const std::pair<std::string_view, std::string_view> values[] = {
        {"ATTR", "ATTR[]"},
        {"pet1.hprate", "PETX.HPRATE"},
        {"pet2.level", "PETX.Level"},
        {"X.AC", "AC"},
        {"STR", "STR"},
        {"cfg_魂环", "cfg_魂环"},
    };
    for (const auto& [ref, name] : values) {
        ASSERT_NE(db.const_like(ref), nullptr) << ref;
        EXPECT_EQ(db.const_like(ref)->name, name) << ref;
    }
    // "pet" without a number is no pet reference, and the remaining "hprate" is not a value of its
    // own.
    EXPECT_EQ(db.const_like("pet.hprate"), nullptr);
    EXPECT_EQ(db.command("checklevel")->name, "CheckLevel");
    EXPECT_EQ(db.command("@checklevel"), nullptr);
    EXPECT_EQ(db.trigger("@123"), nullptr);
}

} // namespace
