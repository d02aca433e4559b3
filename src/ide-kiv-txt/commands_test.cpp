#include "ide-kiv-txt/commands.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using ide_kiv_txt::commands::CommandInfo;
using ide_kiv_txt::commands::CommandKind;
using ide_kiv_txt::commands::kind_from_name;
using ide_kiv_txt::commands::kind_name;
using ide_kiv_txt::commands::read_command;

TEST(CommandKind, NamesRoundTripInDeclaredOrder) {
    constexpr std::string_view names[] = {"check", "action", "trigger", "var", "const"};
    for (std::uint8_t i = 0; i < 5; ++i) {
        const auto kind = static_cast<CommandKind>(i);
        EXPECT_EQ(kind_name(kind), names[i]);
        EXPECT_EQ(kind_from_name(names[i]), kind);
    }
}

TEST(CommandKind, OtherSpellingsAreUnknown) {
    for (std::string_view name : {"Check", "ACTION", "trigger ", "", "variable", "consts"}) {
        EXPECT_EQ(kind_from_name(name), std::nullopt) << name;
    }
}

struct ReadCase {
    const char* json;
    std::optional<CommandInfo> expected;  // none: the read fails
};

TEST(ReadCommand, RecordsAndFaults) {
    const ReadCase cases[] = {
        {R"({"name":"SENDMSG","kind":"action","docPage":"脚本命令/SENDMSG.html"})",
         CommandInfo{"SENDMSG", CommandKind::Action, "脚本命令/SENDMSG.html"}},
        {R"({"name":"CheckLevelEx","kind":"check"})", CommandInfo{"CheckLevelEx", CommandKind::Check, ""}},
        {R"({"name":"USEITEM[]","kind":"const","docPage":null})", CommandInfo{"USEITEM[]", CommandKind::Const, ""}},
        {R"({"name":"@StdModeFunc","kind":"trigger","args":[1,2],"docPage":""})",
         CommandInfo{"@StdModeFunc", CommandKind::Trigger, ""}},
        {R"({"kind":"var","name":"<$USERNAME>"})", CommandInfo{"<$USERNAME>", CommandKind::Var, ""}},
        {R"({"name":"GIVE"})", std::nullopt},
        {R"({"kind":"action"})", std::nullopt},
        {R"({"name":"GIVE","kind":"Action"})", std::nullopt},
        {R"({"name":"GIVE","kind":"function"})", std::nullopt},
        {R"({"name":"GIVE","kind":1})", std::nullopt},
        {R"({"name":null,"kind":"action"})", std::nullopt},
        {R"({"name":"GIVE","kind":"action","docPage":7})", std::nullopt},
        {R"(["GIVE","action"])", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = read_command(nlohmann::json::parse(c.json));
        if (c.expected) {
            ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
            EXPECT_EQ(*got, *c.expected) << c.json;
        } else {
            ASSERT_FALSE(got.has_value()) << c.json;
            EXPECT_EQ(got.error().kind, ide_core::ErrorKind::InvalidInput) << c.json;
        }
    }
}

TEST(ReadCommand, FailureTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"kind":"action"})", R"(CommandInfo: missing "name")"},
        {R"({"name":"GIVE"})", R"(CommandInfo: missing "kind")"},
        {R"({"name":null,"kind":"action"})", R"(CommandInfo: null in "name")"},
        {R"({"name":"GIVE","kind":"function"})", R"(CommandInfo "kind": unknown kind "function")"},
        {R"({"name":"GIVE","kind":{"action":null}})", R"(CommandInfo "kind": expected a kind name)"},
        {R"({"name":"GIVE","kind":"action","docPage":7})", R"(CommandInfo "docPage": expected text)"},
        {R"(["GIVE","action"])", "CommandInfo: expected an object"},
    };
    for (const auto& [text, message] : cases) {
        auto got = read_command(nlohmann::json::parse(text));
        ASSERT_FALSE(got.has_value()) << text;
        EXPECT_EQ(got.error().message, message) << text;
    }
}

}  // namespace
