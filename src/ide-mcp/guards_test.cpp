#include "ide-mcp/guards.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ide-mcp/files_test_fixture.hpp"

namespace ide_mcp {
namespace {

using namespace ide_mcp_test;
using ide_kiv_project::classify::Zone;
using ide_kiv_project::kernel::Writer;

TEST(ZoneLabel, TheZonesName) {
    EXPECT_EQ(zone_label(Zone::kivConfig), json("kivConfig"));
    EXPECT_EQ(zone_label(Zone::other), json("other"));
    EXPECT_EQ(zone_label(Zone::serverDev), json("serverDev"));
}

TEST(SpelledPrivate, NamesInAnyLetterCaseAndIdeLocalData) {
    const fs::path root = "/p";
    struct Case {
        std::string path;
        std::optional<Zone> zone;
    };
    const Case cases[] = {
        {"/p/env.json", Zone::credential},
        {"/p/deep/ENV.Json", Zone::credential},
        {"/p/x/DbSrc.INI", Zone::credential},
        {"/p/.MCP.json", Zone::credential},
        {"/p/Setup.json", Zone::credential},
        {"/p/gcconfig.ini", Zone::credential},
        {"/p/tools/EXCEL2LUA_CHOOSE.json", Zone::credential},
        {"/p/env.json.bak", std::nullopt},
        {"/p/.KIV/Local", Zone::kivLocal},
        {"/p/.Kiv/LOCAL/token", Zone::kivLocal},
        {"/p/.kiv/localx", std::nullopt},
        {"/p/.kiv/project.toml", std::nullopt},
        {"/p/..", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(spelled_private(root, c.path), c.zone) << c.path;
}

// By name within a directory as for the whole path, and rel_of the same way.
TEST(SpelledPrivate, ByNameAsForThePath) {
    const fs::path root = "/p";
    const std::vector<std::string> dirs = {
        "/p",   "/p/.kiv", "/p/.KIV", "/p/.kiv/local",  "/p/.Kiv/LOCAL/x",
        "/p/a", "/p/a\\b", "/p/\xff", "/p/.kiv/localx", "/q",
        "/"};
    const std::vector<std::string> names = {"env.json",  "ENV.Json",      "local", "LOCAL",
                                            "localx",    "x.lua",         "a\\b",  "\xff.txt",
                                            ".mcp.json", "setup.json.bak"};
    for (const std::string& dir : dirs) {
        const EntryRel rel(root, dir);
        const PrivateSpelling spelling(root, dir);
        EXPECT_EQ(rel.dir_rel(), rel_of(root, dir)) << dir;
        std::string text;
        for (const std::string& name : names) {
            const fs::path path = fs::path(dir) / name;
            EXPECT_EQ(spelling.of(rel, name), spelled_private(root, path)) << path;
            rel.of(name, text);
            EXPECT_EQ(text, rel_of(root, path)) << path;
        }
    }
}

TEST(ReadGuard, RefusesPrivateForeignLocalEngineAndExcludedFiles) {
    Project p{};
    const std::string excluded =
        "在工程的排除范围里（[index] 的 include / "
        "exclude、美术资源、玩家数据日志、引擎连接配置等），不通过 MCP 提供";
    struct Case {
        std::string rel;
        std::string message; // empty: allowed
    };
    const Case cases[] = {
        {".kiv/local/mcp/token",
         ".kiv/local/mcp/token 是 IDE 的本机数据（令牌、备份、审计），不通过 MCP 提供"},
        {".KIV/Local/token",
         ".KIV/Local/token 是 IDE 的本机数据（令牌、备份、审计），不通过 MCP 提供"},
        {".kiv/backups/x.lua", ".kiv/backups/x.lua 是其他工具的文件，IDE 不读"},
        {"Mir200/server.ini",
         "Mir200/server.ini 是引擎配置（含数据库、网关连接信息），不通过 MCP 提供"},
        {"Mir200/GCConfig.ini", "Mir200/GCConfig.ini 含密码或令牌，不通过 MCP 提供"},
        {"client/ENV.JSON", "client/ENV.JSON 含密码或令牌，不通过 MCP 提供"},
        {"secret/a.txt", "secret/a.txt " + excluded},
        {"client/res/a.png", "client/res/a.png " + excluded},
        {"Mir200/Envir/a.txt", ""},
        {".kiv/project.toml", ""},
    };
    for (const auto& c : cases) {
        auto path = p.root() / c.rel;
        auto got = read_guard(*p.project, path, c.rel);
        if (c.message.empty()) {
            EXPECT_TRUE(got.has_value()) << c.rel;
            continue;
        }
        expect_error(got, {"ZONE_DENIED", "never", c.message, ErrorOutcome::denied}, c.rel);
    }
}

TEST(WriteGuard, RefusesWhatAnAgentMayNotWrite) {
    Project p{};
    const std::string settings =
        "决定其他工具的安全行为和要执行的程序，只能由你在 IDE 里或手工修改";
    struct Case {
        std::string rel;
        std::string message; // empty: allowed
        Writer writer = Writer::mcp;
    };
    const Case cases[] = {
        {".kiv/local/x", ".kiv/local/x 是 IDE 的本机数据（令牌、备份、审计），不通过 MCP 提供"},
        {".KIV/LOCAL/x", ".KIV/LOCAL/x 是 IDE 的本机数据（令牌、备份、审计），不通过 MCP 提供"},
        {".kiv/snapshots/a", ".kiv/snapshots/a 是其他工具的文件，IDE 不读"},
        {"Mir200/GCConfig.ini", "Mir200/GCConfig.ini 含密码或令牌，不通过 MCP 提供"},
        {"a/Env.Json", "a/Env.Json 含密码或令牌，不通过 MCP 提供"},
        {"Mir200/server.ini", "不能写入 Mir200/server.ini：引擎配置，只能由你手工改"},
        {"Mir200/Envir/kiv/main/a.lua",
         "不能写入 Mir200/Envir/kiv/main/a.lua：kiv 框架区，只能通过 kiv 更新写入"},
        {"Mir200/Log/a.log", "不能写入 Mir200/Log/a.log：日志由引擎和工具写，不能改"},
        {"Mir200/Envir/kiv/dev/配置/a.lua",
         "不能写入 Mir200/Envir/kiv/dev/配置/a.lua：转表产物不手写：改源表后转表"},
        {".kiv/mcp.toml", "MCP 授权设置（.kiv/mcp.toml）只能由你在 IDE 里或手工修改"},
        {".kiv/MCP.TOML", "MCP 授权设置（.kiv/mcp.toml）只能由你在 IDE 里或手工修改"},
        {".kiv/project.toml", "工程设置（.kiv/project.toml）" + settings},
        {".KIV/Project.toml", "工程设置（.kiv/project.toml）" + settings},
        {".kiv/update.toml", "工程设置（.kiv/update.toml）" + settings},
        {".kiv/convert.toml", "工程设置（.kiv/convert.toml）" + settings},
        {".kiv/package.toml", "工程设置（.kiv/package.toml）" + settings},
        {".kiv/machine.toml", "工程设置（.kiv/machine.toml）" + settings},
        {".kiv/sub/project.toml", ""},
        {".kiv/rules.toml", ""},
        {"Mir200/Envir/Data/a.txt", ""},
        {"Mir200/Envir/kiv/dev/a.lua", ""},
        {"client/kiv/dev/a.lua", ""},
        {"new/a.txt", "", Writer::ai},
    };
    for (const auto& c : cases) {
        auto path = p.root() / c.rel;
        auto zone = p.project->classifier->zone(path);
        auto got = write_guard(*p.project, c.writer, path, zone, c.rel);
        if (c.message.empty()) {
            EXPECT_TRUE(got.has_value()) << c.rel << ": " << got.error().message;
            continue;
        }
        expect_error(got, {"ZONE_DENIED", "never", c.message, ErrorOutcome::denied}, c.rel);
        EXPECT_FALSE(got.error().details.has_value());
    }
}

TEST(Writer, AiSessionsOnly) {
    EXPECT_EQ(writer_of(context_for("t", nullptr, "ai:123")), Writer::ai);
    EXPECT_EQ(writer_of(context_for("t", nullptr, "AI:123")), Writer::mcp);
    EXPECT_EQ(writer_of(context_for("t", nullptr, "0123abcd")), Writer::mcp);
}

} // namespace
} // namespace ide_mcp
