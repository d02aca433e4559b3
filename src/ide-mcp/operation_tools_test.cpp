/*
 * Runs the two operation tools over journals written line by line into a temporary tree. The
 * fixture registers the tools on the first call and hands back either the structured result or the
 * error, so a test mostly writes a journal and then compares answers. Because the tools read the
 * journal on each call, a test can write again halfway and see the change. Cursors are taken from
 * earlier pages or built directly with paging::encode, which allows positions the tool itself
 * would not issue.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fixture_tree.hpp"
#include "ide-kiv-project/hash.hpp"
#include "ide-mcp/operations.hpp"
#include "ide-mcp/paging.hpp"
#include "ide-mcp/tool_call_test.hpp"

namespace ide_mcp {
namespace {

using kiv_test::FixtureTree;
using nlohmann::json;

// Relative to the tree's root; write and the OperationLog under test must both use it.
constexpr const char* OPS = ".kiv/local/operations.jsonl";

// Spelled out here rather than taken from the code under test, so that a changed text fails Specs.
const std::string PAGING_NOTE = "结果带 complete 与 nextCursor：complete=false "
                                "表示还有结果没返回（数量上限、超时），把 nextCursor 填进 cursor "
                                "继续；complete=false 而 nextCursor "
                                "为空表示到了翻页深度上限，缩小范围再查。空结果不代表不存在——先看 "
                                "complete，再想想范围（path / glob / sources / 排除区）对不对。";
const std::string BAD_STATE =
    "state 不认识：{}（可用：running, succeeded, failed, partial, unknown）";

// One journal line without its newline; callers add it. Doubled braces are fmt's escape for single
// ones. `extra` is placed unescaped before the closing brace, so it must begin with a comma, as in
// `,"key":"k"`. The owner "o" differs from the "me" that the fixture opens its log with.
std::string line(const std::string& id, const std::string& state,
                 const std::string& tool = "table.apply", const std::string& extra = "") {
    return fmt::format(
        R"({{"id":"{}","tool":"{}","argsHash":"h","args":{{}},"client":"c","state":"{}",)"
        R"("attempt":1,"owner":"o","startedMs":0,"updatedMs":0{}}})",
        id, tool, state, extra);
}

// A journal, the two tools over it, and calls that answer either the structured result or
// the error.
class OperationTools : public ::testing::Test {
protected:
    // OpenSSL sets itself up on first use and frees per-thread state at exit. Set up here,
    // before the blocking pool exists, its exit handler runs after the pool's threads are gone.
    static void SetUpTestSuite() { (void)ide_kiv_project::kernel::sha256(""); }

    void write(const std::string& content) { tree_.add({OPS, content}); }

    // Registers on first use only, since a second registration is not wanted for later calls. Each
    // test has its own fixture object and so starts with an empty registry.
    ToolResult call(const std::string& name, json args) {
        if (!registry_.find(name)) {
            auto log = std::make_shared<const OperationLog>(tree_.root() / OPS, "me");
            EXPECT_TRUE(register_operation_tools(registry_, log));
        }
        return ide_mcp_test::call_tool(*registry_.find(name), std::move(args));
    }

    // Checks with EXPECT because ASSERT cannot be used in a function that returns a value; a
    // failed call gives null instead.
    json ok(const std::string& name, json args) {
        auto result = call(name, args);
        EXPECT_TRUE(result) << args.dump() << " " << (result ? "" : result.error().message);
        if (!result || !result->structured) return nullptr;
        // The text a client reads must be the same value, indented by two.
        EXPECT_EQ(result->text, result->structured->dump(2));
        return *result->structured;
    }

    // On an unexpected success a default error is returned, because reading error() from a result
    // that holds a value is undefined.
    ToolError error(const std::string& name, json args) {
        auto result = call(name, args);
        EXPECT_FALSE(result) << args.dump();
        return result ? ToolError() : result.error();
    }

    // Keeps the page's order, so comparing the ids checks the sorting as well as the filter.
    std::vector<std::string> ids(const json& page) {
        std::vector<std::string> out;
        for (const auto& op : page["operations"])
            out.push_back(op["id"]);
        return out;
    }

    FixtureTree tree_;
    ToolRegistry registry_;
};

// Pins titles, levels, descriptions and schemas exactly, since clients see them.
TEST_F(OperationTools, Specs) {
    auto log = std::make_shared<const OperationLog>(tree_.root() / OPS, "me");
    ASSERT_TRUE(register_operation_tools(registry_, log));
    auto get = registry_.find("kiv.operation.get");
    auto list = registry_.find("kiv.operation.list");
    // Ends the test here if a tool is missing, before the pointers are used.
    ASSERT_TRUE(get && list);
    EXPECT_EQ(get->spec().title, "查看操作记录");
    EXPECT_EQ(get->spec().level, ToolLevel::read);
    EXPECT_EQ(get->spec().description,
              "按 id 或 idempotency_key 查一次多步写操作（改表、转表、打包、全链重命名、kiv "
              "更新）的记录：状态 running / "
              "succeeded / failed / partial / unknown、参数摘要、错误码；include_result=true "
              "时带上次的结果。进程中断后"
              "遗留的 running 读作 unknown——此时不确定改动有没有写入，先核对回执再重做。");
    // The JSON library sorts object keys, so the properties come out as id, include_result, key
    // whatever order the schema was written in.
    EXPECT_EQ(
        get->spec().input_schema.dump(),
        R"({"properties":{"id":{"description":"操作 id（op-…）","type":"string"},)"
        R"("include_result":{"description":"附上保存的结果，默认 false","type":"boolean"},)"
        R"("key":{"description":"idempotency_key；同一个 key 有多次尝试时给最近一次","type":"string"}},)"
        R"("type":"object"})");
    EXPECT_EQ(list->spec().title, "操作记录列表");
    EXPECT_EQ(list->spec().level, ToolLevel::read);
    EXPECT_EQ(list->spec().description, "列出多步写操作的记录，最新的在前。state 过滤 running / "
                                        "succeeded / failed / partial / unknown；tool "
                                        "按名字片段过滤。" +
                                            PAGING_NOTE);
    EXPECT_EQ(
        list->spec().input_schema.dump(),
        R"({"properties":{"cursor":{"description":"上一次结果的 nextCursor，用来续读；其余参数必须和上一次一样",)"
        R"("type":"string"},"limit":{"description":"默认 20，最多 200","type":"integer"},)"
        R"("state":{"description":"running / succeeded / failed / partial / unknown","type":"string"},)"
        R"("tool":{"description":"工具名片段，如 table.apply","type":"string"}},"type":"object"})");
}

TEST_F(OperationTools, GetRefusesBadArguments) {
    // The record matches both the id and the key used below, so the refusals come from the
    // arguments and not from an empty journal.
    write(line("op-1", "succeeded", "t", R"(,"key":"k")"));
    struct Case {
        json args;
        std::string code;
        std::string message; // whole text, or the start of it when it ends in "："
    };
    // Null counts as absent for id and key but is refused for include_result. An empty id is
    // looked up like any other, which leaves the brackets in the message empty, and "K" does not
    // find the key "k".
    const Case cases[] = {
        {json::object(), "INVALID_ARGS", "id 和 key 二选一"},
        {{{"id", "op-1"}, {"key", "k"}}, "INVALID_ARGS", "id 和 key 二选一"},
        {{{"id", nullptr}, {"key", nullptr}}, "INVALID_ARGS", "id 和 key 二选一"},
        {{{"id", ""}}, "NOT_FOUND", "没有这条操作记录（）"},
        {{{"id", "op-2"}}, "NOT_FOUND", "没有这条操作记录（op-2）"},
        {{{"key", "K"}}, "NOT_FOUND", "没有这条操作记录（K）"},
        {{{"id", "op-1"}, {"include_result", nullptr}}, "INVALID_ARGS", "参数错误："},
        {{{"id", 5}}, "INVALID_ARGS", "参数错误："},
    };
    for (const auto& c : cases) {
        auto e = error("kiv.operation.get", c.args);
        EXPECT_EQ(e.code.text(), c.code) << c.args.dump();
        // Type errors carry wording from the JSON helper, so only their start is compared.
        if (c.message.ends_with("："))
            EXPECT_TRUE(e.message.starts_with(c.message)) << e.message;
        else
            EXPECT_EQ(e.message, c.message) << c.args.dump();
        // Looking again may help when a record was not found; repeating bad arguments cannot.
        EXPECT_EQ(e.retry, c.code == "NOT_FOUND" ? "after-read" : "never");
        EXPECT_EQ(e.outcome, ErrorOutcome::error);
        EXPECT_FALSE(e.details);
    }
}

TEST_F(OperationTools, GetFindsByIdOrLatestKey) {
    // X and Y share the key k, and Y comes later in the file, so asking for the key must give Y
    // while X stays reachable by its id.
    write(line("X", "failed", "t", R"(,"key":"k")") + "\n" +
          line("Y", "partial", "t", R"(,"key":"k")") + "\n" +
          line("Z", "running", "t", R"(,"key":"z","text":"done")") + "\n");
    struct Case {
        json args;
        std::string id;
        std::string state;
        json result; // null: no "result" member
    };
    // Z is stored as running but shown as unknown. When the result is asked for, the member is
    // there even for X, which saved nothing: both of its parts are then null.
    const Case cases[] = {
        {{{"id", "X"}}, "X", "failed", nullptr},
        {{{"key", "k"}}, "Y", "partial", nullptr},
        {{{"key", "z"}, {"include_result", true}},
         "Z",
         "unknown",
         {{"structured", nullptr}, {"text", "done"}}},
        {{{"id", "X"}, {"include_result", true}},
         "X",
         "failed",
         {{"structured", nullptr}, {"text", nullptr}}},
        {{{"id", "Y"}, {"include_result", false}, {"other", 1}}, "Y", "partial", nullptr},
    };
    for (const auto& c : cases) {
        json shown = ok("kiv.operation.get", c.args);
        EXPECT_EQ(shown["id"], c.id) << c.args.dump();
        EXPECT_EQ(shown["state"], c.state) << c.args.dump();
        if (c.result.is_null())
            EXPECT_FALSE(shown.contains("result")) << c.args.dump();
        else
            EXPECT_EQ(shown["result"], c.result) << c.args.dump();
    }
}

// Nothing is written first, so the journal file does not exist. Getting a record fails with
// NOT_FOUND, while listing succeeds with an empty, complete page.
TEST_F(OperationTools, GetWithoutAJournal) {
    auto e = error("kiv.operation.get", {{"id", "op-1"}});
    EXPECT_EQ(e.code.text(), "NOT_FOUND");
    EXPECT_EQ(ok("kiv.operation.list", json::object()).dump(),
              R"({"complete":true,"nextCursor":null,"operations":[]})");
}

TEST_F(OperationTools, ListFiltersNewestFirst) {
    // The id "a" has two lines. The later one sets its state to succeeded, but the record keeps
    // the place of its first line, so it is listed last, as the oldest.
    write(line("a", "running", "table.apply") + "\n" + line("b", "succeeded", "table.convert") +
          "\n" + line("c", "partial", "pack") + "\n" + line("d", "unknown", "Table.apply") + "\n" +
          line("a", "succeeded", "table.apply") + "\n");
    struct Case {
        json args;
        std::vector<std::string> ids;
    };
    // No record is left running, because the last line of "a" ended it. "table." leaves out d,
    // whose tool starts with a capital; limit 0 acts as 1; and a cursor of blanks gives the first
    // page.
    const Case cases[] = {
        {json::object(), {"d", "c", "b", "a"}},
        {{{"state", ""}, {"tool", ""}}, {"d", "c", "b", "a"}},
        {{{"state", "succeeded"}}, {"b", "a"}},
        {{{"tool", "table."}}, {"b", "a"}},
        {{{"tool", "apply"}, {"state", "unknown"}}, {"d"}},
        {{{"state", "running"}}, {}},
        {{{"limit", 0}}, {"d"}},
        {{{"limit", 2}, {"cursor", " \n"}}, {"d", "c"}},
        {{{"state", nullptr}, {"limit", nullptr}}, {"d", "c", "b", "a"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(ok("kiv.operation.list", c.args)), c.ids) << c.args.dump();
}

// Filtering goes by the state shown: r, stored as running, must be missing under running and
// present under unknown.
TEST_F(OperationTools, ListShowsInterruptedRecordsAsUnknown) {
    write(line("r", "running") + "\n" + line("s", "succeeded") + "\n");
    EXPECT_TRUE(ids(ok("kiv.operation.list", {{"state", "running"}})).empty());
    json page = ok("kiv.operation.list", {{"state", "unknown"}});
    // Must hold before element 0 is read.
    ASSERT_EQ(page["operations"].size(), 1u);
    EXPECT_EQ(page["operations"][0]["id"], "r");
    // Tells the reader that the unknown state comes from an interrupted run.
    EXPECT_EQ(page["operations"][0]["interrupted"], true);
    EXPECT_FALSE(page["operations"][0].contains("result"));
}

TEST_F(OperationTools, ListRefusesBadArguments) {
    write(line("a", "running") + "\n");
    struct Case {
        json args;
        std::string message;
    };
    // State names are neither trimmed nor lowered, and the message repeats them as given. The
    // other three rows fail on their type or sign before the journal is read.
    const Case cases[] = {
        {{{"state", "Running"}}, fmt::format(fmt::runtime(BAD_STATE), "Running")},
        {{{"state", " running"}}, fmt::format(fmt::runtime(BAD_STATE), " running")},
        {{{"limit", -1}}, "参数错误："},
        {{{"limit", 1.5}}, "参数错误："},
        {{{"tool", true}}, "参数错误："},
    };
    for (const auto& c : cases) {
        auto e = error("kiv.operation.list", c.args);
        EXPECT_EQ(e.code.text(), "INVALID_ARGS") << c.args.dump();
        EXPECT_EQ(e.retry, "never");
        if (c.message.ends_with("："))
            EXPECT_TRUE(e.message.starts_with(c.message)) << e.message;
        else
            EXPECT_EQ(e.message, c.message);
    }
}

TEST_F(OperationTools, ListPagesWithCursors) {
    // The 45 table records are followed by 5 newer ones of another tool. If the filter ran after
    // paging, the first page would start with those or come out short.
    std::string content;
    for (int i = 0; i < 45; ++i)
        content += line(fmt::format("op-{:02}", i), "succeeded") + "\n";
    for (int i = 0; i < 5; ++i)
        content += line(fmt::format("other-{}", i), "succeeded", "pack") + "\n";
    write(content);

    // With the default limit of 20 the 45 matches split into op-44 to op-25, op-24 to op-05 and
    // op-04 to op-00.
    json first = ok("kiv.operation.list", {{"tool", "table"}});
    ASSERT_EQ(first["operations"].size(), 20u);
    EXPECT_EQ(first["operations"][0]["id"], "op-44");
    EXPECT_EQ(first["complete"], false);
    ASSERT_TRUE(first["nextCursor"].is_string());
    auto keys = std::vector<std::string>();
    for (const auto& [k, v] : first.items())
        keys.push_back(k);
    // Exactly these three members, in the sorted order the JSON library gives.
    EXPECT_EQ(keys, (std::vector<std::string>{"complete", "nextCursor", "operations"}));

    json second = ok("kiv.operation.list", {{"tool", "table"}, {"cursor", first["nextCursor"]}});
    ASSERT_EQ(second["operations"].size(), 20u);
    EXPECT_EQ(second["operations"][0]["id"], "op-24");
    json third = ok("kiv.operation.list", {{"tool", "table"}, {"cursor", second["nextCursor"]}});
    EXPECT_EQ(ids(third), (std::vector<std::string>{"op-04", "op-03", "op-02", "op-01", "op-00"}));
    EXPECT_EQ(third["complete"], true);
    EXPECT_TRUE(third["nextCursor"].is_null());

    // The page size may change between pages; blanks around a cursor do not matter.
    json wider =
        ok("kiv.operation.list", {{"tool", "table"},
                                  {"limit", 1000},
                                  {"cursor", " " + first["nextCursor"].get<std::string>() + "\n"}});
    // The limit of 1000 is cut to 200, which still covers the 25 records left after the first
    // page.
    EXPECT_EQ(wider["operations"].size(), 25u);
    EXPECT_EQ(wider["complete"], true);

    // A page that ends at the last record has no next cursor.
    json exact = ok("kiv.operation.list",
                    {{"tool", "table"}, {"limit", 25}, {"cursor", first["nextCursor"]}});
    // Limit and remainder are both 25, so the page ends at the last record; an off-by-one in that
    // comparison would promise an empty page.
    EXPECT_EQ(exact["operations"].size(), 25u);
    EXPECT_TRUE(exact["nextCursor"].is_null());

    // Another query refuses the cursor.
    auto e = error("kiv.operation.list", {{"tool", "tab"}, {"cursor", first["nextCursor"]}});
    // "tab" would select the same records as "table", and so would the added state below. Both are
    // refused all the same: the arguments are compared, not what they find.
    EXPECT_EQ(e.message, "cursor 无效：查询参数和发出它时不一样。从头再查一次（不带 cursor）。");
    EXPECT_EQ(e.retry, "after-read");
    e = error("kiv.operation.list",
              {{"tool", "table"}, {"state", "succeeded"}, {"cursor", first["nextCursor"]}});
    EXPECT_EQ(e.message, "cursor 无效：查询参数和发出它时不一样。从头再查一次（不带 cursor）。");
}

TEST_F(OperationTools, ListLimitsPagesTo200) {
    std::string content;
    // 50 more than the cap, so the page must be cut and marked incomplete.
    for (int i = 0; i < 250; ++i)
        content += line(fmt::format("op-{:03}", i), "failed") + "\n";
    write(content);
    json page = ok("kiv.operation.list", {{"limit", 1000}});
    EXPECT_EQ(page["operations"].size(), 200u);
    EXPECT_EQ(page["complete"], false);
}

TEST_F(OperationTools, ListCursorPositions) {
    write(line("a", "failed") + "\n" + line("b", "failed") + "\n" + line("c", "failed") + "\n");
    // Must equal what operation_list computes for these calls: the state first, then an empty
    // string for the absent tool.
    const std::string fp = paging::fingerprint({"failed", ""});
    // Uses the right tool and fingerprint, so that only the position can be the reason for a
    // refusal.
    auto cursor = [&](const json& position) {
        return paging::encode("kiv.operation.list", fp, position);
    };
    struct Case {
        const char* name;
        json position;
        std::vector<std::string> ids; // when readable
        std::string reason;           // else
    };
    // Newest first the records are c, b, a. After c come b and a; after a comes nothing, which is
    // an empty page and not an error. A missing position, one that is no text and a null all give
    // the same reason, while an unknown id gives its own.
    const Case cases[] = {
        {"after the newest", {{"after", "c"}}, {"b", "a"}, ""},
        {"after the last kept record", {{"after", "a"}}, {}, ""},
        {"no after", json::object(), {}, "缺少位置"},
        {"after that is no text", {{"after", 1}}, {}, "缺少位置"},
        {"no position at all", nullptr, {}, "缺少位置"},
        {"a record that is not there", {{"after", "zz"}}, {}, "它指向的条目已经不在了"},
    };
    for (const auto& c : cases) {
        json args = {{"state", "failed"}, {"cursor", cursor(c.position)}};
        if (c.reason.empty()) {
            json page = ok("kiv.operation.list", args);
            EXPECT_EQ(ids(page), c.ids) << c.name;
            EXPECT_EQ(page["complete"], true) << c.name;
            continue;
        }
        auto e = error("kiv.operation.list", args);
        EXPECT_EQ(e.code.text(), "INVALID_ARGS") << c.name;
        EXPECT_EQ(e.retry, "after-read") << c.name;
        EXPECT_EQ(e.message,
                  fmt::format("cursor 无效：{}。从头再查一次（不带 cursor）。", c.reason))
            << c.name;
    }
    // A record that changed state no longer passes the filter: its cursor is stale.
    auto stale = cursor({{"after", "b"}});
    write(line("a", "failed") + "\n" + line("b", "failed") + "\n" + line("c", "failed") + "\n" +
          line("b", "succeeded"));
    // The last line for b now says succeeded, so the filter keeps only c and a and the place after
    // b cannot be found.
    auto e = error("kiv.operation.list", {{"state", "failed"}, {"cursor", stale}});
    EXPECT_EQ(e.message, "cursor 无效：它指向的条目已经不在了。从头再查一次（不带 cursor）。");
    // A cursor of another tool.
    e = error("kiv.operation.list",
              {{"cursor", paging::encode("kiv.search", fp, {{"after", "a"}})}});
    // This call has no state, so the fingerprint differs too; the message shows that the tool is
    // checked first.
    EXPECT_EQ(e.message, "cursor 无效：它属于另一个工具，不能用于 "
                         "kiv.operation.list。从头再查一次（不带 cursor）。");
}

} // namespace
} // namespace ide_mcp
