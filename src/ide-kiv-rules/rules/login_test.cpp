/*
 * Checks the rule that finds repeated pushes in login callbacks, first through whole Lua texts and
 * then through two of the helpers in `form`. The texts vary two things: how a function comes to
 * count as a login callback, and whether a call stands at the top level of its body. The expected
 * messages come from `write` and `push`, so a case states just the function, the call and its
 * position.
 */
#include <gtest/gtest.h>

#include "ide-kiv-rules/registry.hpp"
#include "ide-kiv-rules/rules/form.hpp"
#include "ide-kiv-rules/rules/rule_testing.hpp"

namespace ide_kiv_rules::rules {
namespace {

// The text is given a server development path and zone, so each case depends on its Lua alone.
std::vector<std::string> run_login(const std::string& text) {
    return ide_kiv_rules_test::run_rule("sync.login-push", "srv/dev/a.lua", corpus::Zone::serverDev,
                                        text);
}

// Expected finding for a variable write whose sync argument is `true`. The range runs from the
// name through the opening parenthesis: `setint(` at column 3 gives 2:3-2:10, and `setint (` ends
// one column later.
std::string write(const char* fn, const char* call, const char* at) {
    return std::string("`") + fn + "` 回调顶层无条件 `" + call +
           "…, true)`：框架登录整包刚推过已登记的个人键，这里是第二次推送@" + at;
}

// Expected finding for a call that pushes as a whole, with no sync argument to look at. `call` is
// written without spaces even where the source has them.
std::string push(const char* fn, const char* call, const char* at) {
    return std::string("`") + fn + "` 回调顶层无条件 `" + call + "…)`：每次登录每人一包@" + at;
}

TEST(LoginPushRule, FileTextInFindingsOut) {
    // `enter` counts as a callback once RegisterTrigger names it, and is ignored otherwise. Calls
    // inside `if`, `for` or a nested function are conditional and pass; a `repeat` body runs at
    // least once, so its call is reported. The last case has no closing `end`, and the one in the
    // string must not be taken for it.
    const struct {
        std::string text;
        std::vector<std::string> hits;
    } cases[] = {
        {"function onLogin(actor)\n  setint(actor, 'k', 1, true)\nend\n",
         {write("onLogin", "setint", "2:3-2:10")}},
        {"function M.ON_LOGIN(actor)\n  setint (actor, 'k', 1, true)\nend\n",
         {write("ON_LOGIN", "setint", "2:3-2:11")}},
        {"RegisterTrigger = { login = M.enter, }\nfunction enter(a)\n  setstr(a, 'k', 'v', "
         "true)\nend\n",
         {write("enter", "setstr", "3:3-3:10")}},
        {"function enter(a)\n  setstr(a, 'k', 'v', true)\nend\n", {}},
        {"t = { login = function(a)\n  client:sendcache(a)\nend }\n",
         {push("login", "client:sendcache", "2:3-2:20")}},
        {"function login(a)\n  if x then setint(a, 'k', 1, true) end\n  for i = 1, 2 do setint(a, "
         "'k', 1, true) end\n"
         "  local f = function() setint(a, 'k', 1, true) end\n  settable(a, 'k', {}, true)\nend\n",
         {write("login", "settable", "5:3-5:12")}},
        {"function login(a)\n  repeat setint(a, 'k', 1, true) until x\nend\n",
         {write("login", "setint", "2:10-2:17")}},
        {"function login(a)\n  setint(a, 'k', 1)\n  setint(a, 'k', 1, false)\n  setint(a, 'k', 1, "
         "'true')\n"
         "  x.setint(a, 'k', 1, true)\n  setintx(a, 'k', 1, true)\nend\n",
         {}},
        {"function login(a)\n  if x then kiv:syncVarClient(a) end\n  kiv : syncVarClient(a)\nend\n",
         {push("login", "kiv:syncVarClient", "3:3-3:23")}},
        {"function login(a)\n  -- setint(a, 'k', 1, true)\n  s = 'end'\n  setint(a, 'k', 1, "
         "true)\n",
         {write("login", "setint", "4:3-4:10")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_login(c.text), c.hits) << c.text;
}

TEST(LoginPushRule, TopLevelSpans) {
    const std::string code = "(a) x if y then z end w end tail";
    // Scanning starts at 3, after the parameters. The `if` block from 6 up to 21 is cut out,
    // leaving " x " and " w "; the second `end` closes the function, so `tail` belongs to no span.
    EXPECT_EQ(form::top_level_spans(code, 3),
              (std::vector<std::pair<std::size_t, std::size_t>>{{3, 6}, {21, 24}}));
    // No keyword is found in a text that is not valid UTF-8: the rest is one span.
    EXPECT_EQ(form::top_level_spans(code + "\xFF", 3),
              (std::vector<std::pair<std::size_t, std::size_t>>{{3, code.size() + 1}}));
    // A dotted handler gives its last part, `c`. The `login = d` stands outside the
    // RegisterTrigger table and is not collected.
    EXPECT_EQ(form::login_fn_names("RegisterTrigger = { login = a.b.c\n} x = { login = d }"),
              (std::unordered_set<std::string>{"c"}));
}

} // namespace
} // namespace ide_kiv_rules::rules
