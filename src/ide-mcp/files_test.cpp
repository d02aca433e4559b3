#include "ide-mcp/files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ide-kiv-project/hash.hpp"
#include "ide-mcp/files_test_fixture.hpp"

namespace ide_mcp {
namespace {

using namespace ide_mcp_test;
using ide_kiv_project::classify::Zone;
using ide_kiv_project::kernel::Writer;

constexpr const char* NO_PATH = "路径为空或含非法字符";

// A sibling folder whose name extends the root's ("/tmp/kiv-test-abc_adjacent"), removed after.
struct Adjacent {
    fs::path dir;
    explicit Adjacent(const fs::path& root) : dir(root.native() + "_adjacent") {
        fs::create_directories(dir);
        std::ofstream(dir / "f.txt") << "adjacent";
    }
    ~Adjacent() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

TEST(Resolve, KeepsEveryPathInsideTheRoot) {
    Project p{{"a.txt", "a"}, {"sub/b.txt", "b"}, {" lead.txt", "x"}};
    Adjacent adjacent(p.root());
    const fs::path root = p.root();
    const std::string outside = p.outside.root().native();
    p.tree.symlink("out", outside);
    p.tree.symlink("out_file", outside + "/secret.txt");
    p.tree.symlink("in", "sub");
    p.tree.symlink("dangle_out", outside + "/none.txt");
    p.tree.symlink("dangle_in", "missing.txt");
    p.tree.symlink("sub/up", "../..");

    struct Case {
        std::string arg;
        std::string rel; // expected relative result, when it resolves
        std::string code = "";
    };
    const std::string adjacent_name = root.filename().native() + "_adjacent";
    const Case cases[] = {
        {"a.txt", "a.txt"},
        {"./sub//b.txt", "sub/b.txt"},
        {"sub/../a.txt", "a.txt"},
        {"x/../sub/b.txt", "sub/b.txt"},
        {" lead.txt", " lead.txt"},
        {root.native() + "/sub/b.txt", "sub/b.txt"},
        {root.native(), ""},
        {"n1/n2/n3.txt", "n1/n2/n3.txt"},
        {"in", "sub"},
        {"in/b.txt", "sub/b.txt"},
        {"in/new/c.txt", "sub/new/c.txt"},
        {"", "", "INVALID_ARGS"},
        {"   ", "", "INVALID_ARGS"},
        {std::string("a\0b", 3), "", "INVALID_ARGS"},
        {"../x", "", "ZONE_DENIED"},
        {"sub/../../x", "", "ZONE_DENIED"},
        {"/../etc/passwd", "", "ZONE_DENIED"},
        {"/etc/passwd", "", "ZONE_DENIED"},
        {outside + "/secret.txt", "", "ZONE_DENIED"},
        {root.native() + "_adjacent/f.txt", "", "ZONE_DENIED"},
        {"../" + adjacent_name + "/f.txt", "", "ZONE_DENIED"},
        {"out", "", "ZONE_DENIED"},
        {"out/secret.txt", "", "ZONE_DENIED"},
        {"out/new.txt", "", "ZONE_DENIED"},
        {"out_file", "", "ZONE_DENIED"},
        {"dangle_out", "", "ZONE_DENIED"},
        {"dangle_in", "", "ZONE_DENIED"},
        {"sub/up", "", "ZONE_DENIED"},
        {"sub/up/x.txt", "", "ZONE_DENIED"},
    };
    for (const auto& c : cases) {
        auto got = resolve(root, c.arg);
        if (c.code.empty()) {
            ASSERT_TRUE(got.has_value()) << c.arg << ": " << got.error().message;
            EXPECT_EQ(*got, c.rel.empty() ? root : root / c.rel) << c.arg;
            EXPECT_EQ(rel_of(root, *got), c.rel) << c.arg;
            continue;
        }
        ASSERT_FALSE(got.has_value()) << c.arg;
        EXPECT_EQ(got.error().code.text(), c.code) << c.arg;
        if (c.code == "INVALID_ARGS") {
            EXPECT_EQ(got.error().message, NO_PATH);
            EXPECT_EQ(got.error().outcome, ErrorOutcome::error);
        } else {
            EXPECT_EQ(got.error().message, "路径必须在工程根内：" + c.arg) << c.arg;
            EXPECT_EQ(got.error().outcome, ErrorOutcome::denied);
        }
        EXPECT_EQ(got.error().retry, "never");
        EXPECT_FALSE(got.error().details.has_value());
    }
}

TEST(Resolve, RebasesTheCanonicalSpellingOfALinkedRoot) {
    kiv_test::FixtureTree real{{"a.txt", "a"}};
    kiv_test::FixtureTree links;
    links.symlink("proj", real.root().native());
    const fs::path root = links.root() / "proj";
    auto got = resolve(root, real.root().native() + "/a.txt");
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, root / "a.txt");
    auto plain = resolve(root, root.native() + "/a.txt");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, root / "a.txt");
}

TEST(Resolve, AnUnusableRootIsUnavailable) {
    kiv_test::FixtureTree tree;
    auto got = resolve(tree.root() / "gone", "a.txt");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code.text(), "UNAVAILABLE");
    EXPECT_EQ(got.error().retry, "safe");
    EXPECT_TRUE(got.error().message.starts_with("工程根不可用：")) << got.error().message;
}

