/*
 * Checks the read tool against small project trees set up for each test, comparing whole texts,
 * metadata and error messages. Three tests run tables of cases through the read helper, which
 * calls file_read directly: one for paging and line endings, one for decoding, one for refusals.
 * The last goes through the tool object built by file_read_tool instead. The expected texts repeat
 * the tool's notices word for word, so a change of wording there has to be made here as well.
 */
#include "ide-mcp/file_read.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ide-kiv-project/hash.hpp"
#include "ide-mcp/files_test_fixture.hpp"

namespace ide_mcp {
namespace {

using namespace ide_mcp_test;

// Gives LF-ended lines that start with their number and are filled with x up to width: 12 at width
// 5 is "12xxx". A number longer than width stays whole, because the max keeps resize from cutting
// it; at width 1 the lines are bare numbers.
std::string numbered_lines(int count, std::size_t width) {
    std::string out;
    for (int i = 1; i <= count; ++i) {
        std::string line = std::to_string(i);
        line.resize(std::max(width, line.size()), 'x');
        out += line + "\n";
    }
    return out;
}

// The default context is not cancelled; a test that needs another state passes its own.
ToolResult read(const Project& p, json args, ToolContext context = context_for("kiv.file.read")) {
    return file_read(context, args, p.project);
}

TEST(FileRead, PagesLinesAndReportsTheirShape) {
    // Sized around the page budget of 200000 bytes: big_first is over it alone, yet must be shown
    // as a first line; wide fits once but not twice.
    const std::string big_first(300000, 'a');
    const std::string wide(150000, 'w');
    const std::string many = numbered_lines(3000, 1);
    Project p{{"empty.txt", ""},
              {"two.txt", "a\nb\n"},
              {"two_no_end.txt", "a\nb"},
              {"break.txt", "\n"},
              {"crlf.txt", "a\r\nb\r\n"},
              {"mixed.txt", "a\r\nb\nc"},
              {"cr.txt", "a\rb\r"},
              {"five.txt", "1\n2\n3\n4\n5\n"},
              {"many.txt", many},
              {"big.txt", big_first + "\nnext\n"},
              {"wide.txt", wide + "\n" + wide + "\n" + wide + "\n"}};
    struct Case {
        std::string rel;
        json args; // besides the path
        std::string text;
        std::string line_ending;
        int total, from, to;
        bool truncated;
    };
    // A lone LF is one empty line (total 1, to 1), while an empty file has none (total 0, to 0),
    // though both show "". A CR inside a line is no break, so cr.txt is one line that loses just
    // its last CR. Offsets past the end keep from as asked and put to one below it: 9 gives 8. For
    // many.txt the expected page stops before the LF that precedes "2001\n", hence the - 1.
    const Case cases[] = {
        {"empty.txt", json::object(), "", "lf", 0, 1, 0, false},
        {"two.txt", json::object(), "a\nb", "lf", 2, 1, 2, false},
        {"two_no_end.txt", json::object(), "a\nb", "lf", 2, 1, 2, false},
        {"break.txt", json::object(), "", "lf", 1, 1, 1, false},
        {"crlf.txt", json::object(), "a\nb", "crlf", 2, 1, 2, false},
        {"mixed.txt", json::object(), "a\nb\nc", "mixed", 3, 1, 3, false},
        {"cr.txt", json::object(), "a\rb", "lf", 1, 1, 1, false},
        {"five.txt", {{"offset", 0}}, "1\n2\n3\n4\n5", "lf", 5, 1, 5, false},
        {"five.txt", {{"offset", 1}, {"limit", nullptr}}, "1\n2\n3\n4\n5", "lf", 5, 1, 5, false},
        {"five.txt",
         {{"offset", 2}, {"limit", 2}},
         "2\n3\n[已显示第 2-3 行，共 5 行；用 offset=4 继续]",
         "lf",
         5,
         2,
         3,
         true},
        {"five.txt",
         {{"limit", 0}},
         "1\n[已显示第 1-1 行，共 5 行；用 offset=2 继续]",
         "lf",
         5,
         1,
         1,
         true},
        {"five.txt", {{"offset", 9}}, "", "lf", 5, 9, 8, false},
        {"five.txt", {{"offset", 6}}, "", "lf", 5, 6, 5, false},
        {"many.txt", json::object(),
         many.substr(0, many.find("2001\n") - 1) +
             "\n[已显示第 1-2000 行，共 3000 行；用 offset=2001 继续]",
         "lf", 3000, 1, 2000, true},
        {"big.txt", json::object(), big_first + "\n[已显示第 1-1 行，共 2 行；用 offset=2 继续]",
         "lf", 2, 1, 1, true},
        {"wide.txt",
         {{"offset", 2}},
         wide + "\n[已显示第 2-2 行，共 3 行；用 offset=3 继续]",
         "lf",
         3,
         2,
         2,
         true},
    };
    for (const auto& c : cases) {
        json args = c.args;
        args["path"] = c.rel;
        auto got = read(p, args);
        const std::string where = c.rel + " " + c.args.dump();
        ASSERT_TRUE(got.has_value()) << where << ": " << got.error().message;
        // EXPECT_TRUE keeps texts of up to 300000 bytes out of a failure report; the first 200
        // bytes are printed instead.
        EXPECT_TRUE(got->text == c.text) << where << "\n" << got->text.substr(0, 200);
        ASSERT_TRUE(got->structured.has_value());
        const json& s = *got->structured;
        EXPECT_EQ(s["lineEnding"], c.line_ending) << where;
        EXPECT_EQ(s["totalLines"], c.total) << where;
        EXPECT_EQ(s["fromLine"], c.from) << where;
        EXPECT_EQ(s["toLine"], c.to) << where;
        EXPECT_EQ(s["truncated"], c.truncated) << where;
        EXPECT_EQ(s["path"], c.rel) << where;
        EXPECT_EQ(s["zone"], "other") << where;
        EXPECT_EQ(s["decodedCleanly"], true) << where;
        // Hashed from the file as it lies on disk, so the CRs missing from the text still count.
        EXPECT_EQ(s["contentHash"], "sha256:" + ide_kiv_project::kernel::sha256(p.tree.read(c.rel)))
            << where;
    }
}

TEST(FileRead, DecodesByZoneAndReportsDamage) {
    // The {} stands for the encoding name; notice_for fills it by joining the halves around those
    // two characters.
    const std::string notice = "\n[注意：这个文件的字节不是合法的 {}，上面的 � / "
                               "乱码就是读不出来的部分，可能文件实际是别的编码。不要按这份"
                               "文本改写它（kiv.file.patch 会拒绝）；先让用户在 IDE 里转码]";
    auto notice_for = [&](std::string label) {
        return notice.substr(0, notice.find("{}")) + label + notice.substr(notice.find("{}") + 2);
    };
    // The same GBK bytes lie in a server folder, where they decode, and in a client folder, where
    // they are read as UTF-8 and fail. The UTF-16 string needs its length of 6, since a plain
    // literal would end at the closing zero byte and give 5. stored.txt holds a real, well-formed
    // U+FFFD, which must not be taken for decoding damage.
    Project p{{"Mir200/Envir/npc.txt", GBK_ZHONGWEN + "\r\n"},
              {"client/a.lua", "\xEF\xBB\xBF" + UTF8_ZHONGWEN},
              {"u16/a.txt", std::string("\xFF\xFE\x2D\x4E\x0A\x00", 6)},
              {"client/gbk.lua", GBK_ZHONGWEN + "\n" + GBK_ZHONGWEN + "\n" + GBK_ZHONGWEN + "\n"},
              {"client/stored.txt", "\xEF\xBF\xBD"}};
    struct Case {
        std::string rel;
        json args;
        std::string text;
        std::string encoding;
        bool bom;
        bool clean;
        std::string zone;
    };
    // Four U+FFFD characters: the expected look of one GBK line read as UTF-8.
    const std::string bad = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
    // With limit 1 both notices apply, and the damage one comes before the paging one.
    const Case cases[] = {
        {"Mir200/Envir/npc.txt", json::object(), UTF8_ZHONGWEN, "gbk", false, true, "serverOther"},
        {"client/a.lua", json::object(), UTF8_ZHONGWEN, "utf-8", true, true, "clientOther"},
        {"u16/a.txt", json::object(), "\xE4\xB8\xAD", "utf-16le", true, true, "other"},
        {"client/stored.txt", json::object(), "\xEF\xBF\xBD", "utf-8", false, true, "clientOther"},
        {"client/gbk.lua", json::object(), bad + "\n" + bad + "\n" + bad + notice_for("utf-8"),
         "utf-8", false, false, "clientOther"},
        {"client/gbk.lua",
         {{"limit", 1}},
         bad + notice_for("utf-8") + "\n[已显示第 1-1 行，共 3 行；用 offset=2 继续]",
         "utf-8",
         false,
         false,
         "clientOther"},
    };
    for (const auto& c : cases) {
        json args = c.args;
        args["path"] = c.rel;
        auto got = read(p, args);
        ASSERT_TRUE(got.has_value()) << c.rel << ": " << got.error().message;
        EXPECT_EQ(got->text, c.text) << c.rel;
        const json& s = *got->structured;
        EXPECT_EQ(s["encoding"], c.encoding) << c.rel;
        EXPECT_EQ(s["bom"], c.bom) << c.rel;
        EXPECT_EQ(s["decodedCleanly"], c.clean) << c.rel;
        EXPECT_EQ(s["zone"], c.zone) << c.rel;
        EXPECT_EQ(s["contentHash"], "sha256:" + ide_kiv_project::kernel::sha256(p.tree.read(c.rel)))
            << c.rel;
        // Pins the key count, so a metadata field added or dropped fails here even if no line
        // above names it.
        EXPECT_EQ(s.size(), 11u);
    }
}

TEST(FileRead, RefusesWithExactCodes) {
    Project p{{"dir/", ""},
              {"bin.dat", std::string("\x00\x01\x02\x00", 4) + std::string(100, '\0')},
              {".kiv/local/receipts/a.jsonl", "{}"},
              {"sub/ENV.json", "{\"pw\": 1}"},
              {"Mir200/m2.ini", "[db]"},
              {"secret/a.txt", "s"},
              {"a.txt", "a"}};
    // dangle and out point outside the root and are refused under their own names; loc and cred
    // stay inside and are refused under the name of their target.
    p.tree.symlink("dangle", p.outside.root().native() + "/none.txt");
    p.tree.symlink("out", p.outside.root().native() + "/secret.txt");
    p.tree.symlink("loc", ".kiv/local");
    p.tree.symlink("cred", "sub/ENV.json");
    const std::string excluded =
        "在工程的排除范围里（[index] 的 include / "
        "exclude、美术资源、玩家数据日志、引擎连接配置等），不通过 MCP 提供";
    struct Case {
        json args;
        Expected want;
    };
    // Each expectation gives the code, the retry hint, the message and, for denials, the outcome.
    // In this table NOT_FOUND alone is worth another try after a read; the other codes say never.
    const Case cases[] = {
        {json::object(), {"INVALID_ARGS", "never", "参数错误：missing field `path`"}},
        {json::array(),
         {"INVALID_ARGS", "never", "参数错误：invalid type: sequence, expected struct ReadArgs"}},
        {{{"path", "a.txt"}, {"offset", -1}},
         {"INVALID_ARGS", "never", "参数错误：invalid value: integer `-1`, expected u64"}},
        {{{"path", "a.txt"}, {"limit", 2.5}},
         {"INVALID_ARGS", "never", "参数错误：invalid type: floating point `2.5`, expected u64"}},
        {{{"path", ""}}, {"INVALID_ARGS", "never", "路径为空或含非法字符"}},
        {{{"path", "../a.txt"}},
         {"ZONE_DENIED", "never", "路径必须在工程根内：../a.txt", ErrorOutcome::denied}},
        {{{"path", "dangle"}},
         {"ZONE_DENIED", "never", "路径必须在工程根内：dangle", ErrorOutcome::denied}},
        {{{"path", "out"}},
         {"ZONE_DENIED", "never", "路径必须在工程根内：out", ErrorOutcome::denied}},
        {{{"path", ".kiv/local/receipts/a.jsonl"}},
         {"ZONE_DENIED", "never",
          ".kiv/local/receipts/a.jsonl 是 IDE 的本机数据（令牌、备份、审计），不通过 MCP 提供",
          ErrorOutcome::denied}},
        // A link is judged by where it leads.
        {{{"path", "loc/receipts/a.jsonl"}},
         {"ZONE_DENIED", "never",
          ".kiv/local/receipts/a.jsonl 是 IDE 的本机数据（令牌、备份、审计），不通过 MCP 提供",
          ErrorOutcome::denied}},
        {{{"path", "cred"}},
         {"ZONE_DENIED", "never", "sub/ENV.json 含密码或令牌，不通过 MCP 提供",
          ErrorOutcome::denied}},
        // The guard answers before the file's existence is looked at.
        {{{"path", ".kiv/local/none"}},
         {"ZONE_DENIED", "never",
          ".kiv/local/none 是 IDE 的本机数据（令牌、备份、审计），不通过 MCP 提供",
          ErrorOutcome::denied}},
        {{{"path", "sub/ENV.json"}},
         {"ZONE_DENIED", "never", "sub/ENV.json 含密码或令牌，不通过 MCP 提供",
          ErrorOutcome::denied}},
        {{{"path", "Mir200/m2.ini"}},
         {"ZONE_DENIED", "never",
          "Mir200/m2.ini 是引擎配置（含数据库、网关连接信息），不通过 MCP 提供",
          ErrorOutcome::denied}},
        {{{"path", "secret/a.txt"}},
         {"ZONE_DENIED", "never", "secret/a.txt " + excluded, ErrorOutcome::denied}},
        {{{"path", "dir"}}, {"NOT_FOUND", "after-read", "dir 不是文件或不存在"}},
        {{{"path", "none.txt"}}, {"NOT_FOUND", "after-read", "none.txt 不是文件或不存在"}},
        {{{"path", "bin.dat"}}, {"INVALID_ARGS", "never", "bin.dat 是二进制文件"}},
    };
    for (const auto& c : cases)
        expect_error(read(p, c.args), c.want, c.args.dump());

    // a.txt is readable, so the token is the one thing left to refuse it. The helper takes the
    // context by value, so the copy has to carry the cancelled state.
    ToolContext cancelled = context_for("kiv.file.read");
    cancelled.cancel.cancel();
    expect_error(read(p, {{"path", "a.txt"}}, cancelled),
                 {"CANCELLED", "safe", "请求已取消", ErrorOutcome::cancelled}, "cancelled");
}

TEST(FileRead, RunsAsABlockingTool) {
    Project p{{"a.txt", "x\ny"}};
    auto tool = file_read_tool(p.project);
    // The level is checked as well because it is set in file_read_tool, which the tables bypass.
    EXPECT_EQ(tool->spec().level, ToolLevel::read);
    auto got = call_with(*tool, context_for("kiv.file.read"), {{"path", "a.txt"}});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->text, "x\ny");
    EXPECT_EQ((*got->structured)["totalLines"], 2);
}

} // namespace
} // namespace ide_mcp
