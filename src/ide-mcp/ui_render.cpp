/*
 * Builds the specs of three read-level UI tools and registers each with a handler that draws
 * nothing and answers with a FAILED error carrying HEADLESS_NOTICE. register_ui_tools is the way
 * in and passes on to register_unavailable, which walks specs() and stops at the first refused
 * registration. The input schemas are put together from small JSON helpers, each tool's own
 * properties being merged with the view properties that all three share.
 */
#include "ide-mcp/ui_render.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "ide-mcp/ui_render_impl.hpp"

namespace ide_mcp {

namespace ui_render {

namespace {

using nlohmann::json;

// Used for path by both ide.ui.render and ide.ui.region, so the accepted forms are described
// alike. The contact sheet refers to it in words.
constexpr std::string_view PATH_DESCRIPTION =
    "界面：GUIExport 导出的 Lua（…/GUIExport/kiv/<包>/main.lua）、ui/<包>/main.lua、官方前端的 "
    "GUILayout / "
    "GUIExport 文件（工程 dev/ 或官方前端源码里），或直接给包名（如 冠名称号）、官方标识（如 "
    "GUILayout/main/MainMiniMap）";

json prop(std::string_view type, std::string_view description) {
    return {{"type", type}, {"description", description}};
}

// Takes the schema by value so that it can wrap a prop call in place. The values keep the order in
// which they are given.
json with_enum(json schema, std::initializer_list<std::string_view> values) {
    schema["enum"] = json::array();
    for (auto v : values)
        schema["enum"].push_back(v);
    return schema;
}

// Takes its message by value: the frame keeps it whatever becomes of the caller.
boost::asio::awaitable<ToolResult> refuse(std::string message) {
    // The failure travels as a value inside ToolResult and not as an exception.
    co_return std::unexpected(ToolError(ErrorCode::FAILED, std::move(message)));
}

// Names in own come first and the shared view properties are laid over them, so a tool that reuses
// a name such as "width" would get the shared definition. Only one argument per tool is required.
ToolSpec make_spec(std::string name, std::string title, std::string description, json own,
                   std::string_view required) {
    json schema = {{"type", "object"},
                   {"properties", merged(std::move(own), view_props())},
                   {"required", json::array({required})}};
    return ToolSpec(std::move(name), ToolLevel::read, std::move(title), std::move(description),
                    std::move(schema));
}

} // namespace

json rect_prop(std::string_view description) {
    json integer = {{"type", "integer"}};
    // A braced list becomes an object only if each element is a pair starting with a string. The
    // properties are such pairs, while the four plain names under required become an array.
    return {
        {"type", "object"},
        {"description", description},
        {"properties", {{"x", integer}, {"y", integer}, {"width", integer}, {"height", integer}}},
        {"required", {"x", "y", "width", "height"}}};
}

// All of these are optional, as make_spec requires only the tool's own argument. Defaults are told
// in the descriptions, not through schema keywords.
json view_props() {
    return {
        {"width", prop("integer", "屏幕分辨率宽，默认 1136（手游常见 1136×640、1334×750）")},
        {"height", prop("integer", "屏幕分辨率高，默认 640")},
        {"frame", with_enum(prop("string", "screen（默认）画整块屏幕，超出屏幕的部分会被裁掉并列在 "
                                           "outside_screen；content 只画内容外框"),
                            {"screen", "content"})},
        {"align", with_enum(prop("string",
                                 "内容在屏幕里的位置：center 把根 Layout 居中，origin "
                                 "放在屏幕左下角。省略时工程里的包居中，官方 GUILayout / GUIExport "
                                 "按屏幕坐标（origin）"),
                            {"center", "origin"})},
        {"background",
         with_enum(prop("string", "底色，默认 dark；素材是深色时换 light 或 checker 才看得清"),
                   {"dark", "light", "checker", "transparent"})},
        {"overlay", prop("boolean", "叠加每个节点的外框和 #编号 名称，方便对照返回的节点表")},
        {"overlay_depth", prop("integer", "叠加时只标到这一层深度（根为 0），默认全部")},
        {"show_hidden", prop("boolean", "把 visible=false 的节点也淡淡地画出来")},
        {"max_nodes",
         prop("integer",
              "返回的节点表最多多少个，默认 120（大界面的节点表很长，先看图，再按需加大或用 "
              "ide.ui.region 看局部），上限 2000")},
    };
}

// On equal names b wins: {x:1} with {x:2, y:3} gives {x:2, y:3}. If either side is no object, a
// comes back unchanged.
json merged(json a, const json& b) {
    if (!a.is_object() || !b.is_object()) return a;
    for (const auto& [name, value] : b.items())
        a[name] = value;
    return a;
}

std::vector<ToolSpec> specs() {
    json render = {
        {"path", prop("string", PATH_DESCRIPTION)},
        {"scale", prop("number", "像素倍率，0.25–4，默认 1")},
        {"crop", rect_prop("只画这一块（屏幕分辨率坐标，左上角为原点），输出按倍率放大；要放大看细"
                           "节用 ide.ui.region")},
    };
    // region and node are alternatives, so neither can be listed as required; the choice is
    // explained in the description of node.
    json region = {
        {"path", prop("string", PATH_DESCRIPTION)},
        {"region",
         rect_prop("要放大的矩形（屏幕分辨率坐标，左上角为原点，和 ide.ui.render 返回的节点 rect "
                   "同一套坐标）")},
        {"node", prop("string", "改为按节点放大：节点名，或 #编号（见 ide.ui.render "
                                "返回的节点表）。和 region 二选一")},
        {"padding", prop("integer", "按节点放大时四周留的边，默认 16")},
        {"scale", prop("number", "像素倍率，默认自动放大到长边约 1024 像素（上限 4 倍）")},
    };
    json items =
        prop("array",
             "要拼的界面，每项是字符串（含义同 ide.ui.render 的 path）或 { path, label?, width?, "
             "height? }");
    // An empty schema accepts anything, which lets an entry be a string or an object.
    items["items"] = json::object();
    items["maxItems"] = 24;
    // The cell limit concerns a product, which the two maxItems cannot express: 12 screens at 3
    // sizes fit both lists but make 36 cells, so the description states the limit of 24.
    json resolutions =
        prop("array", "给每个界面各画一份的分辨率，如 [\"1136x640\", \"1334x750\"]；省略时用 "
                      "width/height。界面数 × 分辨率数最多 24 格");
    resolutions["items"] = {{"type", "string"}};
    resolutions["maxItems"] = 8;
    json sheet = {
        {"items", std::move(items)},
        {"resolutions", std::move(resolutions)},
        {"columns", prop("integer", "每行几格，默认自动（最多 3）")},
        {"cell_width", prop("integer", "每格宽度（像素），默认 480")},
    };

    std::vector<ToolSpec> out;
    out.push_back(make_spec(
        "ide.ui.render", "渲染界面图",
        "把一个界面画成 PNG 图（返回 image 内容）并附节点表（名称、类型、矩形、缺失的素材），"
        "用来看图验收界面。用 IDE 里预览的同一个渲染器；不改任何文件。需要运行中的 IDE 窗口。",
        std::move(render), "path"));
    out.push_back(make_spec(
        "ide.ui.region", "放大界面局部",
        "把界面的一块区域（或一个节点）按更高倍率重画并返回 PNG，看小字和细节用。需要运行中的 "
        "IDE 窗口。",
        std::move(region), "path"));
    out.push_back(make_spec(
        "ide.ui.contact_sheet", "拼界面总览图",
        "把多个界面、或同一个界面的多个分辨率，按格子拼成一张带标签的图，一眼比较。需要运行中的 "
        "IDE 窗口。",
        std::move(sheet), "items"));
    return out;
}

// Returns the first registration error at once; tools registered before it stay. A second call on
// the same registry therefore fails at ide.ui.render as a duplicate.
ide_core::Status register_unavailable(ToolRegistry& registry) {
    for (auto& spec : specs()) {
        // The handler outlives this loop, so it captures its own copy of the message and hands a
        // further copy to each call.
        auto message = fmt::format("不可用：{}", HEADLESS_NOTICE);
        auto tool = std::make_shared<AsyncTool>(
            std::move(spec), [message](ToolContext, nlohmann::json) { return refuse(message); });
        if (auto ok = registry.register_tool(std::move(tool)); !ok) return ok;
    }
    return {};
}

} // namespace ui_render

ide_core::Status register_ui_tools(ToolRegistry& registry) {
    return ui_render::register_unavailable(registry);
}

} // namespace ide_mcp
