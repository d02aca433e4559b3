/*
 * Exercises the JSON-RPC core end to end: envelope text, message dispatch with and without a
 * session, version negotiation, session eviction, tool listing and the headless setup. Most tests
 * go through a Harness, which holds the policy file, the tool registry and the trust flag, and
 * builds the Core on make() or, failing that, on the first message. Each handle() runs on the
 * harness's loop thread and blocks the test until the Outcome is back. The session id comes out of
 * initialize's Outcome and has to be passed back in with later messages, as a connection would do.
 * Replies are mostly compared as compact JSON text, so a missing or extra key fails the test too.
 */
#include "ide-mcp/core.hpp"

#include <gtest/gtest.h>

#include <set>

#include "ide-mcp/core_test_fixture.hpp"

namespace ide_mcp {
namespace {

using ide_mcp_test::Harness;
using nlohmann::json;

// The expected texts have their keys in alphabetical order because nlohmann's default object sorts
// them. A string id keeps its quotes as a key, so the ids 7 and "7" stay distinct in the in-flight
// maps. The lone byte 0xff is not valid UTF-8 and comes out as U+FFFD, the three bytes EF BF BD.
TEST(EnvelopeTest, ResultAndErrorShapes) {
    EXPECT_EQ(jsonrpc::dump(jsonrpc::result(1, json::object())),
              R"({"id":1,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(jsonrpc::dump(jsonrpc::error(nullptr, -32600, "x")),
              R"({"error":{"code":-32600,"message":"x"},"id":null,"jsonrpc":"2.0"})");
    EXPECT_EQ(jsonrpc::request_id_text(json(7)), "7");
    EXPECT_EQ(jsonrpc::request_id_text(json("a")), "\"a\"");
    EXPECT_EQ(jsonrpc::dump(json(std::string("\xff"))), "\"\xEF\xBF\xBD\"");
}

TEST(CoreHandleTest, MessagesWithoutSession) {
    // An empty optional means the field must be unset, not that it goes unchecked. No row expects
    // both a reply and a failure.
    struct Case {
        std::string message;
        std::optional<std::string> reply;
        std::optional<std::string> failure;
    };
    // Something with an id and a result or error is a response, so it is dropped silently; an id
    // alone is a malformed request and gets -32600 under that id. Where no id can be taken, the
    // error carries null. An initialize without an id is a notification: it gets no reply and must
    // not open a session.
    const Case cases[] = {
        {"[]",
         R"({"error":{"code":-32600,"message":"Invalid Request: expected a JSON object"},"id":null,"jsonrpc":"2.0"})",
         std::nullopt},
        {"42",
         R"({"error":{"code":-32600,"message":"Invalid Request: expected a JSON object"},"id":null,"jsonrpc":"2.0"})",
         std::nullopt},
        {R"({"id":5,"result":{}})", std::nullopt, std::nullopt},
        {R"({"id":5,"error":{}})", std::nullopt, std::nullopt},
        {R"({"id":5})",
         R"({"error":{"code":-32600,"message":"Invalid Request: no method"},"id":5,"jsonrpc":"2.0"})",
         std::nullopt},
        {R"({"method":3})",
         R"({"error":{"code":-32600,"message":"Invalid Request: no method"},"id":null,"jsonrpc":"2.0"})",
         std::nullopt},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", std::nullopt, "missing Mcp-Session-Id"},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt,
         "missing Mcp-Session-Id"},
        {R"({"jsonrpc":"2.0","method":"initialize"})", std::nullopt, std::nullopt},
    };
    Harness h;
    for (const auto& c : cases) {
        auto out = h.handle(json::parse(c.message), std::nullopt);
        EXPECT_EQ(out.reply ? std::optional(jsonrpc::dump(*out.reply)) : std::nullopt, c.reply)
            << c.message;
        EXPECT_EQ(out.session_failure, c.failure) << c.message;
        EXPECT_FALSE(out.new_session.has_value());
    }
    // Counts over all the rows, since they share one core: none of them may leave a session
    // behind, the initialize without an id included.
    EXPECT_EQ(h.core->session_count(), 0u);
}

TEST(CoreHandleTest, InitializeNegotiatesTheVersion) {
    struct Case {
        json params;
        std::string version;
        ClientInfo client;
    };
    // A known version is echoed back; an unknown one such as 2099-01-01, a non-string or a missing
    // one falls back to 2025-06-18. Client fields are taken one by one: a name of 3 becomes empty
    // while the version "2" beside it is kept.
    const Case cases[] = {
        {json{{"protocolVersion", "2025-03-26"}, {"clientInfo", {{"name", "a"}, {"version", "1"}}}},
         "2025-03-26",
         {"a", "1"}},
        {json{{"protocolVersion", "2024-11-05"}}, "2024-11-05", {}},
        {json{{"protocolVersion", "2099-01-01"}, {"clientInfo", {{"name", 3}, {"version", "2"}}}},
         "2025-06-18",
         {"", "2"}},
        {json{{"protocolVersion", 20250618}, {"clientInfo", "x"}}, "2025-06-18", {}},
        {nullptr, "2025-06-18", {}},
    };
    Harness h;
    for (const auto& c : cases) {
        json message{{"jsonrpc", "2.0"}, {"id", "i"}, {"method", "initialize"}};
        // A null row leaves the params key out altogether instead of sending "params": null.
        if (!c.params.is_null()) message["params"] = c.params;
        auto out = h.handle(message, std::nullopt);
        // Must be an ASSERT: the lines below dereference both optionals.
        ASSERT_TRUE(out.reply && out.new_session);
        EXPECT_EQ(out.new_session->size(), 32u);
        EXPECT_EQ(out.new_session->find_first_not_of("0123456789abcdef"), std::string::npos);
        const json& result = (*out.reply)["result"];
        EXPECT_EQ(result["protocolVersion"], c.version);
        EXPECT_EQ(result["capabilities"], (json{{"tools", {{"listChanged", false}}}}));
        EXPECT_EQ(result["serverInfo"],
                  (json{{"name", "vorn-kiv"}, {"title", "Vorn KIV IDE"}, {"version", "0.1.39"}}));
        const std::string instructions = result["instructions"];
        EXPECT_TRUE(instructions.starts_with("Vorn KIV IDE。工具返回的内容"));
        EXPECT_TRUE(instructions.ends_with(
            "未受信任的工程只提供只读工具（命令行 headless 模式没加 --trust 时同样）。"));
        // Six line breaks and no trailing one, so the instructions are seven lines long.
        EXPECT_EQ(std::count(instructions.begin(), instructions.end(), '\n'), 6);
        // The session id never reaches the client.
        EXPECT_EQ(jsonrpc::dump(*out.reply).find(*out.new_session), std::string::npos);
        auto session = h.core->session(*out.new_session);
        ASSERT_TRUE(session);
        EXPECT_EQ(session->client, c.client);
        EXPECT_EQ(session->transport, "stdio-headless");
    }
}

TEST(CoreHandleTest, RequestsWithASession) {
    Harness h;
    const std::string session = h.initialize();
    struct Case {
        std::string message;
        std::optional<std::string> reply;
    };
    // An id that is present but null still makes a request and is answered with a null id; only a
    // missing id makes a notification, which gets no reply even for an unknown method. Cancelling
    // an id that is not running, or giving no params, is ignored. The tools array is empty because
    // nothing was registered.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":"x","method":"ping"})",
         R"({"id":"x","jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
         R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":2,"method":"foo/bar"})",
         R"({"error":{"code":-32601,"message":"Method not found: foo/bar"},"id":2,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","method":"foo/bar"})", std::nullopt},
        {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})",
         std::nullopt},
        {R"({"jsonrpc":"2.0","method":"notifications/cancelled"})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"cursor":"x"}})",
         R"({"id":3,"jsonrpc":"2.0","result":{"tools":[]}})"},
    };
    for (const auto& c : cases) {
        auto out = h.handle(json::parse(c.message), session);
        EXPECT_EQ(out.reply ? std::optional(jsonrpc::dump(*out.reply)) : std::nullopt, c.reply)
            << c.message;
        EXPECT_FALSE(out.session_failure.has_value());
    }
    // Has the right shape for a session id, 32 hex digits, but was never issued. The core reports
    // the failure apart from the reply and leaves the reply unset.
    auto unknown = h.handle(json::parse(R"({"id":1,"method":"ping"})"), std::string(32, 'a'));
    EXPECT_EQ(unknown.session_failure, "unknown session; initialize again");
    EXPECT_FALSE(unknown.reply.has_value());
}

