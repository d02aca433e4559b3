// Every tool through the gate while the process has no descriptor to spare: an open that finds
// none waits for one; past the wait the call answers UNAVAILABLE, never an answer about a file
// it could not open.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>

#include <fmt/format.h>

#include "ide-kiv-project/hash.hpp"
#include "ide-kiv-project/project.hpp"
#include "ide-mcp/core_test_fixture.hpp"
#include "ide-mcp/kiv_tools.hpp"
#include "ide-vfs/descriptors.hpp"
#include "ide-vfs/path.hpp"

namespace ide_mcp {
namespace {

using ide_kiv_project::KivProject;
using ide_kiv_project::kernel::WriteOptions;
using ide_kiv_project::kernel::Writer;
using ide_mcp_test::Harness;
using nlohmann::json;

constexpr std::string_view OUT_OF_DESCRIPTORS = "打开的文件太多，没有做完，稍后再试";

// The opener the tests put in place of open(2): paths holding `SHORT_FOR` find no descriptor
// (`FAIL_EVERY` 0: every try; n: all but every n-th try).
std::string SHORT_FOR;
std::atomic<int> FAIL_EVERY = 0;
std::atomic<int> TRIES = 0;

int short_open(const char* path, int flags, mode_t mode) {
    if (std::string_view(path).find(SHORT_FOR) != std::string_view::npos) {
        const int every = FAIL_EVERY.load();
        if (every == 0 || TRIES.fetch_add(1) % every != 0) {
            errno = EMFILE;
            return -1;
        }
    }
    return ::open(path, flags, mode);
}

// A project with one file, one write's receipt and backup, and a journal, its tools behind a
// gate that lets every one of them run.
class Descriptors : public ::testing::Test {
protected:
    static void SetUpTestSuite() { (void)ide_kiv_project::kernel::sha256(""); }

    void SetUp() override {
        h_.tree.add({".kiv/mcp.toml", "enabled = true\n[levels]\nwrite = \"on\"\n"
                                      "[tools]\n\"kiv.receipt.revert\" = \"on\"\n"});
        h_.tree.add(
            {".kiv/project.toml",
             "name = \"t\"\n[roles]\nserver_envir = \"S/Envir\"\nserver_kiv = \"S/kiv\"\n"});
        h_.tree.add({"S/kiv/main/version.lua", "version = \"2.1.0\"\n"});
        h_.tree.add({"a.lua", "local a = 1\n"});
        std::string journal;
        for (int i = 1; i <= 9; ++i)
            journal += fmt::format(
                R"({{"id":"op-000000{}","tool":"table.apply","argsHash":"h","args":{{}},)"
                R"("client":"c","state":"succeeded","attempt":1,"owner":"o","startedMs":0,)"
                R"("updatedMs":0}})"
                "\n",
                i);
        h_.tree.add({".kiv/local/operations.jsonl", journal});
        project_ = KivProject::open(h_.tree.root());
        ASSERT_TRUE(project_);
        auto written = project_->kernel->write(project_->root / "a.lua", "local a = 2\n",
                                               Writer::mcp, WriteOptions{});
        ASSERT_TRUE(written);
        receipt_ = written->id;
        ASSERT_TRUE(register_project_tools(*h_.registry, project_));
        h_.confirmer = std::make_shared<ide_mcp_test::ScriptedConfirmer>(true);
        session_ = h_.initialize();
        ide_vfs::path::set_open_for_tests(short_open);
    }

    void TearDown() override {
        ide_vfs::path::set_open_for_tests(nullptr);
        ide_vfs::path::set_descriptor_wait(std::chrono::milliseconds(0));
    }

    void short_of_descriptors(std::string where, int fail_every, std::chrono::milliseconds wait) {
        SHORT_FOR = std::move(where);
        FAIL_EVERY = fail_every;
        TRIES = 0;
        ide_vfs::path::set_descriptor_wait(wait);
    }

    json call(const std::string& tool, const json& args) {
        return h_.call(session_, ++id_, json{{"name", tool}, {"arguments", args}});
    }

