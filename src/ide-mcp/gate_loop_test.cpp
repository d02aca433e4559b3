// The event loop never waits for a file to open: the gate's policy read and audit line, and
// the listing's policy read, open their files on the blocking pool, so that an open waiting
// for a descriptor holds only its own call while the loop answers everything else.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ide-mcp/core.hpp"
#include "ide-mcp/core_test_fixture.hpp"
#include "ide-mcp/runtime.hpp"
#include "ide-vfs/descriptors.hpp"
#include "time_scale.hpp"

namespace ide_mcp {
namespace {

using ide_mcp_test::Harness;
using nlohmann::json;

// Long past any answer of a loop that is free; only a loop stuck behind a held open waits it out.
const auto STUCK = kiv_test::scaled(std::chrono::seconds(30));

// The opener the tests put in place of open(2): it notes the thread of every open, and holds
// the first open of a path holding `held` until the test lets it go.
struct Opens {
    std::mutex lock;
    std::vector<std::thread::id> threads;
    std::string held;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
};
std::atomic<Opens*> OPENS = nullptr;

int noting_open(const char* path, int flags, mode_t mode) {
    Opens& opens = *OPENS.load();
    bool hold = false;
    {
        std::lock_guard guard(opens.lock);
        opens.threads.push_back(std::this_thread::get_id());
        if (!opens.held.empty() && std::string_view(path).find(opens.held) != std::string::npos) {
            opens.held.clear();
            hold = true;
        }
    }
    if (hold) {
        opens.entered.set_value();
        opens.released.wait();
    }
    return ::open(path, flags, mode);
}

class GateLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        hold_next(nullptr);
        h_.add(ide_mcp_test::echo_tool("kiv.read", ToolLevel::read,
                                       json{{"type", "object"}, {"required", {"path"}}}));
        h_.add(ide_mcp_test::echo_tool("kiv.write", ToolLevel::write));
        h_.make();
        session_ = h_.initialize();
        loop_thread_ = h_.loop.run([]() -> boost::asio::awaitable<std::thread::id> {
            co_return std::this_thread::get_id();
        }());
        ide_vfs::path::set_open_for_tests(noting_open);
    }

    void TearDown() override { ide_vfs::path::set_open_for_tests(nullptr); }

    // A write tool "kiv.create" that makes created.txt in the project: whether it ran shows.
    std::filesystem::path add_create_tool() {
        auto created = h_.tree.root() / "created.txt";
        h_.add(blocking_tool(ToolSpec("kiv.create", ToolLevel::write, "C", "d", json::object()),
                             [created](const ToolContext&, const json&) -> ToolResult {
                                 std::ofstream(created) << "x";
                                 return ToolOutput{"created", std::nullopt};
                             }));
        return created;
    }

    // Fresh notes, holding the next open of a path that holds `path` (none: no hold). Called
    // while no open is under way.
    Opens& hold_next(const char* path) {
        auto opens = std::make_unique<Opens>();
        if (path) opens->held = path;
        OPENS = opens.get();
        opens_ = std::move(opens);
        return *opens_;
    }

    std::future<Outcome> send(json message) {
        message["jsonrpc"] = "2.0";
        return h_.loop.spawn(h_.core->handle(std::move(message), session_, "stdio-headless"));
    }

    std::unique_ptr<Opens> opens_;
    Harness h_;
    std::string session_;
    std::thread::id loop_thread_;
};