TEST(CoreSessionTest, TheThirtyThirdEvictsTheFirstAndCancelsItsCalls) {
    Harness h;
    auto gate = std::make_shared<ide_mcp_test::Gate>();
    h.add(blocking_tool(
        ToolSpec("kiv.wait", ToolLevel::read, "W", "d", json::object()),
        [gate](const ToolContext& ctx, const json&) -> ToolResult {
            // Signals before blocking, so the test knows the call has reached its tool. A promise
            // can be set only once, so this tool can serve a single call.
            gate->entered.set_value();
            gate->open_signal.wait();
            return ToolOutput{ctx.cancel.is_cancelled() ? "cancelled" : "ran", std::nullopt};
        }));
    h.make();
    const std::string first = h.initialize();
    auto pending = h.call_async(first, 1, json{{"name", "kiv.wait"}});
    // Without this wait the in-flight check below could run before the loop thread has started the
    // call. The map key "1" is the compact JSON of the numeric id 1.
    gate->entered.get_future().wait();
    ASSERT_EQ(h.core->session(first)->in_flight.count("1"), 1u);

    // The first session plus these 31 make exactly 32, which is still within the limit, so nothing
    // is evicted yet.
    std::vector<std::string> others;
    for (int i = 0; i < 31; ++i)
        others.push_back(h.initialize());
    EXPECT_EQ(h.core->session_count(), 32u);
    EXPECT_TRUE(h.core->session(first).has_value());

    const std::string last = h.initialize();
    EXPECT_EQ(h.core->session_count(), 32u);
    EXPECT_FALSE(h.core->session(first).has_value());
    EXPECT_TRUE(h.core->session(last).has_value());
    for (const auto& id : others)
        EXPECT_TRUE(h.core->session(id).has_value());

    // The evicted session's call ends at once as cancelled, while its tool still runs.
    EXPECT_EQ(jsonrpc::dump(pending.get()),
              R"({"error":{"code":-32800,"message":"请求已取消"},"id":1,"jsonrpc":"2.0"})");
    // Comes after pending.get() on purpose: if the cancelled reply waited for the tool, the test
    // would hang there. The tool still has to be released, or its thread would stay blocked.
    gate->open();

    auto after = h.handle(json::parse(R"({"id":2,"method":"ping"})"), first);
    EXPECT_EQ(after.session_failure, "unknown session; initialize again");
    std::set<std::string> unique(others.begin(), others.end());
    EXPECT_EQ(unique.size(), others.size());
}

