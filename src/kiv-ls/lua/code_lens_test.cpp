/*
 * Checks the lens reply by turning each lens into one line of text and comparing whole lists, so a
 * missing, extra or reordered lens fails. A single small project serves all cases: its scripts,
 * forms and client file refer to each other, which gives the counts in the titles something to
 * count.
 */
#include <gtest/gtest.h>

#include "kiv-ls/lua/loaded_testing.hpp"

namespace kiv_ls::state {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

// "line:col title | argument" per lens.
Lines show_lenses(const transport::Reply& reply) {
    EXPECT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->is_array());
    Lines out;
    for (const auto& l : *reply) {
        const auto& cmd = l["command"];
        // Checked here for every lens, so the expected lines leave the command name out.
        EXPECT_EQ(cmd["command"], "kiv.showSites");
        out.push_back(std::to_string(l["range"]["start"]["line"].get<int>()) + ":" +
                      std::to_string(l["range"]["start"]["character"].get<int>()) + " " +
                      cmd["title"].get<std::string>() + " | " + cmd["arguments"].dump());
    }
    return out;
}

TEST(CodeLens, CountsAcrossFilesWithArguments) {
    kiv_ls_test::LoadedState s({
        {"S/dev/业务/a.lua", "kiv:RegisterTrigger(\"OnA\")\nkiv:noticeTrigger(\"OnA\")\n"
                             "kiv:noticeTrigger(\"OnLonely\")\nregistergfun(\"unused\", h)\n"},
        {"S/dev/业务/b.lua", "kiv:RegisterTrigger(\"OnA\")\n"},
        {"S/dev/表单/shop.lua", "function buy() end\nfunction sell() end\n"
                                "setclientallowfun({\"buy\"})\n"},
        {"S/dev/表单/open.lua", "function f() end\n"},
        {"C/kiv/dev/c.lua", "kiv:formPost(\"shop/buy\")\n"},
        {"S/dev/业务/long.lua", std::string(20001, 'x') + "\n"},
    });
    struct Case {
        std::string rel;
        Lines want;
    };
    // Positions count from zero. In `kiv:RegisterTrigger("OnA")` the prefix takes 4 columns, the
    // name 15 and the bracket 1, so the lens starts at column 20, on the quote. A trigger without
    // subscribers and a function left off an existing whitelist warn; a form with no whitelist
    // doesn't.
    const Case cases[] = {
        {"S/dev/业务/a.lua",
         {R"(0:20 2 个处理者 · 1 个发布点 | [{"kind":"trigger","name":"OnA","prefix":false,"warn":false}])",
          R"(1:18 2 个订阅者 | [{"kind":"trigger","name":"OnA","prefix":false,"warn":false}])",
          R"(2:18 没有订阅者 | [{"kind":"trigger","name":"OnLonely","prefix":false,"warn":true}])"}},
        {"S/dev/表单/shop.lua",
         {R"(0:0 2 个函数 · 1 处客户端提交 | [{"kind":"form","name":"shop","prefix":false,"warn":false}])",
          R"(0:9 1 处客户端调用 | [{"kind":"formFn","name":"shop/buy","prefix":false,"warn":false}])",
          R"(1:9 0 处客户端调用 · 未在白名单 | [{"kind":"formFn","name":"shop/sell","prefix":false,"warn":true}])"}},
        {"S/dev/表单/open.lua",
         {R"(0:0 1 个函数 · 0 处客户端提交 | [{"kind":"form","name":"open","prefix":false,"warn":false}])",
          R"(0:9 0 处客户端调用 · 无白名单（全部开放） | [{"kind":"formFn","name":"open/f","prefix":false,"warn":false}])"}},
        {"S/dev/业务/long.lua", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show_lenses(s.state.code_lens(s.path(c.rel))), c.want) << c.rel;
    // A path outside the project gives an empty list, not an error.
    EXPECT_EQ(show_lenses(s.state.code_lens("/elsewhere/x.lua")), Lines{});
    // Must stay last, since the cases above need the loaded project.
    s.state.loaded.reset();
    EXPECT_EQ(show_lenses(s.state.code_lens(s.path("S/dev/业务/a.lua"))), Lines{});
}

} // namespace
} // namespace kiv_ls::state
