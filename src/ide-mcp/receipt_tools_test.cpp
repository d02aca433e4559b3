/*
 * Drives both receipt tools against a real write kernel in a fixture project whose clock stands
 * still, so that windows, times and orders come out exact. Listing tests plant receipts with put
 * and read pages back through list_ok. Revert tests make a guarded write or plant a receipt, run
 * the coroutine to its end and compare the files on disk. Refusals go through expect_error, which
 * pins code, retry hint, message and outcome together. The last two tests leave that pattern: one
 * holds the write lock while a revert waits on another loop, the other sends the call through the
 * server and its approval gate.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "core_test_fixture.hpp"
#include "fixture_tree.hpp"
#include "ide-kiv-project/hash.hpp"
#include "ide-kiv-project/time.hpp"
#include "ide-mcp/commit.hpp"
#include "ide-mcp/paging.hpp"
#include "ide-mcp/receipt_tools.hpp"

namespace ide_mcp {
namespace {

namespace fs = std::filesystem;
namespace t = ide_kiv_project::time;
using ide_kiv_project::KivProject;
using ide_kiv_project::classify::Zone;
using ide_kiv_project::kernel::Receipt;
using ide_kiv_project::kernel::ReceiptStatus;
using ide_kiv_project::kernel::sha256;
using ide_kiv_project::kernel::WriteOptions;
using ide_kiv_project::kernel::Writer;
using kiv_test::FixtureTree;
using nlohmann::json;

// 2024-06-10 06:13:20 UTC, 14:13:20 in Beijing.
constexpr double NOW = 1718000000000.0;
// In milliseconds, like Receipt::time_ms. Beijing has no daylight saving time, so stepping back by
// whole days keeps the time of day.
constexpr double DAY = 86'400'000.0;

// A literal copy of the shared note: a change of its wording has to be repeated here.
const std::string RECEIPT_PAGING_NOTE =
    "结果带 complete 与 nextCursor：complete=false "
    "表示还有结果没返回（数量上限、超时），把 nextCursor 填进 cursor "
    "继续；complete=false 而 nextCursor "
    "为空表示到了翻页深度上限，缩小范围再查。空结果不代表不存在——先看 "
    "complete，再想想范围（path / glob / sources / 排除区）对不对。";

// A project over a fixture tree, its clock standing at NOW.
class ReceiptTools : public ::testing::Test {
protected:
    // The tree is filled and the clock set before the project is opened. The server_kiv role makes
    // the kiv folder the framework, on which the zone refusal further down relies.
    ReceiptTools() {
        tree_.add({".kiv/project.toml", "name = \"t\"\n[roles]\nserver_kiv = \"kiv\"\n"});
        tree_.add({"kiv/main/keep.lua", "framework\n"});
        t::set_clock_for_tests([] { return NOW; });
        project_ = KivProject::open(tree_.root());
    }
    // The clock is set through free functions and outlives the fixture; without the reset a later
    // test would still see it standing.
    ~ReceiptTools() override { t::reset_clock_for_tests(); }

    // Appends a record to the day file of its own time.
    void put(const Receipt& r) {
        // The kernel files a record under the current day, so the clock is moved to the receipt's
        // own time for the append and then back to NOW.
        t::set_clock_for_tests([ms = r.time_ms] { return ms; });
        ASSERT_TRUE(project_->kernel->append(r));
        t::set_clock_for_tests([] { return NOW; });
    }

    // Leaves before, after and backup unset. That is enough for a listing; a test that reverts a
    // planted receipt fills in what it needs.
    static Receipt record(std::string id, double time_ms, std::string path = "a.lua",
                          ReceiptStatus status = ReceiptStatus::written) {
        Receipt r;
        r.id = std::move(id);
        r.time_ms = time_ms;
        r.writer = Writer::mcp;
        r.path = std::move(path);
        r.zone = Zone::other;
        r.status = status;
        return r;
    }

    // A guarded write as the write tools make it.
    Receipt write(const std::string& rel, const std::string& bytes, Writer writer = Writer::mcp) {
        auto r = project_->kernel->write(project_->root / rel, bytes, writer,
                                         WriteOptions{.round = "mcp:test"});
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        // After a failed write an empty receipt lets the test run on to its next check instead of
        // reading a value that is not there.
        return r ? *r : Receipt{};
    }

    ToolResult list(json args) { return receipt_list(ToolContext{}, args, project_); }

    // Lists and expects success. The null returned on failure makes the caller's comparison fail
    // as well.
    json list_ok(json args) {
        auto result = list(args);
        EXPECT_TRUE(result) << args.dump() << " " << (result ? "" : result.error().message);
        if (!result || !result->structured) return nullptr;
        // The text a client sees is the structured value printed with an indent of two, checked
        // here for every listing that comes through.
        EXPECT_EQ(result->text, result->structured->dump(2));
        return *result->structured;
    }

    static std::vector<std::string> ids(const json& page) {
        std::vector<std::string> out;
        for (const auto& r : page["receipts"])
            out.push_back(r["id"]);
        return out;
    }

    // Runs one revert to its end on an event loop of its own. A context without a session gets a
    // fixed session and owner; one that brings a session keeps both, as the AI and cancellation
    // tests need.
    ToolResult revert(json args, ToolContext context = {}) {
        if (context.session.empty()) {
            context.session = "0123456789abcdef";
            context.owner = "mcp:01234567";
        }
        context.tool = "kiv.receipt.revert";
        boost::asio::io_context io;
        std::optional<ToolResult> out;
        // The lambda captures by reference, which holds because io.run() below does not return
        // before the coroutine has finished.
        boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<void> {
                out = co_await receipt_revert(project_, std::move(context), std::move(args));
            },
            boost::asio::detached);
        io.run();
        // co_spawn keeps work outstanding on io while the coroutine waits for the pool, so out is
        // filled by now.
        return std::move(*out);
    }

    static void expect_error(const ToolResult& result, std::string_view code,
                             std::string_view retry, const std::string& message,
                             ErrorOutcome outcome = ErrorOutcome::error) {
        // ASSERT leaves this helper, not the calling test; it keeps the lines below from reading
        // error() of a success.
        ASSERT_FALSE(result) << (result ? result->text : "");
        EXPECT_EQ(result.error().code, code);
        EXPECT_EQ(result.error().retry, retry);
        EXPECT_EQ(result.error().message, message);
        EXPECT_EQ(result.error().outcome, outcome);
        EXPECT_FALSE(result.error().details);
    }

    FixtureTree tree_;
    std::shared_ptr<const KivProject> project_;
};

// ---------------------------------------------------------------------------------------------
// kiv.receipt.list

TEST_F(ReceiptTools, Specs) {
    ToolRegistry registry;
    ASSERT_TRUE(register_receipt_tools(registry, project_));
    auto names = registry.tools();
    ASSERT_EQ(names.size(), 2u);

    const auto& l = registry.find("kiv.receipt.list")->spec();
    EXPECT_EQ(l.title, "写入回执");
    EXPECT_EQ(l.level, ToolLevel::read);
    EXPECT_EQ(l.description, "最近的写入回执（谁、何时、写了哪个文件、哪个区、结果）。回执 id "
                             "可用于 kiv.receipt.revert。" +
                                 RECEIPT_PAGING_NOTE);
    // Compared as JSON values, so the order of the keys is not pinned. There is no required list:
    // an empty object is a valid call.
    EXPECT_EQ(l.input_schema, json::parse(R"({"type":"object","properties":{
                "days":{"type":"integer","description":"最近几天，默认 3，最多 60"},
                "limit":{"type":"integer","description":"默认 50"},
                "path":{"type":"string","description":"只看这个路径（前缀）"},
                "cursor":{"type":"string","description":"上一次结果的 nextCursor，用来续读；其余参数必须和上一次一样"}}})"));

    const auto& r = registry.find("kiv.receipt.revert")->spec();
    EXPECT_EQ(r.title, "还原一次写入");
    EXPECT_EQ(r.level, ToolLevel::danger);
    // A second revert of the same receipt is refused with CONFLICT, so repeating the call is not
    // the same as making it once.
    EXPECT_FALSE(r.idempotent);
    EXPECT_EQ(r.description, "按回执 id "
                             "把文件还原成写入之前的内容（该文件在这次写入之后没再被改过才行）。每"
                             "次调用都需要你在 IDE 里确认。");
    EXPECT_EQ(r.input_schema,
              json::parse(
                  R"({"type":"object","properties":{"id":{"type":"string","description":"回执 id"}},
                                              "required":["id"]})"));

    // A taken name stops the registrar at that tool.
    ToolRegistry taken;
    // Takes the first of the two names, so that the registrar fails before it gets to the revert
    // tool.
    ASSERT_TRUE(taken.register_tool(receipt_list_tool(project_)));
    auto clash = register_receipt_tools(taken, project_);
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().message, "tool `kiv.receipt.list` is already registered");
    EXPECT_FALSE(taken.find("kiv.receipt.revert"));
}

TEST_F(ReceiptTools, ListShowsEachReceiptInItsFixedShape) {
    // Fills the optional members too. The hashes, the backup and the encoding are set here but
    // absent from the expected page, which shows that the listing withholds them.
    Receipt full = record("r-full", NOW - 1000, "Envir/a.lua", ReceiptStatus::failed);
    full.writer = Writer::ai;
    full.zone = Zone::serverOther;
    full.before = std::string(64, 'a');
    full.after = std::string(64, 'b');
    full.backup = ".kiv/local/backups/20240610/" + std::string(32, 'c');
    full.encoding = "gbk";
    full.round = "mcp:abcdef01";
    full.error = "Io: 磁盘满了";
    put(full);
    // 16:30 UTC is half past midnight of the next day in Beijing.
    put(record("r-late", 1717950600000.0, "b.lua", ReceiptStatus::unknown));

    // One second before NOW is 14:13:19 in Beijing. Round and error are null where the receipt has
    // none, instead of being left out.
    json page = list_ok(json::object());
    EXPECT_EQ(page, json::parse(R"({"complete":true,"nextCursor":null,"receipts":[
        {"id":"r-full","time":"2024-06-10 14:13:19","writer":"ai","path":"Envir/a.lua","zone":"serverOther",
         "status":"failed","round":"mcp:abcdef01","error":"Io: 磁盘满了"},
        {"id":"r-late","time":"2024-06-10 00:30:00","writer":"mcp","path":"b.lua","zone":"other",
         "status":"unknown","round":null,"error":null}]})"));
}

TEST_F(ReceiptTools, ListWindowInBeijingDays) {
    // One receipt per day back from today.
    for (int back : {0, 1, 2, 3, 59, 60})
        put(record(fmt::format("d{}", back), NOW - back * DAY));
    // The earliest moment of today in Beijing still counts as today.
    put(record("d0-start", 1717948800000.0));

    struct Case {
        json args;
        std::vector<std::string> expected;
    };
    // The window counts calendar days with today as the first: the default of 3 reaches d0, d1 and
    // d2. The value 0 is raised to 1 and 100 lowered to 60, which reaches d59 but not d60.
    // d0-start lies at midnight in Beijing, 14 hours, 13 minutes and 20 seconds before NOW.
    const std::vector<Case> cases = {
        {json::object(), {"d0", "d0-start", "d1", "d2"}},
        {{{"days", nullptr}}, {"d0", "d0-start", "d1", "d2"}},
        {{{"days", 0}}, {"d0", "d0-start"}},
        {{{"days", 1}}, {"d0", "d0-start"}},
        {{{"days", 4}}, {"d0", "d0-start", "d1", "d2", "d3"}},
        {{{"days", 60}}, {"d0", "d0-start", "d1", "d2", "d3", "d59"}},
        {{{"days", 100}}, {"d0", "d0-start", "d1", "d2", "d3", "d59"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(list_ok(c.args)), c.expected) << c.args.dump();
}

TEST_F(ReceiptTools, ListFiltersByPathPrefix) {
    put(record("r1", NOW - 1, "Envir/QuestDiary/a.lua"));
    put(record("r2", NOW - 2, "Envir/QuestDiary2/b.lua"));
    put(record("r3", NOW - 3, "Envir/Market/c.lua"));
    put(record("r4", NOW - 4, "other.txt"));

    struct Case {
        json path;
        std::vector<std::string> expected;
    };
    // Null and the empty string both mean no filter. Backslashes match as slashes, while a
    // different case or a leading blank finds nothing.
    const std::vector<Case> cases = {
        {nullptr, {"r1", "r2", "r3", "r4"}},
        {"", {"r1", "r2", "r3", "r4"}},
        // A plain prefix: the sibling whose name extends the folder's matches too.
        {"Envir/QuestDiary", {"r1", "r2"}},
        {"Envir/QuestDiary/", {"r1"}},
        {"Envir\\QuestDiary\\", {"r1"}},
        {"envir/questdiary", {}},
        {" Envir", {}},
        {"Envir/Market/c.lua", {"r3"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(list_ok(json{{"path", c.path}})), c.expected) << c.path.dump();
}

TEST_F(ReceiptTools, ListPagesWithCursors) {
    // One second apart and counting back, so the expected order, newest first, is that of the
    // numbers.
    for (int i = 0; i < 5; ++i)
        put(record(fmt::format("r{}", i), NOW - i * 1000));

    // Exactly `limit` receipts: one complete page.
    json whole = list_ok({{"limit", 5}});
    EXPECT_EQ(ids(whole), (std::vector<std::string>{"r0", "r1", "r2", "r3", "r4"}));
    EXPECT_EQ(whole["complete"], true);
    EXPECT_EQ(whole["nextCursor"], nullptr);

    // One more than `limit`: a cursor, then the last receipt on a complete page.
    json first = list_ok({{"limit", 4}});
    EXPECT_EQ(ids(first), (std::vector<std::string>{"r0", "r1", "r2", "r3"}));
    EXPECT_EQ(first["complete"], false);
    ASSERT_TRUE(first["nextCursor"].is_string());
    const std::string cursor = first["nextCursor"];
    // The fingerprint is that of the default query: 3 days and an empty path. The position is the
    // id of the last receipt on the page.
    EXPECT_EQ(paging::decode("kiv.receipt.list", paging::fingerprint({"3", ""}), cursor).value(),
              json({{"after", "r3"}}));
    // One receipt is left after r3, so the page is short and carries no further cursor.
    json second = list_ok({{"limit", 4}, {"cursor", cursor}});
    EXPECT_EQ(ids(second), std::vector<std::string>{"r4"});
    EXPECT_EQ(second["complete"], true);
    EXPECT_EQ(second["nextCursor"], nullptr);

    // `limit` 0 is one per page; the limit may change between pages; blanks around the cursor
    // are fine and a blank cursor is the first page.
    json one = list_ok({{"limit", 0}});
    EXPECT_EQ(ids(one), std::vector<std::string>{"r0"});
    // The cursor comes from a page of one and is used with a limit of 10: the limit is not part of
    // the query's fingerprint.
    json rest =
        list_ok({{"limit", 10}, {"cursor", " \n" + one["nextCursor"].get<std::string>() + "\t"}});
    EXPECT_EQ(ids(rest), (std::vector<std::string>{"r1", "r2", "r3", "r4"}));
    EXPECT_EQ(ids(list_ok({{"limit", 1}, {"cursor", "  "}})), std::vector<std::string>{"r0"});

    // A receipt written after the first page does not shift the second.
    put(record("newer", NOW + 5));
    // The new receipt sorts ahead of r0. Because the position is an id, the page still starts
    // after r3; a stored offset of 4 would now return r3 again.
    EXPECT_EQ(ids(list_ok({{"limit", 4}, {"cursor", cursor}})), std::vector<std::string>{"r4"});
}

TEST_F(ReceiptTools, ListLimitIsAtMost500) {
    // One receipt more than the largest page, a millisecond apart. The id is padded to three
    // digits, so the last one is r500.
    for (int i = 0; i < 501; ++i)
        put(record(fmt::format("r{:03}", i), NOW - i));
    // 1000 is lowered to 500 without an error, which leaves exactly one receipt for the second
    // page.
    json page = list_ok({{"limit", 1000}});
    EXPECT_EQ(page["receipts"].size(), 500u);
    EXPECT_EQ(page["complete"], false);
    json last = list_ok({{"limit", 1000}, {"cursor", page["nextCursor"]}});
    EXPECT_EQ(ids(last), std::vector<std::string>{"r500"});
    // Without a limit the page holds 50.
    EXPECT_EQ(list_ok(json::object())["receipts"].size(), 50u);
}

TEST_F(ReceiptTools, ListTiesKeepOneOrder) {
    // Appended as t5 down to t0 at one instant, so the expected order can come from the ids alone
    // and not from the order of writing.
    for (int i = 0; i < 6; ++i)
        put(record(fmt::format("t{}", 5 - i), NOW));
    json first = list_ok({{"limit", 3}});
    EXPECT_EQ(ids(first), (std::vector<std::string>{"t0", "t1", "t2"}));
    // The page boundary falls inside the group of equal times: nothing is repeated and nothing
    // skipped.
    EXPECT_EQ(ids(list_ok({{"limit", 3}, {"cursor", first["nextCursor"]}})),
              (std::vector<std::string>{"t3", "t4", "t5"}));
}

TEST_F(ReceiptTools, ListRefusals) {
    put(record("r0", NOW));
    put(record("r1", NOW - 1));
    // Two days back: inside the default window of three days, outside a window of one.
    put(record("old", NOW - 2 * DAY));
    const std::string three = paging::fingerprint({"3", ""});
    // Carries the fingerprint of the one-day query it is used with, so the refusal comes from the
    // missing entry and not from a changed query.
    const std::string gone =
        paging::encode("kiv.receipt.list", paging::fingerprint({"1", ""}), {{"after", "old"}});
    const std::string AFTER_READ(retry::AFTER_READ);
    const std::string NEVER(retry::NEVER);

    struct Case {
        json args;
        std::string retry;
        std::string message;
    };
    // Wrong argument types carry the hint never, because the same call would fail again. Cursor
    // faults carry after-read, as a fresh listing gives a usable cursor. The cursors made with
    // encode are well formed, so each of them gets past decoding to the check it is meant for.
    const std::vector<Case> cases = {
        {json::array(), NEVER, "参数错误：invalid type: sequence, expected struct ReceiptListArgs"},
        {{{"days", -1}}, NEVER, "参数错误：invalid value: integer `-1`, expected u64"},
        {{{"days", 1.5}}, NEVER, "参数错误：invalid type: floating point `1.5`, expected u64"},
        {{{"limit", "3"}}, NEVER, "参数错误：invalid type: string \"3\", expected u64"},
        {{{"path", 3}}, NEVER, "参数错误：invalid type: integer `3`, expected a string"},
        {{{"cursor", true}}, NEVER, "参数错误：invalid type: boolean `true`, expected a string"},
        {{{"cursor", "@@"}},
         AFTER_READ,
         "cursor 无效：不是本服务发出的。从头再查一次（不带 cursor）。"},
        {{{"cursor", paging::encode("kiv.search", three, {{"after", "r0"}})}},
         AFTER_READ,
         "cursor 无效：它属于另一个工具，不能用于 kiv.receipt.list。从头再查一次（不带 cursor）。"},
        // Another window or another path is another query.
        {{{"days", 4}, {"cursor", paging::encode("kiv.receipt.list", three, {{"after", "r0"}})}},
         AFTER_READ,
         "cursor 无效：查询参数和发出它时不一样。从头再查一次（不带 cursor）。"},
        {{{"path", "a"}, {"cursor", paging::encode("kiv.receipt.list", three, {{"after", "r0"}})}},
         AFTER_READ,
         "cursor 无效：查询参数和发出它时不一样。从头再查一次（不带 cursor）。"},
        {{{"cursor", paging::encode("kiv.receipt.list", three, json::object())}},
         AFTER_READ,
         "cursor 无效：缺少位置。从头再查一次（不带 cursor）。"},
        {{{"cursor", paging::encode("kiv.receipt.list", three, {{"after", 7}})}},
         AFTER_READ,
         "cursor 无效：缺少位置。从头再查一次（不带 cursor）。"},
        {{{"cursor", paging::encode("kiv.receipt.list", three, {{"after", "nobody"}})}},
         AFTER_READ,
         "cursor 无效：它指向的条目已经不在了。从头再查一次（不带 cursor）。"},
        // The receipt the cursor names fell out of the one-day window.
        {{{"days", 1}, {"cursor", gone}},
         AFTER_READ,
         "cursor 无效：它指向的条目已经不在了。从头再查一次（不带 cursor）。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        expect_error(list(c.args), "INVALID_ARGS", c.retry, c.message);
    }
}

TEST_F(ReceiptTools, ListWithoutReceiptsIsEmpty) {
    // No receipt has been written at all; that is a complete, empty page and not an error.
    EXPECT_EQ(list_ok(json::object()),
              json::parse(R"({"complete":true,"nextCursor":null,"receipts":[]})"));
}

// ---------------------------------------------------------------------------------------------
// kiv.receipt.revert

TEST_F(ReceiptTools, RevertRestoresReplacedContent) {
    // The file exists before the guarded write, so the kernel has content to back up and the undo
    // restores it instead of deleting the file.
    tree_.add({"Envir/a.lua", "old\n"});
    Receipt w = write("Envir/a.lua", "new\n");
    ASSERT_EQ(tree_.read("Envir/a.lua"), "new\n");

    auto result = revert({{"id", w.id}});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(tree_.read("Envir/a.lua"), "old\n");
    ASSERT_TRUE(result->structured);
    const json& out = *result->structured;
    EXPECT_EQ(out["path"], "Envir/a.lua");
    EXPECT_EQ(out["status"], "written");
    // The answer names the receipt of the undo, not the one passed in.
    EXPECT_NE(out["receiptId"], w.id);
    EXPECT_EQ(result->text, fmt::format("{{\n  \"path\": \"Envir/a.lua\",\n  \"receiptId\": "
                                        "\"{}\",\n  \"status\": \"written\"\n}}",
                                        out["receiptId"].get<std::string>()));

    // The undo is a guarded write of its own: writer, owner label as round, a backup.
    const auto all = project_->kernel->receipts(1);
    // The receipts come newest first, so the front one belongs to the undo.
    ASSERT_FALSE(all.empty());
    const Receipt& undo = all.front();
    EXPECT_EQ(undo.id, out["receiptId"]);
    EXPECT_EQ(undo.writer, Writer::mcp);
    EXPECT_EQ(undo.round, "mcp:01234567");
    // The hashes are those of the first write turned round: the undo replaced the new content with
    // the old.
    EXPECT_EQ(undo.before, sha256("new\n"));
    EXPECT_EQ(undo.after, sha256("old\n"));
    ASSERT_TRUE(undo.backup);

    // Reverting the same write again: the file no longer is what that write left.
    expect_error(revert({{"id", w.id}}), "CONFLICT", "after-read",
                 "Envir/a.lua 在这次写入之后又被改过，不能直接还原");

    // Reverting the revert brings back what it replaced.
    ASSERT_TRUE(revert({{"id", undo.id}}));
    EXPECT_EQ(tree_.read("Envir/a.lua"), "new\n");
}

TEST_F(ReceiptTools, RevertOfACreationDeletesAndComesBack) {
    // The file does not exist yet, so undoing this write means deleting it.
    Receipt w = write("Envir/new.lua", "fresh\n");
    ToolContext ai;
    // A session that starts with ai: has its writes recorded under Writer::ai. Since the session
    // is set, the helper leaves the owner alone as well.
    ai.session = "ai:99887766";
    ai.owner = "mcp:ai:99887";
    auto removed = revert({{"id", w.id}}, ai);
    ASSERT_TRUE(removed) << removed.error().message;
    // A deletion is reported as removed, whereas a restored file is reported as written.
    EXPECT_EQ((*removed->structured)["status"], "removed");
    EXPECT_EQ((*removed->structured)["path"], "Envir/new.lua");
    EXPECT_FALSE(tree_.exists("Envir/new.lua"));
    const Receipt undo = project_->kernel->receipts(1).front();
    EXPECT_EQ(undo.writer, Writer::ai);
    EXPECT_EQ(undo.round, "mcp:ai:99887");
    EXPECT_EQ(undo.status, ReceiptStatus::removed);

    // The deletion kept a backup, so it can be undone in turn.
    auto back = revert({{"id", (*removed->structured)["receiptId"]}});
    // Undoing the deletion creates the file again from the backup made when it was removed.
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ((*back->structured)["status"], "written");
    EXPECT_EQ(tree_.read("Envir/new.lua"), "fresh\n");
}

TEST_F(ReceiptTools, RevertOfUnfinishedAndFailedWrites) {
    // One file serves three situations: a write that did not land, a write recorded as failed, and
    // an unfinished write whose content did land.
    tree_.add({"a.lua", "before\n"});
    // The file still holds what it held before the write that never landed.
    Receipt never = record("never", NOW - 5, "a.lua", ReceiptStatus::unknown);
    never.before = sha256("before\n");
    never.after = sha256("after\n");
    // A real backup, so that the later revert of the same receipt has content to restore.
    never.backup = project_->kernel->backup("before\n").value();
    put(never);
    // The file's content matches the receipt's before hash, so there is nothing to undo.
    expect_error(revert({{"id", "never"}}), "INVALID_ARGS", "never",
                 "a.lua 这次写入没有落盘，文件还是写入前的内容");
    EXPECT_EQ(tree_.read("a.lua"), "before\n");

    // Has neither hashes nor a backup; the failed status by itself is enough for the refusal.
    Receipt failed = record("failed", NOW - 6, "a.lua", ReceiptStatus::failed);
    failed.error = "Io: x";
    put(failed);
    expect_error(revert({{"id", "failed"}}), "INVALID_ARGS", "never",
                 "a.lua 这次写入没有成功，没有可还原的内容");

    // An unfinished write whose file holds the new content is reverted like a finished one.
    tree_.add({"a.lua", "after\n"});
    // The same receipt as in the first refusal. This time the file matches its after hash, so the
    // write counts as done and can be undone.
    auto done = revert({{"id", "never"}});
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(tree_.read("a.lua"), "before\n");
}

TEST_F(ReceiptTools, RevertRefusals) {
    // Replaced content without a backup.
    tree_.add({"nobackup.lua", "now\n"});
    // Its after hash matches the file, so the missing backup is the one thing left to refuse.
    Receipt bare = record("bare", NOW - 1, "nobackup.lua");
    bare.before = sha256("then\n");
    bare.after = sha256("now\n");
    put(bare);
    // A backup that has gone missing.
    tree_.add({"lost.lua", "now\n"});
    Receipt lost = record("lost", NOW - 2, "lost.lua");
    lost.before = sha256("then\n");
    lost.after = sha256("now\n");
    // Shaped like a real backup path in the project, but no such file exists.
    lost.backup = ".kiv/local/backups/20240610/" + std::string(32, 'd');
    put(lost);
    // A file in the settings zone: an agent needs confirmation there, which a revert never has.
    Receipt settings = write(".kiv/notes.txt", "by hand\n", Writer::human);
    // The framework: no agent may write there.
    tree_.add({"kiv/main/x.lua", "old\n"});
    // This writer may change the framework folder, so the write itself succeeds; the later revert
    // runs as an agent and is refused.
    Receipt framework = write("kiv/main/x.lua", "updated\n", Writer::frameworkUpdater);
    // Older than the 60 days looked at.
    put(record("ancient", NOW - 61 * DAY));
    // The expected reasons are asked of the kernel with the same writer and no confirmation, so
    // the test follows the kernel's wording.
    const std::string settings_reason =
        project_->kernel->check(Writer::mcp, project_->root / ".kiv/notes.txt", false)
            .error()
            .message;
    const std::string framework_reason =
        project_->kernel->check(Writer::mcp, project_->root / "kiv/main/x.lua", false)
            .error()
            .message;
    // Makes sure that the two texts are refusals of the intended kinds before they serve as
    // expected values.
    ASSERT_TRUE(settings_reason.starts_with("需要确认："));
    ASSERT_TRUE(framework_reason.starts_with("不能写入 kiv/main/x.lua："));
    // The system's own text for a missing file, which differs between platforms.
    const std::string missing_backup_text = ide_core::IdeError::from_errno(ENOENT).message;

    struct Case {
        json args;
        std::string code;
        std::string retry;
        std::string message;
        ErrorOutcome outcome = ErrorOutcome::error;
    };
    // Ids are compared exactly: an empty one is looked up and not found, and a trailing blank is
    // not trimmed. Refusals by zone have the outcome denied, the others error.
    const std::vector<Case> cases = {
        {json::array(), "INVALID_ARGS", "never",
         "参数错误：invalid type: sequence, expected struct RevertArgs"},
        {json::object(), "INVALID_ARGS", "never", "参数错误：missing field `id`"},
        {{{"id", 5}},
         "INVALID_ARGS",
         "never",
         "参数错误：invalid type: integer `5`, expected a string"},
        {{{"id", nullptr}},
         "INVALID_ARGS",
         "never",
         "参数错误：invalid type: null, expected a string"},
        {{{"id", ""}}, "NOT_FOUND", "after-read", "找不到回执 （只查最近 60 天）"},
        {{{"id", "bare "}}, "NOT_FOUND", "after-read", "找不到回执 bare （只查最近 60 天）"},
        {{{"id", "ancient"}}, "NOT_FOUND", "after-read", "找不到回执 ancient（只查最近 60 天）"},
        {{{"id", "bare"}}, "INVALID_ARGS", "never", "nobackup.lua 写入前的内容没有备份，不能还原"},
        {{{"id", "lost"}},
         "FAILED",
         "never",
         fmt::format("备份 .kiv/local/backups/20240610/{}: {}", std::string(32, 'd'),
                     missing_backup_text)},
        {{{"id", settings.id}}, "NEEDS_CONFIRM", "never", settings_reason, ErrorOutcome::denied},
        {{{"id", framework.id}}, "ZONE_DENIED", "never", framework_reason, ErrorOutcome::denied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        expect_error(revert(c.args), c.code, c.retry, c.message, c.outcome);
    }
    // Nothing was changed by any of them.
    EXPECT_EQ(tree_.read("nobackup.lua"), "now\n");
    EXPECT_EQ(tree_.read("lost.lua"), "now\n");
    EXPECT_EQ(tree_.read(".kiv/notes.txt"), "by hand\n");
    EXPECT_EQ(tree_.read("kiv/main/x.lua"), "updated\n");
}

TEST_F(ReceiptTools, RevertNeverTouchesAnythingOutsideTheRoot) {
    // A directory beside the project, and one whose name extends the project's.
    FixtureTree outside({{"victim.txt", "precious\n"}});
    // The sibling's path begins with the full text of the root's path, so a check that compares
    // plain strings would take it for a folder inside the project.
    const fs::path sibling = tree_.root().string() + "-sibling";
    fs::create_directories(sibling);
    {
        std::FILE* f = std::fopen((sibling / "victim.txt").c_str(), "wb");
        ASSERT_TRUE(f);
        std::fputs("precious\n", f);
        std::fclose(f);
    }
    // The links lie inside the project and lead out of it: a path through them looks harmless
    // until it is resolved.
    tree_.symlink("out", outside.root().string());
    tree_.symlink("sib", sibling.string());
    // A real backup, so that the cases of replaced content are not refused merely for lack of one.
    const std::string backup = project_->kernel->backup("planted\n").value();

    // Each names a file outside as if a write had created or replaced it.
    const std::vector<std::string> paths = {
        "../" + outside.root().filename().string() + "/victim.txt",
        outside.root().string() + "/victim.txt",
        "out/victim.txt",
        "../" + sibling.filename().string() + "/victim.txt",
        "sib/victim.txt",
    };
    int n = 0;
    for (const auto& path : paths) {
        // Without a before hash an undo would delete the file; with one it would overwrite it with
        // the planted content.
        for (bool created : {true, false}) {
            SCOPED_TRACE(path + (created ? " created" : " replaced"));
            ++n;
            Receipt r = record(fmt::format("out{}", n), NOW - n, path);
            // Matches the file outside, so the check for later changes would let the revert pass
            // and the path has to be what stops it.
            r.after = sha256("precious\n");
            if (!created) {
                r.before = sha256("planted\n");
                r.backup = backup;
            }
            put(r);
            expect_error(revert({{"id", r.id}}), "INVALID_ARGS", "never",
                         fmt::format("回执里的路径 {} 不在工程目录内，不能还原", path));
        }
    }
    // A backup path that leads outside is refused the same way.
    tree_.add({"inside.lua", "now\n"});
    Receipt sneaky = record("sneaky", NOW - 100, "inside.lua");
    // The before hash is that of the file outside, so comparing the backup's content with the
    // receipt would not refuse it either.
    sneaky.before = sha256("precious\n");
    sneaky.after = sha256("now\n");
    sneaky.backup = "../" + outside.root().filename().string() + "/victim.txt";
    put(sneaky);
    expect_error(revert({{"id", "sneaky"}}), "INVALID_ARGS", "never",
                 fmt::format("回执里的备份 {} 不是本工程的备份文件，不能还原", *sneaky.backup));

    EXPECT_EQ(outside.read("victim.txt"), "precious\n");
    std::FILE* f = std::fopen((sibling / "victim.txt").c_str(), "rb");
    ASSERT_TRUE(f);
    char buffer[32] = {};
    // Eight letters and a line break make 9 bytes. The zeroed buffer of 32 leaves a terminator for
    // the string built below.
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, f), 9u);
    std::fclose(f);
    EXPECT_EQ(std::string(buffer), "precious\n");
    EXPECT_EQ(tree_.read("inside.lua"), "now\n");
    // The sibling directory belongs to neither fixture tree, so it is removed by hand.
    fs::remove_all(sibling);
}

TEST_F(ReceiptTools, RevertFinishesOnceBegunAndNeverBeginsAfterCancellation) {
    tree_.add({"a.lua", "old\n"});
    Receipt w = write("a.lua", "new\n");

    // Cancelled before the revert began: nothing changes and the call says so.
    ToolContext cancelled;
    cancelled.cancel.cancel();
    // The session is set so that the helper does not replace the owner.
    cancelled.session = "0123456789abcdef";
    cancelled.owner = "mcp:01234567";
    expect_error(revert({{"id", w.id}}, cancelled), "CANCELLED", "safe", "请求已取消",
                 ErrorOutcome::cancelled);
    EXPECT_EQ(tree_.read("a.lua"), "new\n");
    // The one receipt is that of the write above; the cancelled call left none.
    EXPECT_EQ(project_->kernel->receipts(1).size(), 1u);

    // A revert that ran told its token so: a later cancellation no longer cuts it short.
    ToolContext live;
    live.session = "0123456789abcdef";
    live.owner = "mcp:01234567";
    // Copies of a token share their state, so this one, taken before the call, shows what the tool
    // did to its own copy.
    CancelToken token = live.cancel;
    auto done = revert({{"id", w.id}}, live);
    ASSERT_TRUE(done) << done.error().message;
    // The mark is set just before the kernel's undo. From then on a cancellation comes too late.
    EXPECT_TRUE(token.is_committing());
    EXPECT_EQ(tree_.read("a.lua"), "old\n");
}

TEST_F(ReceiptTools, RevertWaitsForTheWriteLock) {
    tree_.add({"a.lua", "old\n"});
    Receipt w = write("a.lua", "new\n");
    // The same root gives the same lock as the tool takes, so holding it here blocks the revert.
    auto lock = write_lock(project_->root);
    std::unique_lock held(*lock);
    // The coroutine runs away from this thread, which holds the lock and has to stay free to watch
    // the file.
    ide_mcp_test::Loop loop;
    ToolContext context;
    context.session = "0123456789abcdef";
    context.owner = "mcp:01234567";
    auto pending = loop.spawn(receipt_revert(project_, context, json{{"id", w.id}}));
    // While the lock is held the file stays as it is; the revert goes through once it is free.
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(tree_.read("a.lua"), "new\n");
    // Has to come before get(), which would otherwise wait for a revert that waits for this lock.
    held.unlock();
    auto result = pending.get();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(tree_.read("a.lua"), "old\n");
}

// Through the gate: the danger level needs the human's approval, which the tool then acts on.
TEST(ReceiptRevertGate, ApprovedCallRevertsAndRefusedCallChangesNothing) {
    for (bool approve : {true, false}) {
        SCOPED_TRACE(approve);
        // The policy says "on", but at the danger level that becomes Confirm, so the scripted
        // answer decides the call.
        ide_mcp_test::Harness h("enabled = true\n[tools]\n\"kiv.receipt.revert\" = \"on\"\n");
        h.confirmer = std::make_shared<ide_mcp_test::ScriptedConfirmer>(approve);
        h.tree.add({".kiv/project.toml", "name = \"t\"\n"});
        h.tree.add({"a.lua", "old\n"});
        auto project = KivProject::open(h.tree.root());
        ASSERT_TRUE(project);
        // Written through the kernel directly, so the gate is asked about the revert alone.
        auto w =
            project->kernel->write(project->root / "a.lua", "new\n", Writer::mcp, WriteOptions{});
        ASSERT_TRUE(w);
        h.add(receipt_revert_tool(project));
        const std::string session = h.initialize();
        json reply = h.call(session, 1,
                            json{{"name", "kiv.receipt.revert"}, {"arguments", {{"id", w->id}}}});
        const json& result = reply["result"];
        if (approve) {
            EXPECT_EQ(result["isError"], false) << reply.dump();
            EXPECT_EQ(result["structuredContent"]["status"], "written");
            EXPECT_EQ(h.tree.read("a.lua"), "old\n");
            const auto undo = project->kernel->receipts(1).front();
            // The server forms the owner label from mcp: and the first eight characters of the
            // session id, the same shape as in the fixture's contexts.
            EXPECT_EQ(undo.round, "mcp:" + session.substr(0, 8));
        } else {
            // A refusal arrives as a tool result marked as an error, with the code in its
            // structured content, and not as a protocol error.
            EXPECT_EQ(result["isError"], true) << reply.dump();
            EXPECT_EQ(result["structuredContent"]["error"]["code"], "NEEDS_CONFIRM");
            EXPECT_EQ(h.tree.read("a.lua"), "new\n");
        }
    }
}

} // namespace
} // namespace ide_mcp
