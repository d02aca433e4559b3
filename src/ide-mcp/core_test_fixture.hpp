#pragma once
// Shared pieces of the core's tests: an event loop on its own thread, a Core over a fixture
// project with a switchable trust and a scripted confirmer, and test tools.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "fixture_tree.hpp"
#include "ide-mcp/core.hpp"

namespace ide_mcp_test {

// The helpers are written against the component as if inside it.
using namespace ide_mcp;

namespace asio = boost::asio;
using nlohmann::json;

// An io_context running on a thread of its own until the loop is destroyed.
class Loop {
public:
    Loop() : guard_(io_.get_executor()), thread_([this] { io_.run(); }) {}
    ~Loop() {
        guard_.reset();
        thread_.join();
    }

    template <typename T> std::future<T> spawn(asio::awaitable<T> pending) {
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        asio::co_spawn(io_, std::move(pending), [promise](std::exception_ptr failure, T value) {
            if (failure)
                promise->set_exception(failure);
            else
                promise->set_value(std::move(value));
        });
        return future;
    }

    template <typename T> T run(asio::awaitable<T> pending) {
        return spawn(std::move(pending)).get();
    }

    asio::io_context& io() { return io_; }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::thread thread_;
};

// Answers every confirmation with `answer` and keeps the requests it saw.
class ScriptedConfirmer final : public Confirmer {
public:
    explicit ScriptedConfirmer(bool answer) : answer_(answer) {}
    asio::awaitable<bool> confirm(ConfirmRequest request) override {
        std::lock_guard guard(lock_);
        requests_.push_back(std::move(request));
        co_return answer_;
    }
    std::vector<ConfirmRequest> requests() const {
        std::lock_guard guard(lock_);
        return requests_;
    }

private:
    bool answer_;
    mutable std::mutex lock_;
    std::vector<ConfirmRequest> requests_;
};

// A core over a fixture project: policy from its .kiv/mcp.toml, audit under .kiv/local/audit.
struct Harness {
    kiv_test::FixtureTree tree;
    std::shared_ptr<ToolRegistry> registry = std::make_shared<ToolRegistry>();
    std::shared_ptr<std::atomic<bool>> trust = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<Confirmer> confirmer = std::make_shared<DenyAll>();
    std::shared_ptr<Core> core;
    Loop loop;

    explicit Harness(std::string policy = "enabled = true\n") {
        if (!policy.empty()) tree.add({".kiv/mcp.toml", std::move(policy)});
    }

    void set_policy(const std::string& text) { tree.add({".kiv/mcp.toml", text}); }

    void add(std::shared_ptr<Tool> tool) {
        auto ok = registry->register_tool(std::move(tool));
        if (!ok) throw std::runtime_error(ok.error().message);
    }

    Core& make() {
        Core::Options options;
        options.audit_dir = tree.root() / ".kiv" / "local" / "audit";
        options.policy = PolicySource::file(tree.root() / ".kiv" / "mcp.toml");
        options.registry = registry;
        options.confirmer = confirmer;
        options.trust = [flag = trust] { return flag->load(); };
        core = std::make_shared<Core>(std::move(options));
        return *core;
    }

    Outcome handle(const json& message, std::optional<std::string> session) {
        if (!core) make();
        return loop.run(core->handle(message, std::move(session), "stdio-headless"));
    }

    std::string initialize(const json& client_info = json{{"name", "tester"}, {"version", "1.0"}}) {
        auto out = handle(json{{"jsonrpc", "2.0"},
                               {"id", 0},
                               {"method", "initialize"},
                               {"params", json{{"clientInfo", client_info}}}},
                          std::nullopt);
        return *out.new_session;
    }

    json call(const std::string& session, const json& id, const json& params) {
        if (!core) make();
        return loop.run(core->call_tool(session, id, params));
    }

    std::future<json> call_async(const std::string& session, const json& id, const json& params) {
        if (!core) make();
        return loop.spawn(core->call_tool(session, id, params));
    }

    // Every audit line written so far, in file order.
    std::vector<json> audit_lines() const {
        std::vector<json> lines;
        auto dir = tree.root() / ".kiv" / "local" / "audit";
        if (!std::filesystem::exists(dir)) return lines;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line))
                lines.push_back(json::parse(line));
        }
        return lines;
    }
};

// A read tool answering its arguments back as JSON.
inline std::shared_ptr<Tool> echo_tool(std::string name, ToolLevel level = ToolLevel::read,
                                       json schema = json{{"type", "object"}}) {
    return blocking_tool(
        ToolSpec(std::move(name), level, "Echo", "Answers its arguments.", std::move(schema)),
        [](const ToolContext&, const json& args) -> ToolResult { return ToolOutput::json(args); });
}

// A gate a blocking tool waits at until the test opens it.
struct Gate {
    std::promise<void> entered;
    std::promise<void> opener;
    std::shared_future<void> open_signal;
    Gate() : open_signal(opener.get_future().share()) {}
    void open() { opener.set_value(); }
};

} // namespace ide_mcp_test