    json list() {
        return *h_.handle(json{{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", "tools/list"}},
                          session_)
                    .reply;
    }

    Harness h_{""};
    std::shared_ptr<const KivProject> project_;
    std::string receipt_;
    std::string session_;
    int id_ = 0;
};

struct Call {
    const char* tool;
    json args;
};

std::vector<Call> every_call(const std::string& receipt) {
    return {
        {"kiv.project.info", json::object()},
        {"kiv.file.read", {{"path", "a.lua"}}},
        {"kiv.search", {{"query", "local"}}},
        {"kiv.receipt.list", json::object()},
        {"kiv.operation.get", {{"id", "op-0000007"}}},
        {"kiv.operation.list", {{"limit", 200}}},
        {"kiv.file.write", {{"path", "a.lua"}, {"content", "local a = 3\n"}}},
        {"kiv.file.patch", {{"path", "a.lua"}, {"old", "2"}, {"new", "4"}}},
        {"kiv.receipt.revert", {{"id", receipt}}},
    };
}

bool is_read(std::string_view tool) {
    return tool != "kiv.file.write" && tool != "kiv.file.patch" && tool != "kiv.receipt.revert";
}

void expect_unavailable(const json& reply, const std::string& what) {
    const json& result = reply["result"];
    EXPECT_EQ(result["isError"], true) << what << ": " << reply.dump();
    const json& error = result["structuredContent"]["error"];
    EXPECT_EQ(error["code"], "UNAVAILABLE") << what << ": " << reply.dump();
    EXPECT_EQ(error["retry"], "safe") << what;
    EXPECT_EQ(error["message"], OUT_OF_DESCRIPTORS) << what;
}

TEST_F(Descriptors, APolicyThatCannotBeOpenedIsNoDisabledPolicy) {
    short_of_descriptors("mcp.toml", 0, std::chrono::milliseconds(20));
    for (const Call& c : every_call(receipt_))
        expect_unavailable(call(c.tool, c.args), c.tool);
    const json listed = list();
    EXPECT_EQ(listed["error"], json({{"code", -32603}, {"message", OUT_OF_DESCRIPTORS}}))
        << listed.dump();
    EXPECT_FALSE(listed.contains("result"));
    EXPECT_EQ(h_.tree.read("a.lua"), "local a = 2\n");
}

// Each file a tool opens, never given a descriptor: the call ends UNAVAILABLE, and a write
// has left the file as it was.
TEST_F(Descriptors, ACallWhoseFileCannotBeOpenedIsUnavailable) {
    struct Case {
        const char* short_for;
        const char* tool;
    };
    // In this order: a backup made on the way to a failure is there for the calls after it.
    const Case cases[] = {
        {"version.lua", "kiv.project.info"},
        {"a.lua", "kiv.file.read"},
        {"receipts", "kiv.receipt.list"},
        {"operations.jsonl", "kiv.operation.get"},
        {"operations.jsonl", "kiv.operation.list"},
        {"a.lua", "kiv.file.write"},        // the target, read for its hash and backup
        {"tessaryn-tmp", "kiv.file.write"}, // the backup's and the replacement's files
        {"backups", "kiv.file.patch"},
        {"tessaryn-tmp", "kiv.file.patch"},
        {"receipts", "kiv.file.write"},
        {"receipts", "kiv.receipt.revert"},
        {"backups", "kiv.receipt.revert"},
    };
    for (const Case& c : cases) {
        const auto calls = every_call(receipt_);
        const Call& call_of = *std::find_if(calls.begin(), calls.end(), [&](const Call& x) {
            return x.tool == std::string_view(c.tool);
        });
        short_of_descriptors(c.short_for, 0, std::chrono::milliseconds(20));
        expect_unavailable(call(call_of.tool, call_of.args),
                           fmt::format("{} without {}", c.tool, c.short_for));
        EXPECT_EQ(h_.tree.read("a.lua"), "local a = 2\n") << c.tool;
    }
}

// Descriptors freed a few tries later: every answer is the one given with descriptors to
// spare, and the writes are done.
TEST_F(Descriptors, ACallWaitsForADescriptorAndAnswersExactly) {
    for (const Call& c : every_call(receipt_)) {
        if (!is_read(c.tool)) continue;
        short_of_descriptors("\x01", 0, std::chrono::milliseconds(0));
        const json plenty = call(c.tool, c.args);
        ASSERT_EQ(plenty["result"]["isError"], false) << plenty.dump();
        short_of_descriptors("/", 3, std::chrono::seconds(10));
        EXPECT_EQ(call(c.tool, c.args)["result"], plenty["result"]) << c.tool;
        EXPECT_GT(TRIES.load(), 0) << c.tool;
    }
    short_of_descriptors("/", 3, std::chrono::seconds(10));
    auto done = [&](const char* tool, const json& args) {
        const json reply = call(tool, args);
        EXPECT_EQ(reply["result"]["isError"], false) << tool << ": " << reply.dump();
        return reply["result"]["structuredContent"];
    };
    done("kiv.file.write", {{"path", "a.lua"}, {"content", "local a = 3\n"}});
    EXPECT_EQ(h_.tree.read("a.lua"), "local a = 3\n");
    const json patched = done("kiv.file.patch", {{"path", "a.lua"}, {"old", "3"}, {"new", "4"}});
    EXPECT_EQ(h_.tree.read("a.lua"), "local a = 4\n");
    done("kiv.receipt.revert", {{"id", patched["receiptId"]}});
    EXPECT_EQ(h_.tree.read("a.lua"), "local a = 3\n");
    EXPECT_FALSE(list()["result"]["tools"].empty());
}

} // namespace
} // namespace ide_mcp
