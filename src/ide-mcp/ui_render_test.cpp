/*
 * Pins the specs of the three UI tools by comparing their JSON, as dumped text, with expected
 * strings, and checks how the tools behave once registered. The shared pieces below are fragments
 * rather than whole objects, so the tests splice them into larger schemas. Other tests run sample
 * arguments through the spec's own check, confirm that calls end in the notice, and look at what
 * the registry holds after a name clash.
 */
#include "ide-mcp/ui_render.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ide-mcp/tool_call_test.hpp"
#include "ide-mcp/ui_render_impl.hpp"

namespace ide_mcp::ui_render {
namespace {

using nlohmann::json;

// Spelled out in full rather than built from HEADLESS_NOTICE, so a change to that constant shows
// up as a failing test.
const std::string REFUSAL = "不可用：无界面模式（--headless）没有 IDE 窗口，界面图要由运行中的 "
                            "Vorn KIV IDE 的预览渲染器画。先在 IDE "
                            "里打开该工程并启用 MCP，再用 `vkiv-mcp --project <工程目录>` 连接。";

// The members only, without the outer braces, so that they can follow other members or be wrapped
// into an object. They stand in ascending key order because nlohmann::json dumps an object's keys
// sorted, and some comparisons use this text without parsing it first.
const std::string VIEW_PROPS =
    R"("align":{"description":"内容在屏幕里的位置：center 把根 Layout 居中，origin 放在屏幕左下角。省略时工程里的包居中，)"
    R"(官方 GUILayout / GUIExport 按屏幕坐标（origin）","enum":["center","origin"],"type":"string"},)"
    R"("background":{"description":"底色，默认 dark；素材是深色时换 light 或 checker 才看得清",)"
    R"("enum":["dark","light","checker","transparent"],"type":"string"},)"
    R"("frame":{"description":"screen（默认）画整块屏幕，超出屏幕的部分会被裁掉并列在 outside_screen；content )"
    R"(只画内容外框","enum":["screen","content"],"type":"string"},)"
    R"("height":{"description":"屏幕分辨率高，默认 640","type":"integer"},)"
    R"("max_nodes":{"description":"返回的节点表最多多少个，默认 120（大界面的节点表很长，先看图，再按需加大或用 )"
    R"(ide.ui.region 看局部），上限 2000","type":"integer"},)"
    R"("overlay":{"description":"叠加每个节点的外框和 #编号 名称，方便对照返回的节点表","type":"boolean"},)"
    R"("overlay_depth":{"description":"叠加时只标到这一层深度（根为 0），默认全部","type":"integer"},)"
    R"("show_hidden":{"description":"把 visible=false 的节点也淡淡地画出来","type":"boolean"},)"
    R"("width":{"description":"屏幕分辨率宽，默认 1136（手游常见 1136×640、1334×750）","type":"integer"})";

const std::string PATH_PROP =
    R"("path":{"description":"界面：GUIExport 导出的 Lua（…/GUIExport/kiv/<包>/main.lua）、ui/<包>/main.lua、官方前端的 )"
    R"(GUILayout / GUIExport 文件（工程 dev/ 或官方前端源码里），或直接给包名（如 冠名称号）、官方标识（如 )"
    R"(GUILayout/main/MainMiniMap）","type":"string"})";

// The tail of a rectangle schema: it closes an object that the user of this fragment must open,
// with the description as its first member.
const std::string RECT =
    R"("properties":{"height":{"type":"integer"},"width":{"type":"integer"},)"
    R"("x":{"type":"integer"},"y":{"type":"integer"}},"required":["x","y","width","height"],)"
    R"("type":"object"})";