TEST_F(GateLoopTest, NoFileIsOpenedOnTheEventLoop) {
    const std::vector<json> calls = {
        {{"name", "kiv.read"}, {"arguments", {{"path", "a.lua"}}}}, // ok
        {{"name", "kiv.read"}, {"arguments", json::object()}},      // schema
        {{"name", "kiv.none"}},                                     // unknown tool
        {{"name", "kiv.write"}},                                    // off by policy
    };
    int id = 0;
    for (const json& params : calls)
        EXPECT_TRUE(send({{"id", ++id}, {"method", "tools/call"}, {"params", params}}).get().reply);
    EXPECT_TRUE(send({{"id", ++id}, {"method", "tools/list"}}).get().reply);

    EXPECT_EQ(h_.audit_lines().size(), calls.size());
    std::lock_guard guard(opens_->lock);
    // A policy read for each call that found its tool and for the listing, and the day file
    // of the audit log, opened by the first line and held for the others.
    EXPECT_EQ(opens_->threads.size(), 5u);
    for (const auto& thread : opens_->threads)
        EXPECT_NE(thread, loop_thread_);
}

struct Held {
    const char* what;
    const char* path; // the open held
    json request;
    const char* answer; // a member of the reply's result once the open is let go
};

TEST_F(GateLoopTest, APingIsAnsweredWhileAnOpenWaits) {
    // The audit line first: the day file it opens is held for the lines after it.
    const Held cases[] = {
        {"a call's audit line",
         ".jsonl",
         {{"method", "tools/call"},
          {"params", {{"name", "kiv.read"}, {"arguments", {{"path", "a.lua"}}}}}},
         "structuredContent"},
        {"a call's policy read",
         "mcp.toml",
         {{"method", "tools/call"},
          {"params", {{"name", "kiv.read"}, {"arguments", {{"path", "a.lua"}}}}}},
         "structuredContent"},
        {"a listing's policy read", "mcp.toml", {{"method", "tools/list"}}, "tools"},
    };
    int id = 0;
    for (const Held& c : cases) {
        const std::size_t lines = h_.audit_lines().size();
        Opens& opens = hold_next(c.path);
        json request = c.request;
        request["id"] = ++id;
        auto held = send(request);
        opens.entered.get_future().wait();

        auto ping = send({{"id", "ping"}, {"method", "ping"}});
        const bool answered = ping.wait_for(STUCK) == std::future_status::ready;
        EXPECT_TRUE(answered) << c.what;
        // The held request answers only once its file is open: a call's reply comes after its
        // audit line.
        EXPECT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << c.what;
        opens.release.set_value();
        if (answered) {
            EXPECT_EQ(*ping.get().reply, jsonrpc::result("ping", json::object()));
        }
        const json reply = *held.get().reply;
        EXPECT_TRUE(reply["result"].contains(c.answer)) << c.what << ": " << reply.dump();
        EXPECT_EQ(h_.audit_lines().size(), lines + (c.request["method"] == "tools/call")) << c.what;
    }
}

TEST_F(GateLoopTest, ACancellationReachesItsCallWhileAnotherWaitsForItsPolicy) {
    auto gate = std::make_shared<ide_mcp_test::Gate>();
    h_.add(blocking_tool(ToolSpec("kiv.wait", ToolLevel::read, "W", "d", json::object()),
                         [gate](const ToolContext&, const json&) -> ToolResult {
                             gate->entered.set_value();
                             gate->open_signal.wait();
                             return ToolOutput{"done", std::nullopt};
                         }));
    auto running = send({{"id", 1}, {"method", "tools/call"}, {"params", {{"name", "kiv.wait"}}}});
    gate->entered.get_future().wait();
    Opens& opens = hold_next("mcp.toml");
    auto waiting = send({{"id", 2},
                         {"method", "tools/call"},
                         {"params", {{"name", "kiv.read"}, {"arguments", {{"path", "a"}}}}}});
    opens.entered.get_future().wait();

    auto cancel = send({{"method", "notifications/cancelled"}, {"params", {{"requestId", 1}}}});
    const bool answered = cancel.wait_for(STUCK) == std::future_status::ready &&
                          running.wait_for(STUCK) == std::future_status::ready;
    EXPECT_TRUE(answered);
    opens.release.set_value();
    gate->open();
    if (answered) {
        EXPECT_EQ(*running.get().reply, jsonrpc::error(1, -32800, "请求已取消"));
    }
    EXPECT_EQ((*waiting.get().reply)["result"]["isError"], false);
}