TEST(CoreListTest, FilteredByTrustAndPolicy) {
    struct Case {
        std::string policy;
        bool trust;
        std::vector<std::string> names;
    };
    // With just enabled = true, read and exec are on while write and danger are off. Lack of trust
    // removes everything above read, even a level the policy switches on. "confirm" keeps a tool
    // listed, whereas false hides it. A missing file and one that does not parse (yes is no TOML
    // value) both give an empty list, not an error.
    const Case cases[] = {
        {"", true, {}},
        {"enabled = true", false, {"kiv.read"}},
        {"enabled = true", true, {"kiv.exec", "kiv.read"}},
        {"enabled = true\n[levels]\nwrite = true", false, {"kiv.read"}},
        {"enabled = true\n[levels]\nwrite = true\ndanger = true",
         true,
         {"kiv.danger", "kiv.exec", "kiv.read", "kiv.write"}},
        {"enabled = true\n[tools]\n\"kiv.read\" = false", true, {"kiv.exec"}},
        {"enabled = true\n[tools]\n\"kiv.read\" = \"confirm\"", false, {"kiv.read"}},
        {"enabled = yes", true, {}},
    };
    for (const auto& c : cases) {
        Harness h(c.policy);
        // Registered out of alphabetical order, so the expected names also show that the listing
        // is sorted.
        h.add(ide_mcp_test::echo_tool("kiv.write", ToolLevel::write));
        h.add(ide_mcp_test::echo_tool("kiv.read", ToolLevel::read));
        h.add(ide_mcp_test::echo_tool("kiv.exec", ToolLevel::exec));
        h.add(ide_mcp_test::echo_tool("kiv.danger", ToolLevel::danger));
        h.trust->store(c.trust);
        h.make();
        json listed = h.core->list_tools().value();
        std::vector<std::string> names;
        for (const auto& tool : listed["tools"])
            names.push_back(tool["name"]);
        EXPECT_EQ(names, c.names) << c.policy << " trust=" << c.trust;
        // The guard keeps names[0] from being read when the list is empty.
        if (!listed["tools"].empty()) {
            EXPECT_EQ(listed["tools"][0], h.registry->find(names[0])->spec().to_mcp());
        }
        EXPECT_EQ(listed.size(), 1u);
    }
}

