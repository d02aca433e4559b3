/*
 * Checks the parser by turning whole documents into short text and comparing that with expected
 * strings. Each table row is parsed, flattened by describe() and matched, so one string covers
 * blocks, arguments, calls, references, section spans and diagnostics at once. That text leaves
 * out byte offsets and line starts, which the later tests compare as exact numbers. The size limit
 * and the column counting of a single line have tests of their own. No state passes between the
 * tests.
 */
#include "ide-kiv-txt/parse.hpp"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

namespace {

using namespace ide_kiv_txt::model;
using ide_kiv_txt::parse::Line;
using ide_kiv_txt::parse::parse;

// Indexed by the numeric value of item.block, so the order here must follow that enum. A reordered
// enum would still compile but print wrong block names.
const char* const BLOCKS[] = {"Head",       "Body", "Check",   "Action",
                              "ElseAction", "Say",  "ElseSay", "Define"};

// Prints line and column only. A wrong byte offset does not show up in the table, which is why
// SpansAndLines compares full Pos values.
std::string span_text(Span s) {
    return fmt::format("{}:{}-{}:{}", s.start.line, s.start.col, s.end.line, s.end.col);
}

std::string args_text(const std::vector<Arg>& args) {
    std::string out;
    for (const Arg& a : args)
        out += (out.empty() ? "" : ",") + a.text;
    return out;
}

// A document in a few words per item, for tables of expected parses.
std::string describe(const TxtDoc& doc) {
    std::string out;
    // Writes one indented line per item: the block the item was read in, then its content, then
    // its references. A directive that opens a block is therefore listed under the block before
    // it, as in "Body #ACT()" followed by "Action GIVE(a,1)".
    auto item_text = [&](const Item& item) {
        std::string line = fmt::format("  {} ", BLOCKS[static_cast<int>(item.block)]);
        if (const Directive* d = item.directive()) {
            line += fmt::format("#{}({})", d->name, args_text(d->args));
            // A missing file or label prints as "-", while a present but empty one prints as
            // nothing. `#CALL @go` gives call[-]@go and `#CALL [ ] @go` gives call[]@go, so the
            // two cases stay apart.
            if (d->call)
                line += fmt::format(" call[{}]@{}", d->call->file.value_or("-"),
                                    d->call->label.value_or("-"));
        } else if (const Command* c = item.command()) {
            line += fmt::format("{}{}{}({})", c->negated ? "NOT " : "",
                                c->prefix ? *c->prefix + "." : "", c->name, args_text(c->args));
        } else {
            // The first two slots are blank because those kinds are expected to take the directive
            // or command branch above.
            const char* const KINDS[] = {"", "", "text", "{", "}", "paren"};
            line += KINDS[static_cast<int>(item.kind())];
        }
        for (const Ref& r : item.refs) {
            const char* const KIND[] = {"@", "$", "$()"};
            line += fmt::format(" {}{}", KIND[static_cast<int>(r.kind)], r.name);
            if (r.file) line += "<" + *r.file + ">";
        }
        out += line + "\n";
    };
    for (const Item& item : doc.items)
        item_text(item);
    for (const Section& s : doc.sections) {
        out += fmt::format("[{}] {}\n", s.label, span_text(s.span));
        for (const Item& item : s.items)
            item_text(item);
    }
    // Severity is printed as its number, so the digit after the code in an expected string is the
    // severity and not a count.
    for (const TxtDiagnostic& d : doc.diagnostics)
        out += fmt::format("! {} {} {} {}\n", d.code, d.severity, span_text(d.span), d.message);
    return out;
}

struct ParseCase {
    const char* name;
    std::string text;
    std::string want;
};

TEST(Parse, Table) {
    // Columns in the expected spans are UTF-16 units without the line ending. In the last row
    // `#SAY 你好 @去` ends at 1:10: four units for the directive, two for 你好, two for @去 and two
    // spaces.
    const ParseCase cases[] = {
        {"empty", "", ""},
        {"brace on the header", "[@main] {\n#ACT\nGIVE a 1\n}\n",
         "[main] 0:0-3:1\n  Body {\n  Body #ACT()\n  Action GIVE(a,1)\n  Action }\n"},
        {"comment after header", "[@main] ; note\n[@b] x\n", "[main] 0:0-0:7\n[b] 1:0-1:4\n"},
        {"spaces in label", "[@ main ]", "[main] 0:0-0:9\n"},
        {"empty label", "[@]", "[] 0:0-0:3\n! txt.bad-label-header 0 0:0-0:3 段标签的名字为空\n"},
        {"no bracket", "[@main", "[] 0:0-0:6\n! txt.bad-label-header 0 0:0-0:6 段标签缺少 `]`\n"},
        {"not headers", "[main]\n[ @main]\n[@a]\n[main]\n", "[a] 2:0-3:6\n  Body text\n"},
        {"else without if", "[@a]\n#ELSEACT\n",
         "[a] 0:0-1:8\n  Body #ELSEACT()\n! txt.else-without-if 1 1:0-1:8 `#ELSEACT` 前面没有 "
         "`#IF`\n"},
        {"else after if", "[@a]\n#IF\n#ACT\n#SAY\n#ELSEACT\n#ELSESAY hi @x\n",
         "[a] 0:0-5:14\n  Body #IF()\n  Check #ACT()\n  Action #SAY()\n  Say #ELSEACT()\n  "
         "ElseAction #ELSESAY(hi,@x)\n  ElseSay text @x\n"},
        {"directive with command", "[@a]\n#iF CHECKLEVEL 10\n",
         "[a] 0:0-1:17\n  Body #IF(CHECKLEVEL,10)\n  Check CHECKLEVEL(10)\n"},
        {"if(n)", "[@a]\n#IF(1) CHECKLEVEL 10\n#OR(x y) z\n",
         "[a] 0:0-2:10\n  Body #IF(CHECKLEVEL,10)\n  Check CHECKLEVEL(10)\n  Check #OR(z)\n  Check "
         "z()\n"},
        {"unknown directive after act", "[@a]\n#ACT\n#FOO x\n",
         "[a] 0:0-2:6\n  Body #ACT()\n  Action #FOO()\n! txt.unknown-directive 1 2:0-2:4 "
         "未知的指令 `#FOO`\n"},
        {"unknown directive as text", "#FOO\n[@a]\n#FOO\n#SAY\n#FOO\n",
         "  Head #FOO()\n[a] 1:0-4:4\n  Body text\n  Body #SAY()\n  Say text\n"},
        {"call", "#CALL [\\QuestDiary\\a.txt] @go\n",
         "  Head #CALL() call[\\QuestDiary\\a.txt]@go @go<\\QuestDiary\\a.txt>\n"},
        {"call without path", "#CALL @go\n",
         "  Head #CALL() call[-]@go @go\n! txt.bad-call 1 0:0-0:9 `#CALL` 的格式是 `#CALL "
         "[\\路径\\文件.txt] @标签`\n"},
        {"call without label", "#CALL [x.txt]\n#CALL [ ] @go\n",
         "  Head #CALL() call[x.txt]@-\n  Head #CALL() call[]@go @go<>\n"},
        {"not", "[@a]\n#IF\nNOT CHECKLEVEL 5\nNOT\n",
         "[a] 0:0-3:3\n  Body #IF()\n  Check NOT CHECKLEVEL(5)\n  Check NOT()\n"},
        {"prefixes",
         "[@a]\n#ACT\n<$HUMAN(X)>.GIVE a b\n996.CheckLevel 51\nH.GIVE\n.GIVE\nA<B.GIVE\nGIVE.1\n",
         "[a] 0:0-7:6\n  Body #ACT()\n  Action <$HUMAN(X)>.GIVE(a,b) $HUMAN\n  Action "
         "996.CheckLevel(51)\n"
         "  Action H.GIVE()\n  Action .GIVE()\n  Action A<B.GIVE()\n  Action GIVE.1()\n"},
        {"define block", "[@a]\n#DEFINE\n$(欢迎) @x\n}\nhi @y\n",
         "[a] 0:0-4:5\n  Body #DEFINE()\n  Define text\n  Body }\n  Body text @y\n! "
         "txt.unbalanced-block 0 3:0-3:1 多余的 `}`：前面没有匹配的 `{`\n"},
        {"unclosed braces", "{\n[@a]\n{\n",
         "  Head {\n[a] 1:0-2:1\n  Body {\n! txt.unbalanced-block 0 0:0-0:1 `{` 没有匹配的 `}`\n"
         "! txt.unbalanced-block 0 2:0-2:1 `{` 没有匹配的 `}`\n"},
        {"comments", "[@a]\n#ACT\nGIVE 金币 1 ;note @x\n#SAY\n欢迎 ;note @x\n",
         "[a] 0:0-4:11\n  Body #ACT()\n  Action GIVE(金币,1)\n  Action #SAY()\n  Say text @x\n"},
        {"head paren", "(@a <$B>)\nplain @x\n", "  Head paren @a $B\n"},
        {"include and autorun", "#INCLUDE a.ini $(X)\n#AutoRun NPC RUNONDAY 00:00 @每日重置\n",
         "  Head #INCLUDE(a.ini,$(X)) $()X\n  Head #AUTORUN(NPC,RUNONDAY,00:00,@每日重置) "
         "@每日重置<Robot_def/RobotManage.txt>\n"},
        {"hash without name", "[@a]\n#\n#1\n# IF\n",
         "[a] 0:0-3:4\n  Body text\n  Body text\n  Body text\n"},
        {"crlf and columns", "[@我]\r\n#SAY 你好 @去\r\n",
         "[我] 0:0-1:10\n  Body #SAY(你好,@去)\n  Say text @去\n"},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed name tells which
    // row failed.
    for (const ParseCase& c : cases)
        EXPECT_EQ(describe(parse(c.text)), c.want) << c.name;
}

TEST(Parse, LongLines) {
    // One byte over MAX_LINE_BYTES; the 16384-byte line further down sits exactly on the limit and
    // must give no warning.
    const std::string line(16385, 'x');
    auto doc = parse("[@a]\n" + line + "\n");
    ASSERT_EQ(doc.diagnostics.size(), 1u);
    // The size is rounded up to whole KB: 16385 / 1024 is just over 16, so the message says 17 and
    // never "16 KB exceeds 16 KB".
    EXPECT_EQ(doc.diagnostics[0].message, "这一行有 17 KB，超过 16 KB，不做解析");
    EXPECT_EQ(doc.diagnostics[0].severity, WARNING);
    // The long line is not lexed, yet it still extends the section and leaves one item in it.
    EXPECT_EQ(doc.sections[0].span.end.line, 1u);
    EXPECT_EQ(doc.sections[0].items.size(), 1u);
    EXPECT_EQ(parse("[@a]\n" + std::string(16384, 'x')).diagnostics.size(), 0u);
    // A comment line is exempt from the limit, here at 16386 bytes.
    EXPECT_EQ(parse(";" + line).diagnostics.size(), 0u);
    // Before the first section the line leaves nothing but the warning.
    auto head = parse(line);
    EXPECT_EQ(head.diagnostics.size(), 1u);
    EXPECT_TRUE(head.items.empty());
}

TEST(Parse, SpansAndLines) {
    auto doc = parse("a\r\n[@Main]\n#SAY 我 @x\n");
    // The lines take 3, 8 and 12 bytes, with `\r\n` counted as two and 我 as three. The final 23 is
    // the empty line after the last newline.
    EXPECT_EQ(doc.line_starts, (std::vector<std::uint32_t>{0, 3, 11, 23}));
    EXPECT_EQ(doc.line_text(0), "a");
    EXPECT_EQ(doc.line_text(9), "");
    const Section& s = doc.sections.at(0);
    // The label span covers the `@` but not the brackets: bytes 4 to 9 of the text, columns 1 to
    // 6.
    EXPECT_EQ(s.label_span, (Span{{1, 1, 4}, {1, 6, 9}}));
    // Item 0 is the `#SAY` directive; the rest of its line becomes item 1, which carries the
    // reference.
    const Ref& r = s.items.at(1).refs.at(0);
    EXPECT_EQ(r.span, (Span{{2, 7, 20}, {2, 9, 22}}));
    EXPECT_EQ(doc.section("MAIN"), &s);
    EXPECT_EQ(doc.section("x"), nullptr);
    EXPECT_TRUE(doc.has_content());
    // Neither text has a label header. A bare word under `#IF` does not count as content, whereas
    // an `#INCLUDE` does.
    EXPECT_FALSE(parse("#IF\nname\n").has_content());
    EXPECT_TRUE(parse("#IF\n#INCLUDE x\n").has_content());
}

TEST(Line, Columns) {
    // The literal is split because a hex escape takes every hex digit that follows, so `\x80b`
    // would be read as one escape.
    Line line("我a\xF0\x9F\x98\x80"
              "b",
              3, 100);
    EXPECT_EQ(line.col(3), 1u);
    EXPECT_EQ(line.col(4), 2u);
    EXPECT_EQ(line.col(8), 4u);
    EXPECT_EQ(line.col(99), 5u);
    // Asks for an earlier offset after col(99) has counted to the end, so the cached count must
    // not be carried forward. The offset is the line's start plus 4.
    EXPECT_EQ(line.pos(4), (Pos{3, 2, 104}));
    Line ascii("abc", 0, 0);
    EXPECT_EQ(ascii.col(7), 3u);
    // Only the column is clamped to the line's end; the offset is passed through as asked.
    EXPECT_EQ(ascii.pos(7).offset, 7u);
}

} // namespace
