/*
 * Runs code_actions on small in-memory projects and compares each reply as lines of text. Findings
 * are put into the store the way the worker would leave them, the file is opened unchanged, and
 * the request range picks the findings that answer. The model's own diagnostics feed the name and
 * form fixes, while hand-made findings cover carried fixes and API names. The building blocks for
 * allowlist and insertion are also tested directly on literal text.
 */
#include "kiv-ls/lua/actions.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ide-kiv-model/extract_testing.hpp"
#include "ide-kiv-model/model.hpp"
#include "kiv-ls/lua/loaded_testing.hpp"

namespace kiv_ls::actions {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;
using ide_kiv_rules::Finding;

// "title | rel@l:c-l:c=newText ... | preferred" per action; "cmd" for a command.
Lines show(const kiv_ls_test::LoadedState& s, const transport::Reply& reply) {
    // Besides rendering, this checks what the actions share: the kind, exactly one diagnostic and,
    // for an edit, exactly one changed file.
    EXPECT_TRUE(reply.has_value());
    Lines out;
    // With the slash included, cutting root.size() characters off a path leaves it relative to the
    // project.
    const std::string root = s.path("") + "/";
    for (const auto& a : *reply) {
        EXPECT_EQ(a["kind"], "quickfix");
        EXPECT_EQ(a["diagnostics"].size(), 1u);
        std::string line = a["title"].get<std::string>() + " |";
        if (a.contains("command")) line += " cmd " + a["command"].dump();
        if (a.contains("edit")) {
            EXPECT_EQ(a["edit"]["changes"].size(), 1u);
            for (const auto& [uri, edits] : a["edit"]["changes"].items()) {
                for (const auto& e : edits) {
                    const auto& r = e["range"];
                    std::string text = e["newText"];
                    // Line feeds in inserted text are shown as a visible sign, so that each action
                    // stays on one line.
                    for (auto at = text.find('\n'); at != std::string::npos; at = text.find('\n'))
                        text.replace(at, 1, "⏎");
                    line += " " + uri::uri_to_path(uri).value_or("").substr(root.size()) + "@" +
                            r["start"]["line"].dump() + ":" + r["start"]["character"].dump() + "-" +
                            r["end"]["line"].dump() + ":" + r["end"]["character"].dump() + "=" +
                            text;
                }
            }
        }
        // A missing isPreferred shows nothing, which keeps it apart from an explicit false.
        if (a.contains("isPreferred"))
            line += a["isPreferred"].get<bool>() ? " | pref" : " | nopref";
        out.push_back(line);
    }
    return out;
}

// The deleter does nothing, because the database is owned elsewhere and the pointer merely lends
// it.
std::shared_ptr<const ide_kiv_api::db::ApiDb> test_api() {
    return {&ide_kiv_model_test::test_db(), [](const auto*) {}};
}

// The model's own diagnostics of `rel` as the worker stores them: 1-based positions.
std::vector<Finding> model_findings(const kiv_ls_test::LoadedState& s, const std::string& rel) {
    std::vector<Finding> out;
    for (const auto& d : s.state.loaded->model.diagnose()) {
        if (d.file != rel) continue;
        Finding f;
        f.file = d.file;
        f.rule = std::string(d.code);
        f.message = d.message;
        // The model counts from 0 and findings count from 1; place_of takes the one off again.
        f.line = d.range.start.line + 1;
        f.col = d.range.start.character + 1;
        f.end_line = d.range.end.line + 1;
        f.end_col = d.range.end.character + 1;
        out.push_back(std::move(f));
    }
    return out;
}

// Each line of c.lua sets up one case: a missing function with a close name, an existing function
// not on the allowlist, a missing function in a form without an allowlist, a misspelled form and a
// misspelled UI package.
const std::vector<kiv_test::Entry> FORMS = {
    {"S/dev/表单/shop.lua",
     "function buy() end\nfunction sell() end\nsetclientallowfun({'buy'})\n"},
    {"S/dev/表单/bag.lua", "function put() end"},
    {"C/kiv/dev/ui/bag/main.lua", "className = 'Bag'\n"},
    {"C/kiv/dev/c.lua", "kiv:formPost(\"shop/sel\")\nkiv:formPost(\"shop/sell\")\n"
                        "kiv:formPost(\"bag/pt\")\nkiv:formPost(\"shopp/buy\")\n"
                        "kiv:uiopen(\"bg\")\n"},
};

// Stores `found` for `rel` as the worker would and opens the file unchanged.
void saved_with(kiv_ls_test::LoadedState& s, const std::string& rel, std::vector<Finding> found) {
    // Opening with the text read from the tree leaves the buffer equal to the saved file, which
    // code_actions requires before it uses findings.
    s.state.findings->by_file[rel] = diag::store_file(found);
    s.state.open(s.path(rel), s.tree->read(rel), 1);
}

TEST(CodeActions, ModelMessagesGiveNamesAndFormEdits) {
    kiv_ls_test::LoadedState s(FORMS);
    const std::string rel = "C/kiv/dev/c.lua";
    saved_with(s, rel, model_findings(s, rel));
    const std::string fn =
        "function {}(actor, ...)⏎    -- 客户端 submitform / formPost 调到这里⏎end";
    // The pattern is not a compile-time constant, so it goes through fmt::runtime.
    auto body = [&](const std::string& name) { return fmt::format(fmt::runtime(fn), name); };
    // The request spans the whole file. In shop.lua the allowlist table starts at column 19 and
    // 'buy' takes five characters, hence the insertions at 2:24. The new function for sel is not
    // preferred, since the close name sell was offered first.
    EXPECT_EQ(
        show(s, s.state.code_actions(s.path(rel), {{0, 0}, {100, 0}}, {})),
        (Lines{
            "改成 `sell` | C/kiv/dev/c.lua@0:19-0:22=sell | pref",
            // The function goes above the allowlist call, its name behind the last entry.
            "在表单「shop」里新建函数 `sel`，并加进白名单 | S/dev/表单/shop.lua@2:0-2:0=" +
                body("sel") + "⏎⏎ S/dev/表单/shop.lua@2:24-2:24=, 'sel' | nopref",
            "把 `sell` 加进表单「shop」的白名单 | S/dev/表单/shop.lua@2:24-2:24=, 'sell' | pref",
            "改成 `put` | C/kiv/dev/c.lua@2:18-2:20=put | pref",
            // No allowlist and no final line feed: a blank line, then the function.
            "在表单「bag」里新建函数 `pt` | S/dev/表单/bag.lua@0:18-0:18=⏎⏎" + body("pt") +
                " | nopref",
            "改成 `shop` | C/kiv/dev/c.lua@3:14-3:19=shop | pref",
            "改成 `bag` | C/kiv/dev/c.lua@4:12-4:14=bag | pref",
        }));
    // Only findings whose span touches the request, both ends included.
    EXPECT_EQ(show(s, s.state.code_actions(s.path(rel), {{3, 0}, {3, 14}}, {})),
              Lines{"改成 `shop` | C/kiv/dev/c.lua@3:14-3:19=shop | pref"});
    EXPECT_EQ(show(s, s.state.code_actions(s.path(rel), {{3, 25}, {3, 30}}, {})), Lines{});

    // An edited buffer no longer matches its findings.
    s.state.change(s.path(rel), s.tree->read(rel) + "x\n", 2);
    EXPECT_EQ(show(s, s.state.code_actions(s.path(rel), {{0, 0}, {100, 0}}, {})), Lines{});
    // The save makes the buffer count as unchanged again, and the stored findings, still the same
    // ones, answer with their seven actions.
    s.state.saved(s.path(rel), std::nullopt);
    EXPECT_EQ(show(s, s.state.code_actions(s.path(rel), {{0, 0}, {100, 0}}, {})).size(), 7u);
    s.state.close(s.path(rel));
    // A closed file is no longer among the open documents, so its stored findings are not used.
    EXPECT_EQ(show(s, s.state.code_actions(s.path(rel), {{0, 0}, {100, 0}}, {})), Lines{});
}

// Positions are 1-based, as in stored findings.
Finding finding(std::string rule, std::string message, std::uint32_t line, std::uint32_t col,
                std::uint32_t end_line, std::uint32_t end_col) {
    Finding f;
    f.rule = std::move(rule);
    f.message = std::move(message);
    f.line = line;
    f.col = col;
    f.end_line = end_line;
    f.end_col = end_col;
    return f;
}

TEST(CodeActions, OwnFixesAndTheAttachedDiagnostic) {
    kiv_ls_test::LoadedState s(
        std::vector<kiv_test::Entry>{{"S/dev/业务/a.lua", "\xEF\xBB\xBFx = 1\n"}});
    const std::string rel = "S/dev/业务/a.lua";
    Finding bom = finding("enc.bom", "BOM", 1, 1, 1, 1);
    bom.hint = "去掉";
    // The second edit of this fix must not show up: one StripBom turns the whole fix into a
    // command.
    bom.fixes.push_back(
        {"去掉 BOM", {ide_kiv_rules::StripBom{}, ide_kiv_rules::Replace{"y", 1, 1, 1, 2}}});
    Finding edit = finding("lua.x", "x", 1, 1, 1, 2);
    edit.fixes.push_back({"换成 y", {ide_kiv_rules::Replace{"y", 1, 1, 1, 2}}});
    // A fix without edits still becomes an action, with an empty list of changes.
    edit.fixes.push_back({"什么也不做", {}});
    Finding bare; // no position: line 0 from column 0 to 1
    bare.rule = "x.none";
    bare.fixes.push_back({"空", {}});
    saved_with(s, rel, {bom, edit, bare});

    json editor = {
        {"code", "lua.x"},
        {"message", "the editor's own"},
        {"range",
         {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 1}}}}}};
    // The request is a bare cursor at 0:1. It touches the three findings because an empty one
    // reaches one column past its start. The first editor entry has no range and has to be passed
    // over.
    auto reply = s.state.code_actions(s.path(rel), {{0, 1}, {0, 1}}, {json{{"code", 3}}, editor});
    EXPECT_EQ(show(s, reply), (Lines{"去掉 BOM | cmd {\"arguments\":[\"" + s.uri(rel) +
                                         "\"],\"command\":\"kiv.stripBom\",\"title\":\"去掉 BOM\"}",
                                     "换成 y | S/dev/业务/a.lua@0:0-0:1=y | pref",
                                     "什么也不做 | | pref", "空 | | pref"}));
    // The editor's matching diagnostic rides along; the others get the converted one.
    EXPECT_EQ((*reply)[1]["diagnostics"][0], editor);
    // Two fixes of one finding carry the same diagnostic.
    EXPECT_EQ((*reply)[2]["diagnostics"][0], editor);
    // The converted diagnostic adds the hint behind the message, on a line of its own.
    EXPECT_EQ((*reply)[0]["diagnostics"][0]["message"], "BOM\n→ 去掉");
    // Without a position the converted diagnostic covers the whole first line, while the selection
    // above used 0:0-0:1 for the same finding.
    EXPECT_EQ((*reply)[3]["diagnostics"][0]["range"],
              json::parse(R"({"end":{"character":0,"line":1},"start":{"character":0,"line":0}})"));
}

