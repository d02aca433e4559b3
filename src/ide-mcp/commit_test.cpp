/*
 * Checks what a commit leaves on disk, in its result or error, and in the project's receipts. Some
 * tests go through the write tool, where planning and committing happen in one call. Others make a
 * plan first, then change the disk or the plan itself, and commit afterwards, which opens the gap
 * that the re-checks guard. Tests that need files build their own temporary trees. The last
 * cancellation test also runs an event loop on a second thread and depends on the order in which
 * the write lock is taken and released.
 */
#include "ide-mcp/commit.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>

#include "ide-kiv-project/hash.hpp"
#include "ide-mcp/files_test_fixture.hpp"
#include "ide-mcp/runtime_impl.hpp"
#include "ide-vfs/encoding.hpp"

namespace ide_mcp {
namespace {

using namespace ide_mcp_test;
using ide_kiv_project::kernel::Writer;

// Dereferences the encoder's result unchecked, so `text` must be UTF-8 that GBK can hold in full.
std::string gbk(std::string_view text) {
    return *ide_vfs::encoding::encode(text, ide_vfs::encoding::GBK());
}
// Hashes the encoded bytes as they lie on disk, not the UTF-8 text passed to the call, and adds
// the prefix that contentHash carries.
std::string hash_of(const std::string& bytes) {
    return "sha256:" + ide_kiv_project::kernel::sha256(bytes);
}

const std::string ZHONG = "\xE4\xB8\xAD"; // 中
const std::string WEN = "\xE6\x96\x87";   // 文
const std::string BOM = "\xEF\xBB\xBF";

// Plans and commits in one tool call, which leaves a test no chance to step in between. The
// default context is built anew for each call that omits it.
ToolResult write(const Project& p, json args, ToolContext context = context_for("kiv.file.write")) {
    return call_with(*file_write_tool(p.project), std::move(context), std::move(args));
}

// Runs just the commit, on a plan the test already holds. The plan is moved in, so it cannot be
// committed a second time.
ToolResult commit_now(const Project& p, Plan plan,
                      ToolContext context = context_for("kiv.file.write")) {
    return run_awaitable(commit(std::move(plan), p.project, std::move(context)));
}

// Stops after planning, so that a test can change the tree or the plan before commit_now. The
// round is filled in by hand here, whereas plan_patch takes it as an argument.
Plan planned_write(const Project& p, std::string rel, std::string content,
                   bool create_only = false) {
    auto plan = plan_write(*p.project, Writer::mcp,
                           WriteRequest{std::move(rel), std::move(content), create_only, {}});
    EXPECT_TRUE(plan.has_value()) << plan.error().message;
    plan->options.round = "mcp:01234567";
    return std::move(*plan);
}

TEST(Commit, EncodesByTheZoneRuleOrAsTheFileWasLoaded) {
    // GBK text with no mark, in the root folder, where a new file becomes UTF-8 (see new.txt
    // below). It therefore comes out as GBK only if the encoding found on loading is kept.
    const std::string legacy = gbk("这是一段用国标码保存的中文文本，用来让检测认出它。");
    Project p{{"Mir200/Envir/gbk.txt", gbk("中文\r\n")},
              {"Mir200/Envir/bom.txt", BOM + ZHONG},
              {"client/plain.lua", "a\n"},
              {"client/bom.lua", BOM + "a"},
              {"legacy.txt", legacy},
              {"u16.txt", std::string("\xFF\xFE\x2D\x4E\x87\x65", 6)},
              {"u16be.txt", std::string("\xFE\xFF\x4E\x2D", 4)}};
    struct Case {
        std::string rel;
        std::string content;
        std::string bytes;
        std::string encoding;
    };
    // Content always arrives as UTF-8 with LF. gbk.txt was loaded with CRLF, so its "\n" is
    // written as "\r\n", while plain.lua keeps LF. For u16be.txt the text 文a becomes FE FF (mark),
    // 65 87 (U+6587), 00 61 (U+0061); the explicit length 6 is needed because a plain literal
    // would end at the zero byte.
    const Case cases[] = {
        {"Mir200/Envir/gbk.txt", WEN + ZHONG + "\n", gbk("文中\r\n"), "gbk"},
        // The zone's GBK rule wins over the UTF-8 mark the file had.
        {"Mir200/Envir/bom.txt", WEN, gbk("文"), "gbk"},
        {"client/plain.lua", ZHONG + "\n", ZHONG + "\n", "utf-8"},
        {"client/bom.lua", ZHONG, BOM + ZHONG, "utf-8"},
        {"legacy.txt", WEN, gbk("文"), "gbk"},
        {"u16.txt", WEN, std::string("\xFF\xFE\x87\x65", 4), "utf-16le"},
        {"u16be.txt", WEN + "a", std::string("\xFE\xFF\x65\x87\x00\x61", 6), "utf-16be"},
        {"client/new.lua", ZHONG, ZHONG, "utf-8"},
        {"Mir200/Envir/new.txt", ZHONG, gbk("中"), "gbk"},
        {"new.txt", ZHONG, ZHONG, "utf-8"},
    };
    for (const auto& c : cases) {
        auto got = write(p, {{"path", c.rel}, {"content", c.content}});
        ASSERT_TRUE(got.has_value()) << c.rel << ": " << got.error().message;
        EXPECT_EQ(p.tree.read(c.rel), c.bytes) << c.rel;
        EXPECT_EQ((*got->structured)["encoding"], c.encoding) << c.rel;
        // The reported hash must be that of the bytes just written, since callers hand it back as
        // the base of their next write.
        EXPECT_EQ((*got->structured)["contentHash"], hash_of(c.bytes)) << c.rel;
    }
}

TEST(Commit, AUtf8RuleKeepsTheEncodingTheFileWasLoadedIn) {
    Project p{{"client/a.txt", "x"}};
    Plan plan = planned_write(p, "client/a.txt", ZHONG);
    // Set by hand, as though the file had been loaded as GBK with a mark; a plain file under
    // client/ would otherwise be written as UTF-8. GBK has no byte-order mark, so the `bom` flag
    // adds nothing and the file holds just the two bytes of 中.
    plan.options.encoding = "gbk";
    plan.bom = true;
    auto got = commit_now(p, std::move(plan));
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(p.tree.read("client/a.txt"), gbk("中"));
    EXPECT_EQ((*got->structured)["encoding"], "gbk");
}

TEST(Commit, ListsWhatTheEncodingCannotHold) {
    // Nine characters GBK lacks, spread over three lines: one, then two, then six. The message
    // stops after eight, so U+1F608 is missing from it. "\r\n" counts as one line break, and "a"
    // and "b" are not listed because GBK holds them.
    const std::string nine =
        "a\xF0\x9F\x98\x80\r\nb\xF0\x9F\x98\x81\xF0\x9F\x98\x82\r\n"
        "\xF0\x9F\x98\x83\xF0\x9F\x98\x84\xF0\x9F\x98\x85\xF0\x9F\x98\x86\xF0\x9F\x98\x87"
        "\xF0\x9F\x98\x88";
    Project p{{"Mir200/Envir/a.txt", gbk("中文")}};
    struct Case {
        std::string content;
        std::string message;
    };
    const Case cases[] = {
        {nine, "gbk 装不下这些字符：第 1 行 '\xF0\x9F\x98\x80' (U+1F600)，第 2 行 "
               "'\xF0\x9F\x98\x81' (U+1F601)，第 2 行 "
               "'\xF0\x9F\x98\x82' (U+1F602)，第 3 行 '\xF0\x9F\x98\x83' (U+1F603)，第 3 行 "
               "'\xF0\x9F\x98\x84' (U+1F604)，第 3 行 "
               "'\xF0\x9F\x98\x85' (U+1F605)，第 3 行 '\xF0\x9F\x98\x86' (U+1F606)，第 3 行 "
               "'\xF0\x9F\x98\x87' (U+1F607)"},
        {ZHONG + "\n\xED\x95\x9C", "gbk 装不下这些字符：第 2 行 '\xED\x95\x9C' (U+D55C)"},
    };
    for (const auto& c : cases) {
        expect_error(write(p, {{"path", "Mir200/Envir/a.txt"}, {"content", c.content}}),
                     {"ENCODING_UNREPRESENTABLE", "after-preview", c.message}, c.message);
        EXPECT_EQ(p.tree.read("Mir200/Envir/a.txt"), gbk("中文"));
    }
    // A failed encoding must leave no receipt either, or there would be a record of a write that
    // did not happen.
    EXPECT_TRUE(p.project->kernel->receipts(0).empty());

    // The call passes no label, so the bad one comes from the project's side, for the bogus/
    // folder. Retry is "never" here, against "after-preview" above, because different content
    // would not help.
    expect_error(write(p, {{"path", "bogus/a.txt"}, {"content", "x"}}),
                 {"INVALID_ARGS", "never", "unknown encoding \"no-such-encoding\""},
                 "unknown label");
    EXPECT_FALSE(p.tree.exists("bogus/a.txt"));
}

TEST(Commit, EncodeForWriteMarksAndLabels) {
    struct Case {
        std::string text;
        std::string label;
        bool bom;
        // Empty when the call must fail; `error` then holds the exact message.
        std::optional<std::string> bytes;
        std::string error = "";
    };
    // Labels match whatever their case and surrounding spaces, but the message repeats them as
    // given, hence the two spaces after " gbk ". The utf-16le literal is split because "\xFEa"
    // would read as one longer hex escape. U+1F600 needs a surrogate pair: minus 0x10000 it is
    // 0xF600, giving D83D and DE00, stored low byte first as 3D D8 00 DE.
    const Case cases[] = {
        {ZHONG, "utf-8", true, BOM + ZHONG},
        {ZHONG, "UTF8", false, ZHONG},
        {"a", "utf-16le", true,
         std::string("\xFF\xFE"
                     "a\0",
                     4)},
        {"a", "utf-16be", true, std::string("\xFE\xFF\0a", 4)},
        {"\xF0\x9F\x98\x80", "utf-16le", false, std::string("\x3D\xD8\x00\xDE", 4)},
        {ZHONG, " gbk ", true, gbk("中")},
        {"\xF0\x9F\x98\x80", " gbk ", false, std::nullopt,
         " gbk  装不下这些字符：第 1 行 '\xF0\x9F\x98\x80' (U+1F600)"},
        {"a", "klingon\n", false, std::nullopt, "unknown encoding \"klingon\\n\""},
    };
    for (const auto& c : cases) {
        auto got = encode_for_write(c.text, c.label, c.bom);
        if (c.bytes) {
            ASSERT_TRUE(got.has_value()) << c.label << ": " << got.error().message;
            EXPECT_EQ(*got, *c.bytes) << c.label;
            continue;
        }
        ASSERT_FALSE(got.has_value()) << c.label;
        EXPECT_EQ(got.error().kind, ide_core::ErrorKind::InvalidInput);
        EXPECT_EQ(got.error().message, c.error);
    }
}

TEST(Commit, AsksTheConfirmerForAConfirmVerdict) {
    for (bool answer : {false, true}) {
        Project p{{".kiv/rules.toml", "old"}};
        auto confirmer = std::make_shared<Confirming>(answer);
        auto got = write(p, {{"path", ".kiv/rules.toml"}, {"content", "new"}},
                         context_for("kiv.file.write", confirmer));
        // Asked exactly once whichever way the answer goes. This has to be an ASSERT, since
        // front() on an empty list is undefined.
        ASSERT_EQ(confirmer->requests.size(), 1u);
        const ConfirmRequest& request = confirmer->requests.front();
        EXPECT_EQ(request.tool, "kiv.file.write");
        EXPECT_EQ(request.client, "agent 1.0");
        EXPECT_EQ(request.prompt, "agent 1.0 要改 .kiv/rules.toml（工程配置）");
        // The confirmer is given the path alone; the new content is left out of the arguments.
        EXPECT_EQ(request.args, json({{"path", ".kiv/rules.toml"}}));
        EXPECT_FALSE(request.preview.has_value());
        EXPECT_EQ(request.level, ToolLevel::write);
        if (!answer) {
            expect_error(got,
                         {"NEEDS_CONFIRM", "never",
                          ".kiv/rules.toml 需要你确认（工程配置），你没有批准",
                          ErrorOutcome::denied},
                         "refused");
            EXPECT_EQ(p.tree.read(".kiv/rules.toml"), "old");
            continue;
        }
        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_EQ(p.tree.read(".kiv/rules.toml"), "new");
        EXPECT_EQ((*got->structured)["zone"], "kivConfig");
    }
}

TEST(Commit, ALockedFileIsDeniedByTheVerdict) {
    Project p{{"a.txt", "old"}};
    Plan plan = planned_write(p, "a.txt", "new");
    // The file becomes read-only after planning, so the refusal shows that the commit judges the
    // file again instead of relying on what held when the plan was made.
    fs::permissions(p.root() / "a.txt",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    expect_error(commit_now(p, std::move(plan)),
                 {"ZONE_DENIED", "never",
                  "不能写入 a.txt：文件已锁定（只读或 uchg），先在系统里解锁",
                  ErrorOutcome::denied},
                 "locked");
    EXPECT_EQ(p.tree.read("a.txt"), "old");
}

TEST(Commit, RechecksTheFileUnderTheLock) {
    Project p{{"a.txt", "abc"}, {"b.txt", "b"}, {"c.txt", "c"}};
    const std::string outside = p.outside.root().native();

    // A patch re-checks the hash it was planned on, although the caller gave none.
    auto patch_plan = plan_patch(*p.project, Writer::mcp, "mcp:01234567",
                                 PatchRequest{"a.txt", "b", "x", false, {}});
    ASSERT_TRUE(patch_plan.has_value());
    // Replaces the content behind the plan's back, so the hash of "abc" that the plan carries no
    // longer matches.
    p.tree.add({"a.txt", "changed"});
    auto stale = commit_now(p, std::move(*patch_plan));
    expect_error(stale,
                 {"STALE_BASE", "after-read",
                  "a.txt 在你读取之后被改动过（现在是 " + hash_of("changed") + "，你给的是 " +
                      hash_of("abc") + "）；什么都没有写入。请重新读取（kiv.file.read）再改。"},
                 "stale");
    // Compared as dumped text, which pins the exact set of members: both hashes, for the caller to
    // tell the versions apart, and the path.
    EXPECT_EQ(
        stale.error().details->dump(),
        json({{"baseHash", hash_of("abc")}, {"currentHash", hash_of("changed")}, {"path", "a.txt"}})
            .dump());
    EXPECT_EQ(p.tree.read("a.txt"), "changed");

    // Created by someone else between plan and commit, also as a dangling link.
    Plan created = planned_write(p, "new.txt", "mine", true);
    p.tree.add({"new.txt", "theirs"});
    expect_error(commit_now(p, std::move(created)),
                 {"CONFLICT", "after-read", "new.txt 已存在（刚刚被创建）；什么都没有写入"},
                 "created");
    EXPECT_EQ(p.tree.read("new.txt"), "theirs");
    Plan linked = planned_write(p, "link.txt", "mine", true);
    // The link's target does not exist, so an existence check that follows links would find
    // nothing, and the write could then create the file outside the project.
    p.tree.symlink("link.txt", outside + "/created.txt");
    expect_error(commit_now(p, std::move(linked)),
                 {"CONFLICT", "after-read", "link.txt 已存在（刚刚被创建）；什么都没有写入"},
                 "dangling");
    EXPECT_FALSE(fs::exists(outside + "/created.txt"));

    // A link put in place of the target after planning carries nothing anywhere.
    Plan swapped_out = planned_write(p, "b.txt", "mine");
    fs::remove(p.root() / "b.txt");
    p.tree.symlink("b.txt", outside + "/secret.txt");
    auto out = commit_now(p, std::move(swapped_out));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().code.text(), "ZONE_DENIED");
    EXPECT_EQ(p.outside.read("secret.txt"), "outside");
    // Same swap, but the link stays inside the project. That is a CONFLICT, not ZONE_DENIED, and
    // a.txt must not receive the content meant for c.txt.
    Plan swapped_in = planned_write(p, "c.txt", "mine");
    fs::remove(p.root() / "c.txt");
    p.tree.symlink("c.txt", "a.txt");
    expect_error(
        commit_now(p, std::move(swapped_in)),
        {"CONFLICT", "after-read", "c.txt 在准备写入之后被换成了指向别处的链接；什么都没有写入"},
        "swapped");
    EXPECT_EQ(p.tree.read("a.txt"), "changed");

    // Covers every refusal above at once: no receipt was made, and the outside folder holds
    // nothing new.
    EXPECT_TRUE(p.project->kernel->receipts(0).empty());
    EXPECT_EQ(listing(p.outside.root()), std::vector<std::string>{"secret.txt"});
}

TEST(Commit, ACancelledCallWritesNothing) {
    Project p{{"a.txt", "old"}};
    ToolContext context = context_for("kiv.file.write");
    // Cancelled before the call starts, so the commit meets the cancellation at its check, ahead
    // of the lock and the write.
    context.cancel.cancel();
    expect_error(write(p, {{"path", "a.txt"}, {"content", "new"}}, context),
                 {"CANCELLED", "safe", "请求已取消", ErrorOutcome::cancelled}, "cancelled");
    EXPECT_EQ(p.tree.read("a.txt"), "old");
    EXPECT_TRUE(p.project->kernel->receipts(0).empty());
}

// An event loop on a thread of its own.
struct Loop {
    boost::asio::io_context io;
    // Keeps run() from returning while no work is queued. `io` must be declared before the guard
    // and the thread, and the thread comes last because it starts running at once.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{
        io.get_executor()};
    std::thread thread{[this] { io.run(); }};
    ~Loop() {
        // Without this reset run() would go on waiting for work and the join would not return.
        guard.reset();
        thread.join();
    }
};

// Once the commit has begun, a cancellation no longer ends the call: the caller learns what
// happened. The write waits for the project's lock meanwhile, as a second commit would.
TEST(Commit, ABegunCommitReportsItsRealResultAfterACancellation) {
    Project p{{"a.txt", "old"}};
    auto tool = file_write_tool(p.project);
    ToolContext context = context_for("kiv.file.write");
    // A copy that shares its state with the context's token: the test watches and cancels the call
    // through it.
    CancelToken token = context.cancel;

    std::optional<std::future<std::optional<Finished<ToolResult>>>> outcome;
    {
        auto lock = write_lock(p.root());
        // Taken before the call starts, so the commit can get past its cancellation check but not
        // as far as writing.
        std::unique_lock held(*lock);
        Loop loop;
        const json args = {{"path", "a.txt"}, {"content", "new"}};
        std::promise<std::optional<Finished<ToolResult>>> promise;
        outcome = promise.get_future();
        // The closure refers to the locals of this block, which must outlive the call; waiting on
        // the future below ensures that.
        boost::asio::co_spawn(
            loop.io,
            [&, promise = std::move(promise)]() mutable -> boost::asio::awaitable<void> {
                promise.set_value(
                    co_await race_with_cancel<ToolResult>(tool->call(context, args), token));
            },
            boost::asio::detached);
        // Waits until the commit declares itself begun. The second condition ends the loop if the
        // call finishes early, so that a failure shows up in the checks below and not as a hang.
        while (!token.is_committing() &&
               outcome->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        token.cancel();
        EXPECT_EQ(p.tree.read("a.txt"), "old"); // still waiting for the lock
        // Must come before get(): the write cannot finish while this thread holds the lock.
        held.unlock();
        auto finished = outcome->get();
        // An empty value would mean that the cancellation won the race and the caller never
        // learned of the write.
        ASSERT_TRUE(finished.has_value()) << "the call was abandoned";
        ASSERT_FALSE(finished->failure);
        ASSERT_TRUE(finished->value.has_value()) << finished->value.error().message;
        EXPECT_EQ((*finished->value->structured)["status"], "written");
    }
    EXPECT_EQ(p.tree.read("a.txt"), "new");
    EXPECT_EQ(p.project->kernel->receipts(0).size(), 1u);
}

TEST(Commit, OneLockPerPath) {
    kiv_test::FixtureTree a, b;
    // Comparing the pointers compares the mutexes themselves: two commits to one root wait for
    // each other, while different roots do not.
    EXPECT_EQ(write_lock(a.root()), write_lock(a.root()));
    EXPECT_NE(write_lock(a.root()), write_lock(b.root()));
}

} // namespace
} // namespace ide_mcp