TEST(UiRender, SpecsAreTheIdesOwn) {
    struct Case {
        std::string name;
        std::string title;
        std::string description;
        std::string schema;
    };
    // Only the first tool's schema is compared as a whole; the next test looks at chosen members
    // of the other two.
    const Case cases[] = {
        {"ide.ui.render", "渲染界面图",
         "把一个界面画成 PNG 图（返回 image "
         "内容）并附节点表（名称、类型、矩形、缺失的素材），用来看图验收界面。用 IDE "
         "里预览的同一个渲染器；不改任何文件。需要运行中的 IDE 窗口。",
         R"({"properties":{)" + PATH_PROP +
             R"(,"scale":{"description":"像素倍率，0.25–4，默认 1","type":"number"},)" +
             R"("crop":{"description":"只画这一块（屏幕分辨率坐标，左上角为原点），输出按倍率放大；要放大看细节用 )"
             R"(ide.ui.region",)" +
             RECT + "," + VIEW_PROPS + R"(},"required":["path"],"type":"object"})"},
    };
    auto all = specs();
    // Must stop the test on a mismatch, since the loop below indexes the three-element lists with
    // the same counter.
    ASSERT_EQ(all.size(), 3u);
    const std::vector<std::string> names = {"ide.ui.render", "ide.ui.region",
                                            "ide.ui.contact_sheet"};
    const std::vector<std::string> titles = {"渲染界面图", "放大界面局部", "拼界面总览图"};
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].name, names[i]);
        EXPECT_EQ(all[i].title, titles[i]);
        EXPECT_EQ(all[i].level, ToolLevel::read);
        EXPECT_TRUE(all[i].idempotent);
        EXPECT_FALSE(all[i].open_world);
    }
    for (const auto& c : cases) {
        EXPECT_EQ(all[0].description, c.description);
        // Parsed, the expected members fall into the same ascending order.
        EXPECT_EQ(all[0].input_schema.dump(), json::parse(c.schema).dump());
    }
    EXPECT_EQ(all[1].description, "把界面的一块区域（或一个节点）按更高倍率重画并返回 "
                                  "PNG，看小字和细节用。需要运行中的 IDE 窗口。");
    EXPECT_EQ(all[2].description, "把多个界面、或同一个界面的多个分辨率，按格子拼成一张带标签的图，"
                                  "一眼比较。需要运行中的 IDE 窗口。");
}

TEST(UiRender, OwnPropertiesOfRegionAndContactSheet) {
    auto all = specs();
    const json& region = all[1].input_schema;
    EXPECT_EQ(region["required"], json::array({"path"}));
    EXPECT_EQ(
        region["properties"]["region"].dump(),
        R"({"description":"要放大的矩形（屏幕分辨率坐标，左上角为原点，和 ide.ui.render 返回的节点 rect 同一套坐标）",)" +
            RECT);
    EXPECT_EQ(
        region["properties"]["node"].dump(),
        R"({"description":"改为按节点放大：节点名，或 #编号（见 ide.ui.render 返回的节点表）。和 region 二选一",)"
        R"("type":"string"})");
    EXPECT_EQ(region["properties"]["padding"].dump(),
              R"({"description":"按节点放大时四周留的边，默认 16","type":"integer"})");
    EXPECT_EQ(
        region["properties"]["scale"].dump(),
        R"({"description":"像素倍率，默认自动放大到长边约 1024 像素（上限 4 倍）","type":"number"})");
    // Nine view options, the four members checked above, and one left for the required `path`: 9 +
    // 4 + 1 = 14.
    EXPECT_EQ(region["properties"].size(), 14u);

    const json& sheet = all[2].input_schema;
    EXPECT_EQ(sheet["required"], json::array({"items"}));
    EXPECT_EQ(
        sheet["properties"]["items"].dump(),
        R"({"description":"要拼的界面，每项是字符串（含义同 ide.ui.render 的 path）或 { path, label?, width?, )"
        R"(height? }","items":{},"maxItems":24,"type":"array"})");
    // In a raw string the backslash is kept, so \" here is the escape that dump() writes for a
    // quote inside a description.
    EXPECT_EQ(
        sheet["properties"]["resolutions"].dump(),
        R"({"description":"给每个界面各画一份的分辨率，如 [\"1136x640\", \"1334x750\"]；省略时用 width/height。)"
        R"(界面数 × 分辨率数最多 24 格","items":{"type":"string"},"maxItems":8,"type":"array"})");
    EXPECT_EQ(sheet["properties"]["columns"].dump(),
              R"({"description":"每行几格，默认自动（最多 3）","type":"integer"})");
    EXPECT_EQ(sheet["properties"]["cell_width"].dump(),
              R"({"description":"每格宽度（像素），默认 480","type":"integer"})");
    // Nine view options and the four members checked above: 9 + 4 = 13.
    EXPECT_EQ(sheet["properties"].size(), 13u);
    // Compares the whole object, so an option added to view_props() must be added to VIEW_PROPS
    // too, and to both property counts above if the tools take it.
    EXPECT_EQ(json(view_props()).dump(), "{" + VIEW_PROPS + "}");
}

