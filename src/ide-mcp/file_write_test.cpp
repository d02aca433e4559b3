/*
 * Runs the write and patch tools end to end against a temporary project and compares the reply,
 * the bytes on disk and the receipts with exact values. The two refusal tests list the project and
 * the outside folder once, then run their tables and expect the same listing after each call. The
 * success tests run their cases in order on one project, so a case sees what earlier ones wrote
 * and reordering the table can change its results. A last test calls the plan functions directly,
 * to look at fields of the plan that a finished tool call does not show.
 */
#include "ide-mcp/file_write.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ide-kiv-project/bounds.hpp"
#include "ide-kiv-project/hash.hpp"
#include "ide-mcp/files_test_fixture.hpp"

namespace ide_mcp {
namespace {

using namespace ide_mcp_test;
using ide_kiv_project::kernel::Writer;

// Builds the form callers see, with the "sha256:" prefix. Receipts and Plan::base hold the bare
// hex digits instead, so the tests compare those with kernel::sha256 directly.
std::string text_hash(const std::string& bytes) {
    return "sha256:" + ide_kiv_project::kernel::sha256(bytes);
}

// Each call builds a fresh tool over the same project, so whatever carries over between calls
// lives in the project and its files. The default context has no confirmer of its own and
// context_for then supplies DenyAll, which is why paths that need confirmation end in
// NEEDS_CONFIRM here.
ToolResult write_call(const Project& p, json args,
                      ToolContext context = context_for("kiv.file.write")) {
    return call_with(*file_write_tool(p.project), std::move(context), std::move(args));
}

// Uses the same default session as write_call, so the owner recorded for these calls is
// "mcp:01234567".
ToolResult patch(const Project& p, json args, ToolContext context = context_for("kiv.file.patch")) {
    return call_with(*file_patch_tool(p.project), std::move(context), std::move(args));
}

// The result begins with the complete root string: a root /tmp/p gives /tmp/p_adjacent. A
// containment test that compared plain string prefixes instead of path components would take it
// for a path inside the project.
std::string adjacent_of(const Project& p) {
    return p.root().native() + "_adjacent";
}

TEST(LineEndings, ClassifyAndAdapt) {
    struct Case {
        std::string text;
        LineEnding eol;
    };
    // An ending is judged by its LFs. The empty text and "a\rb" have no LF and count as lf;
    // "\r\r\n" has one LF with a CR right before it, so it is crlf in spite of the extra CR.
    const Case cases[] = {
        {"", LineEnding::lf},
        {"abc", LineEnding::lf},
        {"a\r\n", LineEnding::crlf},
        {"a\r\nb\n", LineEnding::mixed},
        {"a\rb", LineEnding::lf},
        {"a\nb\n", LineEnding::lf},
        {"a\r\nb\r\n", LineEnding::crlf},
        {"\r\r\n", LineEnding::crlf},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eol_of(c.text), c.eol) << c.text;
    EXPECT_EQ(line_ending_name(LineEnding::lf), "lf");
    EXPECT_EQ(line_ending_name(LineEnding::crlf), "crlf");
    EXPECT_EQ(line_ending_name(LineEnding::mixed), "mixed");
    // The bare LF after a gains a CR, while the pair after b stays one pair and does not grow into
    // CR CR LF.
    EXPECT_EQ(with_eol("a\nb\r\nc", LineEnding::crlf), "a\r\nb\r\nc");
    // Adapting to lf does not strip CRs: a caller who sends CR LF for an lf file gets it written
    // as sent.
    EXPECT_EQ(with_eol("a\nb\r\nc", LineEnding::lf), "a\nb\r\nc");
    EXPECT_EQ(with_eol("a\nb\r\nc", LineEnding::mixed), "a\nb\r\nc");
}

// Every refusal leaves the project and the folders around it exactly as they were.
TEST(FileWrite, RefusesWithExactCodesAndTouchesNothing) {
    // The count constructor is needed here, because a string literal of NULs would be cut at its
    // first byte. This content is what the tool reports as a binary file.
    const std::string bin = std::string(64, '\0');
    Project p{{"a.txt", "old\n"},
              {"bin.dat", bin},
              {"dir/", ""},
              {"ENV.json", "{}"},
              {".kiv/rules.toml", ""},
              {"Mir200/Envir/Data/物品.txt", "x"},
              {"Mir200/Envir/kiv/main/a.lua", "x"},
              {"big.lua", ""}};
    // Sparse: a base check that read it whole would cost a gigabyte.
    ASSERT_EQ(::truncate(p.tree.path("big.lua").c_str(),
                         static_cast<off_t>(ide_kiv_project::MAX_WRITE_READ_BYTES + 1)),
              0);
    // The links cover three ways out of the root: a folder, an existing file, and a target that
    // does not exist yet. Following the last one would create created.txt outside, which the
    // outside listing would show.
    const std::string outside = p.outside.root().native();
    p.tree.symlink("out", outside);
    p.tree.symlink("out_file", outside + "/secret.txt");
    p.tree.symlink("dangle", outside + "/created.txt");
    // The folder exists beforehand so that a write wrongly let through would have somewhere to
    // land. It belongs to neither fixture tree, so the test removes it itself at the end.
    fs::create_directories(adjacent_of(p));
    const std::string a_hash = text_hash("old\n");
    // Well formed, so it passes the argument check and reaches the comparison with the file's real
    // hash, unlike the "abc" used in a case below.
    const std::string other_hash = "sha256:" + std::string(64, 'b');
    const std::string kiv_local = "是 IDE 的本机数据（令牌、备份、审计），不通过 MCP 提供";

    // The details are compared just where a case sets them, which the two STALE_BASE cases do.
    struct Case {
        json args;
        Expected want;
        std::optional<json> details = std::nullopt;
    };
    // Several cases carry two faults and so pin the order of the checks. A malformed base_hash is
    // reported before its clash with create_only, and that clash before the path ../x.txt is
    // refused. For the folder dir, a call with a base fails on reading it, while one without a
    // base gets the plain "is a directory" answer. An existing binary file with create_only is a
    // CONFLICT, not a complaint about its content. Keep such pairs together when changing a check,
    // since they show which error wins.
    const Case cases[] = {
        {json::object(), {"INVALID_ARGS", "never", "参数错误：missing field `path`"}},
        {{{"content", "x"}}, {"INVALID_ARGS", "never", "参数错误：missing field `path`"}},
        {{{"path", "a.txt"}}, {"INVALID_ARGS", "never", "参数错误：missing field `content`"}},
        {json::array(),
         {"INVALID_ARGS", "never", "参数错误：invalid type: sequence, expected struct WriteArgs"}},
        {{{"path", "a.txt"}, {"content", "x"}, {"create_only", nullptr}},
         {"INVALID_ARGS", "never", "参数错误：invalid type: null, expected a boolean"}},
        {{{"path", "../x.txt"}, {"content", "x"}, {"create_only", true}, {"base_hash", a_hash}},
         {"INVALID_ARGS", "never", "create_only 是新建文件，不能同时带 base_hash"}},
        {{{"path", "a.txt"}, {"content", "x"}, {"create_only", true}, {"base_hash", "abc"}},
         {"INVALID_ARGS", "never",
          "base_hash 应该是 kiv.file.read 返回的 contentHash（sha256:…），收到：abc"}},
        {{{"path", "../x.txt"}, {"content", "x"}},
         {"ZONE_DENIED", "never", "路径必须在工程根内：../x.txt", ErrorOutcome::denied}},
        {{{"path", outside + "/new.txt"}, {"content", "x"}},
         {"ZONE_DENIED", "never", "路径必须在工程根内：" + outside + "/new.txt",
          ErrorOutcome::denied}},
        {{{"path", adjacent_of(p) + "/new.txt"}, {"content", "x"}},
         {"ZONE_DENIED", "never", "路径必须在工程根内：" + adjacent_of(p) + "/new.txt",
          ErrorOutcome::denied}},
        {{{"path", "out/new.txt"}, {"content", "x"}},
         {"ZONE_DENIED", "never", "路径必须在工程根内：out/new.txt", ErrorOutcome::denied}},
        {{{"path", "out/secret.txt"}, {"content", "x"}},
         {"ZONE_DENIED", "never", "路径必须在工程根内：out/secret.txt", ErrorOutcome::denied}},
        {{{"path", "out_file"}, {"content", "x"}},
         {"ZONE_DENIED", "never", "路径必须在工程根内：out_file", ErrorOutcome::denied}},
        {{{"path", "dangle"}, {"content", "x"}},
         {"ZONE_DENIED", "never", "路径必须在工程根内：dangle", ErrorOutcome::denied}},
        {{{"path", "dangle"}, {"content", "x"}, {"create_only", true}},
         {"ZONE_DENIED", "never", "路径必须在工程根内：dangle", ErrorOutcome::denied}},
        {{{"path", ".kiv/local/receipts/x.jsonl"}, {"content", "x"}},
         {"ZONE_DENIED", "never", ".kiv/local/receipts/x.jsonl " + kiv_local,
          ErrorOutcome::denied}},
        {{{"path", ".Kiv/Local/mcp/token"}, {"content", "x"}},
         {"ZONE_DENIED", "never", ".Kiv/Local/mcp/token " + kiv_local, ErrorOutcome::denied}},
        {{{"path", "ENV.json"}, {"content", "x"}},
         {"ZONE_DENIED", "never", "ENV.json 含密码或令牌，不通过 MCP 提供", ErrorOutcome::denied}},
        {{{"path", "sub/dbsrc.INI"}, {"content", "x"}},
         {"ZONE_DENIED", "never", "sub/dbsrc.INI 含密码或令牌，不通过 MCP 提供",
          ErrorOutcome::denied}},
        {{{"path", "Mir200/Envir/kiv/main/a.lua"}, {"content", "x"}},
         {"ZONE_DENIED", "never",
          "不能写入 Mir200/Envir/kiv/main/a.lua：kiv 框架区，只能通过 kiv 更新写入",
          ErrorOutcome::denied}},
        {{{"path", ".kiv/mcp.toml"}, {"content", "enabled = true\n"}},
         {"ZONE_DENIED", "never", "MCP 授权设置（.kiv/mcp.toml）只能由你在 IDE 里或手工修改",
          ErrorOutcome::denied}},
        {{{"path", ".kiv/rules.toml"}, {"content", "x"}},
         {"NEEDS_CONFIRM", "never", ".kiv/rules.toml 需要你确认（工程配置），你没有批准",
          ErrorOutcome::denied}},
        {{{"path", "Mir200/Envir/Data/物品.txt"}, {"content", "x"}},
         {"NEEDS_CONFIRM", "never", "Mir200/Envir/Data/物品.txt 需要你确认（官方表），你没有批准",
          ErrorOutcome::denied}},
        {{{"path", "a.txt"}, {"content", "x"}, {"create_only", true}},
         {"CONFLICT", "after-read", "a.txt 已存在"}},
        {{{"path", "bin.dat"}, {"content", "x"}, {"create_only", true}},
         {"CONFLICT", "after-read", "bin.dat 已存在"}},
        {{{"path", "dir"}, {"content", "x"}}, {"INVALID_ARGS", "never", "dir 是目录"}},
        {{{"path", "dir"}, {"content", "x"}, {"base_hash", a_hash}},
         {"FAILED", "never", "dir: Is a directory (os error 21)"}},
        {{{"path", "bin.dat"}, {"content", "x"}},
         {"INVALID_ARGS", "never", "bin.dat 是二进制文件，不能按文本写"}},
        {{{"path", "big.lua"}, {"content", "x"}, {"base_hash", a_hash}},
         {"FAILED", "never", "big.lua: file is larger than 1073741824 bytes"}},
        {{{"path", "a.txt"}, {"content", "x"}, {"base_hash", other_hash}},
         {"STALE_BASE", "after-read",
          "a.txt 在你读取之后被改动过（现在是 " + a_hash + "，你给的是 " + other_hash +
              "）；什么都没有写入。请重新读取（kiv.file.read）再改。"},
         json{{"baseHash", other_hash}, {"currentHash", a_hash}, {"path", "a.txt"}}},
        {{{"path", "gone.txt"}, {"content", "x"}, {"base_hash", other_hash}},
         {"STALE_BASE", "after-read",
          "gone.txt 在你读取之后被删除了；什么都没有写入。请重新读取（kiv.file.read）再改。"},
         json{{"baseHash", other_hash}, {"currentHash", nullptr}, {"path", "gone.txt"}}},
    };
    // Taken after the links, the large file and the adjacent folder are in place, so that the
    // setup itself does not count as a change.
    const auto root_before = listing(p.root());
    const auto outside_before = listing(p.outside.root());
    for (const auto& c : cases) {
        auto got = write_call(p, c.args);
        expect_error(got, c.want, c.args.dump());
        if (c.details) {
            ASSERT_TRUE(got.error().details.has_value()) << c.args.dump();
            // The JSON objects keep their keys sorted, so comparing dumps does not depend on the
            // order of insertion. It also tells a null currentHash, meaning the file is gone, from
            // a missing key.
            EXPECT_EQ(got.error().details->dump(), c.details->dump());
        }
        EXPECT_EQ(listing(p.root()), root_before) << c.args.dump();
        EXPECT_EQ(listing(p.outside.root()), outside_before) << c.args.dump();
        // A listing holds names and no contents, so an overwrite in place would go unnoticed
        // without reading these two files back.
        EXPECT_EQ(p.tree.read("a.txt"), "old\n");
        EXPECT_EQ(p.outside.read("secret.txt"), "outside");
        EXPECT_TRUE(listing(adjacent_of(p)).empty());
    }
    // Checked once after the loop: had one of the refused calls left a receipt, it would still be
    // here.
    EXPECT_TRUE(p.project->kernel->receipts(0).empty());
    fs::remove_all(adjacent_of(p));
}

TEST(FileWrite, WritesAndReceiptsWithTheCallersOwner) {
    Project p{{"a.txt", "old\n"}, {"crlf.txt", "a\r\nb\r\n"}, {"mixed.txt", "a\r\nb\n"}};
    // The defaults describe an ordinary agent session; the last case overrides both fields to show
    // that the writer follows from the session name.
    struct Case {
        json args;
        std::string rel;
        std::string bytes; // on disk afterwards
        std::string session = "0123456789abcdef";
        std::string writer = "mcp";
    };
    // The second case runs on the "new\n" left by the first, and its blank base_hash counts as
    // none. For crlf.txt the content takes on the file's own ending: "x\ny\n" is stored as
    // "x\r\ny\r\n", and the mixed input after it comes out as CR LF throughout. A mixed file and a
    // new file get the text as sent. The new file also shows that missing parent folders are
    // created and that an empty base_hash may accompany create_only. The absolute path in the last
    // case is reported relative to the root.
    const Case cases[] = {
        {{{"path", "a.txt"}, {"content", "new\n"}, {"base_hash", text_hash("old\n")}},
         "a.txt",
         "new\n"},
        {{{"path", "a.txt"}, {"content", "crlf\r\n"}, {"base_hash", "  "}}, "a.txt", "crlf\r\n"},
        {{{"path", "crlf.txt"}, {"content", "x\ny\n"}}, "crlf.txt", "x\r\ny\r\n"},
        {{{"path", "crlf.txt"}, {"content", "x\r\ny\nz"}}, "crlf.txt", "x\r\ny\r\nz"},
        {{{"path", "mixed.txt"}, {"content", "x\r\ny\n"}}, "mixed.txt", "x\r\ny\n"},
        {{{"path", "new/deep/n.txt"},
          {"content", "n\r\n"},
          {"create_only", true},
          {"base_hash", ""}},
         "new/deep/n.txt",
         "n\r\n"},
        {{{"path", p.root().native() + "/abs.txt"}, {"content", "abs"}, {"base_hash", nullptr}},
         "abs.txt",
         "abs",
         "ai:agent-7",
         "ai"},
    };
    for (const auto& c : cases) {
        auto got = write_call(p, c.args, context_for("kiv.file.write", nullptr, c.session));
        ASSERT_TRUE(got.has_value()) << c.args.dump() << ": " << got.error().message;
        EXPECT_EQ(p.tree.read(c.rel), c.bytes) << c.args.dump();
        // Refers into got, so it must not outlive this turn of the loop.
        const json& s = *got->structured;
        EXPECT_EQ(s["contentHash"], text_hash(c.bytes));
        EXPECT_EQ(s["encoding"], "utf-8");
        EXPECT_EQ(s["path"], c.rel);
        EXPECT_EQ(s["status"], "written");
        EXPECT_EQ(s["zone"], "other");
        // The five fields checked above plus receiptId: a field added to the reply fails here
        // until the test is updated.
        EXPECT_EQ(s.size(), 6u);
        EXPECT_EQ(got->text, s.dump(2));
        auto receipts = p.project->kernel->receipts(0);
        // Receipts pile up over the cases, so this call's receipt is looked up by the id in the
        // reply instead of by position.
        auto it = std::find_if(receipts.begin(), receipts.end(),
                               [&](const auto& r) { return r.id == s["receiptId"]; });
        ASSERT_NE(it, receipts.end());
        const auto& receipt = *it;
        // The receipt stores the bare digits of the same hash that the reply gives with its
        // prefix.
        EXPECT_EQ(receipt.after, ide_kiv_project::kernel::sha256(c.bytes));
        EXPECT_EQ(ide_kiv_project::kernel::writer_name(receipt.writer), c.writer);
        // The round is cut to eight characters of the session: "ai:agent-7" becomes
        // "mcp:ai:agent".
        EXPECT_EQ(receipt.round, "mcp:" + c.session.substr(0, 8));
        EXPECT_EQ(receipt.path, c.rel);
    }
}

TEST(FilePatch, RefusesWithExactCodesAndTouchesNothing) {
    // The location of gbk.lua matters: the project's rules declare client/ as utf-8, so its GBK
    // bytes do not decode there. The same bytes under Mir200/ would be valid.
    Project p{{"a.txt", "one two two\n"},
              {"bin.dat", std::string(64, '\0')},
              {"dir/", ""},
              {"client/gbk.lua", GBK_ZHONGWEN + "\n"},
              {"mixed.txt", "a\r\nb\n"}};
    p.tree.symlink("out", p.outside.root().native());
    const std::string other = "sha256:" + std::string(64, 'c');
    struct Case {
        json args;
        Expected want;
    };
    // An empty old is refused before the file is looked for, since none.txt does not exist and the
    // answer still concerns old. A missing file is NOT_FOUND without a base and STALE_BASE with
    // one. The gbk.lua case passes U+FFFD, the character that stands in for undecodable bytes, and
    // must be refused before any matching. In mixed.txt the text "a\nb" is not found because a
    // mixed file gets no line-ending adaptation and really holds "a\r\nb".
    const Case cases[] = {
        {{{"path", "a.txt"}, {"old", "one"}},
         {"INVALID_ARGS", "never", "参数错误：missing field `new`"}},
        {{{"path", "a.txt"}, {"new", "x"}},
         {"INVALID_ARGS", "never", "参数错误：missing field `old`"}},
        {{{"path", "a.txt"}, {"old", "one"}, {"new", "x"}, {"replace_all", nullptr}},
         {"INVALID_ARGS", "never", "参数错误：invalid type: null, expected a boolean"}},
        {{{"path", "none.txt"}, {"old", ""}, {"new", "x"}},
         {"INVALID_ARGS", "never", "old 不能为空"}},
        {{{"path", "none.txt"}, {"old", "a"}, {"new", "x"}},
         {"NOT_FOUND", "after-read", "none.txt 不存在；新建文件用 kiv.file.write"}},
        {{{"path", "none.txt"}, {"old", "a"}, {"new", "x"}, {"base_hash", other}},
         {"STALE_BASE", "after-read",
          "none.txt 在你读取之后被删除了；什么都没有写入。请重新读取（kiv.file.read）再改。"}},
        {{{"path", "dir"}, {"old", "a"}, {"new", "x"}},
         {"NOT_FOUND", "after-read", "dir 不存在；新建文件用 kiv.file.write"}},
        {{{"path", "dir"}, {"old", "a"}, {"new", "x"}, {"base_hash", other}},
         {"FAILED", "never", "dir: Is a directory (os error 21)"}},
        {{{"path", "out/secret.txt"}, {"old", "outside"}, {"new", "x"}},
         {"ZONE_DENIED", "never", "路径必须在工程根内：out/secret.txt", ErrorOutcome::denied}},
        {{{"path", "bin.dat"}, {"old", "a"}, {"new", "x"}},
         {"INVALID_ARGS", "never", "bin.dat 是二进制文件"}},
        {{{"path", "client/gbk.lua"}, {"old", "\xEF\xBF\xBD"}, {"new", "x"}},
         {"INVALID_ARGS", "never",
          "client/gbk.lua 的字节不是合法的 utf-8（可能实际是别的编码，例如 GBK 文件放在 UTF-8 "
          "区域）；按读到的文本改写会毁掉"
          "里面的中文。什么都没有写入，请让用户先在 IDE 里转码"}},
        {{{"path", "a.txt"}, {"old", "three"}, {"new", "x"}},
         {"NOT_FOUND", "after-read", "a.txt 里找不到 old（要逐字符一致，包括缩进和空白）"}},
        {{{"path", "a.txt"}, {"old", "two"}, {"new", "x"}},
         {"INVALID_ARGS", "after-read",
          "old 在 a.txt 里出现了 2 次；加上更多上下文使其唯一，或设置 replace_all"}},
        {{{"path", "mixed.txt"}, {"old", "a\nb"}, {"new", "x"}},
         {"NOT_FOUND", "after-read", "mixed.txt 里找不到 old（要逐字符一致，包括缩进和空白）"}},
    };
    const auto root_before = listing(p.root());
    const auto outside_before = listing(p.outside.root());
    for (const auto& c : cases) {
        expect_error(patch(p, c.args), c.want, c.args.dump());
        EXPECT_EQ(listing(p.root()), root_before);
        EXPECT_EQ(listing(p.outside.root()), outside_before);
        // The listing cannot show a changed text, and a.txt is the file that the ambiguous "two"
        // case could have altered.
        EXPECT_EQ(p.tree.read("a.txt"), "one two two\n");
        EXPECT_EQ(p.outside.read("secret.txt"), "outside");
    }
}

TEST(FilePatch, ReplacesExactlyAndKeepsEncodingBomAndLineEndings) {
    Project p{{"aaa.txt", "aaa"},
              {"crlf.txt", "x = 1\r\ny = 2\r\n"},
              {"crlf2.txt", "x = 1\r\ny = 2\r\n"},
              {"all.txt", "k k k"},
              {"Mir200/Envir/npc.txt", GBK_ZHONGWEN + "\r\n"},
              {"client/bom.lua", "\xEF\xBB\xBF"
                                 "local a = 1\n"}};
    struct Case {
        json args;
        std::string rel;
        std::string bytes;
        std::string encoding;
    };
    // In "aaa" the text "aa" fits at positions 0 and 1, but overlapping fits count once, so it is
    // unique and the leftmost is replaced, giving "ba". For CR LF files old and new are both
    // adapted: "1\ny" matches "1\r\ny", and text already using CR LF is not doubled. In the GBK
    // file the first character, D6 D0, becomes CE C4, so the second one now appears twice.
    const Case cases[] = {
        {{{"path", "aaa.txt"}, {"old", "aa"}, {"new", "b"}}, "aaa.txt", "ba", "utf-8"},
        {{{"path", "crlf.txt"}, {"old", "1\ny"}, {"new", "10\nz"}},
         "crlf.txt",
         "x = 10\r\nz = 2\r\n",
         "utf-8"},
        {{{"path", "crlf2.txt"}, {"old", "1\r\ny"}, {"new", "1\r\n\r\nw"}},
         "crlf2.txt",
         "x = 1\r\n\r\nw = 2\r\n",
         "utf-8"},
        {{{"path", "all.txt"}, {"old", "k"}, {"new", "m"}, {"replace_all", true}},
         "all.txt",
         "m m m",
         "utf-8"},
        {{{"path", "Mir200/Envir/npc.txt"}, {"old", "\xE4\xB8\xAD"}, {"new", "\xE6\x96\x87"}},
         "Mir200/Envir/npc.txt",
         "\xCE\xC4\xCE\xC4\r\n",
         "gbk"},
        {{{"path", "client/bom.lua"},
          {"old", "1"},
          {"new", "\xE4\xB8\xAD"},
          {"base_hash", text_hash("\xEF\xBB\xBF"
                                  "local a = 1\n")}},
         "client/bom.lua",
         "\xEF\xBB\xBF"
         "local a = \xE4\xB8\xAD\n",
         "utf-8"},
    };
    for (const auto& c : cases) {
        auto got = patch(p, c.args);
        ASSERT_TRUE(got.has_value()) << c.args.dump() << ": " << got.error().message;
        EXPECT_EQ(p.tree.read(c.rel), c.bytes) << c.args.dump();
        EXPECT_EQ((*got->structured)["encoding"], c.encoding);
        // The hash covers the raw bytes on disk, including the byte-order mark and the GBK
        // encoding, not the decoded text. The base_hash of the bom.lua case is built the same way.
        EXPECT_EQ((*got->structured)["contentHash"], text_hash(c.bytes));
        EXPECT_EQ(p.project->kernel->receipts(0).front().round, "mcp:01234567");
    }
}

// The request names no base, yet the plan carries the hash of the bytes it was computed from. The
// commit can thus notice a file that changed between loading and writing; without it, the patched
// text would silently replace the newer content.
TEST(FilePatch, PlanCarriesTheHashItPatched) {
    Project p{{"a.txt", "abc"}};
    // Positional fields: path, old text, new text, replace_all, base.
    PatchRequest request{"a.txt", "b", "x", false, std::nullopt};
    auto plan = plan_patch(*p.project, Writer::mcp, "mcp:owner", request);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->base, ide_kiv_project::kernel::sha256("abc"));
    EXPECT_EQ(plan->text, "axc");
    EXPECT_EQ(plan->options.round, "mcp:owner");
    EXPECT_EQ(plan->options.encoding, "utf-8");
    EXPECT_FALSE(plan->create_only);

    WriteRequest fresh{"new.txt", "n", true, std::nullopt};
    auto created = plan_write(*p.project, Writer::mcp, fresh);
    ASSERT_TRUE(created.has_value());
    // No file was loaded, so there is no encoding to carry over, and the round stays unset because
    // plan_write is given no owner.
    EXPECT_EQ(created->options.encoding, std::nullopt);
    EXPECT_EQ(created->options.round, std::nullopt);
    EXPECT_FALSE(created->bom);
    EXPECT_TRUE(created->create_only);
    EXPECT_EQ(created->path, p.root() / "new.txt");
}

} // namespace
} // namespace ide_mcp
