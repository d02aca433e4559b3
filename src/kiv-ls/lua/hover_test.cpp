#include "kiv-ls/lua/hover.hpp"

#include <gtest/gtest.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-api/markdown.hpp"
#include "kiv-ls/lua/loaded_testing.hpp"

namespace kiv_ls::hover {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

// The expected paths keep the last two components: "S/dev/业务/a.lua" loses "S/dev", while paths of
// one or two components stay whole. An empty list of sites gives a fixed sentence and not an empty
// string.
TEST(Hover, ShortPathsAndSummaries) {
    EXPECT_EQ(short_path("S/dev/业务/a.lua"), "业务/a.lua");
    EXPECT_EQ(short_path("a/b"), "a/b");
    EXPECT_EQ(short_path("a.lua"), "a.lua");
    EXPECT_EQ(summary({}), "_工程里没有其他出现处_");
    auto site = [](std::string path, std::uint32_t line, std::uint8_t kind) {
        ide_kiv_model::Site s;
        s.path = std::move(path);
        s.fact.range.start.line = line;
        s.fact.kind = kind;
        return s;
    };
    // Kind 2 occurs four times (b, d, e, f) and kind 4 three times (a, c, g). The first site has
    // kind 4, yet the RegisterTrigger group comes first because "R" sorts before "n" as a byte.
    // With four places the last is left out and a total is added; with exactly three no total
    // appears.
    std::vector<ide_kiv_model::Site> sites = {
        site("S/dev/x/a.lua", 0, 4), site("S/dev/x/b.lua", 1, 2), site("S/dev/x/c.lua", 2, 4),
        site("S/dev/x/d.lua", 3, 2), site("S/dev/x/e.lua", 4, 2), site("S/dev/x/f.lua", 5, 2),
        site("S/dev/x/g.lua", 6, 4)};
    // Groups by label bytes; three places each, a count past three.
    EXPECT_EQ(summary(sites), "- kiv:RegisterTrigger × 4：x/b.lua:2、x/d.lua:4、x/e.lua:5 等 4 处\n"
                              "- kiv:noticeTrigger × 3：x/a.lua:1、x/c.lua:3、x/g.lua:7");
}

// The splitter is given one field's source text, appends a name and value pair when both sides are
// present, and leaves the text empty in every case, including those that yield no pair.
TEST(Hover, RowFields) {
    struct Case {
        std::string field;
        std::vector<std::pair<std::string, std::string>> want;
    };
    // A nested table is shortened to {…}, and quotes are stripped even when doubled. A field
    // without "=", without a name or without a value adds nothing.
    const Case cases[] = {
        {" Name = \"刀\" ", {{"Name", "刀"}}},
        {"x = {1, 2}", {{"x", "{…}"}}},
        {"y = ''z''", {{"y", "z"}}},
        {"positional", {}},
        {" = 3", {}},
        {"k =", {}},
    };
    for (const auto& c : cases) {
        // Works on a copy because row_fields empties the string it is given, while the case itself
        // is const and its text is still needed for the failure message.
        std::string field = c.field;
        std::vector<std::pair<std::string, std::string>> pairs;
        row_fields(field, pairs);
        EXPECT_EQ(pairs, c.want) << c.field;
        EXPECT_TRUE(field.empty());
    }
}

// The row 金币 holds one field of each sort the row table must handle: plain text, a number, a zero,
// a nested table, a pipe character, nil and a single-quoted string. 铜币 is in neither item table,
// so it gives the not-found text. The write of "hp" in a.lua and the listener in main.lua form the
// two sides of one sync key, and the last line of a.lua names an API function outside a call.
const std::vector<kiv_test::Entry> HOVER_PROJECT = {
    // Both item tables present: the item table is complete.
    {"C/scripts/game_config/cfg_equip.lua", "t = {\n[7] = {Name = \"剑\"},\n}\n"},
    {"C/scripts/game_config/cfg_item.lua",
     "t = {\n"
     "[5] = {Name = \"金币\", Price = 10, Stack = 0, Icon = {1, 2}, Desc = \"a|b\", Flag = nil,\n"
     "  Note = 'x'},\n"
     "[6] = {Name = \"银币\"},\n"
     "}\n"},
    {"S/dev/业务/a.lua", "giveitem(a, \"金币\", 1, 1)\n"
                         "giveitem(a, \"铜币\")\n"
                         "kiv:noticeTrigger(\"OnMine\")\n"
                         "setint(a, \"hp\", 1, true)\n"
                         "local x = giveitem\n"},
    {"S/dev/业务/b.lua", "kiv:RegisterTrigger(\"OnMine\", \"t\", f)\n"},
    {"C/kiv/dev/ui/bag/main.lua", "kiv:registerListenIntVarCache(\"hp\", \"t\", f)\n"},
};

// "range | value" of a hover, "null" for none.
std::string show(const transport::Reply& reply) {
    EXPECT_TRUE(reply.has_value());
    if (reply->is_null()) return "null";
    std::string range = "null";
    // Table references and documented parameter values come without a range, which prints "null"
    // before the bar. That differs from a reply that is null as a whole, which prints just "null".
    if (!(*reply)["range"].is_null()) {
        const auto& r = (*reply)["range"];
        range = r["start"]["line"].dump() + ":" + r["start"]["character"].dump() + "-" +
                r["end"]["line"].dump() + ":" + r["end"]["character"].dump();
    }
    EXPECT_EQ((*reply)["contents"]["kind"], "markdown");
    return range + " | " + (*reply)["contents"]["value"].get<std::string>();
}

TEST(Hover, SectionsOfAFile) {
    kiv_ls_test::LoadedState s(HOVER_PROJECT);
    const std::string a = s.path("S/dev/业务/a.lua");
    // Stack = 0 and Flag = nil are counted in the closing sentence and not listed, hence 2. The
    // pipe in Desc is escaped, since a bare one would end the table cell.
    const std::string row =
        "| 字段 | 值 |\n| --- | --- |\n| `Name` | 金币 |\n| `Price` | 10 |\n"
        "| `Icon` | {…} |\n| `Desc` | a\\|b |\n| `Note` | x |\n\n另有 2 个字段是 0 或空";
    struct Case {
        std::string rel;
        protocol::Position at;
        std::string want;
    };
    const Case cases[] = {
        {"S/dev/业务/a.lua",
         {0, 14},
         "null | **物品引用** · 参数 `itemname`（giveitem）· 来源 cfg_item / "
         "cfg_equip\n\n`金币`：金币 · "
         "编号 5\n\n" +
             row},
        {"S/dev/业务/a.lua",
         {1, 14},
         "null | **物品引用** · 参数 `itemname`（giveitem）· 来源 cfg_item / cfg_equip\n\n`铜币`："
         "cfg_item / cfg_equip 里找不到"},
        {"S/dev/业务/a.lua",
         {0, 22},
         "null | **`1` = 绑定** · `giveitem` 的参数 `bind`，官方文档列出的取值：\n\n- `0` "
         "不绑定\n- "
         "**`1` 绑定**"},
        {"S/dev/业务/a.lua",
         {2, 20},
         "2:18-2:26 | **自定义触发（工程内发布/订阅）** `OnMine`\n\n1 个处理者（1 个文件）· 1 "
         "个发布点"},
        {"S/dev/业务/a.lua",
         {3, 11},
         "3:10-3:14 | **变量** `hp` · 作用域：玩家 · 类型：int · "
         "写入，并同步到客户端\n\n工程内同名玩家变量：\n"
         "- int：写 1 处、读 0 处，有写入同步到客户端\n\n---\n\n**同步键** `hp`  \n客户端缓存键 "
         "`int_hp`\n\n作用域：玩家变量（服务端写入后同步到该玩家的客户端）  \n方向：服务端写 1 处 "
         "→ "
         "客户端读 1 处\n\n- set*(…, true) × 1：业务/a.lua:4\n- 客户端读取 × 1：bag/main.lua:1"},
        {"C/kiv/dev/ui/bag/main.lua",
         {0, 32},
         "0:30-0:34 | **缓存变量监听** 注册 · `hp` · tag `t`\n\n没绑窗口（第 4 "
         "参）：要自己注销，或自己防重  \n"
         "服务端推送处 1 处：业务/a.lua:4  \n回调签名 (key, old, "
         "new)，值真变才回调\n\n---\n\n**同步键** "
         "`hp`  \n客户端缓存键 `int_hp`\n\n作用域：玩家变量（服务端写入后同步到该玩家的客户端）  \n"
         "方向：服务端写 1 处 → 客户端读 1 处\n\n- set*(…, true) × 1：业务/a.lua:4\n- 客户端读取 × "
         "1：bag/main.lua:1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(s.state.hover(s.path(c.rel), c.at)), c.want) << c.rel << " " << c.at.line;

    // Nothing else answers: the API documentation of the name, with its range.
    const auto* entry = s.state.loaded->api->get("giveitem", ide_kiv_api::model::Side::Server);
    // Stops the test here if the name is unknown, because the next check dereferences the entry.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(show(s.state.hover(a, {4, 12})),
              "4:10-4:18 | " + ide_kiv_api::to_markdown_opts(*entry));
    EXPECT_EQ(show(s.state.hover(a, {4, 2})), "null");
    // With paired set, the same position that showed the API documentation two checks earlier
    // gives null. The loaded project is dropped last, since the other checks need it.
    s.state.paired = true;
    EXPECT_EQ(show(s.state.hover(a, {4, 12})), "null");
    s.state.loaded.reset();
    EXPECT_EQ(show(s.state.hover(a, {2, 20})), "null");
}

// The cursor is on hp in c[1].hp, where c is a local holding config["cfg_item"], so the table has
// to be found through the variable. The reply is that one section with the value from the first
// row, and its range covers just the field name, columns 9 to 11.
TEST(Hover, ConfigFieldAnswersAlone) {
    kiv_ls_test::LoadedState s(std::vector<kiv_test::Entry>{
        {"S/dev/配置/cfg_item.lua",
         "local t = {\n  [1] = { name = \"s\", hp = 1 },\n}\nreturn t\n"},
        {"S/dev/业务/cf.lua",
         "local c = config[\"cfg_item\"]\n名 = c[1].hp\nx = config.cfg_item.hp\n"}});
    EXPECT_EQ(show(s.state.hover(s.path("S/dev/业务/cf.lua"), {1, 10})),
              "1:9-1:11 | **`hp`** · 配置表「cfg_item」的字段\n\n例（第一行）：`1`\n\n取自转出的 "
              "`cfg_item.lua`");
}

TEST(Hover, ApiFallbackNames) {
    kiv_ls_test::LoadedState s(std::vector<kiv_test::Entry>{
        {"S/dev/x.lua",
         "x = a.giveitem.y\nx = 9giveitem\nx = :giveitem\nx = \"𝄞\" .. giveitem\n"}});
    const std::string x = s.path("S/dev/x.lua");
    // Reduces a reply to its start and end columns; the expected ranges stay on one line. An error
    // reply and a null one both read "null".
    auto range = [&](protocol::Position at) {
        auto r = s.state.hover(x, at);
        if (!r || r->is_null()) return std::string("null");
        return (*r)["range"]["start"]["character"].dump() + "-" +
               (*r)["range"]["end"]["character"].dump();
    };
    EXPECT_EQ(range({0, 4}), "null");   // "a" is no API name
    EXPECT_EQ(range({0, 8}), "null");   // "a.giveitem" is none either
    EXPECT_EQ(range({1, 6}), "null");   // a word starting with a digit
    EXPECT_EQ(range({2, 7}), "5-13");   // a leading ":" is dropped
    EXPECT_EQ(range({3, 14}), "12-20"); // a character above U+FFFF counts two units
}

// A minified line: the name under the cursor is found among the characters around it, and
// its range counts the UTF-16 units of everything before it on the line.
TEST(Hover, ApiFallbackAlongOneLongLine) {
    std::string line;
    std::vector<std::size_t> at; // byte offsets of each "giveitem"
    for (int i = 0; i < 300; ++i) {
        // One round adds 29 UTF-16 units but 35 bytes: the two Chinese characters take one unit
        // and three bytes each, the clef two units and four bytes. The first name is therefore at
        // byte 21 and column 15, the second at byte 56 and column 44, so byte offsets used as
        // columns would drift further with each round.
        line += "local s=\"中文𝄞\";";
        at.push_back(line.size());
        line += "giveitem(a,s);";
    }
    kiv_ls_test::LoadedState s(std::vector<kiv_test::Entry>{{"S/dev/x.lua", line + "\n"}});
    const std::string x = s.path("S/dev/x.lua");
    // Samples nine of the 300 names, from index 0 to 296, so that both the start and the far end
    // of the line are covered.
    for (std::size_t i = 0; i < at.size(); i += 37) {
        const auto col = static_cast<std::uint32_t>(ide_core::unicode::utf16_col(line, at[i]));
        // Three units into the name, so the word must be extended to both sides of the cursor to
        // give the full eight columns checked below.
        auto r = s.state.hover(x, {0, col + 3});
        ASSERT_TRUE(r && !r->is_null()) << i;
        EXPECT_EQ((*r)["range"]["start"]["character"], col) << i;
        EXPECT_EQ((*r)["range"]["end"]["character"], col + 8) << i;
    }
}

} // namespace
} // namespace kiv_ls::hover
