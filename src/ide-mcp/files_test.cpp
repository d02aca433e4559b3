/*
 * Checks what the registry offers once the file tools are added: their names, titles, levels and
 * input schemas, word for word. Agents read these texts to decide how to call a tool, so a change
 * of wording has to be made here as well. A second registry with one name already taken shows
 * where registration stops.
 */
#include "ide-mcp/files.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ide-mcp/files_test_fixture.hpp"

namespace ide_mcp {
namespace {

using namespace ide_mcp_test;

TEST(FileTools, RegisterWithTheirSpecs) {
    Project p{};
    ToolRegistry registry;
    ASSERT_TRUE(register_file_tools(registry, p.project));
    std::vector<std::string> names;
    for (const auto& tool : registry.tools())
        names.push_back(tool->spec().name);
    // The registrar adds read, write and patch in that order, so this expectation shows that the
    // registry lists tools by name and not by time of registration.
    EXPECT_EQ(names,
              (std::vector<std::string>{"kiv.file.patch", "kiv.file.read", "kiv.file.write"}));

    // Shared by the three schemas below, so the path argument must read the same in each tool;
    // base_prop does this for the two that write.
    const json path_prop = {{"type", "string"},
                            {"description", "相对工程根的路径（也接受工程内的绝对路径）"}};
    const json base_prop = {{"type", "string"},
                            {"description",
                             "kiv.file.read 返回的 "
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
        // Comparing dumps covers the whole schema, so an extra or missing property fails too, and
        // a failure prints both sides.
        EXPECT_EQ(mcp["inputSchema"].dump(), c.schema.dump()) << c.name;
        EXPECT_EQ(mcp["inputSchema"]["required"], c.schema["required"]) << c.name;
    }
    EXPECT_EQ(registry.find("kiv.file.patch")->spec().description,
              "把文件里的 old 精确替换成 new（old 必须恰好出现一次，除非 "
              "replace_all）。比整文件写入安全：只动要改的地方，"
              "编码、BOM、换行都保持。写入规则同 kiv.file.write，base_hash 同样有效。");

    // A name already taken stops the registrar there.
    ToolRegistry taken;
    // Occupies the name of the second tool to be registered, so the attempt below gets past read,
    // fails at write and never reaches patch. The placeholder's level and empty schema play no
    // part: the name alone causes the clash.
    ASSERT_TRUE(taken.register_tool(
        blocking_tool(ToolSpec("kiv.file.write", ToolLevel::read, "x", "x", json::object()),
                      [](const ToolContext&, const json&) -> ToolResult { return ToolOutput{}; })));
    auto failed = register_file_tools(taken, p.project);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "tool `kiv.file.write` is already registered");
    // The tool added before the failure stays; a caller that gets an error is left with a partly
    // filled registry.
    EXPECT_NE(taken.find("kiv.file.read"), nullptr);
    EXPECT_EQ(taken.find("kiv.file.patch"), nullptr);
}

} // namespace
} // namespace ide_mcp
