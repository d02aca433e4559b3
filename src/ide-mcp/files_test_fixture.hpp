#pragma once
// Shared pieces of the file tools' tests: a fixture project with zones and encoding rules, a
// folder outside it, tool calls with a full context, and checks of tool errors.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "fixture_tree.hpp"
#include "ide-kiv-project/hash.hpp"
#include "ide-kiv-project/project.hpp"
#include "ide-mcp/tool.hpp"

namespace ide_mcp_test {

// The helpers are written against the component as if inside it.
using namespace ide_mcp;

namespace fs = std::filesystem;
using nlohmann::json;

// Server side GBK under Mir200, client side UTF-8, a UTF-16LE folder, an excluded folder.
inline const std::string PROJECT_TOML = R"(name = "t"
[roles]
server_envir = "Mir200/Envir"
server_kiv = "Mir200/Envir/kiv"
server_m2 = "Mir200"
client_dev = "client"

[[encoding]]
path = "Mir200/**"
encoding = "gbk"

[[encoding]]
path = "client/**"
encoding = "utf-8"

[[encoding]]
path = "u16/**"
encoding = "utf-16le"

[[encoding]]
path = "bogus/**"
encoding = "no-such-encoding"

[index]
exclude = ["secret/**"]
)";

// "中文" in GBK and in UTF-8.
inline const std::string GBK_ZHONGWEN = "\xD6\xD0\xCE\xC4";
inline const std::string UTF8_ZHONGWEN = "\xE4\xB8\xAD\xE6\x96\x87";

inline std::shared_ptr<const ide_kiv_project::KivProject> open_project(const fs::path& root) {
    // OpenSSL sets itself up on first use; let that happen here rather than on a pool thread
    // that is still alive when the leak checker looks.
    (void)ide_kiv_project::kernel::sha256("");
    auto project = ide_kiv_project::KivProject::open(root);
    EXPECT_NE(project, nullptr) << root;
    return project;
}

// A fixture project: the tree, its opened project, and an outside folder beside it.
struct Project {
    kiv_test::FixtureTree tree;
    kiv_test::FixtureTree outside{{"secret.txt", "outside"}};
    std::shared_ptr<const ide_kiv_project::KivProject> project;

    explicit Project(std::initializer_list<kiv_test::Entry> entries) : tree(entries) {
        tree.add({".kiv/project.toml", PROJECT_TOML});
        project = open_project(tree.root());
    }
    const fs::path& root() const { return tree.root(); }
};

// Answers every confirmation with `answer` and keeps what it was asked.
class Confirming final : public Confirmer {
public:
    explicit Confirming(bool answer) : answer_(answer) {}
    boost::asio::awaitable<bool> confirm(ConfirmRequest request) override {
        requests.push_back(std::move(request));
        co_return answer_;
    }
    std::vector<ConfirmRequest> requests;

private:
    bool answer_;
};

inline ToolContext context_for(std::string tool, std::shared_ptr<Confirmer> confirmer = nullptr,
                               std::string session = "0123456789abcdef") {
    ToolContext context;
    context.client = ClientInfo{"agent", "1.0"};
    context.owner = "mcp:" + session.substr(0, 8);
    context.session = std::move(session);
    context.tool = std::move(tool);
    context.confirmer = confirmer ? std::move(confirmer) : std::make_shared<DenyAll>();
    context.level = ToolLevel::write;
    return context;
}

// Runs one call to its end on a private event loop.
inline ToolResult call_with(const Tool& tool, ToolContext context, json args) {
    boost::asio::io_context io;
    std::optional<ToolResult> out;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            out = co_await tool.call(std::move(context), std::move(args));
        },
        boost::asio::detached);
    io.run();
    return std::move(*out);
}

// Runs any awaitable to its end on a private event loop.
template <typename T> T run_awaitable(boost::asio::awaitable<T> pending) {
    boost::asio::io_context io;
    std::optional<T> out;
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { out = co_await std::move(pending); },
        boost::asio::detached);
    io.run();
    return std::move(*out);
}

struct Expected {
    std::string code;
    std::string retry;
    std::string message;
    ErrorOutcome outcome = ErrorOutcome::error;
};

template <typename T>
void expect_error(const std::expected<T, ToolError>& result, const Expected& want,
                  const std::string& where) {
    ASSERT_FALSE(result.has_value()) << where;
    const ToolError& error = result.error();
    EXPECT_EQ(error.code.text(), want.code) << where;
    EXPECT_EQ(error.retry, want.retry) << where;
    EXPECT_EQ(error.message, want.message) << where;
    EXPECT_EQ(error.outcome, want.outcome) << where;
}

// Every file under `dir`, relative, sorted: what a refused call must leave unchanged.
inline std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        out.push_back(fs::relative(it->path(), dir).generic_string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace ide_mcp_test
