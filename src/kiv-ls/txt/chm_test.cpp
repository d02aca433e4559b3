/*
 * Checks the help section from its small parts up to the whole hover text. Most section tests
 * build a small in-memory database from hand-written pages, ask for one command, and compare the
 * full result with a frame assembled by a helper. The last test uses the built-in database instead
 * and checks fragments of its text. Many cases use the command name "X", which their pages do not
 * contain, so that the section starts from the first line.
 */
#include "kiv-ls/txt/chm.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ide-kiv-chm/db.hpp"
#include "ide-kiv-chm/model.hpp"

namespace {

using ide_kiv_chm::db::ChmDb;
using ide_kiv_chm::model::ChmPage;
using ide_kiv_chm::model::Corpus;
using ide_kiv_txt::commands::CommandInfo;
using ide_kiv_txt::commands::CommandKind;
using kiv_ls::chm::help_section;
using kiv_ls::chm::images;
using kiv_ls::chm::is_separator;

ChmPage page(std::string id, std::string title, std::vector<std::string> path,
             std::string markdown) {
    ChmPage p;
    p.id = std::move(id);
    p.title = std::move(title);
    p.path = std::move(path);
    p.markdown = std::move(markdown);
    return p;
}

// The pages are moved into the corpus, so each test owns its database through the returned pointer
// and shares no state with other tests.
std::shared_ptr<const ChmDb> make_db(std::vector<ChmPage> pages) {
    Corpus corpus;
    corpus.pages = std::move(pages);
    return ChmDb::from_corpus(std::move(corpus));
}

// Spells out the expected frame with its own literals instead of the constants in the code under
// test, so a change to the header, fence or link text shows up as a failure. Path, title and
// target must be given as they should appear, already joined, redacted and encoded. An empty body
// leaves the fence out.
std::string framed(std::string_view path, std::string_view body, std::string_view title,
                   std::string_view target) {
    std::string out = "**996 帮助文档** · " + std::string(path);
    if (!body.empty()) out += "\n\n```text\n" + std::string(body) + "\n```";
    out += "\n\n完整页面：[" + std::string(title) + "](" + std::string(target) + ")";
    return out;
}

// Every line ends in a line feed, the last one too, so the page text has a final empty line that
// the section must drop.
std::string numbered_lines(int n) {
    std::string out;
    for (int i = 1; i <= n; ++i)
        out += "第" + std::to_string(i) + "行\n";
    return out;
}

std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += unit;
    return out;
}

TEST(IsSeparator, RuleLines) {
    struct Case {
        std::string_view line;
        bool separator;
    };
    // The rejected lines each break one rule: ";--" leaves only two characters, "-- -" has a space
    // inside, "--;-" has its semicolon past the start, and the full-width "；" is not stripped at
    // all. The ideographic space U+3000 is trimmed like an ordinary one.
    const Case cases[] = {
        {"---", true},       {"***", true},
        {"=_-*", true},      {"----------------------------------------", true},
        {";-----", true},    {";;; ====", true},
        {"  ---  \t", true}, {"\u3000___\u3000", true},
        {"--", false},       {";--", false},
        {"-- -", false},     {"---a", false},
        {"", false},         {";;;", false},
        {"；---", false},    {"#---", false},
        {"--;-", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_separator(c.line), c.separator) << "line: " << c.line;
    }
}

TEST(Images, RemovesImageReferencesOnly) {
    // An empty alt text still matches. The next check keeps a plain link, which lacks the "!", and
    // "![x]", which lacks a target.
    EXPECT_EQ(images().replace_all("a![图](img/a.png)b![](x)c", ""), "abc");
    EXPECT_EQ(images().replace_all("[链接](page.htm) ![x]", ""), "[链接](page.htm) ![x]");
    // Equal addresses show that both calls hand out the same compiled pattern.
    EXPECT_EQ(&images(), &images());
}

// One page with two commands between rule lines, an image, blank runs and an example.
const char* const MESSAGES_MD = "# 消息命令\n"
                                "----------\n"
                                "SENDMSGEX 扩展\n"
                                "说明 SENDMSGEX\n"
                                "----------\n"
                                "SENDMSG（发送消息）   \n"
                                "格式：SENDMSG 模式 内容\r\n"
                                "![图](img/a.png)说明文字\n"
                                "  \n"
                                "\n"
                                "参数一\n"
                                "  示例：\n"
                                "[@main]\n"
                                "#IF\n"
                                ";----------\n"
                                "其它\n";

