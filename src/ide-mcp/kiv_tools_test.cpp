/*
 * Checks the project tools against small project trees written to disk for each test. One group
 * registers the tools and compares names, schemas and the result of a name clash; the other opens
 * fixture projects and compares the project summary with expected JSON. Expected values are mostly
 * compared as dumped text, which works because nlohmann::json sorts object keys, so the order of
 * keys in the literals here does not matter.
 */
#include "ide-mcp/kiv_tools.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture_tree.hpp"
#include "ide-mcp/kiv_tools_impl.hpp"
#include "ide-mcp/project_info.hpp"
#include "ide-mcp/tool_call_test.hpp"

namespace ide_mcp {
namespace {

using ide_kiv_project::KivProject;
using kiv_test::FixtureTree;
using nlohmann::json;

// Spelled out instead of taken from the tool, so that a change to the text clients see fails the
// test.
const std::string INFO_DESCRIPTION =
    "kiv 工程概况：名称、kiv "
    "版本、引擎代际，以及服务端/客户端/配置表/转表工具各自的目录；liveData=true "
    "表示工程已有运营数据（.kiv/project.toml 的 live_data），此时改表时删行、改 ID "
    "列每次都要用户确认（全链重命名无论"
    "如何都要确认，此时确认框会标注有运营数据）。";

// The server framework's version file; the client files in these tests carry other numbers, so a
// mix-up of the two would show.
const std::string SERVER_TREE_VERSION = "version = \"1.0.3\"\n";

std::shared_ptr<const KivProject> open(const std::filesystem::path& root) {
    auto project = KivProject::open(root);
    // Reports a null project but does not stop the caller, since an ASSERT cannot be used in a
    // function that returns a value.
    EXPECT_NE(project, nullptr) << root;
    return project;
}

TEST(ProjectTools, RegistersEveryProjectTool) {
    FixtureTree tree{{".kiv/project.toml", "name = \"a\"\n"}};
    ToolRegistry registry;
    ASSERT_TRUE(register_project_tools(registry, open(tree.root())));
    std::vector<std::string> names;
    for (const auto& tool : registry.tools())
        names.push_back(tool->spec().name);
    // The registry lists tools by name, not by registration: kiv.project.info is registered first
    // yet stands sixth.
    EXPECT_EQ(names, (std::vector<std::string>{"kiv.file.patch", "kiv.file.read", "kiv.file.write",
                                               "kiv.operation.get", "kiv.operation.list",
                                               "kiv.project.info", "kiv.receipt.list",
                                               "kiv.receipt.revert", "kiv.search"}));

    auto info = registry.find("kiv.project.info");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->spec().description, INFO_DESCRIPTION);
    // Pins the complete MCP form, annotations included. The input schema has no `required` key
    // because the tool takes no arguments.
    EXPECT_EQ(info->spec().to_mcp().dump(),
              json({{"_meta", {{"vkiv/level", "read"}}},
                    {"annotations",
                     {{"destructiveHint", false},
                      {"idempotentHint", true},
                      {"openWorldHint", false},
                      {"readOnlyHint", true},
                      {"title", "工程信息"}}},
                    {"description", INFO_DESCRIPTION},
                    {"inputSchema", {{"properties", json::object()}, {"type", "object"}}},
                    {"name", "kiv.project.info"},
                    {"title", "工程信息"}})
                  .dump());
}

TEST(ProjectTools, StopsAtTheFirstNameThatIsTaken) {
    struct Case {
        // The name that is occupied before the project tools are registered.
        std::string taken;
        // The names expected afterwards, in sorted order, with the occupied one among them.
        std::vector<std::string> registered_after;
    };
    // Each case puts the clash at a different stage. With kiv.file.write taken, the project info
    // and file read tools are already in and nothing later follows. With kiv.operation.get taken,
    // all six tools of the first list are in, but kiv.operation.list is not. With
    // kiv.receipt.revert, the last one, every other tool is in.
    const Case cases[] = {
        {"kiv.project.info", {"kiv.project.info"}},
        {"kiv.file.write", {"kiv.file.read", "kiv.file.write", "kiv.project.info"}},
        {"kiv.operation.get",
         {"kiv.file.patch", "kiv.file.read", "kiv.file.write", "kiv.operation.get",
          "kiv.project.info", "kiv.receipt.list", "kiv.search"}},
        {"kiv.receipt.revert",
         {"kiv.file.patch", "kiv.file.read", "kiv.file.write", "kiv.operation.get",
          "kiv.operation.list", "kiv.project.info", "kiv.receipt.list", "kiv.receipt.revert",
          "kiv.search"}},
    };
    FixtureTree tree{{".kiv/project.toml", ""}};
    auto project = open(tree.root());
    for (const auto& c : cases) {
        // A new registry for each case, as the tools of a failed run stay behind; the project
        // itself can be shared.
        ToolRegistry registry;
        // The description "first" marks this placeholder, so that it can be told from the real
        // tool of the same name.
        ToolSpec spec(c.taken, ToolLevel::read, "x", "first", json::object());
        ASSERT_TRUE(registry.register_tool(blocking_tool(
            spec, [](const ToolContext&, const json&) -> ToolResult { return ToolOutput{}; })));
        auto ok = register_project_tools(registry, project);
        ASSERT_FALSE(ok) << c.taken;
        EXPECT_EQ(ok.error().kind, ide_core::ErrorKind::AlreadyExists);
        EXPECT_EQ(ok.error().message, "tool `" + c.taken + "` is already registered");
        // The clash must leave the earlier tool in place, not replace it.
        EXPECT_EQ(registry.find(c.taken)->spec().description, "first");
        std::vector<std::string> names;
        for (const auto& tool : registry.tools())
            names.push_back(tool->spec().name);
        // Nothing is rolled back after the failure.
        EXPECT_EQ(names, c.registered_after) << c.taken;
    }
}

TEST(ProjectTools, SharedPropertySchemas) {
    EXPECT_EQ(path_prop().dump(),
              R"({"description":"相对工程根的路径（也接受工程内的绝对路径）","type":"string"})");
    EXPECT_EQ(
        base_hash_prop().dump(),
        R"({"description":"kiv.file.read 返回的 contentHash（sha256:…）。文件现在的内容和它不一致就拒绝写入)"
        R"(（STALE_BASE）。省略则不检查","type":"string"})");
    // With no required properties the key is missing altogether, rather than present as an empty
    // array.
    EXPECT_EQ(object_schema(json::object()).dump(), R"({"properties":{},"type":"object"})");
    EXPECT_EQ(object_schema({{"a", typed_prop("string")}}, {"a"}).dump(),
              R"({"properties":{"a":{"type":"string"}},"required":["a"],"type":"object"})");
    // The literals are split because a hex escape takes every hex digit that follows: unsplit, the
    // `b` would become part of `\xff`. The byte 0xFF cannot occur in UTF-8, so it turns into the
    // three bytes of U+FFFD.
    EXPECT_EQ(lossy_utf8("a\xff"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    // Valid multi-byte text comes through unchanged.
    EXPECT_EQ(lossy_utf8("传奇"), "传奇");
}

TEST(ProjectInfo, SummarisesFixtureProjects) {
    struct Case {
        const char* name;
        std::vector<kiv_test::Entry> entries;
        // Empty when the fixture root is itself the project.
        const char* sub; // the project folder under the fixture root
        json expected;   // "root" and, when absent here, "name" are filled in from the folder
    };
    // The cases vary where each value comes from. A version read from the server framework beats
    // the configured one: 1.0.3 wins over 2.0 in the third case. The commented-out version line in
    // the fourth is skipped and 5.0 is read, while a file with no version line falls back to 2.0.
    // `engineOnly` is true in the two cases that have a `server_envir` role but no `server_kiv`.
    const Case cases[] = {
        {"configured without any framework",
         {{".kiv/project.toml", "name = \"传奇\"\nlive_data = true\n[kiv]\nversion = "
                                "\"9.9\"\nengine = \"legacy\"\nclient_engine = "
                                "\"cocos\"\n[roles]\nserver_envir = \"S/Envir\"\n"}},
         "",
         {{"name", "传奇"},
          {"configured", true},
          {"kivVersion", "9.9"},
          {"clientKivVersion", nullptr},
          {"engine", "legacy"},
          {"engineOnly", true},
          {"engineBackend", nullptr},
          {"clientEngine", "cocos"},
          {"roles", {{"server_envir", "S/Envir"}}},
          {"hasKivtoolConfig", false},
          {"liveData", true}}},
        {"detected layout without project.toml",
         {{"Mir200/M2Server.exe", "x"},
          {"Mir200/lua53.dll", "x"},
          {"Mir200/Envir/kiv/main/version.lua", SERVER_TREE_VERSION},
          {"client/scripts/", ""},
          {"client/kiv/main/version.lua", "version = '3.1'\n"},
          {"tools/kivtool/excel2lua_choose.json", "{}"}},
         "",
         {{"configured", false},
          {"kivVersion", "1.0.3"},
          {"clientKivVersion", "3.1"},
          {"engine", "new3"},
          {"engineOnly", false},
          {"engineBackend", nullptr},
          {"clientEngine", nullptr},
          {"roles",
           {{"server_envir", "Mir200/Envir"},
            {"server_kiv", "Mir200/Envir/kiv"},
            {"server_m2", "Mir200"},
            {"client_dev", "client"},
            {"convert_tool", "tools/kivtool"}}},
          {"hasKivtoolConfig", true},
          {"liveData", false}}},
        {"detected server version wins over the configured one; detected engine fills in",
         {{".kiv/project.toml",
           "name = \"g\"\n[kiv]\nversion = \"2.0\"\n[roles]\nserver_envir = \"Mir200/Envir\"\n"},
          {"Mir200/M2Server.exe", "x"},
          {"Mir200/lua5.1.dll", "x"},
          {"Mir200/Envir/kiv/main/version.lua", SERVER_TREE_VERSION}},
         "",
         {{"name", "g"},
          {"configured", true},
          {"kivVersion", "1.0.3"},
          {"clientKivVersion", nullptr},
          {"engine", "legacy"},
          {"engineOnly", true},
          {"engineBackend", nullptr},
          {"clientEngine", nullptr},
          {"roles", {{"server_envir", "Mir200/Envir"}}},
          {"hasKivtoolConfig", false},
          {"liveData", false}}},
        {"configured server framework read from its live file",
         {{".kiv/project.toml",
           "name = \"g\"\n[kiv]\nversion = \"2.0\"\n[roles]\nserver_kiv = \"fw\"\n"},
          {"fw/main/version.lua", "-- version = \"0\"\nversion = '5.0'\n"}},
         "",
         {{"name", "g"},
          {"configured", true},
          {"kivVersion", "5.0"},
          {"clientKivVersion", nullptr},
          {"engine", nullptr},
          {"engineOnly", false},
          {"engineBackend", nullptr},
          {"clientEngine", nullptr},
          {"roles", {{"server_kiv", "fw"}}},
          {"hasKivtoolConfig", false},
          {"liveData", false}}},
        {"configured framework without a version line falls back to the configuration",
         {{".kiv/project.toml",
           "name = \"g\"\n[kiv]\nversion = \"2.0\"\n[roles]\nclient_dev = \"c\"\nserver_kiv = "
           "\"fw\"\n"},
          {"fw/main/version.lua", "return {}\n"}},
         "",
         {{"name", "g"},
          {"configured", true},
          {"kivVersion", "2.0"},
          {"clientKivVersion", nullptr},
          {"engine", nullptr},
          {"engineOnly", false},
          {"engineBackend", nullptr},
          {"clientEngine", nullptr},
          {"roles", {{"server_kiv", "fw"}, {"client_dev", "c"}}},
          {"hasKivtoolConfig", false},
          {"liveData", false}}},
        {"root with a byte that is no UTF-8",
         {{"game\xff/.kiv/project.toml", "name = \"g\"\n[roles]\nclient_dev = \"c\"\n"}},
         "game\xff",
         {{"name", "g"},
          {"configured", true},
          {"kivVersion", nullptr},
          {"clientKivVersion", nullptr},
          {"engine", nullptr},
          {"engineOnly", false},
          {"engineBackend", nullptr},
          {"clientEngine", nullptr},
          {"roles", {{"client_dev", "c"}}},
          {"hasKivtoolConfig", false},
          {"liveData", false}}},
    };
    for (const auto& c : cases) {
        // A tree of its own for each case, so that files left from one layout cannot affect
        // detection in the next.
        FixtureTree tree;
        for (const auto& e : c.entries)
            tree.add(e);
        // Appending an empty path would add a trailing slash to the root, so the empty case is
        // kept apart.
        auto root = std::string(c.sub).empty() ? tree.root() : tree.root() / c.sub;
        auto project = open(root);
        ASSERT_NE(project, nullptr) << c.name;
        json expected = c.expected;
        // The byte 0xFF in the folder name must appear as U+FFFD, since JSON text has to be valid
        // UTF-8.
        expected["root"] = std::string(c.sub).empty() ? tree.root().string()
                                                      : tree.root().string() + "/game\uFFFD";
        // Only the case without project.toml leaves the name out; the folder name, which differs
        // from run to run, then stands in for it.
        if (!expected.contains("name")) expected["name"] = root.filename().string();
        EXPECT_EQ(project_info_value(*project).value().dump(), expected.dump()) << c.name;
    }
}

TEST(ProjectInfo, ReadsTheServerVersionOnEveryCall) {
    // No project.toml here: the layout is found by detection, which sees versions 1.0.3 and 3.1
    // when the project is opened.
    FixtureTree tree{{"Mir200/M2Server.exe", "x"},
                     {"Mir200/Envir/kiv/main/version.lua", SERVER_TREE_VERSION},
                     {"client/scripts/", ""},
                     {"client/kiv/main/version.lua", "version = '3.1'\n"}};
    auto project = open(tree.root());
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(project_info_value(*project).value()["kivVersion"], "1.0.3");
    // Both version files change after the project was opened, and the same project object is asked
    // again.
    tree.add({"Mir200/Envir/kiv/main/version.lua", "version = \"1.1.0\"\n"});
    tree.add({"client/kiv/main/version.lua", "version = '4.0'\n"});
    auto info = project_info_value(*project).value();
    EXPECT_EQ(info["kivVersion"], "1.1.0");
    // The client version, unlike the server's, stays as it was when the project was opened,
    // although its file now says 4.0.
    EXPECT_EQ(info["clientKivVersion"], "3.1");
    // A framework whose version file went away falls back to what detection saw.
    std::filesystem::remove(tree.root() / "Mir200/Envir/kiv/main/version.lua");
    // The fallback is 1.0.3, seen on opening, and not 1.1.0, the last version read.
    EXPECT_EQ(project_info_value(*project).value()["kivVersion"], "1.0.3");
}

TEST(ProjectInfo, TheToolIgnoresItsArguments) {
    FixtureTree tree{{".kiv/project.toml", "name = \"g\"\n[roles]\nserver_envir = \"S\"\n"}};
    auto project = open(tree.root());
    ASSERT_NE(project, nullptr);
    auto tool = project_info_tool(project);
    const json expected = project_info_value(*project).value();
    // Covers unknown keys as well as arguments that are not an object at all: an array, null and a
    // string.
    const json arguments[] = {json::object(), json{{"path", "x"}, {"limit", -1}},
                              json::array({1, 2}), json(nullptr), json("text")};
    for (const auto& args : arguments) {
        auto result = ide_mcp_test::call_tool(*tool, args);
        // ASSERT rather than EXPECT, because the lines below dereference the result.
        ASSERT_TRUE(result) << args.dump();
        ASSERT_TRUE(result->structured) << args.dump();
        EXPECT_EQ(*result->structured, expected) << args.dump();
        // The text form carries the same data as the structured one, indented by two spaces.
        EXPECT_EQ(result->text, expected.dump(2)) << args.dump();
    }
}

} // namespace
} // namespace ide_mcp
