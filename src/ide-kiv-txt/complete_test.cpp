/*
 * Places the cursor with a `|` inside a literal script and checks what completion offers there.
 * complete_at removes the bar, turns its place into a zero-based line and UTF-16 column, and runs
 * the parsed script through ide::complete with a command table and an index. That index is empty
 * or is put together in memory from path and text pairs, so no test here reads a script from disk.
 * The results are compared by label, sort key, kind and the text the range covers. The last test
 * checks which block is in force at the start of a line.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "ide-core/unicode.hpp"
#include "ide-kiv-txt/ide.hpp"
#include "ide-kiv-txt/parse.hpp"

namespace {

using namespace ide_kiv_txt;
using commands::CommandDb;
using commands::CommandInfo;
using commands::CommandKind;
using ide::Completion;
using ide::CompletionKind;
using index::FileEntry;
using index::TxtIndex;

// insert leaves the usage tables alone, so rebuild_usage has to follow the loop. Without it the
// index would know the files but no global label and no Lua function name.
TxtIndex complete_index(const std::vector<std::pair<std::string, std::string>>& scripts) {
    TxtIndex index;
    for (const auto& [path, text] : scripts) {
        if (path.ends_with("LuaFuncList.txt")) {
            index.lua_lists[path] = index::parse_lua_funcs(text);
            continue;
        }
        index.insert(FileEntry::from_doc(path, parse::parse(text)));
    }
    index.rebuild_usage();
    return index;
}

// Completion at the `|` of `marked`, which is removed from the text.
std::vector<Completion> complete_at(std::string marked, const CommandDb& db,
                                    const TxtIndex& index) {
    // The first bar is the cursor, so a script cannot hold another `|` before it, and a script
    // without one would make erase throw.
    auto bar = marked.find('|');
    std::string before = marked.substr(0, bar);
    marked.erase(bar, 1);
    auto line = static_cast<std::uint32_t>(std::ranges::count(before, '\n'));
    auto line_start = before.rfind('\n');
    // The view points into `before`, which has to stay alive and unchanged. On the first line
    // rfind finds no newline and the view starts at 0; for "#SAY\n@b" the newline is at 4 and the
    // view is "@b".
    std::string_view in_line =
        std::string_view(before).substr(line_start == std::string::npos ? 0 : line_start + 1);
    auto col = static_cast<std::uint32_t>(ide_core::unicode::utf16_len(in_line));
    return ide::complete(parse::parse(marked), db, index, line, col);
}

std::vector<std::string> labels_of(const std::vector<Completion>& list) {
    std::vector<std::string> out;
    for (const Completion& c : list)
        out.push_back(c.label);
    return out;
}

// The replaced text: what the range covers on the line.
std::string replaced(const std::string& marked, const Completion& c) {
    // The offsets are bytes counted in the text without the bar, so the same bar has to go before
    // they are used.
    std::string text = marked;
    text.erase(text.find('|'), 1);
    return text.substr(c.range.start.offset, c.range.end.offset - c.range.start.offset);
}

const TxtIndex& no_index() {
    static const TxtIndex index;
    return index;
}

TEST(TxtComplete, VariablesAfterDollar) {
    const CommandDb& db = CommandDb::builtin();
    // The index is empty here, so the count rests on the built-in table and moves with it.
    auto all = complete_at("[@main]\n#SAY\n<$|>\n", db, no_index());
    EXPECT_EQ(all.size(), 593u);
    auto attr = std::ranges::find(all, std::string("ATTR"), &Completion::label);
    ASSERT_NE(attr, all.end());
    EXPECT_EQ(attr->insert, "ATTR");
    EXPECT_EQ(attr->kind, CompletionKind::Constant);
    EXPECT_EQ(all.front().kind, CompletionKind::Constant);
    // An empty range stays empty here: the service must not widen it over the ">".
    EXPECT_EQ(all.front().range.start, all.front().range.end);

    // The cursor stands inside a word: the labels have to begin with "user", the part before it,
    // while the range takes in "userNAME", the part after it too.
    const std::string typed = "[@main]\n#SAY\n测𝄞<$user|NAME>\n";
    auto some = complete_at(typed, db, no_index());
    ASSERT_FALSE(some.empty());
    for (const Completion& c : some)
        EXPECT_TRUE(ide_core::unicode::lower_full(c.label).starts_with("user")) << c.label;
    EXPECT_EQ(replaced(typed, some[0]), "userNAME");
    EXPECT_EQ(some[0].range.start.col, 5u); // 测 is one unit, 𝄞 two, "<$" two
}

TEST(TxtComplete, Labels) {
    const CommandDb& db = CommandDb::builtin();
    // Only the MapQuest_Def script is global. Its labels may appear in another script, those of
    // a.txt only after a call that names it, and "hidden" nowhere.
    const auto index = complete_index({
        {"QuestDiary/a.txt", "[@one]\n#SAY\nx\n[@two]\n"},
        {"MapQuest_Def/g.txt", "[@Main]\n[@glob]\n"},
        {"QuestDiary/n.txt", "[@hidden]\n"},
    });
    // The order counts: the script's own labels come first, then the global ones. The global Main
    // is not repeated beside the script's own main. A call to a file the index does not know is
    // answered with the script's own and the global labels.
    struct Case {
        const char* marked;
        std::vector<std::string> want;
    } cases[] = {
        {"[@main]\n#SAY\n<关闭/@|>\n[@buy]\n", {"main", "buy", "glob"}},
        {"[@main]\n#SAY\nabc@|\n", {}}, // a letter before the @: not a label
        {"[@main]\n#SAY\n@b|\n[@buy]\n", {"buy"}},
        {"[@main]\n#ACT\n#CALL [\\a.txt] @|\n", {"one", "two"}},
        {"[@main]\n#ACT\n#CALL [\\none.txt] @|\n", {"main", "glob"}},
    };
    for (const Case& c : cases) {
        auto got = complete_at(c.marked, db, index);
        // An empty list rules out labels only; candidates of other kinds may still come.
        if (c.want.empty()) {
            EXPECT_TRUE(std::ranges::none_of(got, [](const Completion& x) {
                return x.kind == CompletionKind::Label;
            })) << c.marked;
            continue;
        }
        EXPECT_EQ(labels_of(got), c.want) << c.marked;
    }

    auto buy = complete_at("[@main]\n#SAY\n@b|\n\n\n\n[@buy]\n", db, index);
    ASSERT_EQ(buy.size(), 1u);
    // The range is taken from the result itself, so this comparison says nothing about it; the
    // replaced text is checked after it.
    EXPECT_EQ(buy[0], (Completion{.label = "buy",
                                  .detail = "本文件第 7 行",
                                  .insert = "buy",
                                  .sort = "0buy",
                                  .range = buy[0].range,
                                  .kind = CompletionKind::Label}));
    EXPECT_EQ(replaced("[@main]\n#SAY\n@b|\n\n\n\n[@buy]\n", buy[0]), "b");
    auto called = complete_at("[@main]\n#ACT\n#CALL [\\a.txt] @t|\n", db, index);
    ASSERT_EQ(called.size(), 1u);
    EXPECT_EQ(called[0].detail, "QuestDiary/a.txt 第 4 行");
    auto trig = complete_at("[@main]\n#SAY\n@|\n[@AddBag]\n", db, index);
    EXPECT_EQ(trig[1].kind, CompletionKind::Trigger);
    EXPECT_EQ(trig[2].sort, "1glob");
}

TEST(TxtComplete, CallFilesAndDirectives) {
    const CommandDb& db = CommandDb::builtin();
    const auto index = complete_index({
        {"QuestDiary/6.NPC脚本/合成.txt", "[@a]\n[@b]\n"},
        {"Market_Def/m.txt", "[@main]\n"},
    });
    // QuestDiary is left off the label because a call is looked up in that directory first; other
    // directories stay in the label. Column 8 lies just behind `#CALL [\`.
    auto files = complete_at("#CALL [\\|", db, index);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].label, "Market_Def\\m.txt");
    EXPECT_EQ(files[1].label, "6.NPC脚本\\合成.txt");
    EXPECT_EQ(files[1].detail, "2 个标签");
    EXPECT_EQ(files[1].range.start.col, 8u);
    // Either slash may open the path, and "6.npc" finds "6.NPC脚本" whatever the case. The rest of
    // the path behind the cursor is replaced as well.
    auto typed = complete_at("#CALL [/6.npc|x.txt] @a", db, index);
    ASSERT_EQ(typed.size(), 1u);
    EXPECT_EQ(replaced("#CALL [/6.npc|x.txt] @a", typed[0]), "6.npcx.txt");
    EXPECT_TRUE(complete_at("#CALL [\\a.txt] |", db, index).empty());

    // The label shows the `#`, but the inserted text leaves it out because it is already typed.
    auto ca = complete_at("#CA|", db, index);
    ASSERT_EQ(labels_of(ca), std::vector<std::string>{"#CALL"});
    EXPECT_EQ(ca[0].insert, "CALL");
    EXPECT_EQ(ca[0].kind, CompletionKind::Directive);
    EXPECT_EQ(labels_of(complete_at("#AUTO|", db, index)), std::vector<std::string>{"#AutoRun"});
    EXPECT_TRUE(complete_at("#IF |", db, index).empty());
}

// A small table of its own keeps the expected lists short and apart from the bundled data. SEEN
// stands for an observed command, and LuaShadow shares its name with an entry of the Lua list.
const CommandDb& complete_db() {
    static const CommandDb db = CommandDb::from_parts(
        "test", {},
        {
            {"CheckLevel", CommandKind::Check, ""},
            {"SENDMSG", CommandKind::Action, ""},
            {"SETX", CommandKind::Action, ""},
            CommandInfo{
                .name = "SEEN", .kind = CommandKind::Action, .doc_page = "", .source = "observed"},
            {"MOV", CommandKind::Action, ""},
            {"LuaShadow", CommandKind::Action, ""},
        });
    return db;
}

TEST(TxtComplete, CommandsByBlock) {
    const auto index = complete_index({{"Market_Def/LuaFuncList.txt", "luashadow\nSeLua\n"}});
    // In the sort key the first digit is 0 for a command that fits the block and 1 for one that
    // does not; the second is 0 for a documented command and 1 for an observed one or a Lua
    // function. So CheckLevel is "10" under #ACT and "00" under #IF. The table's LuaShadow hides
    // the list's luashadow.
    struct Case {
        const char* marked;
        std::vector<std::string> want; // "label sort"
    } cases[] = {
        {"[@m]\n#ACT\n|\n",
         {"CheckLevel 10checklevel", "SENDMSG 00sendmsg", "SETX 00setx", "SEEN 01seen", "MOV 00mov",
          "LuaShadow 00luashadow", "SeLua 01selua"}},
        {"[@m]\n#IF\nchecklev|\n", {"CheckLevel 00checklevel"}},
        {"[@m]\n#ACT\nNOT se|\n",
         {"SENDMSG 00sendmsg", "SETX 00setx", "SEEN 01seen", "SeLua 01selua"}},
        {"[@m]\n#ACT\n<$STR(S1)>.SE|\n",
         {"SENDMSG 00sendmsg", "SETX 00setx", "SEEN 01seen", "SeLua 01selua"}},
        {"[@m]\n#ACT\nMOV N1 |\n", {}},
        {"[@m]\n#SAY\nse|\n", {}},
        {"se|\n[@m]\n", {}},
        {"[@m]|\n#ACT\n", {}},
        {"[@m]\n#ACT\n;se|\n", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const Completion& x : complete_at(c.marked, complete_db(), index))
            got.push_back(x.label + " " + x.sort);
        EXPECT_EQ(got, c.want) << c.marked;
    }
    // The range starts behind the `<$STR(S1)>.` prefix and runs through the T after the cursor,
    // but stops before the argument.
    auto se = complete_at("[@m]\n#ACT\n<$STR(S1)>.SE|T 1\n", complete_db(), index);
    ASSERT_FALSE(se.empty());
    EXPECT_EQ(replaced("[@m]\n#ACT\n<$STR(S1)>.SE|T 1\n", se[0]), "SET");
    EXPECT_EQ(se.back().kind, CompletionKind::LuaFunction);
    EXPECT_EQ(se.back().detail, "Lua 函数（LuaFuncList.txt）");
}

// A directive takes effect on the line after it: the #IF line is still Body and the X below it is
// Check. A header line already counts as Body.
TEST(TxtCtxAt, BlockAtTheStartOfALine) {
    const auto doc = parse::parse("; head\n[@a]\n#IF\nX\n#ACT\nY\n#SAY\nhi\n[@b]\n");
    const model::Block want[] = {model::Block::Head,   model::Block::Body,  model::Block::Body,
                                 model::Block::Check,  model::Block::Check, model::Block::Action,
                                 model::Block::Action, model::Block::Say,   model::Block::Body,
                                 model::Block::Body};
    for (std::uint32_t line = 0; line < std::size(want); ++line)
        EXPECT_EQ(ide::ctx_at(doc.sections, line), want[line]) << line;
    EXPECT_EQ(ide::ctx_at({}, 3), model::Block::Head);
}

} // namespace