// `name` is printed when a case fails, and an empty `expected` means that no section may be
// returned.
struct SectionCase {
    const char* name;
    CommandInfo command;
    std::optional<std::string> expected;
};

TEST(HelpSection, ChoosesAndCutsTheSection) {
    // The CHECKLEVELEX page is there as a decoy for CheckLevel: its lines begin with the same
    // letters, but the "E" that follows is a word character, so the page must be passed over. The
    // last page holds only an image and blank lines.
    const auto db = make_db({
        page("chm:脚本命令/消息.htm", "消息命令", {"脚本命令", "消息"}, MESSAGES_MD),
        page("chm:a/CHECKLEVELEX.htm", "CHECKLEVELEX", {"检测"},
             "CHECKLEVELEX 等级\n格式：CHECKLEVELEX 10"),
        page("chm:b/等级检测.htm", "等级检测", {"检测", "等级"},
             "说明\nCheckLevel 10 说明\n检测等级"),
        page("chm:c/给物品.htm", "GiveItem", {"物品"}, "给物品\n数量"),
        page("chm:d/标签.htm", "标签", {"标签"},
             "[@main]\n#IF\n#ACT\nGIVE 金币 1\n例如：\n[@other]"),
        page("chm:e/常量.htm", "常量", {"常量"}, "其它\nUSEITEM[1] 武器\n--------\n尾"),
        page("chm:f/空.htm", "空白", {"空"}, "![only](a.png)\n\n  \n"),
    });
    // The image, the trailing spaces and one of the two blank lines are gone, and the text stops
    // before the indented "示例：" line, well ahead of the closing rule.
    const std::string messages_body =
        "SENDMSG（发送消息）\n格式：SENDMSG 模式 内容\n说明文字\n\n参数一";
    // The cases cover both ways to a page. Those with a matching recorded page show how the
    // section is cut, even for a variable or constant. Those with a missing or empty one show that
    // actions, checks and triggers go on to the search, while variables and constants end with
    // nothing.
    const SectionCase cases[] = {
        {"anchor skips SENDMSGEX, section between rules, example cut",
         {"SENDMSG", CommandKind::Action, "脚本命令/消息.htm"},
         framed("脚本命令 › 消息", messages_body, "消息命令", "chm:脚本命令/消息.htm")},
        {"an upper-case prefix is no prefix: found by the search instead",
         {"SENDMSG", CommandKind::Action, "  CHM:脚本命令/消息.HTM "},
         framed("脚本命令 › 消息", messages_body, "消息命令", "chm:脚本命令/消息.htm")},
        {"docPage page without the name: first line anchors",
         {"GIVE", CommandKind::Action, "chm:脚本命令/消息.htm"},
         framed("脚本命令 › 消息", "# 消息命令", "消息命令", "chm:脚本命令/消息.htm")},
        {"var without docPage", {"SENDMSG", CommandKind::Var, ""}, std::nullopt},
        {"const whose docPage names no page",
         {"SENDMSG", CommandKind::Const, "nowhere.htm"},
         std::nullopt},
        {"check found by a line starting with its name, past a better-ranked page",
         {"CheckLevel", CommandKind::Check, ""},
         framed("检测 › 等级", "说明\nCheckLevel 10 说明\n检测等级", "等级检测",
                "chm:b/等级检测.htm")},
        {"trigger whose docPage names no page falls back to the search",
         {"CheckLevel", CommandKind::Trigger, "nowhere.htm"},
         framed("检测 › 等级", "说明\nCheckLevel 10 说明\n检测等级", "等级检测",
                "chm:b/等级检测.htm")},
        {"action found by its title",
         {"GIVEITEM", CommandKind::Action, ""},
         framed("物品", "给物品\n数量", "GiveItem", "chm:c/给物品.htm")},
        {"no accepted search result", {"NOSUCHCMD", CommandKind::Check, ""}, std::nullopt},
        {"a leading label keeps the example",
         {"X", CommandKind::Action, "d/标签.htm"},
         framed("标签", "[@main]\n#IF\n#ACT\nGIVE 金币 1", "标签", "chm:d/标签.htm")},
        {"trailing [] pairs leave the name",
         {"USEITEM[]", CommandKind::Const, "e/常量.htm"},
         framed("常量", "其它\nUSEITEM[1] 武器", "常量", "chm:e/常量.htm")},
        {"nothing visible: header and link only",
         {"X", CommandKind::Var, "f/空.htm"},
         framed("空", "", "空白", "chm:f/空.htm")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(help_section(*db, c.command), c.expected) << c.name;
    }
}

// Surrounding white space, a lower-case "chm:" prefix and the case of the extension make no
// difference to the lookup. The result is compared with that of the plain id, so the test does not
// repeat the section text.
TEST(HelpSection, DocPageLookupIgnoresPrefixAndAsciiCase) {
    const auto db =
        make_db({page("chm:脚本命令/消息.htm", "消息命令", {"脚本命令", "消息"}, MESSAGES_MD)});
    const auto exact = help_section(*db, {"SENDMSG", CommandKind::Action, "脚本命令/消息.htm"});
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(help_section(*db, {"SENDMSG", CommandKind::Action, "  chm:脚本命令/消息.HTM\u3000"}),
              exact);
}

TEST(HelpSection, AnchorNeedsNonWordNeighbours) {
    struct Case {
        const char* markdown;
        const char* body;
    };
    // In turn: a longer name on the line before is skipped; a letter before or after the name
    // rules out both hits on one line; an underscore joins words while Chinese characters do not;
    // and with no valid hit at all the section falls back to the first line, "开头".
    const Case cases[] = {
        {"开头\n---\nSENDMSGEX 1\nSENDMSG(1)\n---\n尾", "SENDMSGEX 1\nSENDMSG(1)"},
        {"开头\n---\nXSENDMSG SENDMSGEX\n---\nSENDMSG：参数\n---", "SENDMSG：参数"},
        {"sendmsg_x\n***\n中SendMsg中\n***", "中SendMsg中"},
        {"开头\n---\nSENDMSGEX\n---", "开头"},
    };
    for (const auto& c : cases) {
        const auto db = make_db({page("chm:p.htm", "P", {"P"}, c.markdown)});
        EXPECT_EQ(help_section(*db, {"SENDMSG", CommandKind::Action, "p.htm"}),
                  framed("P", c.body, "P", "chm:p.htm"))
            << c.markdown;
    }
}

TEST(HelpSection, LengthLimits) {
    // Each of these characters takes three bytes in UTF-8, so the cases built from them would fail
    // if the limit counted bytes.
    const std::string line100 = repeat("字", 100);
    struct Case {
        const char* name;
        std::string markdown;
        std::string body;
    };
    // Four lines of 100 characters and three line feeds make 403; a fifth would bring 504, so an
    // ellipsis line replaces it. Lines of 300 and 119 make exactly 420 and stay, but "c" would add
    // two more. A first line of exactly 420 is kept whole and the ellipsis goes on its own line,
    // while one of 500 is cut and carries the ellipsis at its end.
    const Case cases[] = {
        {"14 lines, then an ellipsis line", numbered_lines(20), numbered_lines(14) + "…"},
        {"exactly 14 lines fit", numbered_lines(14),
         numbered_lines(14).substr(0, numbered_lines(14).size() - 1)},
        {"420 characters",
         line100 + "\n" + line100 + "\n" + line100 + "\n" + line100 + "\n" + line100,
         line100 + "\n" + line100 + "\n" + line100 + "\n" + line100 + "\n…"},
        {"exactly 420 characters with line feeds",
         repeat("a", 300) + "\n" + repeat("b", 119) + "\nc",
         repeat("a", 300) + "\n" + repeat("b", 119) + "\n…"},
        {"a first line of 500 characters", repeat("长", 500) + "\n下一行", repeat("长", 420) + "…"},
        {"a first line of 420 characters", repeat("长", 420) + "\n下一行",
         repeat("长", 420) + "\n…"},
    };
    for (const auto& c : cases) {
        const auto db = make_db({page("chm:p.htm", "P", {"P"}, c.markdown)});
        EXPECT_EQ(help_section(*db, {"X", CommandKind::Action, "p.htm"}),
                  framed("P", c.body, "P", "chm:p.htm"))
            << c.name;
    }
}

TEST(HelpSection, FenceAndLinkTarget) {
    // The first line begins with "示例", yet it is kept because an example opener ends the section
    // only after a visible line.
    const auto db = make_db({
        page("chm:a b/(x)<y>[z]%.htm", "代码", {"A"}, "示例代码\n```lua\nprint(1)\n````"),
    });
    // Three of the four closing backticks become quotes and the fourth remains. In the target the
    // slash stays, while the space, the brackets of all three kinds and the percent sign are
    // encoded.
    EXPECT_EQ(help_section(*db, {"X", CommandKind::Action, "a b/(x)<y>[z]%.htm"}),
              framed("A", "示例代码\n'''lua\nprint(1)\n'''`", "代码",
                     "chm:a%20b/%28x%29%3Cy%3E%5Bz%5D%25.htm"));
}

TEST(HelpSection, EveryShownTextIsRedacted) {
    // The title, the path and the body hide the address; the link target is the stored id.
    const auto db = make_db({
        page("chm:setup/10.0.0.8.htm", "连接 192.168.1.5", {"配置 10.0.0.8", "服务器"},
             "服务器 192.168.1.5 端口 7000\n密码：默认 abc123"),
    });
    // Path parts, title and body are redacted separately, so the page puts something to hide in
    // each. The id must come through unchanged, since the link has to name the stored page.
    EXPECT_EQ(help_section(*db, {"X", CommandKind::Action, "setup/10.0.0.8.htm"}),
              framed("配置 [REDACTED:ip] › 服务器",
                     "服务器 [REDACTED:ip] 端口 7000\n密码：默认 [REDACTED:credential]",
                     "连接 [REDACTED:ip]", "chm:setup/10.0.0.8.htm"));
}

TEST(HelpSection, EmptyDatabaseGivesNothing) {
    const auto db = make_db({});
    // A recorded id that matches no page and an empty id both end in a search, which has no pages
    // to offer.
    EXPECT_EQ(help_section(*db, {"SENDMSG", CommandKind::Action, "x.htm"}), std::nullopt);
    EXPECT_EQ(help_section(*db, {"SENDMSG", CommandKind::Check, ""}), std::nullopt);
}

// These calls take no database and so read the built-in one. The checks depend on its pages and
// look for fragments, so edits elsewhere in a page do not break them.
TEST(HelpSection, ShippedCorpus) {
    const auto sendmsg = help_section(
        {"SENDMSG", CommandKind::Action, "脚本命令详解/功能操作命令/喊话公告信息.htm"});
    ASSERT_TRUE(sendmsg.has_value());
    EXPECT_TRUE(sendmsg->starts_with(
        "**996 帮助文档** · 脚本命令详解 › 功能操作命令 › 喊话公告信息\n\n```text\n## SENDMSG "))
        << *sendmsg;
    EXPECT_NE(sendmsg->find("格式：SENDMSG "), std::string::npos);
    // Text about another command and the example must both be absent, which shows that the section
    // was cut at its end.
    EXPECT_EQ(sendmsg->find("SENDCENTERMSG"), std::string::npos);
    EXPECT_EQ(sendmsg->find("示例"), std::string::npos);

    // No page is recorded here, so the search has to find it and the section has to start at the
    // command's own heading.
    const auto checklevel = help_section({"CHECKLEVEL", CommandKind::Check, ""});
    ASSERT_TRUE(checklevel.has_value());
    EXPECT_NE(checklevel->find("```text\n## CHECKLEVEL 检测最低等级\n"), std::string::npos)
        << *checklevel;

    const auto setup = help_section({"X", CommandKind::Action, "引擎设置/服务器配置说明.htm"});
    ASSERT_TRUE(setup.has_value());
    // The whole output is searched, header and link included, so a value left in any of them fails
    // the test.
    for (std::string_view secret : {"192.168.1.100", "123456", "admin888"}) {
        EXPECT_EQ(setup->find(secret), std::string::npos) << secret << " in " << *setup;
    }
}

} // namespace
