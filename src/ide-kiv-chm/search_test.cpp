/*
 * Checks the help search step by step and then as a whole: query analysis, exact scores, filtering
 * and order, snippet windows, redaction, and finally known queries against the built-in database.
 * Apart from that last group, the tests build small in-memory databases or single pages whose
 * token counts are known, so expected scores can be worked out by hand. Expectations are mostly
 * tables of cases, and failures print the query or line concerned. Many numbers rest on the
 * weights and limits in the search code, so changing a bonus or threshold there means
 * recalculating them here.
 */
#include "ide-kiv-chm/search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "ide-core/unicode.hpp"

namespace {

using namespace ide_kiv_chm;
using db::ChmDb;
using search::Analyzed;

model::ChmPage search_page(std::string id, std::string title, std::string markdown,
                           std::vector<std::string> path = {}) {
    model::ChmPage p;
    p.id = std::move(id);
    // Must run before the title is moved away on the next line. A page without an explicit path
    // gets its title as the only element.
    if (path.empty()) path = {title};
    p.title = std::move(title);
    p.path = std::move(path);
    p.markdown = std::move(markdown);
    return p;
}

// Goes through from_corpus, so the search texts are built by the database's own code rather than
// by the test.
std::shared_ptr<const ChmDb> make_db(std::vector<model::ChmPage> pages) {
    model::Corpus c;
    c.pages = std::move(pages);
    return ChmDb::from_corpus(std::move(c));
}

// Keeps the order of the hits, so comparisons of the result also check the ranking.
std::vector<std::string> ids(const std::vector<model::SearchHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits)
        out.push_back(h.id);
    return out;
}

// Repeats the whole string, which may be multi-byte; with n = 0 the result is empty, as the
// snippet test needs for a focus at 0.
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

