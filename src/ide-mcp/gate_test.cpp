/*
 * Drives tool calls through the gate by way of a harness and compares the replies, and mostly the
 * audit lines too, with expected values. Most tests register small tools under a policy text, open
 * a session and then call a tool by name. The refusal table covers the gate's checks one by one,
 * and other tests look at output shaping, confirmation previews and error rendering. The
 * cancellation tests hold a tool or a confirmer at a two-way gate: they wait for it to be entered,
 * act while it is blocked, then open it. That order makes the outcome independent of thread
 * timing.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ide-mcp/core.hpp"
#include "ide-mcp/core_test_fixture.hpp"
#include "ide-mcp/runtime.hpp"

namespace ide_mcp {
namespace {

using ide_mcp_test::Harness;
using nlohmann::json;

// The gate puts this hint straight after its own sentence with no separator, so the expected
// untrusted message is the two strings joined.
const std::string HINT =
    "命令行模式下启动时加 --trust（vkiv mcp --headless <目录> --trust）才会提供写入和执行类工具。";

// A tool that refuses every call.
class RefusingTool final : public Tool {
public:
    // Read level gets past the trust check, and an enabled policy lets it through, so the tool's
    // own refusal is the first thing that can stop the call.
    RefusingTool() : spec_("kiv.refuse", ToolLevel::read, "R", "d", json::object()) {}
    const ToolSpec& spec() const override { return spec_; }
    // Succeeds on purpose: if the gate skipped refusal() and ran the tool, the reply would be a
    // success and the table row would fail.
    boost::asio::awaitable<ToolResult> call(ToolContext, json) const override {
        co_return ToolOutput{"should not run", std::nullopt};
    }
    // The gate asks for this after trust and policy but before it checks the arguments. The
    // refusal is answered as a tool result with isError set and is audited with status error, not
    // disabled.
    std::optional<ToolError> refusal() const override {
        return ToolError(ErrorCode::UNAVAILABLE, "现在不行");
    }

private:
    ToolSpec spec_;
};

// The error comes from inside the tool, after all the gate's checks have passed. Its outcome field
// then decides the audit status and whether the reply is a tool result or a protocol error.
std::shared_ptr<Tool> failing_tool(std::string name, ToolError error) {
    return blocking_tool(
        ToolSpec(std::move(name), ToolLevel::read, "F", "d", json::object()),
        [error](const ToolContext&, const json&) -> ToolResult { return std::unexpected(error); });
}

// Text and structured value are held by the tool and copied into each output, so the gate may move
// from what it receives without changing the next call. Leaving out the structured value gives an
// output without one.
std::shared_ptr<Tool> text_tool(std::string name, std::string text,
                                std::optional<json> structured = std::nullopt) {
    return blocking_tool(ToolSpec(std::move(name), ToolLevel::read, "T", "d", json::object()),
                         [text, structured](const ToolContext&, const json&) -> ToolResult {
                             return ToolOutput{text, structured};
                         });
}

// Spells the error result out by hand instead of calling jsonrpc::tool_error, so a change to that
// function's wording or shape makes the table fail. The hint must be the text that belongs to the
// given retry word; errors with details do not fit this shape.
json tool_error_result(const std::string& code, const std::string& message,
                       const std::string& retry, const std::string& hint) {
    return json{
        {"content",
         json::array({json{{"text", message + "\n[错误码 " + code + "；重试：" + hint + "]"},
                           {"type", "text"}}})},
        {"isError", true},
        {"structuredContent",
         {{"error", {{"code", code}, {"message", message}, {"retry", retry}}}}}};
}

struct Refusal {
    std::string name;   // what the test does
    std::string policy; // .kiv/mcp.toml
    // Without trust only read tools get past the gate, whatever levels the policy switches on.
    bool trust;
    json params;
    json reply;                // expected complete reply
    // Just the fields listed here are compared, so a row names those that matter to it.
    std::optional<json> audit; // expected audit fields, none when no line
};

// Each row stops the call at one point on its way through the gate, and the whole reply is
// compared, not just the error code. Protocol errors are for bad params, unknown tools and
// arguments that fail the schema; the other refusals are tool results with isError set.
TEST(GateTest, RefusalsWithTheirMessagesAndAuditLines) {
    const json id = 7;
    // Rows follow the order of the gate's checks: shape of the params, tool lookup, trust, policy,
    // the tool's refusal, schema, confirmation, and last the tool's own error. Some rows would
    // fail at two checks and so fix their order. The untrusted write has its level switched on,
    // yet answers UNTRUSTED; the untrusted read passes the trust check and answers DISABLED
    // because the policy is not enabled.
    const Refusal cases[] = {
        {"params not an object", "enabled = true", true, json::array(),
         jsonrpc::error(id, -32602, "Invalid params: `name` is required"), std::nullopt},
        {"name not a string", "enabled = true", true, json{{"name", 42}},
         jsonrpc::error(id, -32602, "Invalid params: `name` is required"), std::nullopt},
        {"unknown tool", "enabled = true", true,
         json{{"name", "kiv.nope"}, {"arguments", {{"a", 1}}}},
         jsonrpc::error(id, -32602, "Unknown tool: kiv.nope"),
         json{{"tool", "kiv.nope"},
              {"level", "?"},
              {"status", "rejected"},
              {"detail", "unknown tool"},
              {"code", "NOT_FOUND"},
              {"args", {{"a", 1}}}}},
        {"untrusted write", "enabled = true\n[levels]\nwrite = true", false,
         json{{"name", "kiv.write"}},
         jsonrpc::result(
             id,
             tool_error_result(
                 "UNTRUSTED",
                 "这个工程还没有被你信任，MCP 只提供只读工具，kiv.write（write 级）不可用。" + HINT,
                 "never", "不要原样重试")),
         json{{"tool", "kiv.write"},
              {"level", "write"},
              {"status", "disabled"},
              {"code", "UNTRUSTED"}}},
        {"policy not enabled", "", true, json{{"name", "kiv.read"}},
         jsonrpc::result(id, tool_error_result(
                                 "DISABLED", "MCP 未启用。在 .kiv/mcp.toml 里设置 enabled = true。",
                                 "never", "不要原样重试")),
         json{{"tool", "kiv.read"},
              {"level", "read"},
              {"status", "disabled"},
              {"code", "DISABLED"},
              {"detail", "MCP 未启用。在 .kiv/mcp.toml 里设置 enabled = true。"}}},
        {"policy not enabled, untrusted read", "", false, json{{"name", "kiv.read"}},
         jsonrpc::result(id, tool_error_result(
                                 "DISABLED", "MCP 未启用。在 .kiv/mcp.toml 里设置 enabled = true。",
                                 "never", "不要原样重试")),
         json{{"status", "disabled"}, {"code", "DISABLED"}}},
        {"tool switched off", "enabled = true", true, json{{"name", "kiv.write"}},
         jsonrpc::result(
             id, tool_error_result(
                     "DISABLED",
                     "工具 kiv.write（write 级）未启用。在 .kiv/mcp.toml 的 [tools] 里打开它。",
                     "never", "不要原样重试")),
         json{{"status", "disabled"},
              {"code", "DISABLED"},
              {"detail",
               "工具 kiv.write（write 级）未启用。在 .kiv/mcp.toml 的 [tools] 里打开它。"}}},
        {"tool refuses", "enabled = true", true, json{{"name", "kiv.refuse"}},
         jsonrpc::result(id, tool_error_result("UNAVAILABLE", "现在不行", "safe",
                                               "什么都没有发生，可以稍后原样重试")),
         json{{"status", "error"},
              {"code", "UNAVAILABLE"},
              {"detail", "现在不行"},
              {"level", "read"}}},
        {"schema", "enabled = true", true,
         json{{"name", "kiv.read"}, {"arguments", {{"other", 1}}}},
         jsonrpc::error(id, -32602, "Invalid params: missing required argument `path`"),
         json{{"status", "rejected"},
              {"code", "INVALID_ARGS"},
              {"detail", "missing required argument `path`"}}},
        {"arguments not an object", "enabled = true", true,
         json{{"name", "kiv.read"}, {"arguments", "x"}},
         jsonrpc::error(id, -32602, "Invalid params: arguments must be an object"),
         json{{"status", "rejected"}, {"args", "x"}}},
        {"exec needs a human", "enabled = true", true,
         json{{"name", "kiv.exec"}, {"arguments", {{"path", "a"}}}},
         jsonrpc::result(id, tool_error_result("NEEDS_CONFIRM",
                                               "你没有批准这次调用（或当前是无界面模式，无法确认）",
                                               "never", "不要原样重试")),
         json{{"status", "denied"}, {"code", "NEEDS_CONFIRM"}, {"level", "exec"}}},
        {"danger switched on still asks", "enabled = true\n[levels]\ndanger = true", true,
         json{{"name", "kiv.danger"}, {"arguments", {{"path", "a"}}}},
         jsonrpc::result(id, tool_error_result("NEEDS_CONFIRM",
                                               "你没有批准这次调用（或当前是无界面模式，无法确认）",
                                               "never", "不要原样重试")),
         json{{"status", "denied"}, {"level", "danger"}}},
        {"tool error", "enabled = true", true, json{{"name", "kiv.stale"}},
         jsonrpc::result(id, tool_error_result("STALE_BASE", "a.lua 已经变了", "after-read",
                                               "先重新读取最新状态，再重新组织调用")),
         json{{"status", "error"}, {"code", "STALE_BASE"}, {"detail", "a.lua 已经变了"}}},
        {"tool denial", "enabled = true", true, json{{"name", "kiv.zone"}},
         jsonrpc::result(id, tool_error_result("ZONE_DENIED", "框架区", "never", "不要原样重试")),
         json{{"status", "denied"}, {"code", "ZONE_DENIED"}}},
    };
    // Several rows call these tools without a path and still expect a trust or policy refusal,
    // which shows that the schema is checked only after both.
    const json path_schema = {{"type", "object"},
                              {"required", {"path"}},
                              {"properties", {{"path", {{"type", "string"}}}}}};
    // A new harness for each row gives it its own policy, trust flag and audit log, so the line
    // count below belongs to one call.
    for (const auto& c : cases) {
        Harness h(c.policy);
        h.add(ide_mcp_test::echo_tool("kiv.read", ToolLevel::read, path_schema));
        h.add(ide_mcp_test::echo_tool("kiv.write", ToolLevel::write, path_schema));
        h.add(ide_mcp_test::echo_tool("kiv.exec", ToolLevel::exec, path_schema));
        h.add(ide_mcp_test::echo_tool("kiv.danger", ToolLevel::danger, path_schema));
        h.add(std::make_shared<RefusingTool>());
        h.add(failing_tool("kiv.stale", ToolError(ErrorCode::STALE_BASE, "a.lua 已经变了")));
        h.add(failing_tool("kiv.zone", ToolError(ErrorCode::ZONE_DENIED, "框架区")));
        // Set before the call is made, since the gate looks at trust while handling it.
        h.trust->store(c.trust);
        h.make();
        // A client that gives no version is labelled by its name alone, hence the plain "agent"
        // expected in the audit line.
        const std::string session = h.initialize(json{{"name", "agent"}});
        EXPECT_EQ(h.call(session, id, c.params), c.reply) << c.name;
        auto lines = h.audit_lines();
        // Malformed params are answered before the session is even looked up, when there is no
        // tool name to record, so nothing is audited.
        if (!c.audit) {
            EXPECT_TRUE(lines.empty()) << c.name;
            continue;
        }
        // Stops the test here if there is no line, because the checks below index the first one.
        ASSERT_EQ(lines.size(), 1u) << c.name;
        for (const auto& [key, value] : c.audit->items())
            EXPECT_EQ(lines[0][key], value) << c.name << " " << key;
        EXPECT_EQ(lines[0]["client"], "agent") << c.name;
        EXPECT_EQ(lines[0]["session"], session) << c.name;
        EXPECT_EQ(lines[0]["transport"], "stdio-headless") << c.name;
        // For rows that expect no particular detail, one must still be there unless the status is
        // ok: the gate leaves the detail out only on success.
        if (!c.audit->contains("detail")) {
            EXPECT_EQ(lines[0].contains("detail"), lines[0]["status"] != "ok") << c.name;
        }
    }
}

// No session is initialized here. The params carry a valid name because they are checked first;
// the call then ends at the session lookup, before it gets a token or an audit line.
TEST(GateTest, UnknownSession) {
    Harness h;
    h.add(ide_mcp_test::echo_tool("kiv.read"));
    EXPECT_EQ(h.call(std::string(32, '0'), "q", json{{"name", "kiv.read"}}),
              jsonrpc::error("q", -32602, "unknown session"));
    EXPECT_TRUE(h.audit_lines().empty());
}

// Pins the serialized form of a successful reply. The echo tool hands its arguments back as text
// and as structured content, so the reply also shows what arguments the tool was given.
TEST(GateTest, SuccessShapesAndArguments) {
    Harness h;
    h.add(ide_mcp_test::echo_tool("kiv.read"));
    h.make();
    const std::string session = h.initialize();
    // Absent arguments and an explicit null must both reach the tool as an empty object.
    const json params_list[] = {json{{"name", "kiv.read"}},
                                json{{"name", "kiv.read"}, {"arguments", nullptr}}};
    for (const auto& params : params_list) {
        // The empty structuredContent stays in the reply. Shaping drops an empty object only when
        // taking an image list out of it is what emptied it.
        EXPECT_EQ(
            jsonrpc::dump(h.call(session, 1, params)),
            R"({"id":1,"jsonrpc":"2.0","result":{"_meta":{"vkiv/untrusted":true},"content":[{"text":"{}","type":"text"}],"isError":false,"structuredContent":{}}})");
    }
    auto lines = h.audit_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["status"], "ok");
    // Success is audited with neither code nor detail, and the keys are left out of the line
    // altogether.
    EXPECT_FALSE(lines[0].contains("code"));
    EXPECT_FALSE(lines[0].contains("detail"));
    EXPECT_EQ(lines[0]["args"], json::object());
    // With a version given, the label is name and version joined by a space.
    EXPECT_EQ(lines[0]["client"], "tester 1.0");
}

TEST(GateTest, ContextOfTheCall) {
    Harness h;
    // Carries a copy of the context out of the tool. A promise can be set only once, so this tool
    // must be called just once.
    std::promise<ToolContext> seen;
    h.add(blocking_tool(ToolSpec("kiv.ctx", ToolLevel::read, "C", "d", json::object()),
                        [&seen](const ToolContext& ctx, const json&) -> ToolResult {
                            seen.set_value(ctx);
                            return ToolOutput{"ok", std::nullopt};
                        }));
    h.make();
    const std::string session = h.initialize(json{{"name", "agent"}, {"version", "2"}});
    auto reply = h.call(session, 1, json{{"name", "kiv.ctx"}});
    EXPECT_EQ(reply["result"]["isError"], false);
    // A tool that returns no structured value gets no structuredContent member, not a null one.
    EXPECT_FALSE(reply["result"].contains("structuredContent"));
    ToolContext ctx = seen.get_future().get();
    EXPECT_EQ(ctx.client, (ClientInfo{"agent", "2"}));
    EXPECT_EQ(ctx.session, session);
    // The owner is "mcp:" and the first 8 characters of the session id: a session starting
    // 0123456789 gives mcp:01234567.
    EXPECT_EQ(ctx.owner, "mcp:" + session.substr(0, 8));
    EXPECT_EQ(ctx.tool, "kiv.ctx");
    EXPECT_EQ(ctx.level, ToolLevel::read);
    EXPECT_EQ(ctx.confirmer, h.confirmer);
    // The in-flight entry is gone once the call has finished.
    EXPECT_TRUE(h.core->session(session)->in_flight.empty());
}

// The limit counts bytes and a text of exactly that size passes whole. The note is added after the
// cut, so a cut text may end up longer than the limit by the size of the note.
TEST(GateTest, OutputIsCutAtTheLimit) {
    const std::string three = "中"; // 3 bytes
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::string exact(MAX_OUTPUT_BYTES, 'a');
    // Two bytes over the limit, with the three-byte character starting at offset limit - 1. The
    // byte at the limit is a continuation byte, so the cut steps back one to the lead byte and
    // keeps just the limit - 1 letters; cutting at the limit itself would leave a broken
    // character.
    const std::string straddle = std::string(MAX_OUTPUT_BYTES - 1, 'a') + three;
    const Case cases[] = {
        {exact, exact},
        {exact + "b", exact + "\n[输出过长，已截断]"},
        {straddle, std::string(MAX_OUTPUT_BYTES - 1, 'a') + "\n[输出过长，已截断]"},
    };
    for (const auto& c : cases) {
        Harness h;
        h.add(text_tool("kiv.big", c.text, json{{"n", 1}}));
        h.make();
        auto reply = h.call(h.initialize(), 1, json{{"name", "kiv.big"}});
        EXPECT_EQ(reply["result"]["content"][0]["text"].get<std::string>(), c.expected);
        // The limit applies to the text alone; the structured value comes through unchanged.
        EXPECT_EQ(reply["result"]["structuredContent"], (json{{"n", 1}}));
    }
    // One line feed, two brackets and eight characters of three bytes each: 1 + 2 + 24 = 27.
    EXPECT_EQ(std::string_view("\n[输出过长，已截断]").size(), 27u);
}

// A tool passes images under a reserved key of its structured value. The gate takes the key out
// and adds the images to the content, so a client never sees the key.
TEST(GateTest, ImagesBecomeContentItems) {
    // Must match the gate's own key byte for byte, including the leading control byte. The escape
    // ends before the v, which is not a hex digit.
    const std::string key = "\x01vkiv/images";
    struct Case {
        json structured;
        json content_tail;
        // No value means that the reply must not have a structuredContent member at all.
        std::optional<json> structured_out;
    };
    // In the first row the list was the only member, so the emptied object is dropped; its element
    // 3 is not an object and still becomes an image item, with null fields. In the second row
    // another member remains and is kept. In the third the value is not a list: the key is
    // removed, no image is added, and the empty object stays.
    const Case cases[] = {
        {json{{key, json::array({json{{"data", "AAA"}, {"mimeType", "image/png"}}, 3})}},
         json::array({json{{"data", "AAA"}, {"mimeType", "image/png"}, {"type", "image"}},
                      json{{"data", nullptr}, {"mimeType", nullptr}, {"type", "image"}}}),
         std::nullopt},
        {json{{key, json::array({json{{"data", "B"}}})}, {"keep", 1}},
         json::array({json{{"data", "B"}, {"mimeType", nullptr}, {"type", "image"}}}),
         json{{"keep", 1}}},
        {json{{key, "not a list"}}, json::array(), json::object()},
    };
    for (const auto& c : cases) {
        Harness h;
        h.add(text_tool("kiv.img", "看图", c.structured));
        h.make();
        auto result = h.call(h.initialize(), 1, json{{"name", "kiv.img"}})["result"];
        json expected_content = json::array({json{{"text", "看图"}, {"type", "text"}}});
        // The text item comes first and the images follow in the order of the list.
        for (const auto& item : c.content_tail)
            expected_content.push_back(item);
        EXPECT_EQ(result["content"], expected_content);
        if (c.structured_out) {
            EXPECT_EQ(result["structuredContent"], *c.structured_out);
        } else {
            EXPECT_FALSE(result.contains("structuredContent"));
        }
    }
}

// Calls the renderer directly, without a session or a gate, so that fields can be set which the
// tools above do not use.
TEST(GateTest, ToolErrorRendering) {
    ToolError error(ErrorCode::STALE_BASE, "a.lua 在你读过之后又被改过");
    EXPECT_EQ(
        jsonrpc::dump(jsonrpc::tool_error(error)),
        R"({"content":[{"text":"a.lua 在你读过之后又被改过\n[错误码 STALE_BASE；重试：先重新读取最新状态，再重新组织调用]","type":"text"}],"isError":true,"structuredContent":{"error":{"code":"STALE_BASE","message":"a.lua 在你读过之后又被改过","retry":"after-read"}}})");
    // Details appear in the structured error only when set; the dump above shows that otherwise
    // the key is absent.
    ToolError detailed =
        ToolError(ErrorCode::STALE_BASE, "m").with_details(json{{"currentHash", "sha256:00"}});
    EXPECT_EQ(jsonrpc::tool_error(detailed)["structuredContent"]["error"]["details"],
              (json{{"currentHash", "sha256:00"}}));
    // A retry word the gate has no hint for is shown as it is, not replaced or left out.
    ToolError odd("X_ODD", "m");
    odd.retry = "later";
    EXPECT_EQ(jsonrpc::tool_error(odd)["content"][0]["text"], "m\n[错误码 X_ODD；重试：later]");
    // Together with the never, safe and after-read rows of the refusal table, these cover each
    // retry word that has its own hint.
    const std::pair<std::string_view, std::string_view> hints[] = {
        {"reconcile-first",
         "先核对实际状态（kiv.operation.get、kiv.receipt.list、日志），再决定是否重做"},
        {"after-preview", "先重新预览，再重新组织调用"},
    };
    for (const auto& [retry, hint] : hints) {
        ToolError e("C", "m");
        e.retry = retry;
        EXPECT_EQ(jsonrpc::tool_error(e)["content"][0]["text"],
                  fmt::format("m\n[错误码 C；重试：{}]", hint));
    }
}

// Checks what the person deciding is shown. A call that gets no preview is still asked about, with
// its prompt and argument summary.
TEST(GateTest, ConfirmationAskedWithPromptAndPreview) {
    // 3990 + 1 + 20 = 4011 characters, over the 4000 a preview may hold. The first 4000 end nine
    // letters into the second line, and the preview then goes back to just after the line feed,
    // leaving 3991.
    const std::string long_text = std::string(3990, 'x') + "\n" + std::string(20, 'y');
    struct Case {
        std::string tool;
        json args;
        std::optional<json> preview;
    };
    // The 4001 letters have no line feed to go back to, so they are cut at 4000 flat. A value that
    // is not a string, or a patch without its new text, gives no preview at all instead of a
    // partial one. Tools other than write and patch get none even with the same arguments.
    const Case cases[] = {
        {"kiv.file.write", json{{"path", "a.lua"}, {"content", "短"}},
         json{{"path", "a.lua"}, {"content", "短"}, {"clipped", false}}},
        {"kiv.file.write", json{{"path", "a.lua"}, {"content", long_text}},
         json{{"path", "a.lua"}, {"content", std::string(3990, 'x') + "\n"}, {"clipped", true}}},
        {"kiv.file.write", json{{"path", "a.lua"}, {"content", std::string(4001, 'z')}},
         json{{"path", "a.lua"}, {"content", std::string(4000, 'z')}, {"clipped", true}}},
        {"kiv.file.write", json{{"path", "a.lua"}, {"content", 3}}, std::nullopt},
        {"kiv.file.patch", json{{"path", "a.lua"}, {"old", "a"}, {"new", "b"}},
         json{{"path", "a.lua"}, {"old", "a"}, {"new", "b"}, {"clipped", false}}},
        {"kiv.file.patch", json{{"path", "a.lua"}, {"old", "a"}}, std::nullopt},
        {"kiv.other", json{{"path", "a.lua"}, {"content", "c"}}, std::nullopt},
    };
    // The request is built before the answer is known, so it must be the same either way; only the
    // reply and the audit status differ.
    for (bool approve : {true, false}) {
        for (const auto& c : cases) {
            Harness h("enabled = true\n[levels]\nwrite = \"confirm\"\n");
            auto confirmer = std::make_shared<ide_mcp_test::ScriptedConfirmer>(approve);
            h.confirmer = confirmer;
            h.add(ide_mcp_test::echo_tool(c.tool, ToolLevel::write));
            h.make();
            auto reply = h.call(h.initialize(json{{"name", "agent"}}), 1,
                                json{{"name", c.tool}, {"arguments", c.args}});
            auto requests = confirmer->requests();
            // One call asks exactly once, and the checks below need that request to be there.
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].tool, c.tool);
            EXPECT_EQ(requests[0].client, "agent");
            EXPECT_EQ(requests[0].prompt, "agent 要调用 " + c.tool + "（write 级）");
            EXPECT_EQ(requests[0].args, summarize_args(c.args));
            EXPECT_EQ(requests[0].preview, c.preview)
                << c.tool << " " << c.args.dump().substr(0, 60);
            EXPECT_EQ(requests[0].level, ToolLevel::write);
            // A denial is a tool result with isError set, not a protocol error, so the result
            // member is there in both rounds.
            EXPECT_EQ(reply["result"]["isError"], !approve);
            auto lines = h.audit_lines();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0]["status"], approve ? "ok" : "denied");
        }
    }
}

// A blocking tool that waits at a gate; it reports whether it saw the cancellation and
// whether its commit could begin.
std::shared_ptr<Tool> waiting_tool(std::shared_ptr<ide_mcp_test::Gate> gate, bool commit_first) {
    return blocking_tool(
        ToolSpec("kiv.wait", ToolLevel::read, "W", "d", json::object()),
        [gate, commit_first](const ToolContext& ctx, const json&) -> ToolResult {
            // The commit is begun before the test is told that the tool was entered. Were the two
            // swapped, the test's cancellation could come first and the commit would be refused.
            // Without commit_first the token is not asked to begin one.
            bool committing = commit_first && ctx.cancel.commit_begun();
            gate->entered.set_value();
            // Blocks the tool's thread until the test opens the gate, so each test using this tool
            // has to open it, even after the reply has come.
            gate->open_signal.wait();
            if (!committing && !commit_first) {
                return ToolOutput{ctx.cancel.is_cancelled() ? "saw cancel" : "done", std::nullopt};
            }
            // Reached only when a commit was wanted and the token refused it because the call was
            // already cancelled.
            if (!committing) return std::unexpected(ToolError::cancelled());
            return ToolOutput{"committed", std::nullopt};
        });
}

// A tool cannot be interrupted while it blocks, so the gate stops waiting for it: the reply and
// the audit line are made without the tool's result.
TEST(GateCancelTest, CancelledCallAnswersAtOnce) {
    Harness h;
    auto gate = std::make_shared<ide_mcp_test::Gate>();
    h.add(waiting_tool(gate, false));
    h.make();
    const std::string session = h.initialize();
    auto pending = h.call_async(session, "r1", json{{"name", "kiv.wait"}});
    // Once the tool is entered the call's token is in the session's in-flight map, so the
    // notifications below cannot come too early to find it.
    gate->entered.get_future().wait();
    // Another id, or the same id as a number, cancels nothing.
    h.core->notification(session, "notifications/cancelled", json{{"requestId", "r2"}});
    h.core->notification(session, "notifications/cancelled", json{{"requestId", 1}});
    // The right request id under another session must not cancel the call either, as in-flight
    // calls are kept per session.
    h.core->notification(std::string(32, 'f'), "notifications/cancelled",
                         json{{"requestId", "r1"}});
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    h.core->notification(session, "notifications/cancelled",
                         json{{"requestId", "r1"}, {"reason", "x"}});
    // The reply comes while the tool is still blocked.
    EXPECT_EQ(jsonrpc::dump(pending.get()),
              R"({"error":{"code":-32800,"message":"请求已取消"},"id":"r1","jsonrpc":"2.0"})");
    // The entry is removed before the reply is sent, so it is gone already although the tool is
    // still running.
    EXPECT_TRUE(h.core->session(session)->in_flight.empty());
    // Lets the tool's thread finish. Its late output is dropped and must not add a second audit
    // line, which the count below checks.
    gate->open();
    auto lines = h.audit_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["status"], "cancelled");
    EXPECT_EQ(lines[0]["code"], "CANCELLED");
    EXPECT_EQ(lines[0]["detail"], "请求已取消");
}

// Once a tool has begun its commit, a cancellation no longer ends the call. The gate waits for the
// real result, so the client is not told that a change was cancelled when it was made.
TEST(GateCancelTest, ACommitThatBeganIsWaitedFor) {
    Harness h;
    auto gate = std::make_shared<ide_mcp_test::Gate>();
    h.add(waiting_tool(gate, true));
    h.make();
    const std::string session = h.initialize();
    auto pending = h.call_async(session, 4, json{{"name", "kiv.wait"}});
    gate->entered.get_future().wait();
    h.core->notification(session, "notifications/cancelled", json{{"requestId", 4}});
    // Looks without waiting: the cancellation has been delivered, yet the call must not have
    // answered, since the tool is still held at the gate.
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    gate->open();
    auto reply = pending.get();
    EXPECT_EQ(reply["result"]["content"][0]["text"], "committed");
    auto lines = h.audit_lines();
    ASSERT_EQ(lines.size(), 1u);
    // The audit follows what happened, so the cancellation that came too late leaves no trace in
    // the status.
    EXPECT_EQ(lines[0]["status"], "ok");
}

// The reverse order of the test before: the cancellation wins, and the tool learns from
// commit_begun() that it must not make its change.
TEST(GateCancelTest, ACommitAfterTheCancelDoesNotBegin) {
    Harness h;
    auto before_commit = std::make_shared<ide_mcp_test::Gate>();
    // Brings the answer of commit_begun() out of the tool, because the call's reply has already
    // been given by then.
    std::promise<bool> began;
    h.add(blocking_tool(ToolSpec("kiv.late", ToolLevel::read, "L", "d", json::object()),
                        [before_commit, &began](const ToolContext& ctx, const json&) -> ToolResult {
                            before_commit->entered.set_value();
                            before_commit->open_signal.wait();
                            bool ok = ctx.cancel.commit_begun();
                            began.set_value(ok);
                            if (!ok) return std::unexpected(ToolError::cancelled());
                            return ToolOutput{"committed", std::nullopt};
                        }));
    h.make();
    const std::string session = h.initialize();
    auto pending = h.call_async(session, 5, json{{"name", "kiv.late"}});
    before_commit->entered.get_future().wait();
    h.core->notification(session, "notifications/cancelled", json{{"requestId", 5}});
    EXPECT_EQ(pending.get()["error"]["code"], -32800);
    // Opened only after the cancelled reply has arrived, so the cancellation is certain to come
    // before the tool tries to commit.
    before_commit->open();
    EXPECT_FALSE(began.get_future().get());
}

// No cancellation is sent here. The tool's own cancelled error is enough to get the protocol error
// -32800 and the cancelled status, not a tool result with isError.
TEST(GateCancelTest, AToolAnsweringCancelledIsAProtocolError) {
    Harness h;
    h.add(failing_tool("kiv.c", ToolError::cancelled()));
    h.make();
    auto reply = h.call(h.initialize(), 9, json{{"name", "kiv.c"}});
    EXPECT_EQ(reply, jsonrpc::error(9, -32800, "请求已取消"));
    EXPECT_EQ(h.audit_lines().at(0)["status"], "cancelled");
}

// A cancellation during the question ends the call without waiting for the answer, and a yes that
// comes later must not start the tool.
TEST(GateCancelTest, CancelWhileConfirming) {
    // A confirmer that never answers until the test lets it.
    struct SlowConfirmer final : Confirmer {
        std::shared_ptr<ide_mcp_test::Gate> gate = std::make_shared<ide_mcp_test::Gate>();
        boost::asio::awaitable<bool> confirm(ConfirmRequest) override {
            // Holds its own share of the gate, so the blocked wait does not depend on the
            // confirmer staying alive.
            std::function<void()> wait = [g = gate] {
                g->entered.set_value();
                g->open_signal.wait();
            };
            // The wait is on the blocking pool; on the event loop it would hold up the cancelled
            // call's reply as well.
            co_await run_blocking(std::move(wait));
            // Approves in the end, so that a gate still listening to the late answer would run the
            // tool and set the flag.
            co_return true;
        }
    };
    // Makes even a read tool ask first, which brings the call to the confirmer.
    Harness h("enabled = true\n[levels]\nread = \"confirm\"\n");
    auto confirmer = std::make_shared<SlowConfirmer>();
    h.confirmer = confirmer;
    bool ran = false;
    h.add(blocking_tool(ToolSpec("kiv.read", ToolLevel::read, "R", "d", json::object()),
                        [&ran](const ToolContext&, const json&) -> ToolResult {
                            ran = true;
                            return ToolOutput{"x", std::nullopt};
                        }));
    h.make();
    const std::string session = h.initialize();
    auto pending = h.call_async(session, 1, json{{"name", "kiv.read"}});
    confirmer->gate->entered.get_future().wait();
    h.core->notification(session, "notifications/cancelled", json{{"requestId", 1}});
    EXPECT_EQ(pending.get(), jsonrpc::error(1, -32800, "请求已取消"));
    confirmer->gate->open();
    // Sends an empty coroutine through the loop before the flag is read, to give work set off by
    // the late approval a turn.
    h.loop.run([]() -> boost::asio::awaitable<int> { co_return 0; }());
    EXPECT_FALSE(ran);
}

// Calls overlap within one session, each under its own id and so with its own in-flight entry.
// Each argument equals its id, so an answer that went to the wrong call would show.
TEST(GateTest, ManyConcurrentCallsAllAnswer) {
    Harness h;
    h.add(ide_mcp_test::echo_tool("kiv.read"));
    h.make();
    const std::string session = h.initialize();
    std::vector<std::future<json>> replies;
    for (int i = 0; i < 200; ++i)
        replies.push_back(
            h.call_async(session, i, json{{"name", "kiv.read"}, {"arguments", {{"i", i}}}}));
    // Collected in the order sent, whatever order the calls finish in.
    for (int i = 0; i < 200; ++i) {
        auto reply = replies[static_cast<std::size_t>(i)].get();
        EXPECT_EQ(reply["id"], i);
        EXPECT_EQ(reply["result"]["structuredContent"]["i"], i);
    }
    // A reply is given only after its audit line is written, so with all 200 replies in hand the
    // log is complete and needs no further wait.
    EXPECT_EQ(h.audit_lines().size(), 200u);
}

} // namespace
} // namespace ide_mcp
