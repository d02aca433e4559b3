/*
 * Runs the document symbol request on small in-memory projects and compares the answer as readable
 * lines. A helper flattens each symbol to position, name, detail and kind, so one expected list
 * checks naming, merging, order and labels together. The cases also cover the ways to get null: a
 * file without entries, a path outside the project and no loaded project.
 */
#include <gtest/gtest.h>

#include "kiv-ls/lua/loaded_testing.hpp"

namespace kiv_ls::state {
namespace {

using nlohmann::json;

// "line:col name | detail | kind" per entry; "null" for a null answer.
std::vector<std::string> show_symbols(const transport::Reply& reply) {
    EXPECT_TRUE(reply.has_value());
    // Null becomes a line of its own, which keeps it distinct from an empty array, shown as an
    // empty list.
    if (reply->is_null()) return {"null"};
    std::vector<std::string> out;
    for (const auto& s : *reply) {
        // Both ranges of a symbol are built from the same fact range and must agree.
        EXPECT_EQ(s["range"], s["selectionRange"]);
        out.push_back(std::to_string(s["range"]["start"]["line"].get<int>()) + ":" +
                      std::to_string(s["range"]["start"]["character"].get<int>()) + " " +
                      s["name"].get<std::string>() + " | " + s["detail"].get<std::string>() +
                      " | " + std::to_string(s["kind"].get<int>()));
    }
    return out;
}

TEST(DocumentSymbols, ListsMergesAndNames) {
    // In the first file OnR is registered three times, the last time with a named handler, OnZ is
    // emitted three times and g is registered twice. The local function at the end must not
    // appear.
    kiv_ls_test::LoadedState s({
        {"S/dev/业务/a.lua", "RegisterTrigger = { OnA = on_a, OnF = function() end }\n"
                             "kiv:RegisterTrigger(\"OnR\")\nkiv:RegisterTrigger(\"OnR\")\n"
                             "kiv:RegisterTrigger(\"OnR\", \"t\", on_a)\n"
                             "kiv:noticeTrigger(\"OnZ\")\nkiv:noticeTrigger(\"OnZ\")\n"
                             "kiv:noticeTrigger(\"OnZ\")\n"
                             "registergfun(\"g\", h)\nregistergfun(\"g\", h)\n"
                             "local function quiet() end\n"},
        {"S/dev/表单/shop.lua", "function buy() end\nsetclientallowfun({\"buy\"})\n"},
        {"S/dev/业务/empty.lua", "local x = 1\n"},
        {"S/dev/业务/long.lua", "x = 1\n" + std::string(20001, 'x') + "\n"},
    });
    using Lines = std::vector<std::string>;
    struct Case {
        std::string rel;
        Lines want;
    };
    const Case cases[] = {
        {"S/dev/业务/a.lua",
         {"0:20 OnA → on_a | 监听的触发 | 24", "0:32 OnF | 监听的触发 | 24",
          // Merging compares the final name: a named handler makes a name of its own.
          "1:20 OnR | 监听的触发 · 2 处 | 24", "3:20 OnR → on_a | 监听的触发 | 24",
          "4:18 OnZ | 发出的触发 · 3 处 | 24", "7:13 g | 全局函数 | 12", "8:13 g | 全局函数 | 12"}},
        // A form function is listed under its function name alone.
        {"S/dev/表单/shop.lua", {"0:9 buy | 表单函数 | 12", "1:19 buy | 客户端白名单 | 20"}},
        {"S/dev/业务/empty.lua", {"null"}},
        {"S/dev/业务/long.lua", {"null"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show_symbols(s.state.document_symbols(s.path(c.rel))), c.want) << c.rel;
    EXPECT_EQ(show_symbols(s.state.document_symbols("/elsewhere/x.lua")), Lines{"null"});
}

TEST(DocumentSymbols, NullWithoutProject) {
    kiv_ls_test::LoadedState s({});
    // Dropping the loaded project leaves the state usable; the request must answer null instead of
    // reading a model that is gone.
    s.state.loaded.reset();
    EXPECT_EQ(show_symbols(s.state.document_symbols(s.path("a.lua"))),
              std::vector<std::string>{"null"});
}

} // namespace
} // namespace kiv_ls::state