TEST(HelpSearchAnalyze, TokensAndRawTerms) {
    struct Case {
        std::string_view query;
        // Initialised as {tokens, raw terms}; the order within both lists counts in the
        // comparison.
        Analyzed want;
    };
    // Tokens and raw terms can differ: "ab-c" keeps only the token "ab", since a lone "c" is too
    // short, but the raw term stays whole. "发,送" gives two single-character tokens but one raw
    // term, and "éé" is trimmed to nothing.
    const Case cases[] = {
        {"SENDMSG", {{"sendmsg"}, {"sendmsg"}}},
        {"发送", {{"发送"}, {"发送"}}},
        {"发", {{"发"}, {}}},
        {"a b c", {{}, {}}},
        {"", {{}, {}}},
        {"  ,.!  ", {{}, {}}},
        {"发送信息", {{"发送", "送信", "信息"}, {"发送信息"}}},
        {"SendMsg 发送", {{"sendmsg", "发送"}, {"sendmsg", "发送"}}},
        {"(CHECK)", {{"check"}, {"check"}}},
        {"check.level", {{"check", "level"}, {"check.level"}}},
        {"ab-c", {{"ab"}, {"ab-c"}}},
        {"检测check等级", {{"检测", "check", "等级"}, {"检测check等级"}}},
        {"MOV mov Mov", {{"mov"}, {"mov", "mov", "mov"}}},
        {"“格式”", {{"格式"}, {"格式"}}},
        {"a\xE3\x80\x80"
         "bb",
         {{"bb"}, {"bb"}}}, // U+3000 separates
        {"カタカナ", {{"カタ", "タカ", "カナ"}, {"カタカナ"}}},
        {"é", {{}, {}}},
        {"éé", {{}, {}}},
        {"a_b x1", {{"a_b", "x1"}, {"a_b", "x1"}}},
        {"@AddBag", {{"addbag"}, {"addbag"}}},
        {"USEITEM[]", {{"useitem"}, {"useitem"}}},
        {"发,送", {{"发", "送"}, {"发,送"}}},
        {"5", {{}, {}}},
        {"等级等级", {{"等级", "级等"}, {"等级等级"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(search::analyze(c.query), c.want) << c.query;
    }
}

TEST(HelpSearchRank, ScoresByIdfTitleRawTermAndSyntaxLine) {
    // The token occurs on three of the four pages; the third page lacks it and must not be scored.
    auto d = make_db({
        search_page("chm:0.htm", "喊话", "格式：SENDMSG 类型 内容\nSENDMSG 5 hi"),
        search_page("chm:1.htm", "SENDMSG", "发送信息"),
        search_page("chm:2.htm", "other", "nothing here"),
        search_page("chm:3.htm", "x", "用 sendmsgex 发送"),
    });
    auto r = search::rank(*d, search::analyze("SENDMSG"));
    // Four pages, three with the token: log(1 + 4/3), about 0.847. With a single token the total W
    // equals this weight.
    const double idf = std::log(1.0 + 4.0 / 3.0);
    ASSERT_EQ(r.idf.size(), 1u);
    EXPECT_DOUBLE_EQ(r.idf[0], idf);
    EXPECT_DOUBLE_EQ(r.total, idf);
    ASSERT_EQ(r.scored.size(), 3u);
    // tf 2, raw term below the title (W), syntax line (4W)
    EXPECT_EQ(r.scored[0].page, 0u);
    // About 6.69 times the idf: 1.69 for two occurrences, 1 for the raw term and 4 for the syntax
    // line.
    EXPECT_DOUBLE_EQ(r.scored[0].score, idf * (1 + std::log(2.0)) + idf + 4 * idf);
    // raw term in the title (2W) and the token in the title (1.5 idf)
    EXPECT_EQ(r.scored[1].page, 1u);
    // 4.5 times the idf. The first-line bonus for the raw term replaces the plain one, so W isn't
    // added as well.
    EXPECT_DOUBLE_EQ(r.scored[1].score, idf + 2 * idf + 1.5 * idf);
    // inside a longer word: counted, but no syntax bonus
    EXPECT_EQ(r.scored[2].page, 3u);
    EXPECT_DOUBLE_EQ(r.scored[2].score, idf + idf);
    // The relative cut is 0.15 * 6.69, about 1.0 times the idf, so the weakest page, at 2 times,
    // stays in.
    EXPECT_EQ(ids(d->search("SENDMSG")),
              (std::vector<std::string>{"chm:0.htm", "chm:1.htm", "chm:3.htm"}));
}

TEST(HelpSearchRank, SyntaxLineBonus) {
    struct Case {
        std::string_view query;
        std::string_view line;
        // Whether four times the total weight is expected on top of the ordinary score.
        bool bonus;
    };
    // The false cases each break one condition: a longer word after the term, an unlisted word in
    // front, text between the syntax word and the term, or the reverse order. "SEND" still matches
    // inside "SENDMSG" as a token, but fails the whole-word check.
    const Case cases[] = {
        {"SENDMSG", "格式：SENDMSG 1 2", true},       {"SENDMSG", "格式：SENDMSG", true},
        {"SENDMSG", "## 格式: **SENDMSG** 1", true},  {"SENDMSG", "> - 命令格式：SENDMSG(1)", true},
        {"SENDMSG", "用法 SENDMSG 类型", true},       {"SENDMSG", "语法：SENDMSG，类型", true},
        {"SENDMSG", "  * # 格式  ：  SENDMSG", true}, {"SENDMSG", "格式\xE3\x80\x80SENDMSG", true},
        {"SENDMSG", "格式：SENDMSG\r", true},         {"sendmsg", "格式：SendMsg 0", true},
        {"SENDMSG", "格式：SENDMSGEX 1", false},      {"SENDMSG", "格式：SENDMSG_2", false},
        {"SENDMSG", "说明：SENDMSG 1", false},        {"SENDMSG", "格式：用 SENDMSG", false},
        {"SENDMSG", "SENDMSG 格式", false},           {"SENDMSG", "格式：- SENDMSG", false},
        {"SEND", "格式：SENDMSG 1", false},           {"CHECK [100]", "格式：CHECK [100] 1", true},
    };
    for (const Case& c : cases) {
        // One page with the line, one filler page so that the token is rare.
        auto d =
            make_db({search_page("chm:a.htm", "t", std::string("intro\n") + std::string(c.line)),
                     search_page("chm:b.htm", "u", "filler")});
        auto q = search::analyze(c.query);
        auto r = search::rank(*d, q);
        // The filler page holds none of the tokens, and scored[0] is read below, so this must stop
        // the test on failure.
        ASSERT_EQ(r.scored.size(), 1u) << c.line;
        double without = 0;
        for (double idf : r.idf)
            without += idf;                                           // tf 1 per token
        without += static_cast<double>(q.raw_terms.size()) * r.total; // raw terms below the title
        // For "CHECK [100]" there are two tokens and two raw terms: 1 + 2 = 3 times the total
        // without the bonus, 7 times with it.
        double want = without + (c.bonus ? 4 * r.total : 0.0);
        EXPECT_DOUBLE_EQ(r.scored[0].score, want) << c.query << " / " << c.line;
    }
}

TEST(HelpSearchRank, CoverageThresholds) {
    // Five pages: alpha is on two and weighs log 3.5, about 1.25; beta, gamma, delta and zzz are
    // on one each and weigh log 6, about 1.79.
    auto d = make_db({
        search_page("chm:1.htm", "one", "alpha beta"),
        search_page("chm:2.htm", "two", "alpha"),
        search_page("chm:3.htm", "three", "gamma"),
        search_page("chm:4.htm", "four", "delta"),
        search_page("chm:5.htm", "five", "zzz"),
    });
    struct Case {
        std::string_view query;
        std::vector<std::string> want;
    };
    // For "alpha beta" the second page covers 1.25 of 3.04, about 0.41. That would pass the limit
    // of 0.3 used from three weighted tokens on, but not the full coverage asked of two.
    const Case cases[] = {
        // One or two weighted tokens: every one of them must be there.
        {"alpha beta", {"chm:1.htm"}},
        {"alpha", {"chm:1.htm", "chm:2.htm"}},
        // A token found nowhere weighs nothing.
        {"alpha nowhere", {"chm:1.htm", "chm:2.htm"}},
        // Three: a third of the weight is enough.
        {"beta gamma delta", {"chm:3.htm", "chm:4.htm", "chm:1.htm"}},
        // Four equal weights: a quarter is not.
        {"beta gamma delta zzz", {}},
        {"nowhere", {}},
        {"a b", {}},
        {"?!", {}},
    };
    for (const Case& c : cases) {
        // Runs the full search, so the relative cut applies too; in the three-token case the
        // qualifying pages score alike and none is cut.
        auto got = ids(d->search(c.query));
        auto want = c.want;
        // Equal scores come back in id order; only the membership matters here.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.query;
    }
    // With no pages the ranking returns before any weight is computed.
    EXPECT_TRUE(make_db({})->search("alpha").empty());
}

TEST(HelpSearchRank, TiesByIdRelativeCutAndTopFive) {
    // Equal content: page-id order, not corpus order.
    auto tie = make_db({search_page("chm:b.htm", "x", "foo"), search_page("chm:a.htm", "x", "foo"),
                        search_page("chm:c.htm", "y", "bar")});
    EXPECT_EQ(ids(tie->search("foo")), (std::vector<std::string>{"chm:a.htm", "chm:b.htm"}));

    // Ten qualifying pages of near-equal score: five come back, best first.
    std::vector<model::ChmPage> ten;
    // Page i holds "foo" 1 + i % 3 times: three times on 2, 5 and 8, twice on 1, 4 and 7, once on
    // the rest.
    for (int i = 0; i < 10; ++i) {
        ten.push_back(search_page("chm:0" + std::to_string(i) + ".htm", "t",
                                  repeat("foo ", static_cast<std::size_t>(1 + i % 3))));
    }
    ten.push_back(search_page("chm:z.htm", "z", "other"));
    auto d = make_db(ten);
    auto hits = d->search("foo");
    // The three pages with three occurrences come first, then two of those with two; page 07 ties
    // with 01 and 04 but falls to the limit of five.
    EXPECT_EQ(ids(hits), (std::vector<std::string>{"chm:02.htm", "chm:05.htm", "chm:08.htm",
                                                   "chm:01.htm", "chm:04.htm"}));

    // A page far below the best is cut.
    auto cut = make_db({
        search_page("chm:top.htm", "foo bar baz", "格式：foo bar baz"),
        search_page("chm:low.htm", "low", "baz"),
        search_page("chm:mid.htm", "foo", "bar"),
        search_page("chm:other.htm", "x", "y"),
    });
    // Each word is on two of four pages and weighs w = log 3, so the total is 3w. The top page
    // reaches about 39.6w, the middle one 12.5w and the low one 4w.
    auto r = search::rank(*cut, search::analyze("foo bar baz"));
    ASSERT_EQ(r.scored.size(), 3u);
    // Proves that the low page passes the coverage filter, at one third of the weight, and is
    // dropped only by the cut, about 5.9w.
    EXPECT_LT(r.scored.back().score, 0.15 * r.scored.front().score);
    EXPECT_EQ(ids(cut->search("foo bar baz")),
              (std::vector<std::string>{"chm:top.htm", "chm:mid.htm"}));
}

TEST(HelpSearchSnippet, WindowAroundTheFocus) {
    const std::string head10 = "一二三四五六七八九十";
    // The result is 300 characters long wherever the focus is: p before it, 7 for the term and the
    // rest after it.
    auto line_with_focus_at = [&](std::size_t p) {
        std::string s = repeat("字", p) + "sendmsg" + repeat("文", 300 - p - 7);
        return s;
    };
    auto q = search::analyze("SENDMSG");
    const std::vector<double> idf{1.0};
    // `from` and `to` are character positions in the line, `to` exclusive; the flags tell which
    // ends carry an ellipsis.
    struct Case {
        std::size_t focus;
        std::size_t from;
        std::size_t to;
        bool before;
        bool after;
    };
    // 36 and 37 lie on either side of the point where the start is first cut off. At 210 the
    // window ends exactly at 300, so no ellipsis follows.
    const Case cases[] = {
        {10, 0, 100, false, true}, {200, 164, 290, true, true},  {36, 0, 126, false, true},
        {37, 1, 127, true, true},  {210, 174, 300, true, false}, {0, 0, 90, false, true},
    };
    for (const Case& c : cases) {
        std::string line = line_with_focus_at(c.focus);
        // Converted to UTF-32 so that the expected window can be cut by character rather than by
        // byte.
        std::u32string chars = ide_core::unicode::to_u32(line);
        ASSERT_EQ(chars.size(), 300u);
        std::string want = (c.before ? "…" : "") +
                           ide_core::unicode::from_u32(chars.substr(c.from, c.to - c.from)) +
                           (c.after ? "…" : "");
        // The "intro" line in front would be the fallback, so the result also shows that the
        // matching line was chosen.
        EXPECT_EQ(search::snippet(search_page("chm:a.htm", "t", "intro\n" + line), q, idf), want)
            << c.focus;
    }

    // Without a raw term on the line, the first token that occurs is the focus.
    auto cjk = search::analyze("发送信息");
    // The tokens 发送 and 送信 are absent, so 信息 at character 60 is the focus. The window starts at 24
    // and runs to the end at 100, giving 76 characters and a leading ellipsis only.
    std::string line = repeat("字", 60) + "信息" + repeat("字", 38);
    EXPECT_EQ(
        search::snippet(search_page("chm:a.htm", "t", line), cjk, std::vector<double>(3, 1.0)),
        "…" + ide_core::unicode::from_u32(ide_core::unicode::to_u32(line).substr(24, 76)));
}

TEST(HelpSearchSnippet, ChoosesTheLine) {
    struct Case {
        std::string_view query;
        std::string_view markdown;
        std::string_view want;
    };
    // In the "title" case the word is in the page's title but not in its markdown, and the snippet
    // looks at the markdown alone, so it falls back to the first visible line.
    const Case cases[] = {
        // The line with the most weight; raw terms count 100 each.
        {"foo bar", "intro\nline with foo\nline with foo bar\nfoo bar again", "line with foo bar"},
        // Equal scores: the first stays.
        {"foo", "a foo\nb foo", "a foo"},
        // No line holds a token: the first visible line, after images and white space go.
        {"title", "![img](a.png)\n\n   first real line  \nsecond", "first real line"},
        // Links reduced to their text.
        {"foo", "see [foo](chm:x.htm) now", "see foo now"},
        {"foo", "\r\n  ![](x)  \r\n", ""},
        {"foo", "", ""},
        // Tokens matched on the ASCII-lowered line; the snippet keeps the case.
        {"foo", "Intro\nThe FOO line\r\nmore", "The FOO line"},
    };
    for (const Case& c : cases) {
        auto q = search::analyze(c.query);
        // One weight of 1 per token keeps the line scores easy to follow: 101 for a line with one
        // matching word, 202 for two.
        std::vector<double> idf(q.tokens.size(), 1.0);
        EXPECT_EQ(
            search::snippet(search_page("chm:a.htm", "title", std::string(c.markdown)), q, idf),
            c.want)
            << c.markdown;
    }
}

TEST(HelpSearch, RedactsTitlePathAndSnippet) {
    // The values to hide stand in the title, in both path elements and in the matching line, so
    // each redacted field is covered. The second page doesn't match and must not appear.
    auto d = make_db({
        search_page("chm:a.htm", "主机 10.0.0.1 foo", "服务器IP：192.168.1.100 foo 说明",
                    {"设置 10.0.0.2", "主机 10.0.0.1 foo"}),
        search_page("chm:b.htm", "b", "other"),
    });
    auto hits = d->search("foo");
    // Stops the test before hits[0] is read if nothing was found.
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].id, "chm:a.htm");
    EXPECT_EQ(hits[0].title, "主机 [REDACTED:ip] foo");
    EXPECT_EQ(hits[0].path,
              (std::vector<std::string>{"设置 [REDACTED:ip]", "主机 [REDACTED:ip] foo"}));
    EXPECT_EQ(hits[0].snippet, "服务器IP：[REDACTED:ip] foo 说明");
    // The database itself keeps the text as stored.
    EXPECT_EQ(d->pages[0].title, "主机 10.0.0.1 foo");
}

TEST(HelpSearch, ShippedCorpus) {
    auto d = ChmDb::builtin();
    struct Case {
        std::string_view query;
        // The id expected in first place; the hits after it are not checked.
        std::string_view first;
    };
    const Case cases[] = {
        {"SENDMSG", "chm:脚本命令详解/功能操作命令/喊话公告信息.htm"},
        {"CHECKLEVELEX", "chm:脚本命令详解/条件检测命令/等级与金币检测.htm"},
        {"checkskill", "chm:脚本命令详解/功能操作命令/强化技能[!].htm"},
        {"强化技能", "chm:脚本命令详解/功能操作命令/强化技能[!].htm"},
        {"MOV", "chm:脚本命令详解/传奇脚本命令详解.htm"},
        {"宠物血量", "chm:page_164.html"},
        {"AddBag", "chm:脚本命令详解/触发类型功能/物品进背包时触发.htm"},
        {"StdMode", "chm:数据库说明/StdItems物品数据库.htm"},
    };
    for (const Case& c : cases) {
        auto hits = d->search(c.query);
        ASSERT_FALSE(hits.empty()) << c.query;
        EXPECT_LE(hits.size(), 5u);
        EXPECT_EQ(hits[0].id, c.first) << c.query;
        // The id of a hit must lead back to its page, so it has to come through the search
        // unchanged.
        EXPECT_NE(d->get(hits[0].id), nullptr);
    }
    auto send = d->search("SENDMSG");
    EXPECT_EQ(send[0].title, "喊话公告信息");
    EXPECT_EQ(send[0].path,
              (std::vector<std::string>{"脚本命令详解", "功能操作命令", "喊话公告信息"}));
    // Heading markers survive the cleaning of the line, so they are part of the snippet.
    EXPECT_EQ(send[0].snippet, "## SENDMSG 发送信息");

    // Setup values never leave the database in the clear.
    auto setup = d->search("后台地址");
    ASSERT_FALSE(setup.empty());
    EXPECT_EQ(setup[0].id, "chm:引擎设置/服务器配置说明.htm");
    // Checks both sides: the value is gone and a marker stands in its place, so a snippet from
    // some other line wouldn't pass.
    EXPECT_EQ(setup[0].snippet.find("192.168"), std::string::npos) << setup[0].snippet;
    EXPECT_NE(setup[0].snippet.find("[REDACTED:"), std::string::npos) << setup[0].snippet;

    // Two ways to an empty result: this query yields no tokens at all, while the next one yields a
    // token that must match no page.
    EXPECT_TRUE(d->search("a b c").empty());
    EXPECT_TRUE(d->search("zzqqxx").empty());
    EXPECT_EQ(search::run(*d, "SENDMSG"), send);
}

} // namespace
