/*
 * Pins the exact Markdown that to_markdown_opts, table_md and cell produce, down to single blanks
 * and line breaks. The cases are tables of input and expected text run through one loop, and a
 * failed comparison is labelled with the case's name or input. full_entry supplies the record with
 * the sections filled, while the smaller entries show what disappears or changes shape when a
 * member is empty. The helper tests then call table_md and cell directly for combinations that
 * would be tedious to spell out as whole documents.
 */
#include "ide-kiv-api/markdown.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ide-kiv-api/records_test_fixture.hpp"

namespace {

using ide_kiv_api_test::param;
using namespace ide_kiv_api;
using model::ApiChange;
using model::ApiChangeKind;
using model::ApiEntry;
using model::ApiKind;
using model::ApiRefBy;
using model::ApiRefKind;
using model::ApiSince;
using model::ApiSinceSource;
using model::Param;

// Builds an entry whose side, kind and source keep their defaults. page_id and also are filled
// too, yet nothing of them shows in the expected document, so the case also pins that they are
// left out.
ApiEntry full_entry() {
    ApiEntry e;
    e.name = "AddItem";
    e.signature = "AddItem(actor, name, count)";
    e.title = "添加物品";
    e.category = "接口/物品相关";
    e.since = ApiSince{"2026-06-23", "New64_26.06.23.0", ApiSinceSource::Changelog};
    // Blanks and line breaks around the description are there to be cut; the expected text has the
    // bare sentence followed by one empty line.
    e.description = "  给玩家添加物品。\n\n";
    // The description holds both "|" and "\r\n", which would break a table row if they reached it
    // raw. It comes out as "物品名\|可多个<br>用#分隔".
    Param name = param("name", "string", "物品名|可多个\r\n用#分隔");
    name.ref_kind = ApiRefKind::Item;
    name.ref_by = ApiRefBy::Name;
    name.ref_list = true;
    e.params = {param("actor", "userdata", "玩家对象"), name,
                param("count", "integer", "数量", true)};
    e.returns = {param("1", "boolean", "是否成功")};
    e.result_events = {"EV_A", "EV_B"};
    // Trailing blanks of an example go, but leading ones stay: the first keeps its two-space
    // indent and loses "\n\n  ". Each example gets a caption and code block of its own.
    e.examples = {"  AddItem(actor, \"木剑\", 1)\n\n  ", "local x = 1"};
    // The expected log leaves out the first record, "新增接口", and puts the word for the kind before
    // a text only if the text does not already start with it. So Fixed with "修复崩溃" stays as it is,
    // while Fixed with "崩溃" becomes "修复：崩溃".
    e.changes = {
        {"2020-01-01", "v1", ApiChangeKind::Added, "新增接口"},
        {"2020-01-02", "", ApiChangeKind::Fixed, "修复崩溃"},
        {"2020-01-03", "", ApiChangeKind::Fixed, "崩溃"},
        {"2020-01-04", "", ApiChangeKind::Changed, "参数调整"},
        {"2020-01-05", "", ApiChangeKind::Removed, "移除旧参数"},
        {"2020-01-06", "", ApiChangeKind::Added, "支持 `x`"},
        {"2020-01-07", "", ApiChangeKind::Changed, "变更说明"},
    };
    // File and line are joined with a colon, giving "_kiv/doc/kivApi.lua:12_".
    e.file = "kiv/doc/kivApi.lua";
    e.line = 12;
    e.url = "https://example.invalid/web/#/1/2";
    e.page_id = 2;
    e.also = {{"相关", "https://example.invalid/x"}};
    return e;
}

// Compares whole documents, so a change to the spacing between sections fails here even if the
// contents are right.
TEST(ApiMarkdown, GoldenDocuments) {
    struct Case {
        const char* what;
        ApiEntry entry;
        std::string markdown;
    };
    std::vector<Case> cases;

    // The parameter table has the 引用 column because one parameter has a ref_kind; the other rows
    // leave that cell blank. The return table has no such value and keeps three columns.
    cases.push_back({"every section", full_entry(),
                     "```lua\nAddItem(actor, name, count)\n```\n"
                     "**添加物品**  \n_接口/物品相关_\n\n"
                     "_引擎版本：自 New64_26.06.23.0（2026-06-23） 起_\n\n"
                     "给玩家添加物品。\n\n"
                     "**参数**\n\n"
                     "| 名称 | 类型 | 引用 | 说明 |\n| --- | --- | --- | --- |\n"
                     "| actor | userdata |  | 玩家对象 |\n"
                     "| name | string | 物品名称（可多个） | 物品名\\|可多个<br>用#分隔 |\n"
                     "| count（可选） | integer |  | 数量 |\n"
                     "\n"
                     "**返回值**\n\n"
                     "| 名称 | 类型 | 说明 |\n| --- | --- | --- |\n"
                     "| 1 | boolean | 是否成功 |\n"
                     "\n"
                     "**结果事件** `EV_A` `EV_B`\n\n"
                     "**示例**\n```lua\n  AddItem(actor, \"木剑\", 1)\n```\n"
                     "**示例**\n```lua\nlocal x = 1\n```\n"
                     "\n**更新记录**\n\n"
                     "- 2020-01-02 修复崩溃\n"
                     "- 2020-01-03 修复：崩溃\n"
                     "- 2020-01-04 变更：参数调整\n"
                     "- 2020-01-05 移除旧参数\n"
                     "- 2020-01-06 新增：支持 `x`\n"
                     "- 2020-01-07 变更说明\n"
                     "\n_kiv/doc/kivApi.lua:12_"
                     "\n[官方文档原页](https://example.invalid/web/#/1/2)"});

    // With no signature the code block falls back to the name, and the empty members add no
    // heading or blank line.
    ApiEntry bare;
    bare.name = "foo";
    cases.push_back({"name only", bare, "```lua\nfoo\n```\n"});

    // A title that merely repeats the name is not printed, and the category is absent from the
    // expected text as well. The registration line is built from the event's name and stands
    // between the result events and the examples.
    ApiEntry event;
    event.name = "LUA_EVENT_ACTOR_DIE";
    event.kind = ApiKind::Event;
    event.title = "LUA_EVENT_ACTOR_DIE";
    event.category = "事件";
    event.result_events = {"X"};
    event.examples = {"print(1)"};
    cases.push_back(
        {"event: title equal to the name, registration after the events", event,
         "```lua\nLUA_EVENT_ACTOR_DIE\n```\n"
         "**结果事件** `X`\n\n"
         "**注册** `SL:RegisterLUAEvent(LUA_EVENT_ACTOR_DIE, \"tag\", function(data) end)`\n\n"
         "**示例**\n```lua\nprint(1)\n```\n"});

    // The title is compared with the name case-sensitively, so "additem" under "AddItem" still
    // gets its line. Without a version the date stands alone, without parentheses, and a
    // description of nothing but blanks adds no text.
    ApiEntry cased;
    cased.name = "AddItem";
    cased.title = "additem";
    cased.since = ApiSince{"2026-06-23", "", ApiSinceSource::Page};
    cased.description = " \n\t ";
    cased.file = "f.lua";
    cases.push_back(
        {"title differing in case, date only, blank description, file only", cased,
         "```lua\nAddItem\n```\n**additem**\n\n_引擎版本：自 2026-06-23 起_\n\n\n_f.lua_"});

    // The mirror of the case above: the version stands alone when the date is empty. A line number
    // without a file produces no source line.
    ApiEntry versioned;
    versioned.name = "v";
    versioned.since = ApiSince{"", "New64_1", ApiSinceSource::Page};
    versioned.line = 3;
    cases.push_back({"version only, line without file", versioned,
                     "```lua\nv\n```\n_引擎版本：自 New64_1 起_\n\n"});

    // The change text "移" is shorter than the word "移除" it is checked against, so it does not
    // count as starting with it and becomes "移除：移".
    ApiEntry neither;
    neither.name = "n";
    neither.since = ApiSince{};
    neither.changes = {{"2021-01-01", "", ApiChangeKind::Removed, "移"}};
    cases.push_back(
        {"empty since, short change text", neither,
         "```lua\nn\n```\n_引擎版本：自  起_\n\n\n**更新记录**\n\n- 2021-01-01 移除：移\n"});

    // ref_kind alone decides whether the reference column exists; ref_by and ref_list have no
    // effect without it. The empty description still gets its cell, which keeps the row at three
    // columns.
    ApiEntry refs;
    refs.name = "r";
    Param by_only = param("a", "string", "");
    by_only.ref_by = ApiRefBy::Id;
    by_only.ref_list = true;
    refs.params = {by_only};
    cases.push_back({"refBy and refList without refKind: three columns", refs,
                     "```lua\nr\n```\n**参数**\n\n| 名称 | 类型 | 说明 |\n| --- | --- | --- |\n| a "
                     "| string |  |\n\n"});

    for (const Case& c : cases)
        EXPECT_EQ(to_markdown_opts(c.entry), c.markdown) << c.what;
}

// The reference text is put together from the kind's word, then the name or id part, then "（可多个）"
// for a list. Item, Name and true give "物品名称（可多个）"; Buff, Id and false give "BUFFID".
TEST(ApiMarkdown, ReferenceColumn) {
    struct Case {
        std::optional<ApiRefKind> kind;
        std::optional<ApiRefBy> by;
        bool list;
        std::string cell;
    } cases[] = {
        {ApiRefKind::Item, ApiRefBy::Name, true, "物品名称（可多个）"},
        {ApiRefKind::Item, std::nullopt, true, "物品（可多个）"},
        {ApiRefKind::Npc, ApiRefBy::Either, false, "NPC名称或ID"},
        {ApiRefKind::Buff, ApiRefBy::Id, false, "BUFFID"},
        {ApiRefKind::Monster, std::nullopt, false, "怪物"},
        {ApiRefKind::Map, std::nullopt, false, "地图"},
        {ApiRefKind::Skill, std::nullopt, false, "技能"},
        {ApiRefKind::Title, std::nullopt, false, "称号"},
        {ApiRefKind::Currency, std::nullopt, false, "货币"},
        {std::nullopt, ApiRefBy::Name, true, ""},
    };
    for (const Case& c : cases) {
        // The name "p|q" shows that name cells are escaped too, with the "（可选）" mark following the
        // escaped name.
        Param p = param("p|q", "t", "d", true);
        p.ref_kind = c.kind;
        p.ref_by = c.by;
        p.ref_list = c.list;
        // This second row always has a ref_kind, which keeps the reference column present even in
        // the case where the first row has none. That case can then expect an empty cell instead
        // of a missing column.
        Param other = param("o", "t", "d");
        other.ref_kind = ApiRefKind::Item;
        std::string out;
        table_md(out, "参数", std::vector<Param>{p, other});
        EXPECT_EQ(out, "**参数**\n\n| 名称 | 类型 | 引用 | 说明 |\n| --- | --- | --- | --- |\n"
                       "| p\\|q（可选） | t | " +
                           c.cell + " | d |\n| o | t | 物品 | d |\n\n");
    }

    // The buffer starts with "x" to show that an empty list neither writes a caption nor clears
    // what the caller has already collected.
    std::string untouched = "x";
    table_md(untouched, "参数", {});
    EXPECT_EQ(untouched, "x");
}

// Dropping "\r" and turning "\n" into "<br>" makes "\r\n" a single break, not two. In "||\r|\n"
// the three bars are escaped one by one, the "\r" vanishes and the end becomes "<br>".
TEST(ApiMarkdown, CellEscaping) {
    struct Case {
        std::string text;
        std::string cell;
    } cases[] = {
        {"", ""},
        {"plain 文本", "plain 文本"},
        {"a|b", "a\\|b"},
        {"a\r\nb", "a<br>b"},
        {"\r", ""},
        {"x\n\ny", "x<br><br>y"},
        {"||\r|\n", "\\|\\|\\|<br>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cell(c.text), c.cell) << c.text;
}

} // namespace
