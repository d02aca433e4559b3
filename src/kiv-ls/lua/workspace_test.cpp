/*
 * Tests the workspace symbol search and the rename guard against one shared project of Lua scripts
 * and two official tables. Search answers are flattened to one line per symbol with name, kind,
 * container and location, so the order of results is checked along with their content. The guard
 * is called with lists that mix malformed, foreign, plain and trigger files. Both tests end by
 * dropping the loaded project to check the answer without a model.
 */
#include "kiv-ls/lua/workspace.hpp"

#include <gtest/gtest.h>

#include "kiv-ls/lua/loaded_testing.hpp"

namespace kiv_ls::server {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

const std::vector<kiv_test::Entry> WORKSPACE_PROJECT = {
    {"S/dev/业务/a.lua", "kiv:RegisterTrigger(\"OnGold\")\nkiv:noticeTrigger(\"OnGold\")\n"},
    {"S/dev/触发/登录.lua", "function main(actor) end\n"},
    {"S/dev/业务/plain.lua", "x = 1\n"},
    {"C/scripts/game_config/cfg_item.lua", "t = {\n[1] = {Name = \"金币\"},\n[12] = {Name = "
                                           "\"金币袋\"},\n[3] = {Name = \"大金币 小\"},\n}\n"},
    {"C/scripts/game_config/cfg_monster.lua", "t = {\n[7] = {Name = \"12 号守卫\"},\n}\n"},
};

// "name | kind | container | rel@line:col" per symbol.
Lines show(const kiv_ls_test::LoadedState& s, const transport::Reply& reply) {
    EXPECT_TRUE(reply.has_value());
    Lines out;
    // The slash belongs to the prefix that is cut off, so the remaining path is relative and has
    // no leading slash.
    const std::string root = s.path("") + "/";
    for (const auto& sym : *reply) {
        std::string uri = uri::uri_to_path(sym["location"]["uri"].get<std::string>()).value_or("");
        const auto& start = sym["location"]["range"]["start"];
        out.push_back(sym["name"].get<std::string>() + " | " + sym["kind"].dump() + " | " +
                      sym["containerName"].get<std::string>() + " | " + uri.substr(root.size()) +
                      "@" + start["line"].dump() + ":" + start["character"].dump());
    }
    return out;
}

TEST(WorkspaceSymbol, ModelSymbolsThenOfficialRows) {
    kiv_ls_test::LoadedState s(WORKSPACE_PROJECT);
    const std::string item = "C/scripts/game_config/cfg_item.lua";
    struct Case {
        json params;
        Lines want;
    };
    // The "金币" case fixes the ranking: the equal name first, then the name that starts with the
    // query, then the one that merely contains it. The "ongold" case shows that letter case is
    // ignored and that two uses of a trigger form one symbol, located at the first.
    const Case cases[] = {
        // A blank query finds no rows; model symbols only.
        {{{"query", "  "}}, {}},
        // An id equal to the query comes before names that merely start with it; ids never
        // match by prefix or containment.
        {{{"query", "12"}},
         {"金币袋 | 14 | 物品 · 编号 12 | " + item + "@2:0",
          "12 号守卫 | 14 | 怪物 · 编号 7 | C/scripts/game_config/cfg_monster.lua@1:0"}},
        {{{"query", "金币"}},
         {"金币 | 14 | 物品 · 编号 1 | " + item + "@1:0",
          "金币袋 | 14 | 物品 · 编号 12 | " + item + "@2:0",
          "大金币 小 | 14 | 物品 · 编号 3 | " + item + "@3:0"}},
        // Two words match a name holding both, in any order.
        {{{"query", "小 大金"}}, {"大金币 小 | 14 | 物品 · 编号 3 | " + item + "@3:0"}},
        {{{"query", "ongold"}}, {"OnGold | 24 | 触发 · 2 处 | S/dev/业务/a.lua@0:20"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(s, workspace_symbol(s.state, c.params)), c.want) << c.params.dump();

    // A missing query and one of the wrong type must both act like the same broad search instead
    // of failing, and that search includes the model's trigger.
    auto all = show(s, workspace_symbol(s.state, json::object()));
    EXPECT_EQ(all, show(s, workspace_symbol(s.state, {{"query", 5}})));
    EXPECT_NE(
        std::find(all.begin(), all.end(), "OnGold | 24 | 触发 · 2 处 | S/dev/业务/a.lua@0:20"),
        all.end());
    s.state.loaded.reset();
    EXPECT_EQ(workspace_symbol(s.state, {{"query", "12"}}), json::array());
}

TEST(WillRenameFiles, RefusesTriggerScriptsOnly) {
    kiv_ls_test::LoadedState s(WORKSPACE_PROJECT);
    auto files = [&](std::vector<std::string> rels) {
        // Every list starts with a number, an object without an old path and a web address, so
        // each call also proves that such elements are skipped without an error.
        json list = json::array({42, json::object(), {{"oldUri", "https://x/y.lua"}}});
        for (const auto& r : rels)
            list.push_back({{"oldUri", s.uri(r)}, {"newUri", s.uri("elsewhere.lua")}});
        return json{{"files", list}};
    };
    // The plain script comes first, so the refusal shows that the guard goes on past files it has
    // no objection to.
    auto refused =
        will_rename_files(s.state, files({"S/dev/业务/plain.lua", "S/dev/触发/登录.lua"}));
    // Must stop the test here: reading the error of a reply that holds a value is undefined.
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, -32803);
    EXPECT_EQ(refused.error().message,
              "触发文件 `登录.lua` 的文件名就是触发标识（tguide），改名或移动会让触发静默失效");
    // A plain script, a folder and a path the model does not hold are all let through; the folder
    // is not refused although a trigger script lies in it.
    EXPECT_EQ(will_rename_files(s.state, files({"S/dev/业务/plain.lua", "S/dev/触发", "/out.lua"})),
              json(nullptr));
    EXPECT_EQ(will_rename_files(s.state, {{"files", 3}}), json(nullptr));
    s.state.loaded.reset();
    // The same trigger script that was refused above is allowed once no project is loaded, since
    // nothing can then tell its kind.
    EXPECT_EQ(will_rename_files(s.state, files({"S/dev/触发/登录.lua"})), json(nullptr));
}

} // namespace
} // namespace kiv_ls::server
