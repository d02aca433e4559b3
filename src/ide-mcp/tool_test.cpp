/*
 * These tests pin down the contract of the tool layer, from error codes and argument checks to the
 * registry, the cancel token and blocking tools. Where a rule maps inputs to results, a local
 * table holds the cases and a loop checks them, streaming the input so that a failing row can be
 * told apart; a new rule there is a new row. The table for error codes also serves the conversion
 * tests, which ask ErrorCode for the expected retry and outcome instead of listing them again.
 * Tests of awaitable calls drive them through a Loop from the fixture. No state is shared between
 * tests.
 */
#include "ide-mcp/tool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

#include "ide-mcp/core_test_fixture.hpp"

namespace ide_mcp {
namespace {

using ide_core::ErrorKind;
using ide_core::IdeError;
using nlohmann::json;

// A code alone settles both the outcome and the retry advice. The two vary separately: ZONE_DENIED
// and FAILED both say "never", yet one is denied and the other an error, so neither can be derived
// from the other.
TEST(ErrorCodeTest, OutcomeAndRetryByCode) {
    struct Case {
        std::string code;
        ErrorOutcome outcome;
        std::string_view retry;
    };
    const Case cases[] = {
        {"INVALID_ARGS", ErrorOutcome::error, "never"},
        {"NOT_FOUND", ErrorOutcome::error, "after-read"},
        {"STALE_BASE", ErrorOutcome::error, "after-read"},
        {"STALE_PLAN", ErrorOutcome::error, "after-preview"},
        {"ZONE_DENIED", ErrorOutcome::denied, "never"},
        {"NEEDS_CONFIRM", ErrorOutcome::denied, "never"},
        {"UNTRUSTED", ErrorOutcome::denied, "never"},
        {"DISABLED", ErrorOutcome::denied, "never"},
        {"CANCELLED", ErrorOutcome::cancelled, "safe"},
        {"UNAVAILABLE", ErrorOutcome::error, "safe"},
        {"CONFLICT", ErrorOutcome::error, "after-read"},
        {"FAILED", ErrorOutcome::error, "never"},
        {"INTERNAL", ErrorOutcome::error, "never"},
        {"RESULT_UNKNOWN", ErrorOutcome::error, "reconcile-first"},
        {"PARTIAL_APPLY", ErrorOutcome::error, "reconcile-first"},
        {"SCHEMA_INVALID", ErrorOutcome::error, "after-preview"},
        {"ENCODING_UNREPRESENTABLE", ErrorOutcome::error, "after-preview"},
        {"NO_FRAMEWORK", ErrorOutcome::error, "never"},
        {"cancelled", ErrorOutcome::error, "never"}, // case-sensitive
    };
    for (const auto& c : cases) {
        ErrorCode code(c.code);
        EXPECT_EQ(code.kind(), c.outcome) << c.code;
        EXPECT_EQ(code.default_retry(), c.retry) << c.code;
        // The caller gives only code and message. Retry and outcome are filled in from the code,
        // and details stay empty until someone sets them.
        ToolError error(code, "m");
        EXPECT_EQ(error.retry, c.retry) << c.code;
        EXPECT_EQ(error.outcome, c.outcome) << c.code;
        EXPECT_FALSE(error.details.has_value());
    }
}

// The factory takes no argument, so the message is part of the contract and is compared word for
// word.
TEST(ToolErrorTest, CancelledIsFixed) {
    ToolError e = ToolError::cancelled();
    EXPECT_EQ(e.message, "请求已取消");
    EXPECT_EQ(e.code, "CANCELLED");
    EXPECT_EQ(e.retry, "safe");
    EXPECT_EQ(e.outcome, ErrorOutcome::cancelled);
}

// The kind of the foundation error picks the tool code and the message passes through unchanged.
// InvalidInput is the exception: there the wording of the message decides between four codes, so
// rewording such a message elsewhere can change the code a client gets.
TEST(ToolErrorTest, FromFoundationError) {
    struct Case {
        ErrorKind kind;
        std::string message;
        std::string_view code;
    };
    // The InvalidInput rows fix the order of the text checks. Unrepresentable characters win over
    // the "需要确认：" prefix, as the row holding both shows. "这里需要确认" does not begin with that prefix
    // and falls back to INVALID_ARGS. TimedOut maps to RESULT_UNKNOWN, whose retry is
    // "reconcile-first" and not "safe".
    const Case cases[] = {
        {ErrorKind::NotFound, "没有", "NOT_FOUND"},
        {ErrorKind::AlreadyExists, "有了", "CONFLICT"},
        {ErrorKind::PermissionDenied, "不能写入 a：b", "ZONE_DENIED"},
        {ErrorKind::InvalidInput, "a.txt 装不下这些字符：é", "ENCODING_UNREPRESENTABLE"},
        {ErrorKind::InvalidInput, "text contains characters not representable in gbk",
         "ENCODING_UNREPRESENTABLE"},
        {ErrorKind::InvalidInput, "需要确认：x 装不下这些字符", "ENCODING_UNREPRESENTABLE"},
        {ErrorKind::InvalidInput, "需要确认：框架区", "NEEDS_CONFIRM"},
        {ErrorKind::InvalidInput, "这里需要确认", "INVALID_ARGS"},
        {ErrorKind::InvalidInput, "a.lua 在这次写入之后又被改过，不能直接还原", "CONFLICT"},
        {ErrorKind::InvalidInput, "bad", "INVALID_ARGS"},
        {ErrorKind::OutOfSync, "stale", "STALE_BASE"},
        {ErrorKind::Cancelled, "c", "CANCELLED"},
        {ErrorKind::TimedOut, "t", "RESULT_UNKNOWN"},
        {ErrorKind::Unavailable, "u", "UNAVAILABLE"},
        {ErrorKind::Io, "io", "FAILED"},
        {ErrorKind::Protocol, "p", "INTERNAL"},
        {ErrorKind::Internal, "i", "INTERNAL"},
    };
    for (const auto& c : cases) {
        IdeError source(c.kind, c.message);
        // The source gets data on purpose: without it, the last check of the loop could not show
        // that the conversion leaves details empty.
        source.data = ide_core::ToolData{"x", true};
        ToolError e = ToolError::from(source);
        EXPECT_EQ(e.code, c.code) << c.message;
        EXPECT_EQ(e.message, c.message);
        // Expected retry and outcome come from ErrorCode, so a changed mapping needs an edit in
        // OutcomeAndRetryByCode alone.
        EXPECT_EQ(e.retry, ErrorCode(c.code).default_retry());
        EXPECT_EQ(e.outcome, ErrorCode(c.code).kind());
        EXPECT_FALSE(e.details.has_value());
    }
}

// Too few descriptors say nothing of the file and nothing was done: UNAVAILABLE, retry "safe",
// whether the open's error comes alone or at the end of a step's own text.
TEST(ToolErrorTest, FromWantOfDescriptors) {
    struct Case {
        IdeError source;
        std::string_view code;
    };
    // Taken from from_errno, not typed in, so the composed rows below follow whatever wording that
    // function gives.
    const std::string emfile = IdeError::from_errno(EMFILE).message;
    // Two conditions must both hold: the kind is Io and the message ends with the errno text. With
    // " 之后" added behind it the row is plain FAILED, and the same text under InvalidInput stays
    // INVALID_ARGS. EIO shows that coming from errno is not enough.
    const Case cases[] = {
        {IdeError::from_errno(EMFILE), "UNAVAILABLE"},
        {IdeError::from_errno(ENFILE), "UNAVAILABLE"},
        {IdeError(ErrorKind::Io, "写不了回执，没有写入 a.lua：" + emfile), "UNAVAILABLE"},
        {IdeError(ErrorKind::Io, "Io: " + emfile), "UNAVAILABLE"},
        {IdeError(ErrorKind::Io, emfile + " 之后"), "FAILED"},
        {IdeError(ErrorKind::InvalidInput, emfile), "INVALID_ARGS"},
        {IdeError::from_errno(EIO), "FAILED"},
    };
    for (const auto& c : cases) {
        ToolError e = ToolError::from(c.source);
        EXPECT_EQ(e.code, c.code) << c.source.message;
        // This case replaces the source message by a fixed one, so the step's own text does not
        // reach the client. The other codes keep the source message.
        if (c.code == "UNAVAILABLE") {
            EXPECT_EQ(e.message, "打开的文件太多，没有做完，稍后再试");
            EXPECT_EQ(e.retry, "safe");
        } else {
            EXPECT_EQ(e.message, c.source.message);
        }
    }
}

// check_args returns the first problem as text, or nullopt when the arguments pass. An explicit
// null counts as present and fits any declared type, so {"path": null} passes although path is a
// required string. Names the schema does not know, such as "extra", are let through.
TEST(ToolSpecTest, CheckArgs) {
    // Sound entries are mixed with ones the checker has to skip: the 5 in required, the unknown
    // type "whatever", a list of types, and a property that is no object. Skipped means accepted,
    // so "multi": 7 passes although 7 is neither string nor null.
    const json schema = {
        {"type", "object"},
        {"required", json::array({5, "path"})},
        {"properties",
         {{"path", {{"type", "string"}}},
          {"limit", {{"type", "integer"}}},
          {"ratio", {{"type", "number"}}},
          {"flag", {{"type", "boolean"}}},
          {"list", {{"type", "array"}}},
          {"obj", {{"type", "object"}}},
          {"any", {{"type", "whatever"}}},
          {"multi", {{"type", json::array({"string", "null"})}}},
          {"loose", 3}}},
    };
    ToolSpec spec("t", ToolLevel::read, "T", "d", schema);
    struct Case {
        // Kept as JSON text so that the parser decides how each number is stored; the integer rows
        // depend on that.
        std::string args;
        std::optional<std::string> error;
    };
    // Integer means stored as an integer, not merely whole: 3.0 and 1e3 parse as floating point
    // and are refused. 18446744073709551615 is 2^64-1, the largest unsigned 64-bit value, and
    // passes; one more no longer fits, parses as floating point and fails.
    const Case cases[] = {
        {R"([])", "arguments must be an object"},
        {R"("x")", "arguments must be an object"},
        {R"(null)", "arguments must be an object"},
        {R"({})", "missing required argument `path`"},
        {R"({"path": "a"})", std::nullopt},
        {R"({"path": 1})", "argument `path` must be string"},
        {R"({"path": null})", std::nullopt},
        {R"({"path": "a", "limit": 3.0})", "argument `limit` must be integer"},
        {R"({"path": "a", "limit": 1e3})", "argument `limit` must be integer"},
        {R"({"path": "a", "limit": -3})", std::nullopt},
        {R"({"path": "a", "limit": 18446744073709551615})", std::nullopt},
        {R"({"path": "a", "limit": 18446744073709551616})", "argument `limit` must be integer"},
        {R"({"path": "a", "limit": "3"})", "argument `limit` must be integer"},
        {R"({"path": "a", "limit": null})", std::nullopt},
        {R"({"path": "a", "ratio": 0.5})", std::nullopt},
        {R"({"path": "a", "ratio": "0.5"})", "argument `ratio` must be number"},
        {R"({"path": "a", "flag": 1})", "argument `flag` must be boolean"},
        {R"({"path": "a", "list": {}})", "argument `list` must be array"},
        {R"({"path": "a", "obj": []})", "argument `obj` must be object"},
        {R"({"path": "a", "any": [1]})", std::nullopt},
        {R"({"path": "a", "multi": 7})", std::nullopt},
        {R"({"path": "a", "loose": 7})", std::nullopt},
        {R"({"path": "a", "extra": 7})", std::nullopt},
        // Members are checked in name order: "flag" before "obj".
        {R"({"path": "a", "obj": 1, "flag": 1})", "argument `flag` must be boolean"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(spec.check_args(json::parse(c.args)), c.error) << c.args;
}

// A schema that is no object, or whose members have the wrong shape, adds no complaints of its own
// and does not throw. The demand that the arguments be an object does not come from the schema, so
// it holds for each of these.
TEST(ToolSpecTest, CheckArgsWithoutUsableSchema) {
    const json schemas[] = {json("x"), json{{"required", "path"}}, json{{"properties", 3}},
                            json::object()};
    for (const auto& schema : schemas) {
        ToolSpec spec("t", ToolLevel::read, "T", "d", schema);
        EXPECT_EQ(spec.check_args(json{{"path", 1}}), std::nullopt) << schema;
        EXPECT_EQ(spec.check_args(json::array()), "arguments must be an object") << schema;
    }
}

// The level alone sets the hints. Only read is read-only and idempotent, and write is not marked
// destructive. exec and danger have identical hints, so the level name under _meta is what tells
// them apart.
TEST(ToolSpecTest, ToMcpByLevel) {
    struct Case {
        ToolLevel level;
        std::string_view name;
        bool read_only, destructive, idempotent;
    };
    const Case cases[] = {
        {ToolLevel::read, "read", true, false, true},
        {ToolLevel::write, "write", false, false, false},
        {ToolLevel::exec, "exec", false, true, false},
        {ToolLevel::danger, "danger", false, true, false},
    };
    for (const auto& c : cases) {
        ToolSpec spec("kiv.x", c.level, "标题", "说明", json{{"type", "object"}});
        // The whole object is compared, so a member added to to_mcp fails here until it is listed.
        // The title is expected twice, at the top and inside annotations.
        const json expected = {
            {"_meta", {{"vkiv/level", c.name}}},
            {"annotations",
             {{"destructiveHint", c.destructive},
              {"idempotentHint", c.idempotent},
              {"openWorldHint", false},
              {"readOnlyHint", c.read_only},
              {"title", "标题"}}},
            {"description", "说明"},
            {"inputSchema", {{"type", "object"}}},
            {"name", "kiv.x"},
            {"title", "标题"},
        };
        EXPECT_EQ(spec.to_mcp(), expected);
        EXPECT_EQ(level_name(c.level), c.name);
    }
    // Members come out in byte order whatever order they were built in.
    ToolSpec spec("a", ToolLevel::read, "T", "d", json::object());
    // Comparing json values says nothing about the order of the text, so the dump itself is
    // checked. The underscore (0x5F) sorts before the lower-case letters, which puts _meta first.
    EXPECT_EQ(spec.to_mcp().dump().substr(0, 10), R"({"_meta":{)");
}

// The text is indented by two spaces. Only an object also fills structured; an array is returned
// as text alone, while an empty object still counts as an object.
TEST(ToolOutputTest, JsonPrettyAndStructured) {
    auto array = ToolOutput::json(json::array({1, 2}));
    EXPECT_EQ(array.text, "[\n  1,\n  2\n]");
    EXPECT_FALSE(array.structured.has_value());

    auto empty = ToolOutput::json(json::object());
    EXPECT_EQ(empty.text, "{}");
    ASSERT_TRUE(empty.structured.has_value());
    EXPECT_EQ(*empty.structured, json::object());

    auto object = ToolOutput::json(json{{"b", json::array()}, {"a", "中"}});
    EXPECT_EQ(object.text, "{\n  \"a\": \"中\",\n  \"b\": []\n}");

    // Bytes that are no UTF-8 never make the output fail.
    auto bad = ToolOutput::json(json{{"a", std::string("\xff")}});
    // The lone 0xFF byte comes out as U+FFFD, the replacement character, which is EF BF BD in
    // UTF-8.
    EXPECT_EQ(bad.text, "{\n  \"a\": \"\xEF\xBF\xBD\"\n}");

    // with_structured sets the structured part and leaves the text alone; the two need not agree.
    auto replaced = ToolOutput{"t", std::nullopt}.with_structured(json{{"k", 1}});
    EXPECT_EQ(replaced.text, "t");
    EXPECT_EQ(*replaced.structured, (json{{"k", 1}}));
}

// An empty name gives "unknown" even when a version is present, and the space is added only when
// there is a version to follow it.
TEST(ClientInfoTest, Label) {
    EXPECT_EQ((ClientInfo{"", "1.0"}).label(), "unknown");
    EXPECT_EQ((ClientInfo{"claude", ""}).label(), "claude");
    EXPECT_EQ((ClientInfo{"claude", "1.0"}).label(), "claude 1.0");
}

TEST(ToolRegistryTest, NameRules) {
    struct Case {
        std::string name;
        bool ok;
    };
    // The length limit lies between 128, accepted, and 129, refused. Dot, hyphen, underscore,
    // digits and both letter cases are allowed; space, slash and non-ASCII characters are not, nor
    // is an empty name.
    const Case cases[] = {
        {std::string(128, 'a'), true},
        {"kiv.file-read_2.X", true},
        {std::string(129, 'a'), false},
        {"", false},
        {"a b", false},
        {"a/b", false},
        {"kiv.文件", false},
    };
    for (const auto& c : cases) {
        // A fresh registry for each row, so that the check for an empty tool list speaks of this
        // name only.
        ToolRegistry registry;
        auto result = registry.register_tool(ide_mcp_test::echo_tool(c.name));
        EXPECT_EQ(result.has_value(), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(result.error().kind, ErrorKind::InvalidInput);
            EXPECT_EQ(result.error().message, "invalid tool name `" + c.name + "`");
            EXPECT_TRUE(registry.tools().empty());
        }
    }
}

// "kiv.b" is registered before "kiv.a" so that listing by name differs from listing by
// registration.
TEST(ToolRegistryTest, DuplicateKeepsTheFirstAndOrderIsByName) {
    ToolRegistry registry;
    auto first = ide_mcp_test::echo_tool("kiv.b");
    ASSERT_TRUE(registry.register_tool(first));
    ASSERT_TRUE(registry.register_tool(ide_mcp_test::echo_tool("kiv.a")));
    // The second tool has another level, so it is really a different one. Refusing it must leave
    // the first in place, which the pointer comparison below proves.
    auto again = registry.register_tool(ide_mcp_test::echo_tool("kiv.b", ToolLevel::write));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, ErrorKind::AlreadyExists);
    EXPECT_EQ(again.error().message, "tool `kiv.b` is already registered");
    EXPECT_EQ(registry.find("kiv.b"), first);
    EXPECT_EQ(registry.find("kiv.c"), nullptr);
    auto tools = registry.tools();
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools[0]->spec().name, "kiv.a");
    EXPECT_EQ(tools[1]->spec().name, "kiv.b");
}

// Subscriptions live as long as the object on_cancel returns, so each one is held in a variable.
// commit_begun is an attempt and not a mere query: it returns whether the commit may go ahead, and
// cancel and commit compete for whichever comes first.
TEST(CancelTokenTest, CallbacksAndCommit) {
    // Cancelling fires the subscribers once; later subscribers fire at once.
    {
        CancelToken token;
        int fired = 0;
        auto sub = token.on_cancel([&] { ++fired; });
        // Copies share one state: cancelling the copy fires the callback registered through the
        // original.
        CancelToken copy = token;
        copy.cancel();
        copy.cancel();
        EXPECT_EQ(fired, 1);
        EXPECT_TRUE(token.is_cancelled());
        auto late = token.on_cancel([&] { ++fired; });
        EXPECT_EQ(fired, 2);
        // The cancel came first, so the commit is refused.
        EXPECT_FALSE(token.commit_begun());
    }
    // A dropped subscription never fires.
    {
        CancelToken token;
        int fired = 0;
        {
            auto sub = token.on_cancel([&] { ++fired; });
        }
        token.cancel();
        EXPECT_EQ(fired, 0);
    }
    // Once a commit has begun, cancelling marks the token but wakes nobody.
    {
        CancelToken token;
        int fired = 0;
        auto sub = token.on_cancel([&] { ++fired; });
        EXPECT_TRUE(token.commit_begun());
        EXPECT_TRUE(token.is_committing());
        token.cancel();
        EXPECT_TRUE(token.is_cancelled());
        EXPECT_EQ(fired, 0);
        // Unlike in the first block, a late subscriber is not fired either, although is_cancelled
        // is true. Code that must notice this cancel has to ask the token.
        auto late = token.on_cancel([&] { ++fired; });
        EXPECT_EQ(fired, 0);
        // Asking again still gives true, because the commit had begun before the cancel came.
        EXPECT_TRUE(token.commit_begun());
    }
}

// The handler of a blocking tool runs on another thread and may throw; the caller sees the
// exception as an error value, with its text behind a fixed prefix, and nothing escapes from
// loop.run.
TEST(BlockingToolTest, RunsOnThePoolAndTurnsAThrowIntoInternal) {
    ide_mcp_test::Loop loop;
    auto main_thread = std::this_thread::get_id();
    // Atomic because the handler writes it on its own thread while the test body reads it here.
    // The handler captures it by reference, so it must outlive the calls.
    std::atomic<bool> elsewhere{false};
    // The state reaches the handler as a shared pointer to const: 41 goes in and the handler
    // answers 42.
    auto state = std::make_shared<const int>(41);
    auto tool = blocking_tool(ToolSpec("t", ToolLevel::read, "T", "d", json::object()), state,
                              [&](const ToolContext& ctx, const json& args,
                                  const std::shared_ptr<const int>& s) -> ToolResult {
                                  elsewhere = std::this_thread::get_id() != main_thread;
                                  if (args.contains("boom")) throw std::runtime_error("炸了");
                                  return ToolOutput::json(json{{"n", *s + 1}, {"tool", ctx.tool}});
                              });
    ToolContext ctx;
    ctx.tool = "t";
    auto ok = loop.run(tool->call(ctx, json::object()));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok->structured, (json{{"n", 42}, {"tool", "t"}}));
    EXPECT_TRUE(elsewhere);

    auto failed = loop.run(tool->call(ctx, json{{"boom", true}}));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, "INTERNAL");
    EXPECT_EQ(failed.error().retry, "never");
    EXPECT_EQ(failed.error().message, "工具异常退出：炸了");
    EXPECT_EQ(tool->refusal(), std::nullopt);
}

// An empty request is enough, since the answer is false whatever is asked; it still has to be
// awaited through the loop.
TEST(DenyAllTest, RefusesAtOnce) {
    ide_mcp_test::Loop loop;
    DenyAll deny;
    EXPECT_FALSE(loop.run(deny.confirm(ConfirmRequest{})));
}

} // namespace
} // namespace ide_mcp