TEST(CodeActions, ApiNamesOfTheFileSide) {
    kiv_ls_test::LoadedState s({{"S/dev/业务/a.lua", "givitem(a)\nlib.givitem(a)\nx(`mongn`)\n"}},
                               test_api());
    const std::string rel = "S/dev/业务/a.lua";
    // The second finding spans lib.givitem and yields no action, as giveitem does not start with
    // "lib.". The third spans two lines, so its name comes from the message and the replacement
    // covers the span 2:0-3:0.
    saved_with(s, rel,
               {finding("api.unknown-engine", "未知 `givitem`", 1, 1, 1, 8),
                // A dotted prefix keeps only hits under the same prefix.
                finding("api.unknown-engine", "未知", 2, 1, 2, 12),
                // A span that is no name on one line: the name between backquotes.
                finding("api.ghost", "幽灵 `mongn`", 3, 1, 4, 1)});
    EXPECT_EQ(show(s, s.state.code_actions(s.path(rel), {{0, 0}, {9, 0}}, {})),
              (Lines{"改成 `giveitem` | S/dev/业务/a.lua@0:0-0:7=giveitem",
                     "改成 `mongen` | S/dev/业务/a.lua@2:0-3:0=mongen"}));
}

TEST(CodeActions, AllowlistInsertion) {
    struct Case {
        std::string text;
        std::optional<std::pair<std::size_t, std::string>> want;
    };
    // The name to add is b throughout. In the second case the comma at 22 puts the insertion at
    // 23, before the comment, with a blank in front. In the fourth the commented call is skipped
    // and the second line starts at 28, so the offset 53 is behind its "a".
    const Case cases[] = {
        {"setclientallowfun({'a'})", std::pair{std::size_t{22}, ", 'b'"}},
        {"setclientallowfun({\"a\", -- c\n})", std::pair{std::size_t{23}, " \"b\""}},
        {"setclientallowfun({ a , \"c\" }) -- x", std::pair{std::size_t{27}, ", \"b\""}},
        {"-- setclientallowfun({'x'})\nsetclientallowfun ( { \"a\" })",
         std::pair{std::size_t{53}, ", \"b\""}},
        {"setclientallowfun({})", std::nullopt},
        {"setclientallowfun({'b'})", std::nullopt},
        {"setclientallowfun({'a)", std::nullopt},
        {"setclientallowfun(list)", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(allowlist_insertion(c.text, "b"), c.want) << c.text;
}

TEST(CodeActions, InsertAtCountsUtf16) {
    EXPECT_EQ(
        insert_at("x\n中𝄞y", 9, "z"),
        json::parse(
            R"({"newText":"z","range":{"end":{"character":3,"line":1},"start":{"character":3,"line":1}}})"));
    EXPECT_EQ(name_like("Shop", "shOP"), 0u);
}

TEST(CodeActions, NothingWithoutProjectOrFindings) {
    kiv_ls_test::LoadedState s(FORMS);
    // The project is loaded, but the file is not open and nothing is stored for it.
    EXPECT_EQ(s.state.code_actions(s.path("C/kiv/dev/c.lua"), {{0, 0}, {9, 0}}, {}), json::array());
    // Without a loaded project the reply is still an empty array, not an error or null.
    s.state.loaded.reset();
    EXPECT_EQ(s.state.code_actions(s.path("C/kiv/dev/c.lua"), {{0, 0}, {9, 0}}, {}), json::array());
}

} // namespace
} // namespace kiv_ls::actions