// A cancellation that comes while the gate waits for its policy read or its audit line finds
// its call: one whose tool has not run yet ends there, and a refusal answers as it would anyway.
TEST_F(GateLoopTest, ACancellationWhileTheGateWaitsStopsTheToolBeforeItRuns) {
    h_.set_policy("enabled = true\n[levels]\nwrite = \"on\"\n[tools]\n\"kiv.write\" = \"off\"\n");
    const auto created = add_create_tool();
    struct Case {
        const char* what;
        const char* path; // the open held
        json params;
        const char* pointer; // into the reply
        json expected;
        const char* status;
    };
    // The audit line's open first: the day file it opens is held for the lines after it.
    const Case cases[] = {
        {"an unknown tool",
         ".jsonl",
         {{"name", "kiv.none"}},
         "/error",
         {{"code", -32602}, {"message", "Unknown tool: kiv.none"}},
         "rejected"},
        {"a write",
         "mcp.toml",
         {{"name", "kiv.create"}},
         "/error",
         {{"code", -32800}, {"message", "请求已取消"}},
         "cancelled"},
        {"a tool off by policy",
         "mcp.toml",
         {{"name", "kiv.write"}},
         "/result/structuredContent/error/code",
         "DISABLED",
         "disabled"},
        {"arguments failing the schema",
         "mcp.toml",
         {{"name", "kiv.read"}, {"arguments", json::object()}},
         "/error/code",
         -32602,
         "rejected"},
    };
    int id = 0;
    for (const Case& c : cases) {
        const std::size_t lines = h_.audit_lines().size();
        Opens& opens = hold_next(c.path);
        auto held = send({{"id", ++id}, {"method", "tools/call"}, {"params", c.params}});
        opens.entered.get_future().wait();
        send({{"method", "notifications/cancelled"}, {"params", {{"requestId", id}}}}).get();
        opens.release.set_value();

        const json reply = *held.get().reply;
        EXPECT_EQ(reply.value(json::json_pointer(c.pointer), json()), c.expected)
            << c.what << ": " << reply.dump();
        const auto audit = h_.audit_lines();
        ASSERT_EQ(audit.size(), lines + 1) << c.what;
        EXPECT_EQ(audit.back()["status"], c.status) << c.what;
        EXPECT_TRUE(h_.core->session(session_)->in_flight.empty()) << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(created));
}

// A call the gate refuses under an id that a waiting call holds leaves that call's token: the
// cancel sent after it still stops the waiting call before its tool runs.
TEST_F(GateLoopTest, ARefusedCallLeavesTheCancelOfTheCallHoldingItsId) {
    h_.set_policy("enabled = true\n[levels]\nwrite = \"on\"\n");
    const auto created = add_create_tool();
    struct Case {
        const char* what;
        json params; // of the refused call
    };
    const Case cases[] = {
        {"an unknown tool", {{"name", "kiv.none"}}},
        {"arguments failing the schema", {{"name", "kiv.read"}, {"arguments", json::object()}}},
    };
    int id = 0;
    for (const Case& c : cases) {
        Opens& opens = hold_next("mcp.toml");
        auto waiting =
            send({{"id", ++id}, {"method", "tools/call"}, {"params", {{"name", "kiv.create"}}}});
        opens.entered.get_future().wait();
        const json refused =
            *send({{"id", id}, {"method", "tools/call"}, {"params", c.params}}).get().reply;
        EXPECT_EQ(refused["error"]["code"], -32602) << c.what << ": " << refused.dump();
        send({{"method", "notifications/cancelled"}, {"params", {{"requestId", id}}}}).get();
        opens.release.set_value();

        EXPECT_EQ(*waiting.get().reply, jsonrpc::error(id, -32800, "请求已取消")) << c.what;
        EXPECT_TRUE(h_.core->session(session_)->in_flight.empty()) << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(created));
}

} // namespace
} // namespace ide_mcp