TEST(UiRender, Merged) {
    struct Case {
        json a;
        json b;
        json expected;
    };
    // In the first row `y` is in both objects and the second one wins, giving 3. An array on
    // either side leaves the first argument as it was. A braced list made up of pairs that start
    // with a string becomes a JSON object, which is why the arrays are written with json::array.
    const Case cases[] = {
        {{{"x", 1}, {"y", 2}}, {{"y", 3}, {"z", 4}}, {{"x", 1}, {"y", 3}, {"z", 4}}},
        {{{"x", 1}}, json::array({1}), {{"x", 1}}},
        {json::array({1}), {{"x", 1}}, json::array({1})},
        {json::object(), json::object(), json::object()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(merged(c.a, c.b), c.expected) << c.a.dump() << " " << c.b.dump();
}

TEST(UiRender, EveryCallFailsWithTheNotice) {
    ToolRegistry registry;
    ASSERT_TRUE(register_ui_tools(registry));
    // The arguments make no difference: an empty item list and a JSON null in place of the object
    // give the same error as plausible ones.
    const std::pair<const char*, json> calls[] = {
        {"ide.ui.render", {{"path", "ui/a/main.lua"}}},
        {"ide.ui.region", {{"path", "a"}, {"node", "#3"}}},
        {"ide.ui.contact_sheet", {{"items", json::array()}}},
        {"ide.ui.render", nullptr},
    };
    for (const auto& [name, args] : calls) {
        auto tool = registry.find(name);
        ASSERT_NE(tool, nullptr) << name;
        // The tool carries no refusal of its own; the notice comes only as the error of a call.
        EXPECT_FALSE(tool->refusal());
        auto result = ide_mcp_test::call_tool(*tool, args);
        // The checks below read error(), so a call that succeeded has to end the test here.
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error().message, REFUSAL);
        EXPECT_EQ(result.error().code.text(), "FAILED");
        EXPECT_EQ(result.error().retry, "never");
        EXPECT_EQ(result.error().outcome, ErrorOutcome::error);
        EXPECT_FALSE(result.error().details);
    }
}

TEST(UiRender, SchemasAsTheGateChecksThem) {
    auto all = specs();
    struct Case {
        std::size_t tool;
        json args;
        std::optional<std::string> problem;
    };
    // Six more than the 24 items the schema of the contact sheet allows.
    json thirty = json::array();
    for (int i = 0; i < 30; ++i)
        thirty.push_back("ui/a/main.lua");
    // A nullopt means the arguments pass. A missing required argument and a wrong top-level type
    // are reported, while a crop with only `x` and a list longer than maxItems get through: this
    // check does not look that deep.
    const Case cases[] = {
        {0, json::object(), "missing required argument `path`"},
        {0, {{"path", "a"}, {"crop", {{"x", 1}}}}, std::nullopt},
        {2, {{"items", json::array()}, {"columns", "3"}}, "argument `columns` must be integer"},
        {2, {{"items", thirty}}, std::nullopt},
        {1, {{"path", "a"}, {"scale", 2.5}}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(all[c.tool].check_args(c.args), c.problem) << c.args.dump();
}

TEST(UiRender, StopsAtATakenName) {
    ToolRegistry registry;
    // Occupies the middle one of the three names, so that there is one tool before the clash and
    // one after it.
    ToolSpec taken("ide.ui.region", ToolLevel::read, "x", "first", json::object());
    ASSERT_TRUE(registry.register_tool(blocking_tool(
        taken, [](const ToolContext&, const json&) -> ToolResult { return ToolOutput{}; })));
    auto ok = register_ui_tools(registry);
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().kind, ide_core::ErrorKind::AlreadyExists);
    EXPECT_EQ(ok.error().message, "tool `ide.ui.region` is already registered");
    // Nothing is rolled back: the tool before the clash stays registered, the earlier owner of the
    // name keeps its spec, and the tool after it is not reached.
    EXPECT_NE(registry.find("ide.ui.render"), nullptr);
    EXPECT_EQ(registry.find("ide.ui.region")->spec().description, "first");
    EXPECT_EQ(registry.find("ide.ui.contact_sheet"), nullptr);
}

} // namespace
} // namespace ide_mcp::ui_render
