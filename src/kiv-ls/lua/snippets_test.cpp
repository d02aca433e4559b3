/*
 * Checks the compiled-in snippet table and the callback templates generated for trigger names. The
 * table test pins the row count, two whole rows and the side flags of neighbouring rows. The
 * callback test builds a small API database and a metadata index by hand, then runs one list of
 * triggers with and without the index, so the order in which parameter sources are consulted shows
 * in the generated text. The last test feeds signature texts straight to the parser that serves as
 * one of those sources.
 */
#include "kiv-ls/lua/snippets.hpp"

#include <gtest/gtest.h>

#include "kiv-ls/lua/feature_testing.hpp"
#include "kiv-ls/lua/template.hpp"

namespace kiv_ls {
namespace {

TEST(Snippets, TheCompiledInTable) {
    const auto& table = snippets::all();
    // This has to be an ASSERT: the test indexes up to row 19 below, and a shorter table would be
    // read past its end.
    ASSERT_EQ(table.size(), 20u);
    EXPECT_EQ(&snippets::all(), &table); // read once
    // Whole rows are compared through the defaulted equality, so a change to any field of this
    // row, flags included, must be made here too.
    EXPECT_EQ(table[0],
              (snippets::Snippet{"kiv-trigger", "目录触发文件 main 回调",
                                 "---${1:触发说明}\n---@param ${2:actor} userdata "
                                 "玩家对象\nfunction main(${2:actor}, ${3:...})\n\t$0\nend",
                                 true, false}));
    EXPECT_EQ(table[19], (snippets::Snippet{"kiv-class", "---@class 注解",
                                            "---@class ${1:Name}\n---@field ${2:field} ${3:string}",
                                            true, true}));
    // server, both and client rows
    EXPECT_EQ(std::pair(table[10].server, table[10].client), std::pair(true, false));
    // Rows 10 to 12 are neighbours with three different sides, so they cover each outcome of the
    // conversion from the stored side to the two flags.
    EXPECT_EQ(std::pair(table[11].server, table[11].client), std::pair(true, true));
    EXPECT_EQ(std::pair(table[12].server, table[12].client), std::pair(false, true));
    EXPECT_EQ(table[14].body,
              "kiv:formPost(\"${1:表单}/${2:main}\", function(${3:data})\n\t$0\nend${4:, ...})");
}

TEST(TriggerCallback, NameParametersAndText) {
    using ide_kiv_api::model::ApiKind;
    using ide_kiv_api::model::Side;
    // Each entry drives one branch of the parameter lookup. OnApi has one unnamed parameter to
    // drop. OnSig has only an unnamed one, so its signature text is parsed. OnBare has no
    // parentheses and ends at the default actor, while OnEmpty parses to a valid empty list. OnFn
    // is a function, not a trigger, so its parameter x must not be used.
    auto api = kiv_ls_test::api_of({
        kiv_ls_test::entry(
            "OnApi", Side::Server, ApiKind::Trigger,
            {kiv_ls_test::param(""), kiv_ls_test::param("who"), kiv_ls_test::param("n")}),
        kiv_ls_test::entry("OnSig", Side::Server, ApiKind::Trigger, {kiv_ls_test::param("")},
                           "OnSig(actor, 等级 , ...)"),
        kiv_ls_test::entry("OnBare", Side::Server, ApiKind::Trigger, {}, "OnBare"),
        kiv_ls_test::entry("OnEmpty", Side::Server, ApiKind::Trigger, {}, "OnEmpty()"),
        kiv_ls_test::entry("OnFn", Side::Server, ApiKind::Function, {kiv_ls_test::param("x")}),
    });
    auto meta = std::make_shared<ide_kiv_meta::types::KivMeta>();
    ide_kiv_meta::types::Trigger kill;
    kill.engine_name = "kill";
    // The flag adds the comment line to the body, which is why the two "kill" cases differ in more
    // than their parameters.
    kill.interceptor = true;
    kill.register_signature = ide_kiv_meta::types::Signature{"kill(a, b)", {"a", "b"}, {}};
    ide_kiv_meta::types::Trigger api_wins;
    api_wins.engine_name = "OnApi";
    // This metadata signature has no parameters, so the lookup goes on to the API entry of the
    // same name and still yields who and n.
    api_wins.register_signature = ide_kiv_meta::types::Signature{"OnApi()", {}, {}};
    // A family rather than a single trigger: "takeon12" has no entry of its own and must get its
    // parameters through the prefix.
    ide_kiv_meta::types::TriggerTemplate family;
    family.pattern = "takeonX";
    family.prefix = "takeon";
    family.register_signature = ide_kiv_meta::types::Signature{"", {"actor", "item"}, {}};
    meta->triggers.entries = {kill, api_wins};
    meta->triggers.templates = {family};
    ide_kiv_meta::query::MetaIndex index(meta);

    // The name cases show the replacement rule: "登录" is two characters and gives two underscores,
    // not one per byte, and "9a-b.c:d" becomes on9a_b_c_d because a leading digit has no capital
    // form.
    struct Case {
        bool with_meta;
        const char* trigger;
        const char* text;
    } cases[] = {
        {false, "login", "local function onLogin(actor)\n  \nend\n"},
        {false, "", "local function on(actor)\n  \nend\n"},
        {false, "登录", "local function on__(actor)\n  \nend\n"},
        {false, "9a-b.c:d", "local function on9a_b_c_d(actor)\n  \nend\n"},
        {false, "OnApi", "local function onOnApi(who, n)\n  \nend\n"},
        {false, "OnSig", "local function onOnSig(actor, 等级)\n  \nend\n"},
        {false, "OnBare", "local function onOnBare(actor)\n  \nend\n"},
        {false, "OnEmpty", "local function onOnEmpty()\n  \nend\n"},
        {false, "OnFn", "local function onOnFn(actor)\n  \nend\n"},
        {false, "kill", "local function onKill(actor)\n  \nend\n"},
        {true, "kill", "local function onKill(a, b)\n  -- 拦截型：return false 阻断\n  \nend\n"},
        {true, "OnApi", "local function onOnApi(who, n)\n  \nend\n"},
        {true, "takeon12", "local function onTakeon12(actor, item)\n  \nend\n"},
    };
    for (const auto& c : cases) {
        // A null index stands for a project without metadata; "kill" then falls through to the
        // default actor parameter.
        auto t = templates::trigger_callback(c.with_meta ? &index : nullptr, *api, c.trigger);
        EXPECT_EQ(t.text, c.text) << c.trigger;
    }
    auto t = templates::trigger_callback(&index, *api, "kill");
    EXPECT_EQ(t.name, "onKill");
    EXPECT_EQ(t.params, (std::vector<std::string>{"a", "b"}));
}

TEST(TriggerCallback, ParseSignature) {
    using L = std::optional<std::vector<std::string>>;
    // An empty list and nullopt are different answers: "f()" has no parameters, whereas "f", "f(a"
    // and "f) x (" have no usable pair of parentheses. In "f(a(b), c)" the outermost pair counts,
    // so "a(b)" stays one name.
    struct Case {
        const char* text;
        L want;
    } cases[] = {
        {"f(a, ...)", L{{"a"}}},
        {"f(a,, b )", L{{"a", "b"}}},
        {"f()", L{std::vector<std::string>{}}},
        {"f(a(b), c)", L{{"a(b)", "c"}}},
        {"f) x (", std::nullopt},
        {"f", std::nullopt},
        {"f(a", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(templates::parse_signature(c.text), c.want) << c.text;
}

} // namespace
} // namespace kiv_ls