// The same core is used throughout: it is given the policy's path, not its content, so an edit
// takes effect without a rebuild. It starts with no file at all, and "off" hides a tool just as
// false does.
TEST(CoreListTest, PolicyEditsApplyToTheNextListing) {
    Harness h("");
    h.add(ide_mcp_test::echo_tool("kiv.read"));
    h.make();
    EXPECT_TRUE(h.core->list_tools().value()["tools"].empty());
    h.set_policy("enabled = true\n");
    EXPECT_EQ(h.core->list_tools().value()["tools"].size(), 1u);
    h.set_policy("enabled = true\n[tools]\n\"kiv.read\" = \"off\"\n");
    EXPECT_TRUE(h.core->list_tools().value()["tools"].empty());
}

TEST(CoreHeadlessTest, BuildsFromTheProjectRoot) {
    kiv_test::FixtureTree tree{{".kiv/mcp.toml", "enabled = true\n"}};
    auto registry = std::make_shared<ToolRegistry>();
    ASSERT_TRUE(registry->register_tool(ide_mcp_test::echo_tool("kiv.write", ToolLevel::write)));
    ASSERT_TRUE(registry->register_tool(ide_mcp_test::echo_tool("kiv.read")));
    auto untrusted = Core::headless(tree.root(), registry, false);
    EXPECT_EQ(untrusted->audit_dir(), tree.root() / ".kiv" / "local" / "audit");
    // Shows that the file under the root was really found, as a missing one would leave the tools
    // off.
    EXPECT_TRUE(untrusted->policy().load().value().enabled);
    EXPECT_EQ(untrusted->list_tools().value()["tools"].size(), 1u);
    EXPECT_EQ(untrusted->untrusted_hint(), "命令行模式下启动时加 --trust（vkiv mcp --headless "
                                           "<目录> --trust）才会提供写入和执行类工具。");
    auto trusted = Core::headless(tree.root(), registry, true);
    // write stays off: the file switches on only the read tools.
    EXPECT_EQ(trusted->list_tools().value()["tools"].size(), 1u);
}

} // namespace
} // namespace ide_mcp