TEST(RelOf, RootOutsideAndInvalidBytes) {
    const fs::path root = "/p/root";
    EXPECT_EQ(rel_of(root, root), "");
    EXPECT_EQ(rel_of(root, "/p/root/a/b.txt"), "a/b.txt");
    EXPECT_EQ(rel_of(root, "/p/rootx/a"), "/p/rootx/a");
    EXPECT_EQ(rel_of(root, "/p/root/a\\b"), "a/b");
    EXPECT_EQ(rel_of(root, "/p/root/\xFF.txt"), "\xEF\xBF\xBD.txt");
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

TEST(Load, LimitsRegularFilesAndDecodesByTheZoneRule) {
    const std::string limit(FILE_SIZE_LIMIT, 'a');
    Project p{{"max.txt", limit},
              {"over.txt", limit + "a"},
              {"dir/", ""},
              {"Mir200/Envir/utf8.txt", UTF8_ZHONGWEN},
              {"Mir200/Envir/gbk.txt", GBK_ZHONGWEN},
              {"client/gbk.txt", GBK_ZHONGWEN},
              {"u16/bom.txt", std::string("\xFF\xFE\x2D\x4E", 4)},
              {"bogus/gbk.txt", GBK_ZHONGWEN}};
    struct Case {
        std::string rel;
        std::string encoding; // empty: an error
        std::string text;
        std::string code = "";
        std::string message = "";
    };
    const Case cases[] = {
        {"max.txt", "utf-8", limit},
        {"over.txt", "", "", "INVALID_ARGS", "document is too large or is not a regular file"},
        {"dir", "", "", "INVALID_ARGS", "document is too large or is not a regular file"},
        {"missing.txt", "", "", "NOT_FOUND", "No such file or directory (os error 2)"},
        {"Mir200/Envir/utf8.txt", "utf-8", UTF8_ZHONGWEN},
        {"Mir200/Envir/gbk.txt", "gbk", UTF8_ZHONGWEN},
        // The UTF-8 rule overrules the detector's legacy guess: the damage shows.
        {"client/gbk.txt", "utf-8", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"u16/bom.txt", "utf-16le", "\xE4\xB8\xAD"},
        {"bogus/gbk.txt", "gbk", UTF8_ZHONGWEN},
    };
    for (const auto& c : cases) {
        auto got = load(*p.project->classifier, p.root() / c.rel);
        if (c.encoding.empty()) {
            ASSERT_FALSE(got.has_value()) << c.rel;
            EXPECT_EQ(got.error().code.text(), c.code) << c.rel;
            EXPECT_EQ(got.error().message, c.message) << c.rel;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << c.rel << ": " << got.error().message;
        EXPECT_EQ(got->encoding, c.encoding) << c.rel;
        EXPECT_TRUE(got->text == c.text) << c.rel;
        EXPECT_GT(got->mtime_ms, 0) << c.rel;
    }
}

TEST(Load, TheRuleDecidesForBytesThatAreNotUtf8) {
    // Valid in GBK but read by the detector as something else is hard to build; a byte the
    // GBK decoder rejects shows the rule's decoder at work (U+FFFD in place, not a guess).
    Project p{{"Mir200/Envir/a.txt", GBK_ZHONGWEN + "\x80\xFF" + GBK_ZHONGWEN}};
    auto got = load(*p.project->classifier, p.root() / "Mir200/Envir/a.txt");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->encoding, "gbk");
    EXPECT_TRUE(got->text.starts_with(UTF8_ZHONGWEN)) << got->text;
    EXPECT_TRUE(got->text.ends_with(UTF8_ZHONGWEN)) << got->text;
}

TEST(LoadHashed, HashesTheRawBytesOnDisk) {
    const std::string bom_file = "\xEF\xBB\xBF"
                                 "abc\r\n";
    Project p{{"a.txt", bom_file}};
    auto got = load_hashed(*p.project->classifier, p.root() / "a.txt");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->content_hash, "sha256:" + ide_kiv_project::kernel::sha256(bom_file));
    EXPECT_TRUE(got->loaded.bom);
    EXPECT_EQ(got->loaded.text, "abc\r\n");
    auto missing = load_hashed(*p.project->classifier, p.root() / "none.txt");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code.text(), "NOT_FOUND");
}

