#pragma once
// Inside the component: the specs of the UI-rendering tools and the pieces of their schemas.

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ide-core/error.hpp"
#include "ide-mcp/tool.hpp"

namespace ide_mcp::ui_render {

// What every call answers after "不可用：".
inline constexpr std::string_view HEADLESS_NOTICE =
    "无界面模式（--headless）没有 IDE 窗口，界面图要由运行中的 Vorn KIV IDE 的预览渲染器画。先在 "
    "IDE "
    "里打开该工程并启用 MCP，再用 `vkiv-mcp --project <工程目录>` 连接。";

// ide.ui.render, ide.ui.region, ide.ui.contact_sheet, in that order.
std::vector<ToolSpec> specs();

// A rectangle argument: x, y, width and height, all integers and all required.
nlohmann::json rect_prop(std::string_view description);

// The screen and drawing options every UI tool takes.
nlohmann::json view_props();

// `a` with every member of `b` set on it, when both are objects; else `a` unchanged.
nlohmann::json merged(nlohmann::json a, const nlohmann::json& b);

// Registers the three tools, each failing every call with the notice.
ide_core::Status register_unavailable(ToolRegistry& registry);

} // namespace ide_mcp::ui_render