TEST(NormalizeHash, AcceptsTheReadToolsFormOnly) {
    const std::string hex(64, 'a');
    const std::string upper(64, 'A');
    struct Case {
        std::string arg;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"sha256:" + hex, hex},
        {hex, hex},
        {"  sha256:" + hex + "\n", hex},
        {upper, hex},
        {"sha256:" + upper, hex},
        {"SHA256:" + hex, std::nullopt},
        {"sha256:" + hex.substr(1), std::nullopt},
        {hex + "0", std::nullopt},
        {std::string(63, 'a') + "g", std::nullopt},
        {"sha256:", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = normalize_hash(c.arg);
        if (c.want) {
            ASSERT_TRUE(got.has_value()) << c.arg;
            EXPECT_EQ(*got, *c.want);
            continue;
        }
        expect_error(
            got,
            {"INVALID_ARGS", "never",
             "base_hash 应该是 kiv.file.read 返回的 contentHash（sha256:…），收到：" + c.arg},
            c.arg);
    }
}

TEST(DecodesCleanly, TellsStoredReplacementCharactersFromDecodingDamage) {
    Project p{{"client/stored.txt", "a\xEF\xBF\xBD"
                                    "b"},
              {"Mir200/Envir/bad.txt", GBK_ZHONGWEN + "\x80\xFF"},
              {"client/gbk.txt", GBK_ZHONGWEN},
              {"plain.txt", "abc"}};
    struct Case {
        std::string rel;
        bool clean;
    };
    const Case cases[] = {{"client/stored.txt", true},
                          {"Mir200/Envir/bad.txt", false},
                          {"client/gbk.txt", false},
                          {"plain.txt", true}};
    for (const auto& c : cases) {
        auto path = p.root() / c.rel;
        auto loaded = load(*p.project->classifier, path);
        ASSERT_TRUE(loaded.has_value()) << c.rel;
        EXPECT_EQ(decodes_cleanly(path, *loaded), c.clean) << c.rel;
    }
}

TEST(Args, ReaderTexts) {
    const json args = {{"s", "x"}, {"n", -3}, {"f", 1.5}, {"b", true}, {"z", nullptr}, {"u", 7}};
    EXPECT_EQ(args_object(json::array(), "ReadArgs").error().message,
              "参数错误：invalid type: sequence, expected struct ReadArgs");
    EXPECT_EQ(arg_string(args, "missing").error().message, "参数错误：missing field `missing`");
    EXPECT_EQ(arg_string(args, "b").error().message,
              "参数错误：invalid type: boolean `true`, expected a string");
    EXPECT_EQ(arg_string(args, "z").error().message,
              "参数错误：invalid type: null, expected a string");
    EXPECT_EQ(arg_flag(args, "z").error().message,
              "参数错误：invalid type: null, expected a boolean");
    EXPECT_EQ(arg_flag(args, "s").error().message,
              "参数错误：invalid type: string \"x\", expected a boolean");
    EXPECT_EQ(arg_opt_count(args, "n").error().message,
              "参数错误：invalid value: integer `-3`, expected u64");
    EXPECT_EQ(arg_opt_count(args, "f").error().message,
              "参数错误：invalid type: floating point `1.5`, expected u64");
    EXPECT_EQ(arg_opt_count(args, "u").value(), 7u);
    EXPECT_EQ(arg_opt_count(args, "z").value(), std::nullopt);
    EXPECT_EQ(arg_opt_string(args, "z").value(), std::nullopt);
    EXPECT_EQ(arg_flag(args, "missing").value(), false);
    EXPECT_EQ(arg_string(args, "missing").error().code.text(), "INVALID_ARGS");
}

TEST(Writer, AiSessionsOnly) {
    EXPECT_EQ(writer_of(context_for("t", nullptr, "ai:123")), Writer::ai);
    EXPECT_EQ(writer_of(context_for("t", nullptr, "AI:123")), Writer::mcp);
    EXPECT_EQ(writer_of(context_for("t", nullptr, "0123abcd")), Writer::mcp);
}

TEST(FileTools, RegisterWithTheirSpecs) {
    Project p{};
    ToolRegistry registry;
    ASSERT_TRUE(register_file_tools(registry, p.project));
    std::vector<std::string> names;
    for (const auto& tool : registry.tools())
        names.push_back(tool->spec().name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"kiv.file.patch", "kiv.file.read", "kiv.file.write"}));

    const json path_prop = {{"type", "string"},
                            {"description", "相对工程根的路径（也接受工程内的绝对路径）"}};
    const json base_prop = {
        {"type", "string"},
        {"description", "kiv.file.read 返回的 "
                        "contentHash（sha256:…）。文件现在的内容和它不一致就拒绝写入（STALE_"
                        "BASE）。省略则不检查"}};
    struct Case {
        std::string name;
        std::string title;
        std::string level;
        json schema;
    };
    const Case cases[] = {
        {"kiv.file.read",
         "读取文件",
         "read",
         {{"type", "object"},
          {"properties",
           {{"path", path_prop},
            {"offset", {{"type", "integer"}, {"description", "起始行（从 1 开始），默认 1"}}},
            {"limit", {{"type", "integer"}, {"description", "最多返回的行数，默认 2000"}}}}},
          {"required", {"path"}}}},
        {"kiv.file.write",
         "写入文件",
         "write",
         {{"type", "object"},
          {"properties",
           {{"path", path_prop},
            {"content", {{"type", "string"}, {"description", "完整的新内容（UTF-8；换行用 \\n）"}}},
            {"create_only", {{"type", "boolean"}, {"description", "为 true 时，文件已存在则报错"}}},
            {"base_hash", base_prop}}},
          {"required", {"path", "content"}}}},
        {"kiv.file.patch",
         "精确替换",
         "write",
         {{"type", "object"},
          {"properties",
           {{"path", path_prop},
            {"old",
             {{"type", "string"}, {"description", "要被替换的原文，含足够上下文以唯一定位"}}},
            {"new", {{"type", "string"}, {"description", "替换后的内容"}}},
            {"replace_all", {{"type", "boolean"}, {"description", "替换所有出现的位置"}}},
            {"base_hash", base_prop}}},
          {"required", {"path", "old", "new"}}}},
    };
    for (const auto& c : cases) {
        auto tool = registry.find(c.name);
        ASSERT_NE(tool, nullptr) << c.name;
        const json mcp = tool->spec().to_mcp();
        EXPECT_EQ(mcp["title"], c.title) << c.name;
        EXPECT_EQ(mcp["_meta"]["vkiv/level"], c.level) << c.name;
        EXPECT_EQ(mcp["inputSchema"].dump(), c.schema.dump()) << c.name;
        EXPECT_EQ(mcp["inputSchema"]["required"], c.schema["required"]) << c.name;
    }
    EXPECT_EQ(registry.find("kiv.file.patch")->spec().description,
              "把文件里的 old 精确替换成 new（old 必须恰好出现一次，除非 "
              "replace_all）。比整文件写入安全：只动要改的地方，"
              "编码、BOM、换行都保持。写入规则同 kiv.file.write，base_hash 同样有效。");

    // A name already taken stops the registrar there.
    ToolRegistry taken;
    ASSERT_TRUE(taken.register_tool(
        blocking_tool(ToolSpec("kiv.file.write", ToolLevel::read, "x", "x", json::object()),
                      [](const ToolContext&, const json&) -> ToolResult { return ToolOutput{}; })));
    auto failed = register_file_tools(taken, p.project);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "tool `kiv.file.write` is already registered");
    EXPECT_NE(taken.find("kiv.file.read"), nullptr);
    EXPECT_EQ(taken.find("kiv.file.patch"), nullptr);
}

} // namespace
} // namespace ide_mcp
